// The settings modal in the real window against the real core: the general
// panel, the settings files through the native dialogs, the connection panels
// on the private PulseAudio and JACK servers, the DMX monitor fed by sACN on
// loopback, and screenshots of every panel in every theme.
// Usage: node settings_page_test.mjs <orvi_midi_sender>
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor, sleep, Key, openedFile, recordingOpener, answerDialogAndWait } from './harness.mjs';
import { inputDeviceId, Console, Controller } from './show_support.mjs';

const run = promisify(execFile);
const [midiSender] = process.argv.slice(2);
assert.ok(midiSender, 'usage: settings_page_test.mjs <orvi_midi_sender>');

const PANELS = { General: 'settingsGeneral', Audio: 'settingsAudio', OSC: 'settingsOsc', DMX: 'settingsControl',
  MIDI: 'settingsMidi' };
const LISTS = ['list_audio_connections', 'list_audio_output_connections', 'list_osc_connections',
  'list_dmx_connections', 'list_midi_connections'];

let app;
let controller;
let dmxConsole;

before(async () => {
  controller = await Controller.open(midiSender, `orvi-settings-test-${process.pid}`);
  dmxConsole = new Console();
  // "Open Folder" starts the stand-in opener, which writes down what it was asked to open.
  app = await launch('settings', recordingOpener);
});

after(async () => {
  await app?.close();
  dmxConsole?.close();
  await controller?.close();
});

beforeEach(() => app.reset());

// ---- Helpers ----

const page = (fn, ...args) => app.page(fn, ...args);
const settingsFile = () => JSON.parse(fs.readFileSync(
  path.join(app.sandbox.dataHome, 'com.orvi.app', 'settings.json'), 'utf8'));
const connections = async () => Object.fromEntries(
  await Promise.all(LISTS.map(async (list) => [list, await app.core(list)])));

// Transitions run slowly on the test display; pointer actions wait for them.
const settle = () => waitFor(() => page(() => document.getAnimations().length === 0),
  { timeout: 15000, what: 'animations to end' });

// Scrolls an element into view and clicks it. A selector is looked up
// again when a panel reload replaced the element meanwhile.
async function press(target) {
  for (let attempt = 0; ; attempt++) {
    try {
      const el = await app.element(target);
      await app.driver.executeScript('arguments[0].scrollIntoView({block: "center"})', el);
      await settle();
      await app.click(el);
      return;
    } catch (e) {
      if (typeof target !== 'string' || e.name !== 'StaleElementReferenceError' || attempt >= 5) throw e;
    }
  }
}

async function openSettings(panel = 'General') {
  await app.click('#settingsBtn');
  await waitFor(() => page(() => getComputedStyle(document.getElementById('settingsOverlay')).visibility
    === 'visible'), { what: 'the settings modal' });
  await settle();
  if (panel !== 'General') await showPanel(panel);
}

async function showPanel(name) {
  await press(`.settings-nav-btn[data-panel="${PANELS[name]}"]`);
  await waitFor(() => page((id) => document.getElementById(id).classList.contains('active'), PANELS[name]),
    { what: `the ${name} panel` });
  await settle();
}

// A page reload shows as the loss of a mark left on the old page.
const markPage = () => page(() => { window.__mark = true; });
async function waitForReload() {
  await waitFor(() => page(() => window.__mark === undefined), { what: 'the page to reload' });
  await app.ready();
}

const cardCss = (id) => `.audio-connection-card[data-id="${id}"]`;
const cards = (listId) => page((listId) => [...document.querySelectorAll(`#${listId} .audio-connection-card`)]
  .map((c) => ({
    id: c.dataset.id,
    name: c.querySelector('.audio-connection-name').textContent,
    badge: c.querySelector('.badge')?.textContent ?? null,
    expanded: c.classList.contains('expanded'),
  })), listId);
// The list is filled from the core after its panel shows: waits for it.
const emptyText = (listId) => waitFor(() => page((listId) => document.querySelector(`#${listId} .audio-empty-state`)
  ?.textContent ?? null, listId), { what: `the empty state of ${listId}` });

async function addCard(buttonId, listId, count) {
  await press(`#${buttonId}`);
  return waitFor(async () => {
    const list = await cards(listId);
    return list.length === count && list[count - 1];
  }, { what: `card ${count} in ${listId}` });
}

async function expand(id) {
  await press(`${cardCss(id)} .audio-expand-btn`);
  await waitFor(() => page((css) => document.querySelector(css).classList.contains('expanded'), cardCss(id)),
    { what: 'the card to expand' });
  await settle();
}

// Replaces a field's text as a user would and commits it with Enter.
async function enter(id, field, text) {
  await press(`${cardCss(id)} [data-field="${field}"]`);
  await app.chord([Key.CONTROL], 'a');
  await app.keys(Key.BACK_SPACE);
  if (text !== '') await app.keys(text);
  await app.keys(Key.ENTER);
}

const fieldValue = (id, field) => page((css) => document.querySelector(css).value,
  `${cardCss(id)} [data-field="${field}"]`);

// Picks an option of a card's dropdown by its label or its position.
async function choose(id, field, pick) {
  await press(`${cardCss(id)} [data-field="${field}"] .od-trigger`);
  await waitFor(async () => (await app.$$('.od-menu.visible .od-option')).length > 0, { what: 'the open menu' });
  await settle();
  const index = typeof pick === 'number' ? pick : await page((label) => [...document.querySelectorAll(
    '.od-menu.visible .od-option')].findIndex((o) => o.textContent === label), pick);
  const options = await app.$$('.od-menu.visible .od-option');
  assert.ok(index >= 0 && index < options.length, `no option ${pick}`);
  await app.driver.executeScript('arguments[0].scrollIntoView({block: "nearest"})', options[index]);
  await app.click(options[index]);
}

const errorNotices = () => page(() => [...document.querySelectorAll('.toast-error')].map((t) => t.textContent));
const successNotices = () => page(() => [...document.querySelectorAll('.toast-success')].map((t) => t.textContent));

// Counts "track-levels" events in the page from now on.
const countLevels = () => page(() => window.__SHELL__.listen('track-levels', () => {
  window.__levels = (window.__levels || 0) + 1;
}).then(() => true));
async function levelsPerSecond(ms) {
  const start = await page(() => ({ n: window.__levels || 0, t: performance.now() }));
  await sleep(ms);
  const end = await page(() => ({ n: window.__levels || 0, t: performance.now() }));
  return ((end.n - start.n) * 1000) / (end.t - start.t);
}

// ---- The modal ----

test('the modal opens on General with the core\'s values, and every way of closing reloads the page', async () => {
  await app.core('update_processing_rate', { rate: 60 });
  const presets = await app.core('get_preset_path');

  // Escape with the modal closed does nothing here.
  await markPage();
  await app.keys(Key.ESCAPE);
  await sleep(300);
  assert.equal(await page(() => window.__mark), true);

  await openSettings();
  const general = await page(() => ({
    panels: [...document.querySelectorAll('.settings-panel.active')].map((p) => p.id),
    nav: [...document.querySelectorAll('.settings-nav-btn.active')].map((b) => b.textContent),
    rate: [...document.querySelectorAll('.rate-btn.active')].map((b) => b.textContent),
    theme: [...document.querySelectorAll('.theme-btn.active')].map((b) => b.dataset.theme),
    presets: document.getElementById('presetPathDisplay').value,
  }));
  assert.deepEqual(general, { panels: ['settingsGeneral'], nav: ['General'], rate: ['60 Hz'], theme: ['dark'], presets });
  assert.equal(presets, path.join(app.sandbox.dataHome, 'com.orvi.app', 'Presets'));

  // Escape wherever the focus is, on another panel: closed and reloaded.
  await showPanel('MIDI');
  await markPage();
  await app.keys(Key.ESCAPE);
  await waitForReload();
  assert.equal(await page(() => document.getElementById('settingsOverlay').classList.contains('active')), false);

  // It opens on General again; the close button and a click beside the modal close it too.
  await openSettings();
  assert.deepEqual(await page(() => [...document.querySelectorAll('.settings-panel.active')].map((p) => p.id)),
    ['settingsGeneral']);
  await markPage();
  await press('#settingsClose');
  await waitForReload();

  await openSettings();
  await markPage();
  await app.actions().move({ x: 30, y: 300 }).press().release().perform();
  await waitForReload();
  assert.deepEqual(await errorNotices(), []);
});

// ---- General panel ----

test('a theme choice changes the page at once, the settings file and the help window', async () => {
  await openSettings();
  const help = await app.openHelp();
  const helpClasses = async () => {
    await app.driver.switchTo().window(help);
    const classes = await page(() => document.body.className);
    await app.driver.switchTo().window(app.mainHandle);
    return classes;
  };

  const expected = { light: '', black: 'black-mode', dark: 'dark-mode' };
  for (const [theme, bodyClass] of Object.entries(expected)) {
    await press(`.theme-btn[data-theme="${theme}"]`);
    const now = await page(() => ({
      classes: document.body.className.split(/\s+/).filter((c) => c && c !== 'theme-transitioning').join(' '),
      active: [...document.querySelectorAll('.theme-btn.active')].map((b) => b.dataset.theme),
      stored: localStorage.getItem('orvi-theme'),
    }));
    assert.deepEqual(now, { classes: bodyClass, active: [theme], stored: theme }, theme);
    await waitFor(() => settingsFile().settings.theme === theme, { what: `${theme} in settings.json` });
    await waitFor(async () => (await helpClasses()).split(/\s+/).filter(Boolean).join(' ') === bodyClass,
      { what: `the help window in ${theme}` });
  }
});

test('the processing rate sets the rate of track-levels from the next cycle', async (t) => {
  await app.core('create_audio_track', { name: 'Kick' });
  await countLevels();
  await openSettings();

  const rates = {};
  for (const rate of [60, 30]) {
    await press(`.rate-btn[data-rate="${rate}"]`);
    assert.deepEqual(await page(() => [...document.querySelectorAll('.rate-btn.active')].map((b) => b.dataset.rate)),
      [String(rate)]);
    await waitFor(() => settingsFile().settings.processingRate === rate, { what: `rate ${rate} stored` });
    await sleep(300);
    rates[rate] = await levelsPerSecond(3000);
  }
  t.diagnostic(`track-levels per second: ${JSON.stringify(rates)}`);
  // Each cycle sleeps 1000 / rate ms (whole milliseconds: 16 and 33) after
  // its work, so the rate lies a little below 62.5 and 30.3.
  assert.ok(rates[60] > 45 && rates[60] < 64, `at 60: ${rates[60]}/s`);
  assert.ok(rates[30] > 24 && rates[30] < 32, `at 30: ${rates[30]}/s`);
});

test('the preset folder is browsed, opened and reset through the real dialogs and the core', async () => {
  const chosen = path.join(app.sandbox.dir, 'My Presets');
  fs.mkdirSync(chosen);
  const defaultFolder = path.join(app.sandbox.dataHome, 'com.orvi.app', 'Presets');
  await openSettings();

  // Cancelled: nothing changes.
  await press('#browsePresetPathBtn');
  await app.chooseFile('Select Preset Folder', null);
  assert.equal(await app.core('get_preset_path'), defaultFolder);

  await press('#browsePresetPathBtn');
  await app.chooseFile('Select Preset Folder', chosen, { locationKey: 'ctrl+l', folder: true });
  await waitFor(async () => (await successNotices()).includes('Preset folder updated'), { what: 'the notice' });
  assert.equal(await app.core('get_preset_path'), chosen);
  assert.equal(await page(() => document.getElementById('presetPathDisplay').value), chosen);
  assert.equal(settingsFile().settings.presetPath, chosen);

  await press('#openPresetFolderBtn');
  const opened = openedFile(app.sandbox);
  await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim() === chosen,
    { what: 'the folder opened in the file explorer' });

  await press('#resetPresetPathBtn');
  await waitFor(async () => (await successNotices()).includes(`Preset folder reset to default: ${defaultFolder}`),
    { what: 'the reset notice' });
  assert.equal(await page(() => document.getElementById('presetPathDisplay').value), defaultFolder);
  assert.equal(settingsFile().settings.presetPath, null);
});

// ---- Settings files ----

test('export, clear and import through the dialogs restore every connection and the settings', async () => {
  const device = await inputDeviceId('vsink.monitor');
  const audio = await app.core('create_audio_connection', { name: 'Mics' });
  await app.core('update_audio_connection', { connectionId: audio.id, deviceId: device, channels: [0, 1] });
  const out = await app.core('create_audio_output_connection', { name: 'Phones' });
  await app.core('update_audio_output_connection', { connectionId: out.id, sourceConnectionId: audio.id });
  const osc = await app.core('create_osc_connection', { name: 'Desk' });
  await app.core('update_osc_connection', { connectionId: osc.id, targetIp: '127.0.0.2', port: 9001 });
  const dmx = await app.core('create_dmx_connection', { name: 'Console' });
  await app.core('update_dmx_connection', { connectionId: dmx.id, universe: 4 });
  await app.core('create_midi_connection', { name: 'Pads', deviceName: controller.port });
  await app.core('update_theme', { theme: 'black' });
  await app.core('update_processing_rate', { rate: 30 });
  const stored = await connections();
  const settings = await app.core('get_settings');
  await app.reload();

  const exported = path.join(app.sandbox.dir, 'exports', 'rig.json');
  fs.mkdirSync(path.dirname(exported));
  await openSettings();
  await press('#exportSettingsBtn');
  await app.chooseFile('Export Settings', exported);
  const file = await waitFor(() => fs.existsSync(exported) && JSON.parse(fs.readFileSync(exported, 'utf8')),
    { what: 'the exported file' });
  assert.deepEqual(file.oscConnections, stored.list_osc_connections);
  assert.deepEqual(file.presets, []);

  // Clear: cancelled first, then confirmed; the page reloads empty. The
  // page has the first answer before Clear is pressed again (until then it
  // takes the press for the clear under way).
  await press('#clearSettingsBtn');
  await answerDialogAndWait(app, '^Clear Settings$', 'Escape');
  await sleep(300);
  assert.deepEqual(await connections(), stored);
  await markPage();
  await press('#clearSettingsBtn');
  await app.answerDialog('^Clear Settings$', 'Return');
  await waitForReload();
  assert.deepEqual(Object.values(await connections()), [[], [], [], [], []]);
  assert.deepEqual(await app.core('get_settings'), { theme: 'dark', processingRate: 44, presetPath: null });

  await openSettings();
  await press('#importSettingsBtn');
  await app.chooseFile('Import Settings', exported, { locationKey: 'ctrl+l' });
  await waitFor(async () => JSON.stringify(await connections()) === JSON.stringify(stored),
    { what: 'the imported connections' });
  assert.deepEqual(await app.core('get_settings'), settings);
  await showPanel('Audio');
  assert.deepEqual((await cards('audioConnectionsList')).map((c) => c.name), ['Mics']);
  assert.deepEqual((await cards('audioOutputConnectionsList')).map((c) => [c.name, c.badge]), [['Phones', 'Mics']]);

  // A file that is not a settings record: the core's message, nothing changes.
  const broken = path.join(app.sandbox.dir, 'exports', 'broken.json');
  fs.writeFileSync(broken, '{"oscConnections": [1, 2');
  await showPanel('General');
  await press('#importSettingsBtn');
  await app.chooseFile('Import Settings', broken, { locationKey: 'ctrl+l' });
  await waitFor(async () => (await errorNotices()).some((t) => t.startsWith('Failed to parse settings')),
    { what: 'the parse failure notice' });
  assert.deepEqual(await connections(), stored);
});

test('Clear with an unsaved show asks about the show first, and says the show is closed', async () => {
  const showPath = path.join(app.sandbox.dir, 'Club.orvi');
  await app.core('create_audio_track', { name: 'Kick' });
  await app.core('save_show', { path: showPath });
  await app.reload();
  await app.core('create_audio_track', { name: 'Snare' });
  const osc = await app.core('create_osc_connection', { name: 'Desk' });
  await page(() => App.markDirty());
  const tracks = async () => (await app.core('list_audio_tracks')).map((t) => t.name);
  const clearWindows = () => app.windows('^Clear Settings$');

  await openSettings();
  // Cancel keeps everything, and no confirmation follows.
  await press('#clearSettingsBtn');
  await waitFor(async () => (await app.unsavedQuestion()).shown, { what: 'the unsaved-changes question' });
  assert.deepEqual(await clearWindows(), []);
  await app.answerUnsaved('Cancel');
  await sleep(500);
  assert.deepEqual(await clearWindows(), []);
  assert.deepEqual(await tracks(), ['Kick', 'Snare']);
  assert.deepEqual((await app.core('list_osc_connections')).map((c) => c.id), [osc.id]);
  assert.equal(await page(() => App.showDirty), true);

  // Don't Save leads to the confirmation; cancelling it keeps everything too.
  await press('#clearSettingsBtn');
  await app.answerUnsaved('Discard');
  await answerDialogAndWait(app, '^Clear Settings$', 'Escape');
  await sleep(300);
  assert.deepEqual(await tracks(), ['Kick', 'Snare']);
  assert.equal(JSON.parse(fs.readFileSync(showPath, 'utf8')).tracks.length, 1);

  // Save writes the show, then the confirmed clear closes it.
  await markPage();
  await press('#clearSettingsBtn');
  await app.answerUnsaved('Save');
  await app.answerDialog('^Clear Settings$', 'Return');
  await waitForReload();
  assert.deepEqual(JSON.parse(fs.readFileSync(showPath, 'utf8')).tracks.map((t) => t.name), ['Kick', 'Snare']);
  assert.deepEqual(await tracks(), []);
  assert.deepEqual(await app.core('list_osc_connections'), []);
  assert.deepEqual(await app.core('get_show_state'), { currentShowPath: null, showDirty: false });
  assert.deepEqual(await page(() => ({ dirty: App.showDirty, name: document.getElementById('showName').textContent })),
    { dirty: false, name: 'New Show' });
});

// ---- Connection panels ----

test('audio inputs take a device and channels from the chips, and the core captures', async () => {
  const device = await inputDeviceId('vsink.monitor');
  await openSettings('Audio');
  assert.equal(await emptyText('audioConnectionsList'), 'No audio connections. Click "Add Connection" to create one.');
  assert.equal(await emptyText('audioOutputConnectionsList'), 'No audio outputs. Click "Add Output" to create one.');
  await app.hover({ x: 5, y: 400 });
  await app.screenshot('dark-audio-empty');

  const first = await addCard('addAudioConnectionBtn', 'audioConnectionsList', 1);
  assert.deepEqual([first.name, first.badge, first.expanded], ['Audio 1', null, false]);
  await expand(first.id);
  assert.equal(await page((css) => document.querySelector(css).textContent, `${cardCss(first.id)} .channel-hint`),
    'Select a device to see channels');

  await choose(first.id, 'deviceId', 1 + await page((id) => Settings.devices.findIndex((d) => d.id === id), device));
  await waitFor(async () => (await app.core('list_audio_connections'))[0].deviceId === device, { what: 'the device' });
  const chips = await waitFor(() => page((css) => {
    const all = [...document.querySelectorAll(`${css} .channel-chip`)];
    return all.length > 0 && all.map((c) => `${c.textContent}${c.classList.contains('active') ? '*' : ''}`);
  }, cardCss(first.id)), { what: 'the channel chips' });
  assert.deepEqual(chips, ['Ch 1', 'Ch 2']);

  const channels = async () => (await app.core('list_audio_connections'))[0].channels;
  await press(`${cardCss(first.id)} [data-field="ch-1"]`);
  await waitFor(async () => JSON.stringify(await channels()) === '[1]', { what: 'channels [1]' });
  await waitFor(() => page((css) => document.querySelector(css)?.classList.contains('active'),
    `${cardCss(first.id)} [data-field="ch-1"]`), { what: 'Ch 2 shown active' });
  await press(`${cardCss(first.id)} [data-field="ch-0"]`);
  await waitFor(async () => JSON.stringify(await channels()) === '[0,1]', { what: 'channels [0, 1]' });

  const status = await waitFor(async () => {
    const [s] = await app.core('get_connections_status');
    return s.isActive && s;
  }, { what: 'the capture running' });
  assert.deepEqual([status.deviceId, status.channels], [device, [0, 1]]);
  // The core shows a change before the command that made it has stored it
  // (it starts the capture in between): the file is read once it holds it.
  const saved = await waitFor(() => {
    const list = settingsFile().audioConnections;
    return JSON.stringify(list.map((c) => c.channels)) === '[[0,1]]' && list;
  }, { what: 'channels [0, 1] stored' });
  assert.deepEqual(saved.map((c) => [c.name, c.deviceId, c.channels]), [['Audio 1', device, [0, 1]]]);
  assert.equal((await cards('audioConnectionsList'))[0].expanded, true);

  // A monitoring output of that input.
  const output = await addCard('addAudioOutputConnectionBtn', 'audioOutputConnectionsList', 1);
  assert.equal(output.name, 'Output 1');
  await expand(output.id);
  await choose(output.id, 'sourceConnectionId', 'Audio 1');
  await waitFor(async () => (await cards('audioOutputConnectionsList'))[0].badge === 'Audio 1', { what: 'badge' });
  await choose(output.id, 'deviceId', 1);
  const [stored] = await waitFor(async () => {
    const list = await app.core('list_audio_output_connections');
    return list[0].deviceId && list;
  }, { what: 'the output device' });
  assert.equal(stored.sourceConnectionId, first.id);
  const storedOutput = await waitFor(() => settingsFile().audioOutputConnections.find((c) => c.deviceId),
    { what: 'the output device stored' });
  assert.equal(storedOutput.sourceConnectionId, first.id);

  // No device: capture stops and the chips give way to the hint.
  await choose(first.id, 'deviceId', '-- No Device --');
  await waitFor(async () => (await app.core('list_audio_connections'))[0].deviceId === null, { what: 'no device' });
  await waitFor(() => page((css) => !!document.querySelector(css), `${cardCss(first.id)} .channel-hint`),
    { what: 'the hint' });
  assert.equal((await app.core('get_connections_status'))[0].isActive, false);

  // Deleting asks first; a new connection takes the number after the list's length.
  const second = await addCard('addAudioConnectionBtn', 'audioConnectionsList', 2);
  assert.equal(second.name, 'Audio 2');
  await press(`${cardCss(first.id)} .audio-delete-btn`);
  await answerDialogAndWait(app, '^Delete Audio Connection$', 'Escape');
  await sleep(300);
  assert.equal((await app.core('list_audio_connections')).length, 2);
  await press(`${cardCss(first.id)} .audio-delete-btn`);
  await app.answerDialog('^Delete Audio Connection$', 'Return');
  await waitFor(async () => (await cards('audioConnectionsList')).length === 1, { what: 'the card to go' });
  assert.equal((await cards('audioOutputConnectionsList'))[0].badge, null);
  const third = await addCard('addAudioConnectionBtn', 'audioConnectionsList', 2);
  assert.equal(third.name, 'Audio 2');
});

test('OSC connections take host and port; bad ports are refused and the field shows the stored one', async () => {
  await openSettings('OSC');
  assert.equal(await emptyText('oscConnectionsList'), 'No OSC connections. Click "Add Connection" to create one.');
  const first = await addCard('addOscConnectionBtn', 'oscConnectionsList', 1);
  assert.deepEqual([first.name, first.badge], ['OSC 1', '127.0.0.1:8000']);
  await expand(first.id);

  await enter(first.id, 'targetIp', '127.0.0.2');
  await waitFor(async () => (await cards('oscConnectionsList'))[0].badge === '127.0.0.2:8000', { what: 'new host' });
  for (const bad of ['70000', '0', '']) {
    await enter(first.id, 'port', bad);
    await waitFor(async () => (await errorNotices()).includes('OSC port must be between 1 and 65535'),
      { what: `the notice for "${bad}"` });
    assert.equal(await fieldValue(first.id, 'port'), '8000', bad);
    await page(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  }
  assert.equal((await app.core('list_osc_connections'))[0].port, 8000);
  await enter(first.id, 'port', '9000');
  await enter(first.id, 'name', 'Desk');
  await waitFor(async () => {
    const [c] = await cards('oscConnectionsList');
    return c.badge === '127.0.0.2:9000' && c.name === 'Desk';
  }, { what: 'the edited card' });
  // The rebuilt card keeps the keyboard where it was.
  assert.deepEqual(await page(() => [document.activeElement.dataset.field, document.activeElement.isConnected]),
    ['name', true]);
  const [saved] = settingsFile().oscConnections;
  assert.deepEqual([saved.name, saved.targetIp, saved.port], ['Desk', '127.0.0.2', 9000]);

  // Another card's reload keeps this one open.
  const second = await addCard('addOscConnectionBtn', 'oscConnectionsList', 2);
  assert.deepEqual([second.name, second.expanded], ['OSC 2', false]);
  assert.equal((await cards('oscConnectionsList'))[0].expanded, true);

  // Escape closes the modal even while a dropdown menu is open above it.
  await press(`${cardCss(first.id)} [data-field="adapter"] .od-trigger`);
  await waitFor(async () => (await app.$$('.od-menu.visible')).length === 1, { what: 'the adapter menu' });
  await markPage();
  await app.keys(Key.ESCAPE);
  await waitForReload();
});

test('DMX: sACN universe 1, Net and Subnet checked like the universe, and the live monitor', async () => {
  await openSettings('DMX');
  const dmx = await addCard('addDmxConnectionBtn', 'dmxConnectionsList', 1);
  assert.deepEqual([dmx.name, dmx.badge], ['DMX 1', 'SACN U1']);
  await expand(dmx.id);
  const stored = await app.core('list_dmx_connections');
  assert.deepEqual([stored[0].protocol, stored[0].universe], ['sacn', 1]);

  const refused = [
    ['net', '200', 'DMX net must be between 0 and 127', '0'],
    ['net', '-1', 'DMX net must be between 0 and 127', '0'],
    ['subnet', '20', 'DMX subnet must be between 0 and 15', '0'],
    ['universe', '0', 'DMX universe must be between 1 and 32768', '1'],
    ['universe', '40000', 'DMX universe must be between 1 and 32768', '1'],
  ];
  for (const [field, value, message, shown] of refused) {
    await enter(dmx.id, field, value);
    await waitFor(async () => (await errorNotices()).includes(message), { what: `the notice for ${field} ${value}` });
    assert.equal(await fieldValue(dmx.id, field), shown, `${field} ${value}`);
    await page(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  }
  assert.deepEqual(await app.core('list_dmx_connections'), stored);

  // The monitor: slot 10 at 200 arrives within a few polls.
  const slots = new Array(512).fill(0);
  slots[9] = 200;
  await press(`${cardCss(dmx.id)} .dmx-monitor-btn`);
  const monitor = await waitFor(() => page(() => {
    const grid = document.querySelector('.dmx-monitor-overlay .dmx-monitor-grid');
    return grid && {
      cells: grid.querySelectorAll('.dmx-ch').length,
      first: [grid.children[0].querySelector('.dmx-ch-num').textContent, grid.children[0].textContent],
      title: document.querySelector('.dmx-monitor-header').textContent,
    };
  }), { what: 'the monitor' });
  assert.deepEqual(monitor, { cells: 512, first: ['1', '10'], title: 'DMX 1SACN U1' });
  const cell10 = await dmxConsole.sendUntil(1, slots, () => page(() => {
    const cell = document.querySelectorAll('.dmx-ch')[9];
    return { value: cell.querySelector('.dmx-ch-val').textContent, background: cell.style.backgroundColor };
  }), 'cell 10 at 200', (cell) => cell.value === '200');
  assert.match(cell10.background, /^rgba\(102, 126, 234, 0\.78/);

  // A steady universe repaints nothing; a change repaints only its cell.
  await page(() => {
    window.__painted = new Set();
    const cells = [...document.querySelectorAll('.dmx-ch')];
    window.__observer = new MutationObserver((records) => records.forEach((r) => {
      const cell = (r.target.nodeType === 1 ? r.target : r.target.parentNode).closest('.dmx-ch');
      window.__painted.add(cells.indexOf(cell) + 1);
    }));
    window.__observer.observe(document.querySelector('.dmx-monitor-grid'),
      { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await sleep(600);
  assert.deepEqual(await page(() => [...window.__painted]), []);
  slots[10] = 50;
  await dmxConsole.sendUntil(1, slots, () => page(() => window.__painted.size > 0), 'cell 11 painted');
  await sleep(300);
  assert.deepEqual(await page(() => [...window.__painted]), [11]);

  // Escape closes the monitor and the modal.
  await markPage();
  await app.keys(Key.ESCAPE);
  await waitForReload();
  assert.equal(await page(() => document.querySelectorAll('.dmx-monitor-overlay').length), 0);
  assert.deepEqual(await app.core('list_dmx_connections'), stored);
});

test('MIDI connections take a JACK port, which the core opens and stores', async () => {
  await openSettings('MIDI');
  assert.equal(await emptyText('midiConnectionsList'), 'No MIDI connections. Click "Add Connection" to create one.');
  const midi = await addCard('addMidiConnectionBtn', 'midiConnectionsList', 1);
  assert.deepEqual([midi.name, midi.badge], ['MIDI 1', 'No Device']);
  await expand(midi.id);
  await choose(midi.id, 'deviceName', controller.port);
  await waitFor(async () => (await cards('midiConnectionsList'))[0].badge === controller.port, { what: 'the badge' });
  assert.deepEqual(settingsFile().midiConnections.map((c) => [c.name, c.deviceName]), [['MIDI 1', controller.port]]);

  const values = await waitFor(async () => {
    await controller.controlChange(0, 20, 99);
    const all = await app.core('get_all_midi_values');
    return all[midi.id]?.[20] === 99 && all[midi.id];
  }, { what: 'the controller value in the core' });
  assert.equal(values.length, 128);
});

test('device names with markup show as text in the device pickers', async () => {
  const sink = `orvi_markup_${process.pid}`;
  const name = '<img src=x onerror=window.__pwned=1>';
  const { stdout } = await run('pactl', ['load-module', 'module-null-sink', `sink_name=${sink}`,
    `sink_properties="device.description='${name}'"`]);
  const module = stdout.trim();
  try {
    await openSettings('Audio');
    const input = await addCard('addAudioConnectionBtn', 'audioConnectionsList', 1);
    const output = await addCard('addAudioOutputConnectionBtn', 'audioOutputConnectionsList', 1);
    await expand(input.id);
    await expand(output.id);

    const inputLabel = await page((name) => Settings.devices.find((d) => d.name.includes(name))?.name, name);
    const outputLabel = await page((name) => Settings.outputDevices.find((d) => d.name.includes(name))?.name, name);
    assert.ok(inputLabel && outputLabel, 'the sink and its monitor are listed');
    // A pick rebuilds both lists once the core answers; a menu opened before
    // that would go with its card, so the second pick waits for it.
    await page((css) => { document.querySelector(css).__beforePick = true; }, cardCss(output.id));
    await choose(input.id, 'deviceId', inputLabel);
    await waitFor(() => page((css) => {
      const card = document.querySelector(css);
      return !!card && !card.__beforePick;
    }, cardCss(output.id)), { what: 'the lists rebuilt after the first pick' });
    await choose(output.id, 'deviceId', outputLabel);
    const shown = await waitFor(() => page((css) => {
      const texts = [...document.querySelectorAll(css)].map((t) => t.textContent);
      return texts.length === 2 && texts;
    }, `.audio-connection-card [data-field="deviceId"] .od-trigger-text`), { what: 'the chosen names' });
    assert.deepEqual(shown, [inputLabel, outputLabel]);
    await sleep(300);
    assert.deepEqual(await page(() => ({ images: document.querySelectorAll('img').length, pwned: window.__pwned ?? null })),
      { images: 0, pwned: null });
  } finally {
    await app.reset();
    await run('pactl', ['unload-module', module]);
  }
});

// ---- Screenshots ----

test('screenshots of every panel and of the DMX monitor in every theme', async () => {
  const device = await inputDeviceId('vsink.monitor');
  const audio = await app.core('create_audio_connection', { name: 'Stage Mics' });
  await app.core('update_audio_connection', { connectionId: audio.id, deviceId: device, channels: [0] });
  await app.core('create_audio_connection', { name: 'Playback Bus' });
  const out = await app.core('create_audio_output_connection', { name: 'Headphones' });
  await app.core('update_audio_output_connection', { connectionId: out.id, sourceConnectionId: audio.id });
  const osc = await app.core('create_osc_connection', { name: 'Lighting Desk' });
  await app.core('update_osc_connection', { connectionId: osc.id, targetIp: '192.168.1.40', port: 7700 });
  await app.core('create_osc_connection', { name: 'Media Server' });
  // Every new connection starts on sACN universe 1: the one that stays there comes last.
  const artnet = await app.core('create_dmx_connection', { name: 'Backup Node' });
  await app.core('update_dmx_connection', { connectionId: artnet.id, protocol: 'artnet', universe: 3 });
  const dmx = await app.core('create_dmx_connection', { name: 'Front Console' });
  const midi = await app.core('create_midi_connection', { name: 'Fader Wing', deviceName: controller.port });
  await app.core('create_midi_connection', { name: 'Spare' });

  // The pointer rests outside the modal, so no hover look or tooltip shows.
  const shoot = async (name) => {
    await app.hover({ x: 5, y: 400 });
    await settle();
    await app.screenshot(name);
  };
  const slots = Array.from({ length: 512 }, (_, i) => (i < 96 ? Math.round((Math.sin(i / 6) + 1) * 127) : 0));
  for (const theme of ['dark', 'light', 'black']) {
    await app.core('update_theme', { theme });
    await app.reload();
    await openSettings();
    await shoot(`${theme}-general`);
    await page(() => { document.querySelector('.settings-body').scrollTop = 10000; });
    await shoot(`${theme}-general-end`);
    for (const [panel, expandId] of [['Audio', audio.id], ['OSC', osc.id], ['DMX', dmx.id], ['MIDI', midi.id]]) {
      await showPanel(panel);
      await waitFor(() => page((css) => !!document.querySelector(css), cardCss(expandId)), { what: `${panel} cards` });
      await expand(expandId);
      await shoot(`${theme}-${panel.toLowerCase()}`);
    }
    await showPanel('DMX');
    await press(`${cardCss(dmx.id)} .dmx-monitor-btn`);
    await dmxConsole.sendUntil(1, slots, () => page(() => document.querySelectorAll('.dmx-ch')[6]
      ?.querySelector('.dmx-ch-val').textContent !== '0'), 'monitor values');
    await shoot(`${theme}-dmx-monitor`);
    await markPage();
    await app.keys(Key.ESCAPE);
    await waitForReload();
  }
});
