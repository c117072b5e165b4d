// The save dialogs of the show and of the settings export, with real X input
// typed into GTK's file chooser: a name typed without an extension is saved
// with the filter's one and the open dialog then lists it, a name with an
// extension of its own is kept as typed, and saving over a file asks first
// about the file really written, where Cancel goes back to the file dialog.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor, sleep, xdo, isAlive, windowPixels, windowPng, pressAndWaitFor } from './harness.mjs';

const run = promisify(execFile);

let app;
before(async () => { app = await launch('save_dialogs'); });
after(() => app?.close());

const DIALOGS = ['Save Show', 'Open Show', 'Export Settings', 'Import Settings'];

beforeEach(async () => {
  if (!(app.exitCode() === undefined && isAlive(app.pid) && await app.page(() => true).then(() => true, () => false))) {
    await app.restart();
  }
  // A dialog a failed case left open would hold the window's input; the
  // question over it goes first, then the dialog, each seen gone.
  for (const title of DIALOGS) {
    for (const id of await app.windows(`^${title}$`)) {
      for (const q of await questionsOver(id)) await app.nativeKeys('Escape', q).catch(() => {});
      await waitFor(async () => (await questionsOver(id)).length === 0, { what: `the question over ${title} answered` });
      await app.nativeKeys('Escape', id).catch(() => {});
      await waitFor(async () => !(await app.windows(`^${title}$`)).includes(id), { what: `the ${title} dialog closed` });
    }
  }
  await app.reset();
});

let folders = 0;
// A new folder of the case's own.
function folder() {
  const dir = path.join(app.sandbox.dir, 'saves', String(++folders));
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

const files = (dir) => fs.readdirSync(dir).sort();
const showTracks = (file) => JSON.parse(fs.readFileSync(file, 'utf8')).tracks.map((t) => t.name);

function writeShow(file, trackName) {
  fs.writeFileSync(file, JSON.stringify({
    version: '1.0', name: path.basename(file), subs: [], patchMappings: [],
    tracks: [{ id: 'track_0', name: trackName, audioConnectionId: '', oscConnectionId: '', oscAddress: '/audio/level',
      enabled: true, gain: 1, lowCutFreq: 0, highCutFreq: 0, gateThreshold: 0, limiterThreshold: 1, smoothRise: 0,
      smoothFall: 0, color: '', responseCurve: 'linear', oscMin: 0, oscMax: 1, collapsed: false }],
    itemOrder: [{ id: 'track_0', itemType: 'track' }],
  }, null, 2));
}

// One change to the show, made as the track cards make theirs.
const change = (name) => app.page(async (name) => {
  await API.createAudioTrack(name);
  App.markDirty();
}, name);

// Waits until the header and the real window title read as given.
async function showing(header, title) {
  const read = () => app.page(() => document.getElementById('showName').textContent);
  try {
    await waitFor(async () => (await read()) === header && (await app.title()) === title,
      { timeout: 10000, what: `header "${header}" and title "${title}"` });
  } catch (e) {
    throw new Error(`${e.message}; header "${await read()}", title "${await app.title()}"`);
  }
}

// Ctrl+N, a real key, and a wait until the window shows the new, empty
// show: "New Show" in the header and the title, and the empty list. The key
// goes through GTK's accelerator, the test's next change straight to the
// page, so a change made before this shows could land in the show before.
// A new show over a new show looks the same: the header and the list must
// have been drawn anew since the press.
const newShow = () => pressAndWaitFor(app, 'ctrl+n', async () => (await app.title()) === 'ORVI'
  && app.page(() => document.getElementById('showName').textContent === 'New Show'
    && !!document.querySelector('#itemsList > .tracks-empty-state')),
{ what: 'the new, empty show', redrawn: ['#showName', '#itemsList'] });

// A PNG of a native window in <build>/screenshots/save_dialogs/, once it
// has been drawn (a window just shown is still one blank area).
async function shoot(windowId, shot) {
  await waitFor(async () => {
    const { rgb } = await windowPixels(app.display.name, windowId);
    return rgb.some((v, i) => v !== rgb[i % 3]);
  }, { timeout: 10000, what: `window ${windowId} drawn` });
  const dir = path.join(process.env.ORVI_BINARY_DIR || app.sandbox.dir, 'screenshots', app.name);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${shot}.png`), await windowPng(app.display.name, windowId));
}

// Whether a file dialog's list of files shows nothing: its middle, where
// the files' rows would be, is all of one colour.
async function listEmpty(dialog) {
  const { width, height, rgb } = await windowPixels(app.display.name, dialog);
  const pixel = (x, y) => rgb.readUIntBE((y * width + x) * 3, 3);
  const [top, left] = [Math.round(height * 0.16), Math.round(width * 0.2)];
  const colour = pixel(left, top);
  for (let y = top; y < height * 0.85; y++) {
    for (let x = left; x < width * 0.95; x++) {
      if (pixel(x, y) !== colour) return false;
    }
  }
  return true;
}

// Whether the save dialog's name field, along its top, holds no text: no
// dark glyph pixels right of where the cursor stands in an empty field.
async function nameEmpty(dialog) {
  const { width, rgb } = await windowPixels(app.display.name, dialog);
  for (let y = 14; y < 40; y++) {
    for (let x = 90; x < width * 0.95; x++) {
      const i = (y * width + x) * 3;
      if (rgb[i] < 0x80 && rgb[i + 1] < 0x80 && rgb[i + 2] < 0x80) return false;
    }
  }
  return true;
}

// The program's dialog windows standing over the window `parentId`: GTK's
// question before a file is replaced has no title, so it is found as the
// dialog whose parent is the file dialog.
async function questionsOver(parentId) {
  const tops = await xdo(app.display.name, 'search', '--maxdepth', '1', '--onlyvisible', '--pid', String(app.pid),
    '--name', '').then((out) => (out ? out.split('\n') : []), () => []);
  const over = await Promise.all(tops.map(async (id) => {
    const { stdout } = await run('xprop', ['-display', app.display.name, '-id', id,
      'WM_TRANSIENT_FOR', '_NET_WM_WINDOW_TYPE']).catch(() => ({ stdout: '' }));
    const parent = /WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)/.exec(stdout);
    return parent && Number(parent[1]) === Number(parentId) && /_NET_WM_WINDOW_TYPE_DIALOG/.test(stdout);
  }));
  return tops.filter((id, i) => over[i]);
}

// The pointer goes where no window is: over the name field's completion
// list it would choose an entry, which Return would then take. (No --sync:
// with the pointer there already, xdotool would wait for a move that never
// comes.)
const pointerAway = () => xdo(app.display.name, 'mousemove', '1599', '1199');

// Types `file` (a path) into the name field of the save dialog titled
// `title` and presses Return once: with no entry of the completion list
// chosen, Return saves the name as typed. Answers {gone: true}, or
// {question, dialog} (the windows' ids) when it asks before replacing a file.
async function typeAndSave(title, file, { shot } = {}) {
  const dialog = await app.findWindow(`^${title}$`);
  await pointerAway();
  await app.nativeKeys('ctrl+a', dialog);
  await xdo(app.display.name, 'type', '--delay', '10', file);
  if (shot) await shoot(dialog, shot);
  await app.nativeKeys('Return', dialog);
  return waitFor(async () => {
    if ((await app.windows(`^${title}$`)).length === 0) return { gone: true };
    const [question] = await questionsOver(dialog);
    return question && { question, dialog };
  }, { what: `the ${title} dialog to answer` });
}

// Answers the question before replacing a file with Cancel (Escape) and
// checks that it goes back to the file dialog, which is then cancelled too.
async function cancelReplacing({ question, dialog }, title, shot) {
  await shoot(question, `${shot}-question`);
  await app.nativeKeys('Escape', question);
  await waitFor(async () => (await questionsOver(dialog)).length === 0, { what: 'the question gone' });
  assert.deepEqual(await app.windows(`^${title}$`), [dialog], 'the file dialog stays after Cancel');
  await shoot(dialog, `${shot}-back-in-dialog`);
  await app.nativeKeys('Escape', dialog);
  await waitFor(async () => (await app.windows(`^${title}$`)).length === 0, { what: `the ${title} dialog gone` });
}

// Shows `dir` in the open dialog titled `title` and opens the first file
// its list holds with the keyboard alone: Return on the typed folder goes
// into it (the field may complete the one file the filter lets through),
// and Return again opens the file chosen. A folder whose files the filter
// hides shows empty, and Return then opens nothing: the dialog stays, and
// is cancelled here. Answers whether a file was opened.
async function openFirstListed(title, dir, shot) {
  const dialog = await app.findWindow(`^${title}$`);
  await pointerAway();
  await app.nativeKeys('ctrl+l', dialog);
  await app.nativeKeys('ctrl+a', dialog);
  await xdo(app.display.name, 'type', '--delay', '10', dir);
  const gone = async () => (await app.windows(`^${title}$`)).length === 0;
  for (let presses = 0; presses < 4 && !(await gone()); presses++) {
    await app.nativeKeys('Return', dialog).catch(() => {});  // the dialog may go meanwhile
    await waitFor(gone, { timeout: 1500 }).catch(() => {});
    if (presses === 0 && !(await gone())) await shoot(dialog, shot).catch(() => {});
  }
  if (await gone()) return true;
  await app.nativeKeys('Escape', dialog);
  await waitFor(gone, { what: `the ${title} dialog cancelled` });
  return false;
}

// ---- The show ----

test('Save Show: a bare name is saved with ".orvi", named in the title, and listed by Open', async () => {
  const dir = folder();
  await change('Kick');
  await app.nativeKeys('ctrl+s');
  assert.deepEqual(await typeAndSave('Save Show', path.join(dir, 'club'), { shot: 'show-bare-name' }), { gone: true });
  await showing('club', 'ORVI (club)');
  assert.deepEqual(files(dir), ['club.orvi']);
  assert.deepEqual(showTracks(path.join(dir, 'club.orvi')), ['Kick']);
  assert.equal((await app.core('get_show_state')).currentShowPath, path.join(dir, 'club.orvi'));

  // Saving again goes to the same file, without a dialog.
  await change('Snare');
  await showing('club *', 'ORVI (club) *');
  await app.nativeKeys('ctrl+s');
  await showing('club', 'ORVI (club)');
  assert.deepEqual(files(dir), ['club.orvi']);
  assert.deepEqual(showTracks(path.join(dir, 'club.orvi')), ['Kick', 'Snare']);

  // After a new show, Open lists it under its one filter and opens it.
  await newShow();
  fs.writeFileSync(path.join(dir, 'notes'), 'not a show');
  await app.nativeKeys('ctrl+o');
  assert.equal(await openFirstListed('Open Show', dir, 'show-open-lists-club'), true);
  await showing('club', 'ORVI (club)');
  assert.deepEqual((await app.core('list_audio_tracks')).map((t) => t.name), ['Kick', 'Snare']);

  // A show written without the extension is what Open cannot find.
  const bare = folder();
  fs.copyFileSync(path.join(dir, 'club.orvi'), path.join(bare, 'club'));
  await app.nativeKeys('ctrl+o');
  assert.equal(await openFirstListed('Open Show', bare, 'show-open-hides-bare-file'), false);
  await showing('club', 'ORVI (club)');
});

test('Save Show: a name with an extension of its own is kept as typed', async () => {
  for (const name of ['Club.ORVI', 'club.json', 'my.show']) {
    const dir = folder();
    await newShow();
    await change('Kick');
    await app.nativeKeys('ctrl+shift+s');
    assert.deepEqual(await typeAndSave('Save Show', path.join(dir, name)), { gone: true }, name);
    await showing(name, `ORVI (${name})`);
    assert.deepEqual(files(dir), [name]);
    assert.deepEqual(showTracks(path.join(dir, name)), ['Kick']);
  }

  // A bare name whose show file would be a folder goes into that folder,
  // as a folder's own name does, with the name field emptied: the name
  // typed next is saved in it.
  const dir = folder();
  fs.mkdirSync(path.join(dir, 'gig.orvi'));
  await change('Snare');
  await app.nativeKeys('ctrl+shift+s');
  const dialog = await app.findWindow('^Save Show$');
  await pointerAway();
  await app.nativeKeys('ctrl+a', dialog);
  await xdo(app.display.name, 'type', '--delay', '10', path.join(dir, 'gig'));
  await app.nativeKeys('Return', dialog);
  // The dialog answers Return once it has looked the name up; keys typed
  // before would still go to the old name. It then shows the empty folder
  // and an empty name field: the list alone can be empty before, in the
  // folder the dialog opened in, where the filter may hide every file.
  await waitFor(async () => await listEmpty(dialog) && nameEmpty(dialog),
    { what: 'the dialog in the folder gig.orvi, its name field emptied' });
  await shoot(dialog, 'show-bare-name-of-a-folder');
  await xdo(app.display.name, 'type', '--delay', '10', 'set');
  // Just after it entered a folder the name field may take the first
  // Return for its completion, which is still reading that folder: as a
  // person would, press it again until the dialog answers.
  const gone = async () => (await app.windows('^Save Show$')).length === 0;
  for (let presses = 0; presses < 5 && !(await gone()); presses++) {
    await app.nativeKeys('Return', dialog).catch(() => {});
    await waitFor(gone, { timeout: 1000 }).catch(() => {});
  }
  await showing('set', 'ORVI (set)');
  assert.deepEqual(files(path.join(dir, 'gig.orvi')), ['set.orvi']);
  assert.deepEqual(showTracks(path.join(dir, 'gig.orvi', 'set.orvi')), ['Kick', 'Snare']);
});

test('Save Show: a bare name over a show asks about it first; Cancel writes nothing, Replace saves', async () => {
  const dir = folder();
  const club = path.join(dir, 'club.orvi');
  writeShow(club, 'Old');
  // A second show whose name starts the same, so that the name field has
  // nothing to complete "club" to: the name stays bare until it is saved.
  writeShow(path.join(dir, 'club-2.orvi'), 'Other');
  const before = fs.readFileSync(club, 'utf8');
  await change('Kick');

  await app.nativeKeys('ctrl+s');
  const asked = await typeAndSave('Save Show', path.join(dir, 'club'));
  assert.ok(asked.question, 'asked before replacing club.orvi');
  await cancelReplacing(asked, 'Save Show', 'show-replace');
  assert.deepEqual(files(dir), ['club-2.orvi', 'club.orvi']);
  assert.equal(fs.readFileSync(club, 'utf8'), before);
  await showing('New Show *', 'ORVI *');

  // Asked again, Replace (the question's default, Return) saves over it.
  await app.nativeKeys('ctrl+s');
  const again = await typeAndSave('Save Show', path.join(dir, 'club'));
  assert.ok(again.question, 'asked again');
  await app.nativeKeys('Return', again.question);
  await showing('club', 'ORVI (club)');
  assert.deepEqual(files(dir), ['club-2.orvi', 'club.orvi']);
  assert.deepEqual(showTracks(club), ['Kick']);

  // A name typed with its extension over a file asks just the same.
  await change('Snare');
  await app.nativeKeys('ctrl+shift+s');
  const typed = await typeAndSave('Save Show', path.join(dir, 'club-2.orvi'));
  assert.ok(typed.question, 'asked before replacing club-2.orvi');
  await cancelReplacing(typed, 'Save Show', 'show-replace-typed');
  assert.deepEqual(showTracks(path.join(dir, 'club-2.orvi')), ['Other']);
  await showing('club *', 'ORVI (club) *');
});

// ---- The settings export ----

// Opens the settings modal and waits until it has faded in.
async function openSettings() {
  await app.click('#settingsBtn');
  await waitFor(() => app.page(() => document.getElementById('settingsOverlay').classList.contains('active')
    && document.getAnimations().length === 0), { what: 'the settings modal in place' });
}

// Scrolls a button of the modal into view and clicks it.
async function press(css) {
  await app.driver.executeScript('arguments[0].scrollIntoView({block: "center"})', await app.$(css));
  await waitFor(() => app.page(() => document.getAnimations().length === 0), { what: 'the modal to stand still' });
  await app.click(css);
}

const exported = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

test('Export Settings: a bare name gets ".json", Import lists it, and a name with an extension is kept', async () => {
  await app.core('create_osc_connection', { name: 'Desk' });
  const dir = folder();
  await openSettings();
  await press('#exportSettingsBtn');
  assert.deepEqual(await typeAndSave('Export Settings', path.join(dir, 'orvi-settings'), { shot: 'export-bare-name' }),
    { gone: true });
  const file = path.join(dir, 'orvi-settings.json');
  await waitFor(() => fs.existsSync(file), { what: 'the export' });
  assert.deepEqual(files(dir), ['orvi-settings.json']);
  assert.deepEqual(exported(file).oscConnections.map((c) => c.name), ['Desk']);

  // Import lists it under its one filter: the connection comes back.
  await app.core('delete_osc_connection', { connectionId: exported(file).oscConnections[0].id });
  fs.writeFileSync(path.join(dir, 'notes'), 'not settings');
  await press('#importSettingsBtn');
  assert.equal(await openFirstListed('Import Settings', dir, 'import-lists-export'), true);
  await waitFor(async () => (await app.core('list_osc_connections')).length === 1, { what: 'the imported connection' });

  for (const name of ['Backup.JSON', 'rig.orvi', 'rig.v2']) {
    const other = folder();
    await press('#exportSettingsBtn');
    assert.deepEqual(await typeAndSave('Export Settings', path.join(other, name)), { gone: true }, name);
    await waitFor(() => fs.existsSync(path.join(other, name)), { what: name });
    assert.deepEqual(files(other), [name]);
  }
});

test('Export Settings: a bare name over an export asks about it first; Cancel writes nothing, Replace exports', async () => {
  const dir = folder();
  const file = path.join(dir, 'orvi-settings.json');
  fs.writeFileSync(file, 'kept');
  fs.writeFileSync(path.join(dir, 'orvi-settings-old.json'), 'old');
  await app.core('create_osc_connection', { name: 'Desk' });
  await openSettings();

  await press('#exportSettingsBtn');
  const asked = await typeAndSave('Export Settings', path.join(dir, 'orvi-settings'));
  assert.ok(asked.question, 'asked before replacing orvi-settings.json');
  await cancelReplacing(asked, 'Export Settings', 'export-replace');
  await sleep(300);  // an export would have been written by now
  assert.deepEqual(files(dir), ['orvi-settings-old.json', 'orvi-settings.json']);
  assert.equal(fs.readFileSync(file, 'utf8'), 'kept');

  await press('#exportSettingsBtn');
  const again = await typeAndSave('Export Settings', path.join(dir, 'orvi-settings'));
  assert.ok(again.question, `asked again; the folder holds ${files(dir).join(', ')}`);
  await app.nativeKeys('Return', again.question);
  await waitFor(() => fs.readFileSync(file, 'utf8') !== 'kept', { what: 'the export over the file' });
  assert.deepEqual(exported(file).oscConnections.map((c) => c.name), ['Desk']);
  assert.deepEqual(files(dir), ['orvi-settings-old.json', 'orvi-settings.json']);
});
