// Edits still on their way when the show is saved, replaced or closed, in
// the real window against the real core: a name typed and not committed, a
// name committed a moment ago, the open value editor and a throttled slider
// value all reach the show file, through the menu's keys pressed as a user
// does; and Tab behind the unsaved-changes question.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor, sleep, isAlive, Key, pressAndSettle } from './harness.mjs';

let app;
before(async () => { app = await launch('edits'); });
after(() => app?.close());
beforeEach(async () => {
  // A case that ended the program leaves it to be started again.
  const alive = app.exitCode() === undefined && isAlive(app.pid)
    && await app.page(() => true).then(() => true, () => false);
  if (!alive) await app.restart();
  await app.reset();
});

const CLOSE_MESSAGE = 'The show has unsaved changes. Do you want to save before closing?';

// The two ways a user ends the program: the window manager's close and the
// menu's Quit (through its accelerator, a real key press).
const CLOSES = {
  'the window manager': () => app.requestClose(),
  'the menu\'s Quit': () => app.nativeKeys('ctrl+q'),
};

let folders = 0;
// A show file's path in a new folder of its own.
function showFile(name) {
  const dir = path.join(app.sandbox.dir, 'shows', String(++folders));
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, `${name}.orvi`);
}

const headerName = () => app.page(() => document.getElementById('showName').textContent);

// Waits until the header and the real window title read as given.
async function showing(header, title) {
  try {
    await waitFor(async () => (await headerName()) === header && (await app.title()) === title,
      { timeout: 10000, what: `header "${header}" and title "${title}"` });
  } catch (e) {
    throw new Error(`${e.message}; header "${await headerName()}", title "${await app.title()}"`);
  }
}

const asked = (message) => waitFor(async () => {
  const q = await app.unsavedQuestion();
  return q.shown && q.message === message;
}, { what: `the question "${message}"` });

// A click that ends the program: the window goes while the driver still
// waits for the click's answer.
async function answerAndEnd(button) {
  await app.click(`#closeConfirm${button}`).catch(() => {});
  await waitFor(() => app.exitCode() !== undefined, { what: 'the program to end' });
  assert.equal(app.exitCode(), 0);
}

const TRACK = '.track-card';
const SUB = '.sub-card';
const stored = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

// A saved show named `name` holding the track "Kick" and the sub "Fader",
// on screen and unchanged; answers its file.
async function savedShow(name) {
  const file = showFile(name);
  await app.core('create_audio_track', { name: 'Kick' });
  await app.core('create_sub', { name: 'Fader' });
  await app.core('save_show', { path: file });
  await app.reload();
  await showing(name, `ORVI (${name})`);
  return file;
}

// Types over a field's content with the keyboard; the focus stays unless
// a key moves it.
async function typeOver(css, ...keys) {
  await app.click(css);
  await app.chord([Key.CONTROL], 'a');
  await app.keys(...keys);
}

for (const [via, close] of Object.entries(CLOSES)) {
  test(`a name still being typed when closing through ${via}: the question comes, and Save writes the name`,
    async () => {
      const file = await savedShow('Typing');
      await typeOver(`${TRACK} .track-name-input`, 'Snare');
      await close();
      await asked(CLOSE_MESSAGE);
      await answerAndEnd('Save');
      assert.deepEqual(stored(file).tracks.map((t) => t.name), ['Snare']);
    });
}

test('Ctrl+S right after an edit saves the edit, and the show stays saved', async () => {
  // [what, how it is made, how the show is then saved, the saved field, its value]
  const ctrlS = () => app.nativeKeys('ctrl+s');
  const cases = [
    // Enter and Ctrl+S in one go, well within the time a name waits.
    ['a track name, then Enter', () => typeOver(`${TRACK} .track-name-input`, 'Snare'),
      () => app.nativeKeys(['Return', 'ctrl+s']), (show) => show.tracks[0].name, 'Snare'],
    ['a sub name still in its field', () => typeOver(`${SUB} .track-name-input`, 'Master'), ctrlS,
      (show) => show.subs[0].name, 'Master'],
    ['a value typed into the open editor', async () => {
      await app.click(`${TRACK} .track-param-row[data-param="smoothRise"] .track-param-value`);
      await app.keys('2.5');
    }, ctrlS, (show) => show.tracks[0].smoothRise, 2.5],
    // A slider's last value waits 33 ms, less than a key press takes to
    // arrive, so the save follows in the same turn of the page.
    ['a slider value the throttle still holds', () => {}, () => app.page(() => {
      Tracks.throttledUpdateTrack(Tracks.tracks[0].id, 'gain', 7);
      return App.saveShow();
    }), (show) => show.tracks[0].gain, 7],
  ];
  for (const [what, edit, save, field, value] of cases) {
    await app.reset();
    const file = await savedShow('Quick');
    await edit();
    await save();
    await waitFor(() => field(stored(file)) === value, { timeout: 10000, what: `${what}: saved` });
    // Longer than a name waits before it is sent: nothing marks the show again.
    await sleep(800);
    await showing('Quick', 'ORVI (Quick)');
    assert.equal(field(stored(file)), value, what);
  }
});

test('a device listing that never answers holds neither a save nor the unsaved-changes question', async () => {
  const file = await savedShow('Stuck');
  // A driver stuck inside its listing, as a stale JACK state holds the MIDI
  // one: the page's own calls to these commands never come back.
  await app.page(() => {
    window.__shellGetter = Object.getOwnPropertyDescriptor(API, 'shell');
    const real = window.__SHELL__;
    const stuck = new Set(['list_midi_devices', 'list_audio_devices', 'list_output_devices', 'get_network_adapters']);
    const shell = { ...real, invoke: (cmd, args) => (stuck.has(cmd) ? new Promise(() => {}) : real.invoke(cmd, args)) };
    Object.defineProperty(API, 'shell', { configurable: true, get: () => shell });
    App.checkMissingDevices();
  });
  try {
    await typeOver(`${TRACK} .track-name-input`, 'Snare');
    await app.nativeKeys(['Return', 'ctrl+s']);
    await waitFor(() => stored(file).tracks[0].name === 'Snare', { timeout: 10000, what: 'the name saved' });
    await showing('Stuck', 'ORVI (Stuck)');

    await typeOver(`${TRACK} .track-name-input`, 'Clap');
    await app.nativeKeys('ctrl+q');
    await asked(CLOSE_MESSAGE);
    await app.answerUnsaved('Cancel');
    assert.equal(app.exitCode(), undefined);
  } finally {
    await app.page(() => Object.defineProperty(API, 'shell', window.__shellGetter));
  }
});

test('Tab leaves patch mode alone behind the unsaved-changes question', async () => {
  // The theme's transition marker may still be ending from the reset.
  const bodyClasses = () => app.page(() => document.body.className.split(/\s+/)
    .filter((c) => c && c !== 'theme-transitioning').join(' '));
  await app.page(async () => {
    await API.createAudioTrack('Kick');
    App.markDirty();
  });
  await app.requestClose();
  await asked(CLOSE_MESSAGE);
  const before = await bodyClasses();
  // Each Tab has reached the page before it is checked, and before Cancel,
  // after which a late one would step the mode.
  for (let i = 0; i < 3; i++) await pressAndSettle(app, 'Tab');
  await sleep(300);
  assert.equal(await bodyClasses(), before);
  await app.screenshot('question-after-tabs');

  await app.answerUnsaved('Cancel');
  assert.equal(app.exitCode(), undefined);
  assert.deepEqual(await app.page(() => [Patch.activeMode,
    [...document.body.classList].filter((c) => c.startsWith('patch-mode'))]), [null, []]);
  // Without the question, Tab steps the mode again.
  await app.nativeKeys('Tab');
  await waitFor(() => app.page(() => document.body.classList.contains('patch-mode-dmx')), { what: 'DMX patch mode' });
});
