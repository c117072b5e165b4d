// The page shell in the real window against the real core: the show name in
// the header and in the native window title, the show file flows through the
// native dialogs, closing through the window manager and through the menu's
// Quit, the unsaved-changes question and its three buttons, the flag kept
// across reloads, undo and redo keys, and the warnings for devices missing
// at start.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor, sleep, isAlive, Key, pressAndSettle } from './harness.mjs';
import { inputDeviceId } from './show_support.mjs';

let app;
before(async () => { app = await launch('app'); });
after(() => app?.close());
beforeEach(async () => {
  // A case that ended the program leaves it to be started again.
  const alive = app.exitCode() === undefined && isAlive(app.pid)
    && await app.page(() => true).then(() => true, () => false);
  if (!alive) await app.restart();
  // A file dialog a failed case left open would hold the window's input.
  for (const title of ['^Open Show$', '^Save Show$']) {
    for (const id of await app.windows(title)) {
      await app.nativeKeys('Escape', id);
      await waitFor(async () => !(await app.windows(title)).includes(id), { what: `the ${title} dialog closed` });
    }
  }
  await app.reset();
});

let folders = 0;
// A show file's path in a new folder of its own.
function showFile(name) {
  const dir = path.join(app.sandbox.dir, 'shows', String(++folders));
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, `${name}.orvi`);
}

function writeShow(name, trackNames = []) {
  const file = showFile(name);
  const tracks = trackNames.map((n, i) => ({
    id: `track_${i}`, name: n, audioConnectionId: '', oscConnectionId: '', oscAddress: '/audio/level', enabled: true,
    gain: 1, lowCutFreq: 0, highCutFreq: 0, gateThreshold: 0, limiterThreshold: 1, smoothRise: 0, smoothFall: 0,
    color: '', responseCurve: 'linear', oscMin: 0, oscMax: 1, collapsed: false,
  }));
  fs.writeFileSync(file, JSON.stringify({
    version: '1.0', name, tracks, subs: [], patchMappings: [],
    itemOrder: tracks.map((t) => ({ id: t.id, itemType: 'track' })),
  }));
  return file;
}

const trackNames = async () => (await app.core('list_audio_tracks')).map((t) => t.name);

// One change to the show with a name of the test's choosing, made as the
// track cards make theirs: a command, then the page's mark.
const change = (name = 'Kick') => app.page(async (name) => {
  await API.createAudioTrack(name);
  App.markDirty();
}, name);

// The header's show name as drawn (WebDriver's own text reading answers
// nothing for a text cut with an ellipsis, so it is read in the page).
const headerName = () => app.page(() => {
  const el = document.getElementById('showName');
  const box = el.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility === 'visible' ? el.textContent : null;
});

// Waits until the header and the real window title read as given.
async function showing(header, title) {
  try {
    await waitFor(async () => (await headerName()) === header && (await app.title()) === title,
      { timeout: 10000, what: `header "${header}" and title "${title}"` });
  } catch (e) {
    throw new Error(`${e.message}; header "${await headerName()}", title "${await app.title()}"`);
  }
  assert.equal(await app.page(() => document.title), title);
}

// Waits for the unsaved-changes dialog asking `message`.
const asked = (message) => waitFor(async () => {
  const q = await app.unsavedQuestion();
  return q.shown && q.message === message && q;
}, { what: `the question "${message}"` });
// A click that ends the program: the window goes while the driver still
// waits for the click's answer.
const answerAndEnd = async (button) => {
  await app.click(`#closeConfirm${button}`).catch(() => {});
  await ended();
};

const CLOSE_MESSAGE = 'The show has unsaved changes. Do you want to save before closing?';
const NEW_MESSAGE = 'The show has unsaved changes. Do you want to save before starting a new show?';
const OPEN_MESSAGE = 'The show has unsaved changes. Do you want to save before opening another show?';

// The two ways a user ends the program: the window manager's close and the
// menu's Quit (through its accelerator).
const CLOSES = {
  'the window manager': () => app.requestClose(),
  'the menu\'s Quit': () => app.nativeKeys('ctrl+q'),
};

async function ended() {
  await waitFor(() => app.exitCode() !== undefined, { what: 'the program to end' });
  assert.equal(app.exitCode(), 0);
  assert.equal(isAlive(app.pid), false);
}

// The window is still there, a moment after anything could have ended it.
async function stillOpen() {
  await sleep(500);
  assert.equal(app.exitCode(), undefined);
  assert.deepEqual(await app.windows('^ORVI'), [app.mainWindow]);
}

test('header and window title: first start, an opened show with one change, then saved', async () => {
  await showing('New Show', 'ORVI');

  const club = writeShow('Club', ['Bass']);
  await app.nativeKeys('ctrl+o');
  await app.chooseFile('Open Show', club, { locationKey: 'ctrl+l' });
  await showing('Club', 'ORVI (Club)');
  assert.deepEqual(await trackNames(), ['Bass']);

  // One change through the page: the track list's add button.
  await app.click('#addTrackBtn');
  await showing('Club *', 'ORVI (Club) *');

  await app.nativeKeys('ctrl+s');
  await showing('Club', 'ORVI (Club)');
  const saved = JSON.parse(fs.readFileSync(club, 'utf8'));
  assert.deepEqual(saved.tracks.map((t) => t.name), ['Bass', 'Track 2']);

  // Names from file paths, as the header shows them.
  const names = await app.page(() => ['/shows/b.orvi.orvi', 'C:\\Shows\\Club.orvi', '/shows/notes.txt',
    '/a\\b/Main <Stage> & Co.orvi'].map((p) => App.displayName(p)));
  assert.deepEqual(names, ['b.orvi', 'Club', 'notes.txt', 'Main <Stage> & Co']);
  // Opened by the core (the start-up hook reopens the last show the same way).
  await app.core('open_show', { path: writeShow('Main <b>Stage & Co') });
  await app.reload();
  await showing('Main <b>Stage & Co', 'ORVI (Main <b>Stage & Co)');
  assert.equal(await app.page(() => document.getElementById('showName').children.length), 0);
});

for (const [via, close] of Object.entries(CLOSES)) {
  test(`closing through ${via} without changes ends the program at once`, async () => {
    await close();
    await ended();
  });

  test(`closing through ${via} with changes asks; Cancel keeps everything`, async () => {
    await change();
    await close();
    const q = await asked(CLOSE_MESSAGE);
    assert.equal(q.shown, true);
    // Only its buttons answer: not Escape, not a click beside the dialog.
    await app.keys(Key.ESCAPE);
    await pressAndSettle(app, 'Escape');
    await app.actions().move({ x: 8, y: 300 }).press().release().perform();
    await sleep(300);
    assert.equal((await app.unsavedQuestion()).shown, true);
    // Keys for the show behind it do nothing while it is open. The page has
    // had this one before Cancel below, after which a late one would undo.
    await pressAndSettle(app, 'ctrl+z');
    await sleep(300);
    assert.deepEqual(await trackNames(), ['Kick']);

    await app.answerUnsaved('Cancel');
    await stillOpen();
    await showing('New Show *', 'ORVI *');
    assert.deepEqual(await trackNames(), ['Kick']);
  });

  test(`closing through ${via}: Save with the file dialog cancelled keeps the window; Don't Save ends it`, async () => {
    await change();
    await close();
    await asked(CLOSE_MESSAGE);
    await app.answerUnsaved('Save');
    await app.chooseFile('Save Show', null);
    await stillOpen();
    await showing('New Show *', 'ORVI *');

    await close();
    await asked(CLOSE_MESSAGE);
    await answerAndEnd('Discard');
  });
}

test('Save on closing saves the show, then ends the program', async () => {
  await change('Snare');
  await app.requestClose();
  await asked(CLOSE_MESSAGE);
  await app.answerUnsaved('Save');
  const file = showFile('Closing');
  await app.chooseFile('Save Show', file);
  await ended();
  assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')).tracks.map((t) => t.name), ['Snare']);
});

// Opens the settings modal and waits until it has faded in.
async function openSettings() {
  await app.click('#settingsBtn');
  await waitFor(() => app.page(() => document.getElementById('settingsOverlay').classList.contains('active')
    && document.getAnimations().length === 0), { what: 'the settings modal in place' });
}

// Runs `action` in the test and waits until the page has loaded afresh.
async function reloadedBy(action) {
  await app.page(() => { window.__beforeReload = true; });
  await action();
  await waitFor(() => app.page(() => !window.__beforeReload), { what: 'the page to load again' });
  await app.ready();
}

test('the unsaved mark survives a reload of the window, and closing then asks', async () => {
  await change();
  await showing('New Show *', 'ORVI *');
  // Closing the settings modal reloads the page.
  await openSettings();
  await reloadedBy(() => app.click('#settingsClose'));
  await showing('New Show *', 'ORVI *');
  await app.reload();
  await showing('New Show *', 'ORVI *');
  await app.requestClose();
  await asked(CLOSE_MESSAGE);
  await app.answerUnsaved('Cancel');
  await stillOpen();

  // The core's show path wins: a mark kept for another show does not count.
  await app.core('save_show', { path: showFile('Elsewhere') });
  await app.reload();
  await showing('Elsewhere', 'ORVI (Elsewhere)');
  await app.reload();
  await showing('Elsewhere', 'ORVI (Elsewhere)');

  // Saving drops the kept mark, so a reload after it shows the show saved.
  await change('Hat');
  await app.nativeKeys('ctrl+s');
  await showing('Elsewhere', 'ORVI (Elsewhere)');
  await app.reload();
  await showing('Elsewhere', 'ORVI (Elsewhere)');
});

test('New Show and Open ask first when the show has changes', async () => {
  await change('Kick');
  await app.nativeKeys('ctrl+n');
  await asked(NEW_MESSAGE);
  await app.answerUnsaved('Cancel');
  await showing('New Show *', 'ORVI *');
  assert.deepEqual(await trackNames(), ['Kick']);

  await app.nativeKeys('ctrl+n');
  await asked(NEW_MESSAGE);
  await app.answerUnsaved('Discard');
  await showing('New Show', 'ORVI');
  assert.deepEqual(await trackNames(), []);
  await app.reload();
  await showing('New Show', 'ORVI');

  // Open: the file first, then the question; Cancel leaves the show as it was.
  const club = writeShow('Club', ['Bass']);
  await change('Snare');
  await app.nativeKeys('ctrl+o');
  await app.chooseFile('Open Show', club, { locationKey: 'ctrl+l' });
  await asked(OPEN_MESSAGE);
  await app.answerUnsaved('Cancel');
  await showing('New Show *', 'ORVI *');
  assert.deepEqual(await trackNames(), ['Snare']);

  // Save: the show is saved first (a new one through the save dialog), then opened.
  await app.nativeKeys('ctrl+o');
  await app.chooseFile('Open Show', club, { locationKey: 'ctrl+l' });
  await asked(OPEN_MESSAGE);
  await app.answerUnsaved('Save');
  const kept = showFile('Kept');
  await app.chooseFile('Save Show', kept);
  await showing('Club', 'ORVI (Club)');
  assert.deepEqual(await trackNames(), ['Bass']);
  assert.deepEqual(JSON.parse(fs.readFileSync(kept, 'utf8')).tracks.map((t) => t.name), ['Snare']);

  // Without changes, no question.
  await app.nativeKeys('ctrl+n');
  await showing('New Show', 'ORVI');
  assert.equal((await app.unsavedQuestion()).shown, false);
});

test('a show file that cannot be read: two notices, and the show stays as it was', async () => {
  const broken = showFile('Broken');
  fs.writeFileSync(broken, 'not a show');
  await change('Kick');
  await app.nativeKeys('ctrl+o');
  await app.chooseFile('Open Show', broken, { locationKey: 'ctrl+l' });
  await asked(OPEN_MESSAGE);
  await app.answerUnsaved('Discard');
  const notices = await waitFor(async () => {
    const n = await app.page(() => [...document.querySelectorAll('.toast-error')].map((t) => t.textContent));
    return n.length === 2 && n;
  }, { what: 'two error notices' });
  assert.match(notices[0], /^Failed to parse show file: /);
  assert.equal(notices[1], `Failed to open show: ${notices[0]}`);
  // "Don't Save" gave way to an open that did not happen: the changes are
  // still there and still marked, also after a reload.
  await showing('New Show *', 'ORVI *');
  assert.deepEqual(await trackNames(), ['Kick']);
  await app.reload();
  await showing('New Show *', 'ORVI *');
});

test('undo and redo that change the show mark it changed; fields and dropdowns keep their own keys', async () => {
  // Counts the item list's reloads.
  await app.page(() => {
    window.__reloads = 0;
    const load = Tracks.loadTracks.bind(Tracks);
    Tracks.loadTracks = () => { window.__reloads++; return load(); };
  });
  const reloads = () => app.page(() => window.__reloads);

  // An empty history: nothing changes, no mark, no reload. The page has had
  // the key before the change below, which it could otherwise undo.
  await pressAndSettle(app, 'ctrl+z');
  await sleep(300);
  await showing('New Show', 'ORVI');
  assert.equal(await reloads(), 0);

  await change('Kick');
  await app.nativeKeys('ctrl+s');
  await app.chooseFile('Save Show', showFile('Undo'));
  await showing('Undo', 'ORVI (Undo)');

  await app.nativeKeys('ctrl+z');
  await showing('Undo *', 'ORVI (Undo) *');
  assert.deepEqual(await trackNames(), []);
  assert.equal(await reloads(), 1);

  await app.nativeKeys('ctrl+s');
  await showing('Undo', 'ORVI (Undo)');
  await app.nativeKeys('ctrl+shift+z');
  await showing('Undo *', 'ORVI (Undo) *');
  assert.deepEqual(await trackNames(), ['Kick']);

  // Focus in a text field or inside a dropdown: the keys are theirs.
  await app.nativeKeys('ctrl+s');
  await showing('Undo', 'ORVI (Undo)');
  await app.page(() => {
    const field = document.createElement('input');
    field.id = 'probeField';
    const dropdown = document.createElement('div');
    dropdown.className = 'od';
    dropdown.innerHTML = '<button id="probeDropdown" type="button">x</button>';
    document.querySelector('.tracks-header').append(field, dropdown);
  });
  for (const probe of ['#probeField', '#probeDropdown']) {
    await app.click(probe);
    await pressAndSettle(app, 'ctrl+z');
    await sleep(300);
    assert.deepEqual(await trackNames(), ['Kick'], probe);
    assert.equal(await headerName(), 'Undo', probe);
  }
});

const CLEAR_QUESTION = 'The show has unsaved changes. Clearing the settings also closes the show. '
  + 'Do you want to save it first?';

// The settings modal's Clear on a changed show: the unsaved question,
// answered with `button`, then the confirmation, accepted.
async function clearSettings(button, saveTo) {
  await openSettings();
  await app.page(() => document.getElementById('clearSettingsBtn').scrollIntoView({ block: 'center' }));
  await app.click('#clearSettingsBtn');
  await asked(CLEAR_QUESTION);
  await app.answerUnsaved(button);
  if (saveTo) await app.chooseFile('Save Show', saveTo);
  await reloadedBy(() => app.answerDialog('^Clear Settings$', 'Return'));
}

test('clearing the settings forgets the show: no stale mark after the reload', async () => {
  await change();
  await showing('New Show *', 'ORVI *');
  await clearSettings('Discard');
  await showing('New Show', 'ORVI');
  assert.deepEqual(await trackNames(), []);
  await app.reload();
  await showing('New Show', 'ORVI');

  // Saved first through the page shell's save, then cleared.
  await change('Snare');
  const kept = showFile('Before Clear');
  await clearSettings('Save', kept);
  await showing('New Show', 'ORVI');
  assert.deepEqual(JSON.parse(fs.readFileSync(kept, 'utf8')).tracks.map((t) => t.name), ['Snare']);
});

test('connections whose devices are missing at start give one warning each', async () => {
  const present = await inputDeviceId('vsink.monitor');
  const settings = {
    audioConnections: [
      { id: 'audio_1', name: 'Stage Left', deviceId: 'input_97', color: '#8B5CF6', channels: [0] },
      { id: 'audio_2', name: 'Room', deviceId: present, color: '#3B82F6', channels: [0] },
      { id: 'audio_3', name: 'Spare', color: '#22C55E', channels: [0] },
      { id: 'audio_4', name: 'Stage <Right> & Co', deviceId: 'input_98', color: '#F59E0B', channels: [0] },
    ],
    audioOutputConnections: [],
    oscConnections: [],
    dmxConnections: [],
    midiConnections: [
      { id: 'midi_1', name: 'Desk', deviceName: 'nanoKONTROL2 MIDI 1', color: '#8B5CF6' },
      { id: 'midi_2', name: 'Unplugged', color: '#3B82F6' },
    ],
    settings: { theme: 'dark', processingRate: 44 },
    lastShowPath: null,
  };
  const file = path.join(app.sandbox.dataHome, 'com.orvi.app', 'settings.json');
  fs.writeFileSync(file, JSON.stringify(settings, null, 2));
  await app.restart();

  const expected = [
    ['toast toast-warning', 'MIDI device "nanoKONTROL2 MIDI 1" (Desk) not found'],
    ['toast toast-warning', 'Audio device (Stage Left) not found'],
    ['toast toast-warning', 'Audio device (Stage <Right> & Co) not found'],
  ];
  const notices = () => app.page(() => [...document.querySelectorAll('.toast')]
    .map((t) => [t.className.replace(' toast-visible', ''), t.textContent, t.children.length]));
  await waitFor(async () => (await notices()).length >= expected.length, { what: 'the warnings' });
  await sleep(500);  // nothing more comes
  const shown = await notices();
  assert.deepEqual(shown.map(([cls, text]) => [cls, text]), expected);
  assert.ok(shown.every(([, , children]) => children === 0));

  for (const theme of ['dark', 'light', 'black']) {
    await app.applyTheme(theme);
    await app.screenshot(`missing-devices-${theme}`);
  }
});

test('the tracks header casts a shadow while the list is scrolled more than 2 px', async () => {
  await app.page(() => {
    const filler = document.createElement('div');
    filler.style.height = '3000px';
    document.getElementById('itemsList').append(filler);
  });
  const none = 'rgba(0, 0, 0, 0) 0px 2px 8px 0px';
  const shadow = 'rgba(0, 0, 0, 0.15) 0px 2px 8px 0px';
  // Scrolls, waits a few frames for the scroll event and the fade, and reads.
  const at = async (top) => {
    await app.page((top) => { document.querySelector('.main-content').scrollTop = top; }, top);
    await app.page(() => new Promise((resolve) => {
      let frames = 0;
      const tick = () => (++frames < 3 ? requestAnimationFrame(tick) : resolve());
      requestAnimationFrame(tick);
    }));
    await waitFor(() => app.page(() => document.getAnimations().length === 0), { what: 'the shadow settled' });
    return app.page(() => [document.querySelector('.main-content').classList.contains('scrolled'),
      getComputedStyle(document.querySelector('.tracks-header')).boxShadow]);
  };
  assert.deepEqual(await at(2), [false, none]);
  assert.deepEqual(await at(3), [true, shadow]);
  assert.deepEqual(await at(400), [true, shadow]);
  assert.deepEqual(await at(0), [false, none]);
});

test('the unsaved-changes dialog looks finished in every theme', async () => {
  await change();
  await app.requestClose();
  await asked(CLOSE_MESSAGE);
  await waitFor(() => app.page(() => document.getAnimations().length === 0), { what: 'the dialog in place' });
  const look = await app.page(() => {
    const overlay = getComputedStyle(document.getElementById('closeConfirmOverlay'));
    const dialog = document.querySelector('.close-confirm-dialog');
    const box = dialog.getBoundingClientRect();
    const buttons = ['closeConfirmCancel', 'closeConfirmDiscard', 'closeConfirmSave']
      .map((id) => document.getElementById(id).getBoundingClientRect());
    return {
      z: overlay.zIndex,
      backdrop: overlay.backgroundColor,
      centred: Math.abs(box.left + box.width / 2 - innerWidth / 2) < 2 && Math.abs(box.top + box.height / 2 - innerHeight / 2) < 2,
      width: Math.round(box.width),
      padding: getComputedStyle(dialog).paddingTop,
      title: document.getElementById('closeConfirmTitle').textContent,
      order: buttons.every((b, i) => i === 0 || b.left > buttons[i - 1].right),
      // The last button ends where the dialog's content ends.
      rightAligned: Math.abs(box.right - parseFloat(getComputedStyle(dialog).paddingRight)
        - parseFloat(getComputedStyle(dialog).borderRightWidth) - buttons[2].right) < 1,
    };
  });
  assert.deepEqual(look, {
    z: '10000', backdrop: 'rgba(0, 0, 0, 0.7)', centred: true, width: 480, padding: '48px',
    title: 'Unsaved Changes', order: true, rightAligned: true,
  });
  for (const theme of ['dark', 'light', 'black']) {
    await app.applyTheme(theme);
    await app.screenshot(`unsaved-dialog-${theme}`);
  }
  await app.answerUnsaved('Cancel');
});
