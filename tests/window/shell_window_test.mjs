// The real ORVI window under Xvfb, driven by WebKitWebDriver: the page bridge,
// the built-in assets, window operations per label, dialogs, the opener, the
// native menu, the help window, the windows' icon, close requests and the end
// of the process.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor, isAlive, sleep, openedFile, recordingOpener, xdo, pressAndWaitFor } from './harness.mjs';

const run = promisify(execFile);
let app;
const opened = () => openedFile(app.sandbox);

before(async () => {
  // A stand-in for the system's opener records what it was asked to open.
  app = await launch('shell', recordingOpener);
});

after(() => app?.close());

test('the bridge has its shape and routes commands to the core', async () => {
  const shape = await app.page(() => {
    const s = window.__SHELL__;
    const fns = (o, names) => names.every((n) => typeof o[n] === 'function');
    return {
      label: s.window.label,
      top: fns(s, ['invoke', 'listen']),
      window: fns(s.window, ['destroy', 'setTitle', 'close']),
      dialog: fns(s.dialog, ['open', 'save', 'confirm', 'ask', 'message']),
      opener: fns(s.opener, ['openPath', 'openUrl']),
    };
  });
  assert.deepEqual(shape, { label: 'main', top: true, window: true, dialog: true, opener: true });

  assert.deepEqual(await app.invoke('get_app_version', {}), { ok: true, value: '1.0.3' });

  const created = await app.invoke('create_audio_track', { name: 'Kick' });
  assert.equal(created.ok, true);
  assert.equal(created.value.name, 'Kick');
  const list = await app.invoke('list_audio_tracks');  // no arguments at all
  assert.deepEqual(list.value.map((t) => t.id), [created.value.id]);

  const unknown = await app.invoke('no_such_command', {});
  assert.equal(unknown.ok, false);
  assert.equal(typeof unknown.error, 'string');
  assert.match(unknown.error, /no_such_command/);

  const wrongType = await app.invoke('create_audio_track', { name: 5 });
  assert.equal(wrongType.ok, false);
  assert.equal(typeof wrongType.error, 'string');
  assert.match(wrongType.error, /name/);
  assert.match(wrongType.error, /create_audio_track/);
  assert.equal((await app.invoke('list_audio_tracks', {})).value.length, 1);

  const missing = await app.invoke('update_audio_track', { name: 'x' });
  assert.equal(missing.ok, false);
  assert.match(missing.error, /id/);
});

// Calls that cannot even be sent, and names the core does not know: every
// one rejects with a string, and the string is the core's whole message.
async function bridgeFailures() {
  return app.page(async () => {
    const s = window.__SHELL__;
    const outcome = (make) => {
      let promise;
      try {
        promise = make();
      } catch (e) {
        return { threw: String(e) };
      }
      return promise.then((value) => ({ resolved: value }), (reason) => ({ type: typeof reason, reason }));
    };
    let deep = [];
    for (let i = 0; i < 100000; i++) deep = [deep];
    const cyclic = { name: 'loop' };
    cyclic.self = cyclic;
    const throwing = { toString() { throw new Error('no text'); } };
    return {
      bigint: await outcome(() => s.invoke('create_sub', { name: 'x', value: 10n })),
      cyclic: await outcome(() => s.invoke('create_sub', cyclic)),
      deep: await outcome(() => s.invoke('create_sub', { name: 'deep', deep })),
      symbol: await outcome(() => s.invoke(Symbol('x'), {})),
      throwingName: await outcome(() => s.invoke(throwing, {})),
      nul: await outcome(() => s.invoke('get_settings\u0000x', {})),
      title: await outcome(() => s.window.setTitle(throwing)),
      subs: await s.invoke('list_subs', {}),
    };
  });
}

function checkBridgeFailures(r) {
  for (const key of ['bigint', 'cyclic', 'deep', 'symbol', 'throwingName', 'title']) {
    assert.equal(r[key].type, 'string', `${key}: ${JSON.stringify(r[key])}`);
    assert.ok(r[key].reason.length > 0, key);
  }
  assert.match(r.bigint.reason, /BigInt/);
  assert.match(r.cyclic.reason, /cyclic/);
  // The page's text with a NUL in it arrives whole, the NUL written out.
  assert.deepEqual(r.nul, { type: 'string', reason: 'Command get_settings\\u0000x not found' });
  assert.deepEqual(r.subs, []);  // nothing reached the core
}

test('every failed call rejects with a string, in both windows', async () => {
  checkBridgeFailures(await bridgeFailures());

  await app.openHelp({ enter: true });
  try {
    assert.equal(await app.page(() => window.__SHELL__.window.label), 'help');
    checkBridgeFailures(await bridgeFailures());
    await app.page(() => { setTimeout(() => window.__SHELL__.window.close(), 100); return true; });
  } finally {
    await app.driver.switchTo().window(app.mainHandle);
  }
  await waitFor(async () => (await app.driver.getAllWindowHandles()).length === 1, { what: 'help closed' });
});

test('built-in assets are served with their types; unknown paths are 404', async () => {
  const r = await app.page(async () => {
    const get = async (p) => {
      const res = await fetch(p);
      return { status: res.status, type: res.headers.get('content-type'), size: (await res.text()).length };
    };
    return { href: location.href, index: await get('/index.html'), help: await get('help.html'), missing: await get('/nope.js') };
  });
  assert.equal(r.href, 'orvi://localhost/index.html');
  assert.equal(r.index.status, 200);
  assert.match(r.index.type, /^text\/html/);
  assert.ok(r.index.size > 0);
  assert.equal(r.help.status, 200);
  assert.equal(r.missing.status, 404);
  // The window never leaves the program's own pages.
  for (const target of ['https://example.com/', 'file:///etc/hostname']) {
    await app.page((target) => { location.href = target; return true; }, target);
    await sleep(300);
    assert.equal(await app.page(() => location.href), 'orvi://localhost/index.html');
  }
  assert.deepEqual(await app.invoke('get_app_version', {}), { ok: true, value: '1.0.3' });
  // Remembered for the restart at the end.
  await app.page(() => { localStorage.setItem('orvi-test-key', 'kept'); return true; });
});

test('window operations follow the window label', async () => {
  const refused = await app.page(() => window.__SHELL__.window.close().then(() => 'closed', (e) => e));
  assert.equal(typeof refused, 'string');
  assert.ok(refused.startsWith('refused'), refused);
  assert.deepEqual(await app.windows('^ORVI$'), [app.mainWindow]);

  await app.page(() => window.__SHELL__.window.setTitle('ORVI - test title'));
  await waitFor(async () => (await app.title()) === 'ORVI - test title', { what: 'new title' });
  await app.page(() => window.__SHELL__.window.setTitle('ORVI'));
  await waitFor(async () => (await app.title()) === 'ORVI', { what: 'title back' });
});

test('the opener opens web links and existing paths only', async () => {
  const call = (fn, arg) => app.page((fn, arg) => window.__SHELL__.opener[fn](arg).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e })), fn, arg);
  assert.deepEqual(await call('openUrl', 'https://example.com/manual'), { ok: true, v: null });
  assert.deepEqual(await call('openPath', app.sandbox.dir), { ok: true, v: null });
  const wait = (line) => waitFor(() => fs.existsSync(opened()) && fs.readFileSync(opened(), 'utf8').split('\n').includes(line), { what: line });
  await wait('https://example.com/manual');
  await wait(`file://${app.sandbox.dir}`);

  for (const [fn, arg] of [['openUrl', 'file:///etc/passwd'], ['openUrl', 'javascript:alert(1)'],
    ['openPath', 'relative/path'], ['openPath', path.join(app.sandbox.dir, 'missing')]]) {
    const r = await call(fn, arg);
    assert.equal(r.ok, false, `${fn}(${arg})`);
    assert.equal(typeof r.e, 'string');
  }
  assert.equal(fs.readFileSync(opened(), 'utf8').trim().split('\n').length, 2);
});

// Starts a dialog call in the page without waiting; the answer lands in window.__answer.
async function startDialog(fn, ...args) {
  await app.page((fn, args) => {
    window.__answer = undefined;
    window.__SHELL__.dialog[fn](...args).then((v) => { window.__answer = { ok: true, v }; },
      (e) => { window.__answer = { ok: false, e }; });
    return true;
  }, fn, args);
}
const dialogAnswer = () => waitFor(() => app.page(() => window.__answer), { what: 'dialog answer' });

test('native dialogs answer the page', async () => {
  await startDialog('confirm', 'Delete it?', { title: 'Confirm Test', kind: 'warning' });
  await app.answerDialog('^Confirm Test$', 'Return');
  assert.deepEqual(await dialogAnswer(), { ok: true, v: true });
  await startDialog('confirm', 'Delete it?', { title: 'Confirm Test', kind: 'warning' });
  await app.answerDialog('^Confirm Test$', 'Escape');
  assert.deepEqual(await dialogAnswer(), { ok: true, v: false });
  await startDialog('ask', 'Really?', 'Ask Test');
  await app.answerDialog('^Ask Test$', 'Return');
  assert.deepEqual(await dialogAnswer(), { ok: true, v: true });
  await startDialog('message', 'Done.', { title: 'Message Test' });
  await app.answerDialog('^Message Test$', 'Return');
  assert.deepEqual(await dialogAnswer(), { ok: true, v: null });

  const target = path.join(app.sandbox.dir, 'show.orvi');
  await startDialog('save', { title: 'Save Test', defaultPath: target, filters: [{ name: 'ORVI Show', extensions: ['orvi'] }] });
  await app.answerDialog('^Save Test$', 'Return');
  assert.deepEqual(await dialogAnswer(), { ok: true, v: target });
  await startDialog('save', { title: 'Save Test', defaultPath: target });
  await app.answerDialog('^Save Test$', 'Escape');
  assert.deepEqual(await dialogAnswer(), { ok: true, v: null });
  assert.deepEqual(await app.windows('^ORVI$'), [app.mainWindow]);
});

async function listenIn(event, store) {
  await app.page((event, store) => {
    window[store] = [];
    return window.__SHELL__.listen(event, (p) => window[store].push(p)).then(() => true);
  }, event, store);
}
const received = (store) => app.page((store) => window[store], store);


test('menu shortcuts reach the page as menu-event; the page keeps its own keys', async () => {
  await listenIn('menu-event', '__menu');
  await app.page(() => {
    window.__keys = [];
    document.addEventListener('keydown', (e) => {
      if (e.ctrlKey && e.key === 'z') { e.preventDefault(); window.__keys.push('undo'); }
    });
    return true;
  });
  // The page acts on each item: with unsaved changes, new and quit ask
  // first (answered Cancel), and the file dialogs are cancelled, so the
  // window and its show stay as they are.
  await app.page(() => App.markDirty());
  const expected = [
    ['ctrl+n', 'new_show', () => app.answerUnsaved('Cancel')],
    ['ctrl+o', 'open_show', () => app.chooseFile('Open Show', null)],
    ['ctrl+s', 'save_show', () => app.chooseFile('Save Show', null)],
    ['ctrl+shift+s', 'save_show_as', () => app.chooseFile('Save Show', null)],
    ['ctrl+q', 'quit', () => app.answerUnsaved('Cancel')],
  ];
  for (const [key, , settle] of expected) {
    await app.nativeKeys(key);
    await settle();
  }
  await app.nativeKeys('ctrl+z');
  const got = await waitFor(async () => { const m = await received('__menu'); return m.length >= expected.length && m; }, { what: 'menu events' });
  assert.deepEqual(got, expected.map(([, id]) => id));
  await waitFor(async () => (await app.page(() => window.__keys)).length === 1, { what: 'the undo key' });
  assert.deepEqual(await app.page(() => window.__keys), ['undo']);
  assert.deepEqual(await app.windows('^ORVI'), [app.mainWindow]);

  // Unlistening stops delivery.
  await app.page(() => window.__SHELL__.listen('menu-event', (p) => window.__other.push(p))
    .then((unlisten) => { window.__other = []; unlisten(); return true; }));
  await app.nativeKeys('ctrl+n');
  await app.answerUnsaved('Cancel');
  await waitFor(async () => (await received('__menu')).length === expected.length + 1, { what: 'one more event' });
  assert.deepEqual(await app.page(() => window.__other), []);

  // The About box opens from the menu bar (F10, first item): the keys that
  // choose the item go once the menu is open.
  await pressAndWaitFor(app, 'F10', menuShown, { what: 'the menu bar\'s first menu open' });
  await app.nativeKeys(['Down', 'Return'], null);
  const about = await app.findWindow('^About ORVI$');
  await app.nativeKeys('Escape', about);
  await waitFor(async () => (await app.windows('^About ORVI$')).length === 0, { what: 'About box closed' });
});

// Whether a menu of the menu bar is on screen: a visible popup-menu window
// of the program.
async function menuShown() {
  for (const id of await app.windows('.*')) {
    const { stdout } = await run('xprop', ['-display', app.display.name, '-id', id, '_NET_WM_WINDOW_TYPE'])
      .catch(() => ({ stdout: '' }));  // gone meanwhile
    if (stdout.includes('_NET_WM_WINDOW_TYPE_POPUP_MENU')) return true;
  }
  return false;
}

// The icon a window shows the window manager (_NET_WM_ICON): {width,
// height, pixels}, each pixel 0xAARRGGBB, for the first image it holds.
async function windowIcon(windowId) {
  const { stdout } = await run('xprop', ['-id', windowId, '-notype', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON'],
    { env: { ...process.env, DISPLAY: app.display.name }, maxBuffer: 1 << 24 });
  const numbers = (stdout.split('=')[1] || '').split(',').map((n) => Number(n.trim())).filter(Number.isFinite);
  const [width, height] = numbers;
  return { width, height, pixels: numbers.slice(2, 2 + width * height) };
}

test('the main and the help window carry the built-in 16 x 16 icon', async () => {
  const rgba = fs.readFileSync(new URL('../../icons/window-16.rgba', import.meta.url));
  assert.equal(rgba.length, 1024);
  const expected = [];
  for (let i = 0; i < rgba.length; i += 4) {
    expected.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
  }
  await app.openHelp();
  const help = await app.findWindow('^ORVI Help$');
  for (const [name, id] of [['main', app.mainWindow], ['help', help]]) {
    const icon = await windowIcon(id);
    assert.deepEqual([icon.width, icon.height], [16, 16], name);
    assert.deepEqual(icon.pixels, expected, `${name}: the built-in pixels`);
  }
  await app.requestClose(help);
  await waitFor(async () => (await app.driver.getAllWindowHandles()).length === 1, { what: 'help closed' });
});

test('"help" opens one help window, focused again when chosen twice', async () => {
  const mainHandle = app.mainHandle;
  await app.page(() => App.markDirty());  // so the main page's save below asks for a file
  const helpHandle = await app.openHelp();
  // Chosen again (the key goes to the main window, which has the keyboard):
  // the help window comes to the front with the keyboard, and no second
  // one opens.
  const help = await app.findWindow('^ORVI Help$');
  await pressAndWaitFor(app, 'ctrl+question', async () => (await xdo(app.display.name, 'getwindowfocus')) === help,
    { what: 'the help window focused again' });
  await sleep(500);
  assert.equal((await app.driver.getAllWindowHandles()).length, 2);
  const helpWindows = await app.windows('^ORVI Help$');
  assert.equal(helpWindows.length, 1);

  await app.driver.switchTo().window(helpHandle);
  await app.ready();
  assert.equal(await app.page(() => window.__SHELL__.window.label), 'help');
  assert.match(await app.page(() => location.href), /help\.html$/);
  // Commands answer in the help window as in the main window.
  assert.deepEqual(await app.invoke('get_app_version', {}), { ok: true, value: '1.0.3' });
  const refused = await app.page(() => window.__SHELL__.window.setTitle('x').then(() => 'set', (e) => e));
  assert.ok(refused.startsWith('refused'), refused);
  assert.equal(await app.title(helpWindows[0]), 'ORVI Help');

  // Menu events reach the help page too.
  await listenIn('menu-event', '__menu');
  await app.nativeKeys('ctrl+s');
  await waitFor(async () => (await received('__menu')).includes('save_show'), { what: 'menu-event in help' });
  await app.chooseFile('Save Show', null);  // the main page's save of its show without a file

  // The help page may close its own window (after this call has answered:
  // the driver loses a result whose window is already gone).
  await app.page(() => { setTimeout(() => window.__SHELL__.window.close(), 100); return true; });
  await app.driver.switchTo().window(mainHandle);
  await waitFor(async () => (await app.driver.getAllWindowHandles()).length === 1, { what: 'help closed' });
  assert.equal((await app.windows('^ORVI Help$')).length, 0);
});

test('a close request keeps the main window and tells the page; other windows just close', async () => {
  await listenIn('close-requested', '__close');
  await app.page(() => App.markDirty());  // the page then asks instead of ending the program
  await app.requestClose();
  const got = await waitFor(async () => { const c = await received('__close'); return c.length && c; }, { what: 'close-requested' });
  assert.deepEqual(got, [null]);
  await app.answerUnsaved('Cancel');
  await sleep(300);
  assert.deepEqual(await app.windows('^ORVI'), [app.mainWindow]);
  assert.ok(isAlive(app.pid));

  await app.nativeKeys('ctrl+question');
  const help = await app.findWindow('^ORVI Help$');
  await app.requestClose(help);
  await waitFor(async () => (await app.windows('^ORVI Help$')).length === 0, { what: 'help closed by the window manager' });
  assert.deepEqual(await received('__close'), [null]);
});

test("the page's destroy() ends the process with exit code 0", async () => {
  await app.nativeKeys('ctrl+question');  // an open help window does not keep it alive
  await waitFor(async () => (await app.windows('^ORVI Help$')).length === 1, { what: 'help window' });
  await app.page(() => { setTimeout(() => window.__SHELL__.window.destroy(), 100); return true; });
  await waitFor(() => app.exitCode() !== undefined, { what: 'process end' });
  assert.equal(app.exitCode(), 0);
  assert.equal(isAlive(app.pid), false);
});

test('page storage persists between runs', async () => {
  await app.restart();
  assert.equal(await app.page(() => localStorage.getItem('orvi-test-key')), 'kept');
});

// What the web process starts with, as the program hands it on: WebKit's
// shared-memory renderer and a JavaScript engine whose every collection is a
// full one (the live page's memory stays flat), each unless the user has
// chosen otherwise.
test('the web process gets its renderer and collector unless the user has chosen', async () => {
  const ofWebProcess = (name) => {
    const web = fs.readFileSync(`/proc/${app.pid}/task/${app.pid}/children`, 'utf8').trim().split(/\s+/)
      .map(Number).find((pid) => /WebKitWebProces/.test(fs.readFileSync(`/proc/${pid}/comm`, 'utf8')));
    return fs.readFileSync(`/proc/${web}/environ`, 'utf8').split('\0').find((v) => v.startsWith(`${name}=`)) ?? null;
  };
  const choices = [['WEBKIT_DISABLE_DMABUF_RENDERER', '1', '0'], ['JSC_useGenerationalGC', '0', '1']];
  for (const [who, at] of [['the program', 1], ['the user', 2]]) {
    await app.restart({ env: Object.fromEntries(choices.map((c) => [c[0], at === 1 ? null : c[2]])) });
    for (const c of choices) assert.equal(ofWebProcess(c[0]), `${c[0]}=${c[at]}`, `${c[0]} as ${who} chose it`);
  }
});

// Every event payload handed to the page must be freed once delivered. A
// thousand tracks make each "track-levels" payload about a quarter of a
// megabyte, so a payload kept per delivery shows as more than the text sent.
test('delivered events leave nothing behind in the program', async (t) => {
  // The sanitizer holds freed memory back for a while; here it must not.
  await app.restart({ env: { ASAN_OPTIONS: 'detect_leaks=0:quarantine_size_mb=1' } });
  const rssMiB = () => Number(fs.readFileSync(`/proc/${app.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;
  await app.page(async () => {
    await Promise.all(Array.from({ length: 1000 }, (_, i) => API.createAudioTrack(`T${i + 1}`)));
    const seen = { bytes: 0 };
    window.__levelsSeen = seen;
    await window.__SHELL__.listen('track-levels', (levels) => {
      seen.size ??= JSON.stringify(levels).length;  // at most the text as sent
      seen.bytes += seen.size;
    });
  });
  const delivered = () => app.page(() => window.__levelsSeen.bytes / 2 ** 20);
  await waitFor(async () => (await delivered()) > 5, { timeout: 60000, what: 'the first 5 MiB of events' });
  const before = { rss: rssMiB(), delivered: await delivered() };
  await waitFor(async () => (await delivered()) - before.delivered > 40, { timeout: 120000, interval: 500,
    what: '40 MiB more of events' });
  const grown = rssMiB() - before.rss;
  const sent = (await delivered()) - before.delivered;
  t.diagnostic(`grew by ${grown.toFixed(1)} MiB while ${sent.toFixed(0)} MiB of events went out`);
  assert.ok(grown < 15, `the program grew by ${grown.toFixed(0)} MiB while ${sent.toFixed(0)} MiB of events went out`);
});

test('without a display the program says why and fails', async () => {
  const env = { ...process.env, DISPLAY: ':65000', ASAN_OPTIONS: 'detect_leaks=0', XDG_DATA_HOME: app.sandbox.dataHome };
  delete env.WAYLAND_DISPLAY;
  const child = spawn(process.env.ORVI_APP, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.notEqual(code, 0);
  assert.match(stderr, /error while running ORVI: /);
});
