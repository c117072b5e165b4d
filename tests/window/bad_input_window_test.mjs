// Hostile files and arguments through the real window: huge garbage files,
// named pipes and huge names get short errors that still say where reading
// stopped, at once; the page shows them whole; and the program's log keeps
// to short lines, from a 50 MB garbage settings file at start onwards.
// Files far larger than memory are refused unread, at start too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor } from './harness.mjs';

const MB = 1024 * 1024;
const KB = 1024;
const ELLIPSIS = '\u2026';

// A string that never ends: the reader's error once quoted all of it.
const endlessString = (size) => '"' + 'a'.repeat(size);

let app;
const file = (name) => path.join(app.sandbox.dir, name);
// The program's own log lines, as it wrote them to standard error.
const logLines = () => app.server.log.split('\n').filter((line) => / orvi_lib[:\s]/.test(line));

before(async () => {
  app = await launch('bad_input', {
    env: { ORVI_LOG: 'info' },
    prepare: (sandbox) => {
      const settings = path.join(sandbox.dataHome, 'com.orvi.app', 'settings.json');
      fs.mkdirSync(path.dirname(settings), { recursive: true });
      fs.writeFileSync(settings, endlessString(50 * MB));
      // Garbage of every kind, each read as a show and as settings.
      fs.writeFileSync(path.join(sandbox.dir, 'endless.txt'), endlessString(50 * MB));
      fs.writeFileSync(path.join(sandbox.dir, 'number.txt'), '{"tracks":' + '7'.repeat(5 * MB));
      fs.writeFileSync(path.join(sandbox.dir, 'value.txt'),
        '{"settings":"' + 's'.repeat(5 * MB) + '","version":"1.0","name":"n","tracks":"' + 't'.repeat(5 * MB) + '"}');
      let noise = '';
      for (let i = 0; i < 5 * MB; i++) noise += String.fromCharCode(32 + ((i * 7919) % 95));
      fs.writeFileSync(path.join(sandbox.dir, 'noise.txt'), noise);
      execFileSync('mkfifo', [path.join(sandbox.dir, 'pipe.orvi')]);
    },
  });
});
after(() => app?.close());

test('a 50 MB garbage settings file at start: defaults and one short log line', async () => {
  assert.deepEqual(await app.core('get_settings'), { theme: 'dark', processingRate: 44, presetPath: null });
  const failure = logLines().find((line) => line.includes('Failed to parse settings file: '));
  assert.ok(failure, app.server.log.slice(0, 4000));
  assert.ok(failure.length < KB, `${failure.length} bytes`);
  assert.ok(failure.endsWith(`; last read: '"${'a'.repeat(63)}${ELLIPSIS}' at line 1 column ${50 * MB + 1}`), failure);
});

test('garbage opened as a show or imported as settings: short errors with the position, shown whole', async () => {
  const expected = {
    'endless.txt': /missing closing quote; last read: '"a{63}\u2026' at line 1 column 52428801$/,
    'number.txt': /number overflow parsing '7{64}\u2026' at line 1 column 5242890$/,
    'noise.txt': / at line 1 column \d+$/,
  };
  const commands = [['open_show', 'Failed to parse show file: '], ['import_settings', 'Failed to parse settings: ']];
  for (const [name, tail] of Object.entries(expected)) {
    for (const [command, prefix] of commands) {
      const r = await app.invoke(command, { path: file(name) });
      assert.equal(r.ok, false, `${command} ${name}`);
      assert.equal(typeof r.error, 'string');
      assert.ok(r.error.length < KB, `${command} ${name}: ${r.error.length} bytes`);
      assert.ok(r.error.startsWith(prefix), r.error);
      assert.match(r.error, tail);
    }
  }
  // A huge value of the wrong kind is quoted in part too.
  const show = await app.invoke('open_show', { path: file('value.txt') });
  assert.equal(show.error, `Failed to parse show file: invalid type: string "${'t'.repeat(64)}${ELLIPSIS}", ` +
    `expected a sequence at line 1 column ${2 * 5 * MB + 53}`);
  const settings = await app.invoke('import_settings', { path: file('value.txt') });
  assert.equal(settings.error, `Failed to parse settings: invalid type: string "${'s'.repeat(64)}${ELLIPSIS}", ` +
    `expected struct Settings at line 1 column ${5 * MB + 14}`);

  // Through the page's own command wrapper: the notice holds the whole
  // message. Waited for in the page, so it is still there for the picture.
  const shown = await app.page(async (p) => {
    const reason = await API.openShow(p).then(() => null, (e) => e);
    const toast = [...document.querySelectorAll('.toast-error')].find((t) => t.textContent === reason);
    if (!toast) return { reason, toast: null };
    await new Promise((resolve) => {
      const settled = () => {
        const inPlace = toast.classList.contains('toast-visible') && toast.getAnimations().length === 0;
        if (inPlace || !toast.isConnected) resolve();
        else requestAnimationFrame(settled);
      };
      settled();
    });
    return { reason, toast: toast.textContent };
  }, file('endless.txt'));
  assert.equal(shown.toast, shown.reason);
  assert.ok(shown.toast.startsWith('Failed to parse show file: syntax error'), shown.toast);
  await app.screenshot('garbage-show-notice');
});

test('a named pipe or a folder is refused at once, and show edits go on', async () => {
  const cases = [
    ['open_show', 'pipe.orvi', 'Failed to read show file: Not a regular file (a named pipe)'],
    ['import_settings', 'pipe.orvi', 'Failed to read file: Not a regular file (a named pipe)'],
    ['open_show', '.', 'Failed to read show file: Is a directory'],
    ['import_settings', '.', 'Failed to read file: Is a directory'],
  ];
  for (const [command, name, error] of cases) {
    assert.deepEqual(await app.invoke(command, { path: file(name) }), { ok: false, error });
  }
  const track = await app.core('create_audio_track', { name: 'After the pipe' });
  assert.deepEqual((await app.core('list_audio_tracks')).map((t) => t.id), [track.id]);
});

test('huge names, ids and values come back as short errors', async () => {
  // One page call each, so each gets the driver's whole script limit: under
  // the sanitizers the core takes seconds to parse a 10 MB message (and then
  // its arguments), and several times that on a loaded machine. HUGE stands
  // for 10 MB of x, made in the page.
  const HUGE = '<huge>';
  const call = (command, args) => app.page((command, args, HUGE) => {
    const huge = 'x'.repeat(10 * 1024 * 1024);
    const fill = (v) => (v === HUGE ? huge : v);
    const filled = Object.fromEntries(Object.entries(args).map(([k, v]) => [k, fill(v)]));
    return window.__SHELL__.invoke(fill(command), filled).then(() => 'answered', (e) => e);
  }, command, args, HUGE);
  const r = [
    await call(HUGE, {}),
    await call('update_audio_track', { trackId: HUGE, gain: 1 }),
    await call('delete_preset', { presetId: HUGE }),
    await call('update_theme', { theme: HUGE }),
    await call('update_processing_rate', { rate: HUGE }),
  ];
  const start = 'x'.repeat(64) + ELLIPSIS;
  assert.deepEqual(r.slice(0, 4), [
    `Command ${start} not found`,
    `Track '${start}' not found`,
    `Preset '${start}' not found`,
    `Invalid theme '${start}'. Use: light, dark, black`,
  ]);
  assert.equal(r[4], `invalid args \`rate\` for command \`update_processing_rate\`: invalid type: string "${start}", expected u16`);
});

test('every log line the program wrote is short', async () => {
  // One save moves the unusable settings file aside, with a line of its own.
  await app.core('update_theme', { theme: 'dark' });
  await waitFor(() => logLines().some((line) => line.includes('Moved unreadable settings file aside')), { what: 'the move' });
  const lines = logLines();
  assert.ok(lines.length >= 3, app.server.log.slice(0, 4000));
  for (const line of lines) assert.ok(line.length < KB, `${line.length} bytes: ${line.slice(0, 300)}`);
});

test('files far larger than memory are refused as unreadable, at start too', async () => {
  // Sparse: 200 GiB of NUL bytes that take no disk.
  const huge = 200 * 1024 * MB;
  const makeHuge = (name) => { fs.writeFileSync(name, ''); fs.truncateSync(name, huge); };
  const tooLarge = 'the file is larger than 64 MiB';
  makeHuge(file('huge.orvi'));
  assert.deepEqual(await app.invoke('open_show', { path: file('huge.orvi') }),
    { ok: false, error: `Failed to read show file: ${tooLarge}` });
  assert.deepEqual(await app.invoke('import_settings', { path: file('huge.orvi') }),
    { ok: false, error: `Failed to read file: ${tooLarge}` });

  // A huge preset file costs only itself.
  const appDir = path.join(app.sandbox.dataHome, 'com.orvi.app');
  const track = await app.core('create_audio_track', { name: 'Kept' });
  const kept = await app.core('save_preset_from_track', { trackId: track.id, name: 'Kept' });
  makeHuge(path.join(appDir, 'Presets', 'Huge.json'));
  assert.deepEqual((await app.core('list_presets')).map((p) => p.id), [kept.id]);
  await app.core('export_settings', { path: file('export.json') });
  assert.deepEqual(JSON.parse(fs.readFileSync(file('export.json'), 'utf8')).presets.map((p) => p.id), [kept.id]);
  assert.ok(logLines().some((line) => line.endsWith(`Failed to read preset "${path.join(appDir, 'Presets', 'Huge.json')}": ${tooLarge}`)),
    app.server.log.slice(-4000));

  // The last show, grown huge, is not reopened.
  await app.core('save_show', { path: file('gig.orvi') });
  makeHuge(file('gig.orvi'));
  await app.restart({ env: { ORVI_LOG: 'info' } });
  assert.deepEqual(await app.core('get_show_state'), { currentShowPath: null, showDirty: false });
  assert.deepEqual(await app.core('list_audio_tracks'), []);
  assert.ok(logLines().some((line) => line.endsWith(`Failed to read last show file: ${tooLarge}`)), app.server.log.slice(0, 4000));

  // A huge settings file gives the defaults, and the first save moves it
  // aside whole (the same file), beside the copy rescued before.
  const settings = path.join(appDir, 'settings.json');
  const earlier = fs.readFileSync(`${settings}.broken`);
  makeHuge(settings);
  const { ino } = fs.statSync(settings);
  await app.restart({ env: { ORVI_LOG: 'info' } });
  assert.deepEqual(await app.core('get_settings'), { theme: 'dark', processingRate: 44, presetPath: null });
  assert.ok(logLines().some((line) => line.endsWith(`Failed to read settings file: ${tooLarge}`)), app.server.log.slice(0, 4000));
  await app.core('update_theme', { theme: 'light' });
  const moved = fs.statSync(`${settings}.broken.1`);
  assert.equal(moved.ino, ino);
  assert.equal(moved.size, huge);
  assert.ok(fs.readFileSync(`${settings}.broken`).equals(earlier), 'the copy rescued before is kept');
  assert.equal(JSON.parse(fs.readFileSync(settings, 'utf8')).settings.theme, 'light');
  assert.ok(logLines().some((line) => line.includes(`Moved unreadable settings file aside to "${settings}.broken.1"`)));
});
