// Patch mode in the real window against the real core: the modes and the
// Tab key, the single and dual popups, Assign / Update / Remove, the block
// rule, the patched marks, MIDI learn with a controller on JACK, sACN on
// loopback moving patched sliders and faders, and the refused CC numbers.
// Usage: node patch_page_test.mjs <orvi_midi_sender>
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch, Key, sleep, waitFor } from './harness.mjs';
import { Console, Controller } from './show_support.mjs';
import { loadList, newTrack, trackCard } from './items_support.mjs';

const [midiSender] = process.argv.slice(2);
assert.ok(midiSender, 'usage: patch_page_test.mjs <orvi_midi_sender>');

let app;
let dmxConsole;
let controller;
before(async () => {
  dmxConsole = new Console();
  controller = await Controller.open(midiSender, `orvi-patch-test-${process.pid}`);
  app = await launch('patch');
});
after(async () => {
  await app?.close();
  if (controller) await controller.close();
  if (dmxConsole) dmxConsole.close();
});
beforeEach(async () => {
  await app.reset();
  await recordNotices();
});

const page = (fn, ...args) => app.page(fn, ...args);

// A real pointer click. On a loaded machine the driver may still see the
// popup as entering and call its buttons not interactable: a moment later
// the same click goes through.
async function tap(target) {
  for (let attempt = 0; ; attempt++) {
    try {
      await app.click(target);
      return;
    } catch (e) {
      if (e.name !== 'ElementNotInteractableError' || attempt >= 10) throw e;
      await sleep(200);
    }
  }
}
const row = (id, param) => `${trackCard(id)} .track-param-row[data-param="${param}"]`;
const dualRow = (id, paramMin) => `${trackCard(id)} .track-dual-range[data-param-min="${paramMin}"]`;
const subSection = (id) => `.sub-card[data-sub-id="${id}"] .sub-slider-section`;
// The part of the popup on show: the single form or the active tab's panel.
const shown = '#patchModalBody :is(.patch-single, .patch-panel.active)';

const animationsDone = () => page(async () => {
  await new Promise((resolve) => setTimeout(resolve, 50));
  await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
});

const mode = () => page(() => ({
  mode: Patch.activeMode,
  body: ['patch-mode-dmx', 'patch-mode-midi'].filter((c) => document.body.classList.contains(c)),
  buttons: ['dmxPatchBtn', 'midiPatchBtn'].filter((id) => document.getElementById(id).classList.contains('active')),
}));

// Every notice as it appears, recorded by the page itself: a notice stays
// about four seconds, and a loaded page read by polling can miss it.
// Installed on each freshly loaded page (the cases never load it again).
const recordNotices = () => page(() => {
  const record = window.__notices = [];
  const add = (t) => record.push({ text: t.textContent,
    kind: (t.className.match(/toast-(error|warning|info|success)/) || [])[1], at: performance.now(), waited: false });
  document.querySelectorAll('.toast').forEach(add);
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const n of change.addedNodes) if (n.classList?.contains('toast')) add(n);
    }
  }).observe(document.body, { childList: true, subtree: true });
});
// The notices shown since the record began or was last cleared, as [text, kind].
const toasts = () => page(() => window.__notices.map((n) => [n.text, n.kind]));
// Waits for a notice with this text that no earlier wait has taken.
const waitToast = (text, timeout = 10000) => waitFor(() => page((text) => {
  const n = window.__notices.find((n) => n.text === text && !n.waited);
  if (n) n.waited = true;
  return !!n;
}, text), { timeout, what: `the notice "${text}"` });
const clearToasts = () => page(() => {
  document.querySelectorAll('.toast').forEach((t) => t.remove());
  window.__notices.length = 0;
});


// What the popup shows.
const popup = () => page((shown) => {
  const overlay = document.getElementById('patchOverlay');
  const modal = overlay.querySelector('.patch-modal');
  const part = document.querySelector(shown);
  const seen = (n) => n.getClientRects().length > 0;
  const all = (css) => (part ? [...part.querySelectorAll(css)].filter(seen).map((n) => n.textContent) : []);
  return {
    open: overlay.classList.contains('active'),
    title: document.getElementById('patchModalTitle').textContent,
    variant: ['dmx', 'midi'].filter((c) => modal.classList.contains(c)),
    summary: all('.patch-summary-title, .patch-summary-range'),
    dot: part ? part.querySelector('.patch-summary-dot').className.replace('patch-summary-dot ', '') : null,
    labels: all('.patch-form-label'),
    fields: part ? [...part.querySelectorAll('input.patch-input')].filter(seen).map((n) => n.value) : [],
    pickers: part ? [...part.querySelectorAll('.od-trigger-text')].filter(seen).map((n) => n.textContent) : [],
    buttons: all('.patch-actions .btn'),
    learn: all('.patch-learn-btn'),
    hints: all('.patch-hint'),
    tabs: [...modal.querySelectorAll('.patch-tab')].map((t) => [t.textContent, t.classList.contains('active'),
      t.querySelector('.patch-tab-dot').classList.contains('mapped')]),
    diagram: [...modal.querySelectorAll('.patch-diagram-label.active')].map((t) => t.textContent),
  };
}, shown);

async function popupOpen() {
  await waitFor(async () => (await popup()).open, { what: 'the popup open' });
  await animationsDone();
}

const popupClosed = () => waitFor(async () => !(await popup()).open, { what: 'the popup closed' });

// Real pointer on the row's label (a click anywhere on the row selects it).
async function clickRow(sel) {
  await tap(`${sel} .track-param-label`);
}

async function enterMode(which) {
  await tap(which === 'dmx' ? '#dmxPatchBtn' : '#midiPatchBtn');
  await waitFor(async () => (await mode()).mode === which, { what: `${which} mode` });
  // Entering reloads the lists; let them land before a row is clicked.
  await page(() => Patch.loadMappings());
}

// Picks an option of a dropdown of the popup by its label.
async function pick(dropdown, label) {
  await tap(`${shown} ${dropdown} .od-trigger`);
  const index = await waitFor(() => page((label) => {
    const menu = document.querySelector('body > .od-menu.visible');
    if (!menu) return null;
    const i = [...menu.querySelectorAll('.od-option')].findIndex((o) => o.textContent === label);
    return i < 0 ? `no option "${label}"` : i + 1;
  }, label), { what: 'the menu' });
  assert.equal(typeof index, 'number', index);
  await animationsDone();
  const options = await app.$$('body > .od-menu.visible .od-option');
  await tap(options[index - 1]);
  await waitFor(() => page(() => !document.querySelector('.od.open')), { what: 'the menu closed' });
}

// Replaces a field's text by typing (an empty text clears it).
async function type(field, text) {
  await tap(`${shown} ${field}`);
  await app.chord([Key.CONTROL], 'a');
  await app.keys(text === '' ? Key.BACK_SPACE : text);
}

// Waits until the element is shown and stays in place for a moment.
const steady = (sel) => waitFor(() => page(async (sel) => {
  const box = () => {
    const n = document.querySelector(sel);
    const r = n && n.getClientRects().length ? n.getBoundingClientRect() : null;
    return r && r.width > 0 ? [r.left, r.top, r.width, r.height].join() : null;
  };
  const first = box();
  await new Promise((resolve) => setTimeout(resolve, 50));
  return first !== null && first === box();
}, sel), { what: `${sel} in place` });

async function clickButton(label) {
  const sel = `${shown} ${label === 'Remove' ? '.patch-remove-btn' : '.patch-apply-btn'}`;
  await steady(sel);
  assert.equal(await page((sel) => document.querySelector(sel).textContent, sel), label);
  await tap(sel);
}

const mappings = () => app.core('list_patch_mappings');
const marks = (sel) => page((sel) => {
  const node = document.querySelector(sel);
  return {
    classes: ['selected', 'patched-dmx', 'patched-midi'].filter((c) => node.classList.contains(c)),
    disabled: [...node.querySelectorAll('input[type="range"]')].map((s) => s.disabled),
  };
}, sel);

// Assigns the DMX channel of the open popup's shown part.
async function assignDmx(connection, channel) {
  await pick('.patch-dmx-connection', connection);
  await type('.patch-dmx-channel', String(channel));
  await clickButton('Assign');
  await popupClosed();
}

// A point on a thumb of a dual row: scanned with the page's own hit test.
const thumbPoint = (sel, which) => page((sel, which) => {
  const input = document.querySelector(`${sel} .dual-range-${which}`);
  const r = input.getBoundingClientRect();
  for (let x = r.right - 1; x >= r.left; x -= 1) {
    for (let y = r.top; y <= r.bottom; y += 1) {
      const at = which === 'max' ? x : r.left + (r.right - x);
      if (document.elementFromPoint(at, y) === input) return { x: Math.round(at), y: Math.round(y + 2) };
    }
  }
  return null;
}, sel, which);

test('Tab steps off, DMX, MIDI, off except in a field or dropdown; the buttons switch; entries reload the lists',
  async () => {
    const id = await newTrack(app, 'Track 1');
    await loadList(app);
    assert.deepEqual(await mode(), { mode: null, body: [], buttons: [] });
    await page(() => document.activeElement && document.activeElement.blur());

    const steps = [];
    for (let i = 0; i < 3; i++) {
      await app.keys(Key.TAB);
      steps.push(await mode());
    }
    assert.deepEqual(steps, [
      { mode: 'dmx', body: ['patch-mode-dmx'], buttons: ['dmxPatchBtn'] },
      { mode: 'midi', body: ['patch-mode-midi'], buttons: ['midiPatchBtn'] },
      { mode: null, body: [], buttons: [] },
    ]);

    // In the track's name field Tab moves the focus on and leaves the mode.
    await tap('#dmxPatchBtn');
    await tap(`${trackCard(id)} .track-name-input`);
    await app.keys(Key.TAB);
    assert.equal((await mode()).mode, 'dmx');
    assert.equal(await page(() => document.activeElement.classList.contains('track-name-input')), false);
    // So does a dropdown's trigger.
    await page((sel) => document.querySelector(`${sel} .track-audio-select .od-trigger`).focus(), trackCard(id));
    await app.keys(Key.TAB);
    assert.equal((await mode()).mode, 'dmx');

    // With the focus back on a button, Tab steps again; the buttons switch
    // straight between the modes and their own button ends the mode.
    await tap('#midiPatchBtn');
    assert.deepEqual(await mode(), { mode: 'midi', body: ['patch-mode-midi'], buttons: ['midiPatchBtn'] });
    await tap('#dmxPatchBtn');
    assert.deepEqual(await mode(), { mode: 'dmx', body: ['patch-mode-dmx'], buttons: ['dmxPatchBtn'] });
    await app.keys(Key.TAB);
    assert.equal((await mode()).mode, 'midi');
    await tap('#midiPatchBtn');
    assert.deepEqual(await mode(), { mode: null, body: [], buttons: [] });

    // The connection lists are read on each entry, not while the mode stays.
    await tap('#dmxPatchBtn');
    await page(() => Patch.loadMappings());
    await app.core('create_dmx_connection', { name: 'Late Desk' });
    await app.core('create_midi_connection', { name: 'Late Keys' });
    const names = () => page(() => [Patch.dmxConnections.map((c) => c.name), Patch.midiConnections.map((c) => c.name)]);
    assert.deepEqual(await names(), [[], []]);
    await tap('#midiPatchBtn');
    await waitFor(async () => (await names())[1].length === 1, { what: 'the lists reloaded' });
    assert.deepEqual(await names(), [['Late Desk'], ['Late Keys']]);
    await animationsDone();
    await app.screenshot('modes-midi');
  });

test('DMX: the gain row is assigned to sACN channel 5, marked, shown again, blocked in MIDI mode and removed',
  async () => {
    const conn = await app.core('create_dmx_connection', { name: 'Stage sACN' });
    const id = await newTrack(app, 'Track 1');
    await loadList(app);
    await enterMode('dmx');

    await clickRow(row(id, 'gain'));
    await popupOpen();
    assert.deepEqual(await popup(), {
      open: true, title: 'Gain on Track 1', variant: ['dmx'], summary: ['Not Mapped'], dot: 'unmapped',
      labels: ['Connection', 'Channel', 'DMX at 0', 'DMX at 255'], fields: ['1', '0', '15'],
      pickers: ['-- Select Connection --'], buttons: ['Assign'], learn: [],
      hints: ['Maps controller range to parameter values'], tabs: [], diagram: [],
    });
    assert.deepEqual((await marks(row(id, 'gain'))).classes, ['selected']);
    await app.screenshot('dmx-new');

    await app.spyCommands();
    await pick('.patch-dmx-connection', 'Stage sACN');
    await type('.patch-dmx-channel', '5');
    // A double click makes one mapping, not two.
    await steady(`${shown} .patch-apply-btn`);
    await app.nativeDoubleClick(`${shown} .patch-apply-btn`);
    await popupClosed();
    const [stored] = await mappings();
    assert.deepEqual({ ...stored, id: undefined }, {
      id: undefined, trackId: id, parameter: 'gain', dmxConnectionId: conn.id, dmxAddress: 5, valueAtDmx0: 0,
      valueAtDmx255: 15, inputType: 'dmx', midiConnectionId: '', midiCc: 1,
    });
    assert.equal((await mappings()).length, 1);
    assert.deepEqual(await marks(row(id, 'gain')), { classes: ['selected', 'patched-dmx'], disabled: [true] });
    assert.equal(await page(() => App.showDirty), true);
    assert.equal((await app.calls('create_patch_mapping', { argsOnly: true })).length, 1);

    // Shown again with the stored mapping; Escape closes and leaves the mode on.
    await clickRow(row(id, 'gain'));
    await popupOpen();
    const again = await popup();
    assert.deepEqual([again.summary, again.dot, again.fields, again.pickers, again.buttons], [
      ['DMX > Stage sACN > Ch 5', 'Range: 0 \u2192 15'], 'mapped', ['5', '0', '15'], ['Stage sACN'],
      ['Update', 'Remove']]);
    await app.screenshot('dmx-existing');
    await app.keys(Key.ESCAPE);
    await popupClosed();
    assert.equal((await mode()).mode, 'dmx');
    assert.deepEqual((await marks(row(id, 'gain'))).classes, ['selected', 'patched-dmx']);

    // In MIDI mode the DMX-patched row is blocked: a notice and nothing else.
    await enterMode('midi');
    await clickRow(row(id, 'gain'));
    await waitToast('Already patched via DMX \u2014 remove first');
    assert.equal((await toasts()).find(([t]) => t.startsWith('Already'))[1], 'warning');
    await sleep(300);
    assert.equal((await popup()).open, false);

    // Leaving the mode keeps the mark; Remove takes it away.
    await tap('#midiPatchBtn');
    assert.deepEqual(await marks(row(id, 'gain')), { classes: ['patched-dmx'], disabled: [true] });
    await enterMode('dmx');
    await clickRow(row(id, 'gain'));
    await popupOpen();
    await clickButton('Remove');
    await popupClosed();
    assert.deepEqual(await mappings(), []);
    assert.deepEqual(await marks(row(id, 'gain')), { classes: ['selected'], disabled: [false] });
  });

test('Assign reads the fields as typed; the popup closes by its button, the backdrop or Escape, and stays on a refusal',
  async () => {
    const conn = await app.core('create_dmx_connection', { name: 'Desk' });
    const id = await newTrack(app, 'Track 1');
    await loadList(app);
    await enterMode('dmx');
    await app.spyCommands();

    // A press on the slider itself selects the row and moves nothing.
    await tap(`${row(id, 'smoothRise')} .track-param-slider`);
    await popupOpen();
    assert.equal((await popup()).title, 'Smooth Rise on Track 1');
    assert.equal(await page((sel) => document.querySelector(sel).value, `${row(id, 'smoothRise')} input`), '0');
    await sleep(100);
    assert.deepEqual([await app.calls('update_audio_track', { argsOnly: true }),
      await app.calls('push_history_snapshot', { argsOnly: true })], [[], []]);
    // No connection chosen: nothing at all.
    await clickButton('Assign');
    await sleep(300);
    assert.deepEqual(await app.calls('create_patch_mapping', { argsOnly: true }), []);
    assert.equal((await popup()).open, true);
    assert.deepEqual(await toasts(), []);

    // Empty channel and top value take 1; the typed bottom value is sent.
    await pick('.patch-dmx-connection', 'Desk');
    await type('.patch-dmx-channel', '');
    await type('.patch-at-0', '0.5');
    await type('.patch-at-top', '');
    await clickButton('Assign');
    await popupClosed();
    assert.deepEqual(await app.calls('create_patch_mapping', { argsOnly: true }), [{
      trackId: id, parameter: 'smoothRise', dmxConnectionId: conn.id, dmxAddress: 1, valueAtDmx0: 0.5,
      valueAtDmx255: 1, inputType: 'dmx', midiConnectionId: '', midiCc: 1,
    }]);

    // A channel of 0 is sent as 1 and a typed 0 as 0.
    await clickRow(row(id, 'smoothRise'));
    await popupOpen();
    await type('.patch-dmx-channel', '0');
    await type('.patch-at-top', '0');
    await clickButton('Update');
    await popupClosed();
    const [mapping] = await mappings();
    assert.deepEqual(await app.calls('update_patch_mapping', { argsOnly: true }), [{
      mappingId: mapping.id, dmxConnectionId: conn.id, dmxAddress: 1, valueAtDmx0: 0.5, valueAtDmx255: 0,
      inputType: 'dmx', midiConnectionId: '', midiCc: 1,
    }]);

    // The core refuses channel 600: its message, and the popup keeps the input.
    await clickRow(row(id, 'smoothRise'));
    await popupOpen();
    await type('.patch-dmx-channel', '600');
    await clickButton('Update');
    await waitToast('DMX address must be between 1 and 512');
    assert.equal((await popup()).open, true);
    assert.deepEqual((await popup()).fields, ['600', '0.5', '0']);
    assert.equal((await mappings())[0].dmxAddress, 1);

    // Escape on an open menu closes the menu only; then the popup.
    await tap(`${shown} .patch-dmx-connection .od-trigger`);
    await waitFor(() => page(() => !!document.querySelector('body > .od-menu.visible')), { what: 'the menu' });
    await app.keys(Key.ESCAPE);
    await waitFor(() => page(() => !document.querySelector('.od.open')), { what: 'the menu closed' });
    assert.equal((await popup()).open, true);
    await app.keys(Key.ESCAPE);
    await popupClosed();

    // The close button and a click on the backdrop close it too.
    for (const close of [() => tap('#patchModalClose'), () => app.actions().move({ x: 8, y: 300 }).press()
      .release().perform()]) {
      await clickRow(row(id, 'smoothFall'));
      await popupOpen();
      await close();
      await popupClosed();
    }
    assert.equal((await mode()).mode, 'dmx');
  });

test('an sACN packet moves the patched gain slider, which stays locked', async () => {
  await app.core('create_dmx_connection', { name: 'Stage sACN' });
  const id = await newTrack(app, 'Track 1');
  await loadList(app);
  await enterMode('dmx');
  await clickRow(row(id, 'gain'));
  await popupOpen();
  await assignDmx('Stage sACN', 5);

  const gain = () => page((sel) => {
    const r = document.querySelector(sel);
    return { label: r.querySelector('.track-param-value').textContent, pos: Number(r.querySelector('input').value),
      disabled: r.querySelector('input').disabled };
  }, row(id, 'gain'));
  const storedGain = (await app.core('list_audio_tracks'))[0].gain;
  const slots = (v) => [0, 0, 0, 0, v];
  assert.deepEqual(await dmxConsole.sendUntil(1, slots(255), gain, 'gain 15', (g) => g.pos === 1000),
    { label: '15.00', pos: 1000, disabled: true });
  assert.deepEqual(await dmxConsole.sendUntil(1, slots(51), gain, 'gain 3', (g) => g.pos === 200),
    { label: '3.00', pos: 200, disabled: true });
  // The stored gain is untouched: the input drives it, not an edit.
  assert.equal((await app.core('list_audio_tracks'))[0].gain, storedGain);
  await tap('#dmxPatchBtn');
  await app.hover({ x: 500, y: 620 });
  await animationsDone();
  await app.screenshot('dmx-follow');
});

test('MIDI learn: moving CC 7 on a JACK controller fills the field and assigns at once', async () => {
  const midi = await app.core('create_midi_connection', { name: 'Desk MIDI', deviceName: controller.port });
  await waitFor(async () => Object.keys(await app.core('get_all_midi_values')).includes(midi.id),
    { what: 'the controller port opened' });
  const id = await newTrack(app, 'Track 1');
  await loadList(app);
  await enterMode('midi');

  await clickRow(row(id, 'smoothRise'));
  await popupOpen();
  const fresh = await popup();
  assert.deepEqual([fresh.variant, fresh.labels, fresh.fields, fresh.learn, fresh.hints], [['midi'],
    ['Connection', 'CC Number', 'MIDI at 0', 'MIDI at 127'], ['1', '0', '5'], ['Learn'],
    ['Move a fader or knob to auto-detect', 'Maps controller range to parameter values']]);
  await app.screenshot('midi-new');

  // The learn has ten seconds from here, so nothing slow stands between the
  // press and the move: the look while learning is checked, and shot, in
  // the case that waits the ten seconds out.
  await tap(`${shown} .patch-learn-btn`);
  await waitFor(() => page(() => Patch.learnTimerId !== null), { what: 'the learn polling' });
  await controller.moveFader(0, 7, [20, 40, 60, 80, 100]);
  await waitToast('Learned: MIDI CC 7');
  await popupClosed();
  const [stored] = await mappings();
  assert.deepEqual({ ...stored, id: undefined }, {
    id: undefined, trackId: id, parameter: 'smoothRise', dmxConnectionId: '', dmxAddress: 1, valueAtDmx0: 0,
    valueAtDmx255: 5, inputType: 'midi', midiConnectionId: midi.id, midiCc: 7,
  });
  assert.deepEqual(await marks(row(id, 'smoothRise')), { classes: ['selected', 'patched-midi'], disabled: [true] });
  assert.equal(await page(() => Patch.learnActive), false);

  // The controller now drives the attack slider.
  const attack = () => page((sel) => document.querySelector(`${sel} .track-param-value`).textContent,
    row(id, 'smoothRise'));
  await waitFor(async () => {
    await controller.controlChange(0, 7, 127);
    return (await attack()) === '5.00 s';
  }, { interval: 100, what: 'attack at 5 s' });

  // Shown again: the summary names the connection and the controller.
  await clickRow(row(id, 'smoothRise'));
  await popupOpen();
  const again = await popup();
  assert.deepEqual([again.summary, again.dot, again.pickers, again.fields], [
    ['MIDI > Desk MIDI > CC 7', 'Range: 0 \u2192 5'], 'mapped-midi', ['Desk MIDI'], ['7', '0', '5']]);
});

test('a learn without input ends after about ten seconds with "No input detected"; Cancel ends it quietly',
  async () => {
    const midi = await app.core('create_midi_connection', { name: 'Desk MIDI', deviceName: controller.port });
    await waitFor(async () => Object.keys(await app.core('get_all_midi_values')).includes(midi.id),
      { what: 'the controller port opened' });
    const id = await newTrack(app, 'Track 1');
    await loadList(app);
    await enterMode('midi');
    await clickRow(row(id, 'gain'));
    await popupOpen();

    const learn = () => page((shown) => {
      const b = document.querySelector(`${shown} .patch-learn-btn`);
      return [b.querySelector('.patch-learn-label').textContent,
        b.querySelector('.patch-learn-countdown').textContent, b.classList.contains('learning')];
    }, shown);

    // Cancel: back to Learn, no notice.
    await tap(`${shown} .patch-learn-btn`);
    await waitFor(async () => (await learn())[0] === 'Cancel', { what: 'the learn running' });
    await tap(`${shown} .patch-learn-btn`);
    assert.deepEqual(await learn(), ['Learn', '', false]);
    await sleep(500);
    assert.deepEqual(await toasts(), []);
    assert.equal(await page(() => Patch.learnActive), false);

    // Left alone: the button as each countdown text appears, and the notice,
    // on the page's clock.
    await page((shown) => {
      const button = document.querySelector(`${shown} .patch-learn-btn`);
      const countdown = button.querySelector('.patch-learn-countdown');
      const seen = window.__countdown = [];
      new MutationObserver(() => {
        if (seen.at(-1)?.text === countdown.textContent) return;
        seen.push({ text: countdown.textContent, at: performance.now(),
          look: [button.querySelector('.patch-learn-label').textContent, button.classList.contains('learning')] });
      }).observe(countdown, { childList: true, characterData: true, subtree: true });
    }, shown);
    await tap(`${shown} .patch-learn-btn`);
    await waitFor(() => page(() => window.__countdown.some((c) => c.text === '9s')), { what: 'the countdown at 9 s' });
    await app.screenshot('midi-learning');  // the pulse never settles: any frame will do
    await waitToast('No input detected', 20000);
    const { countdown, took } = await page(() => ({
      countdown: window.__countdown.map((c) => [c.text, ...(c.text ? c.look : [])]),
      took: window.__notices.find((n) => n.text === 'No input detected').at - window.__countdown[0].at,
    }));
    // "Cancel" with whole seconds from 10 down, one a second, then empty once
    // the learn has ended; a page held up near the end may end it before
    // 1 s shows.
    const seconds = ['10s', '9s', '8s', '7s', '6s', '5s', '4s', '3s', '2s', '1s'].map((t) => [t, 'Cancel', true]);
    assert.ok(countdown.length >= 4 && countdown.at(-1)[0] === '', JSON.stringify(countdown));
    assert.deepEqual(countdown.slice(0, -1), seconds.slice(0, countdown.length - 1));
    assert.ok(took >= 9500 && took < 14000, `the learn ended after ${took} ms`);
    assert.deepEqual(await learn(), ['Learn', '', false]);
    assert.deepEqual(await mappings(), []);
    assert.equal((await popup()).open, true);
    assert.equal(await page(() => Patch.learnActive), false);

    // Closing the popup ends a running learn with the same notice.
    await clearToasts();
    await tap(`${shown} .patch-learn-btn`);
    await waitFor(async () => (await learn())[0] === 'Cancel', { what: 'the learn running' });
    await app.keys(Key.ESCAPE);
    await popupClosed();
    await waitToast('No input detected');
    assert.equal(await page(() => Patch.learnActive || Patch.learnTimerId !== null), false);

    // A snapshot that fails ends the learn at once: the core's message, then the notice.
    await app.spyCommands({ refuse: { get_all_midi_values: 'Lock error: poisoned' } });
    await clearToasts();
    await clickRow(row(id, 'gain'));
    await popupOpen();
    await tap(`${shown} .patch-learn-btn`);
    await waitToast('No input detected', 8000);  // at once, not after the 10 s learn
    assert.deepEqual(await toasts(), [['Lock error: poisoned', 'error'], ['No input detected', 'warning']]);
    assert.deepEqual(await learn(), ['Learn', '', false]);
  });

test('learn takes the first controller that moved since the snapshot', async () => {
  const cases = [
    // [snapshot, poll, result]
    [{ a: [0, 5, 0] }, { a: [0, 5, 0] }, null],
    [{ a: [0, 5, 0] }, { a: [0, 4, 9] }, { connectionId: 'a', cc: 1 }],  // down counts too
    [{ a: [0, 0, 0] }, { a: [0, 0, 0], b: [0, 0, 3] }, { connectionId: 'b', cc: 2 }],  // new: first above 0
    [{}, { b: [0, 0, 0] }, null],  // new but silent
    [{ a: [1, 0] }, { b: [0, 2], a: [0, 0] }, { connectionId: 'b', cc: 1 }],  // the answer's order
    [{ a: [0, 0] }, null, null],
  ];
  for (const [snapshot, poll, expected] of cases) {
    assert.deepEqual(await page((s, v) => Patch._movedController(s, v), snapshot, poll), expected,
      JSON.stringify([snapshot, poll]));
  }
});

test('a CC number outside 0..127 is refused in MIDI mode; DMX mode sends the stored one as it stands', async () => {
  const midi = await app.core('create_midi_connection', { name: 'Keys' });
  const dmx = await app.core('create_dmx_connection', { name: 'Desk' });
  const id = await newTrack(app, 'Track 1');
  await loadList(app);
  await enterMode('midi');
  await app.spyCommands();

  await clickRow(row(id, 'gain'));
  await popupOpen();
  await pick('.patch-midi-connection', 'Keys');
  for (const cc of ['200', '128', '-1']) {
    await type('.patch-midi-cc', cc);
    await clickButton('Assign');
    await waitToast('CC number must be between 0 and 127');
    assert.equal((await toasts()).find(([t]) => t.startsWith('CC number'))[1], 'warning');
    const p = await popup();
    assert.deepEqual([p.open, p.fields[0], p.pickers], [true, cc, ['Keys']]);
  }
  assert.deepEqual(await app.calls('create_patch_mapping', { argsOnly: true }), []);
  assert.deepEqual(await mappings(), []);
  await app.screenshot('midi-refused');
  await type('.patch-midi-cc', '127');
  await clickButton('Assign');
  await popupClosed();
  assert.deepEqual((await mappings()).map((m) => [m.midiConnectionId, m.midiCc]), [[midi.id, 127]]);

  // A DMX mapping stored with controller 200 (a show file may hold one):
  // its Update sends that number unchanged.
  await app.core('create_patch_mapping', { trackId: id, parameter: 'smoothFall', dmxConnectionId: dmx.id,
    dmxAddress: 3, valueAtDmx0: 0, valueAtDmx255: 2, inputType: 'dmx', midiConnectionId: '', midiCc: 200 });
  await enterMode('dmx');
  await clickRow(row(id, 'smoothFall'));
  await popupOpen();
  await clickButton('Update');
  await popupClosed();
  assert.deepEqual((await app.calls('update_patch_mapping', { argsOnly: true }))
    .map((a) => [a.inputType, a.dmxAddress, a.midiCc]), [['dmx', 3, 200]]);
});

test('the dual popup: the upper thumb opens on High Cut, each side is assigned and removed on its own', async () => {
  const conn = await app.core('create_dmx_connection', { name: 'Desk' });
  const id = await newTrack(app, 'Track 1');
  await loadList(app);
  await enterMode('dmx');
  const freq = dualRow(id, 'lowCutFreq');

  const upper = await thumbPoint(freq, 'max');
  assert.ok(upper, 'the upper thumb can be hit');
  await app.actions().move(upper).press().release().perform();
  await popupOpen();
  let p = await popup();
  assert.deepEqual([p.title, p.tabs, p.diagram, p.summary, p.fields], ['Frequency on Track 1',
    [['Low Cut', false, false], ['High Cut', true, false]], ['High Cut'], ['Not Mapped'], ['1', '20', '20000']]);
  assert.deepEqual((await marks(freq)).classes, ['selected']);
  await assignDmx('Desk', 2);
  assert.deepEqual((await mappings()).map((m) => [m.parameter, m.dmxConnectionId, m.dmxAddress]),
    [['highCutFreq', conn.id, 2]]);
  assert.deepEqual(await marks(freq), { classes: ['selected', 'patched-dmx'], disabled: [false, true] });

  // The label opens the pair on Low Cut; the High Cut tab shows its mapping.
  await clickRow(freq);
  await popupOpen();
  p = await popup();
  assert.deepEqual([p.tabs, p.diagram, p.summary], [[['Low Cut', true, false], ['High Cut', false, true]],
    ['Low Cut'], ['Not Mapped']]);
  await app.screenshot('dual-dmx');
  await assignDmx('Desk', 1);
  assert.deepEqual((await mappings()).map((m) => [m.parameter, m.dmxAddress]), [['highCutFreq', 2], ['lowCutFreq', 1]]);
  assert.deepEqual((await marks(freq)).disabled, [true, true]);

  // Removing the upper side leaves the lower one.
  await clickRow(freq);
  await popupOpen();
  await tap('#patchModalBody .patch-tab[data-param="highCutFreq"]');
  p = await popup();
  assert.deepEqual([p.tabs.map(([, active]) => active), p.diagram, p.summary, p.buttons],
    [[false, true], ['High Cut'], ['DMX > Desk > Ch 2', 'Range: 20 \u2192 20000'], ['Update', 'Remove']]);
  await clickButton('Remove');
  await popupClosed();
  assert.deepEqual((await mappings()).map((m) => m.parameter), ['lowCutFreq']);
  assert.deepEqual(await marks(freq), { classes: ['selected', 'patched-dmx'], disabled: [true, false] });

  // One side patched by MIDI blocks the whole pair in DMX mode.
  await app.core('create_patch_mapping', { trackId: id, parameter: 'limiterThreshold', dmxConnectionId: '',
    dmxAddress: 1, valueAtDmx0: 0, valueAtDmx255: 1, inputType: 'midi', midiConnectionId: 'midi_x', midiCc: 4 });
  await page(() => Patch.loadMappings());
  const gate = dualRow(id, 'gateThreshold');
  assert.deepEqual(await marks(gate), { classes: ['patched-midi'], disabled: [false, true] });
  await clickRow(gate);
  await waitToast('Already patched via MIDI \u2014 remove first');
  await sleep(300);
  assert.equal((await popup()).open, false);
  assert.deepEqual((await marks(freq)).classes, ['selected', 'patched-dmx']);
});

test('a sub fader is patched like a row and moves with the DMX value', async () => {
  await app.core('create_dmx_connection', { name: 'Desk' });
  const id = await newTrack(app, 'Track 1');
  const sub = (await app.core('create_sub', { name: 'Sub 1' })).id;
  await loadList(app);
  await enterMode('dmx');

  await tap(subSection(sub));
  await popupOpen();
  const p = await popup();
  assert.deepEqual([p.title, p.fields], ['Value on Sub 1', ['1', '0', '1']]);
  assert.deepEqual((await marks(subSection(sub))).classes, ['selected']);
  await assignDmx('Desk', 7);
  assert.deepEqual((await mappings()).map((m) => [m.trackId, m.parameter, m.dmxAddress]), [[sub, 'value', 7]]);
  const fader = await marks(subSection(sub));
  assert.deepEqual(fader.classes, ['selected', 'patched-dmx']);
  assert.ok(fader.disabled.length > 0 && fader.disabled.every(Boolean), 'the fader is locked');

  const position = () => page((sel) => Number(document.querySelector(`${sel} input[type="range"]`).value),
    subSection(sub));
  const slots = (v) => [0, 0, 0, 0, 0, 0, v];
  assert.equal(await dmxConsole.sendUntil(1, slots(255), position, 'the fader at the top', (v) => v === 1000),
    1000);
  assert.equal(await dmxConsole.sendUntil(1, slots(51), position, 'the fader at 0.2', (v) => v === 200), 200);
  await app.screenshot('sub-follow');

  // Another target takes the selection from the fader.
  await clickRow(row(id, 'gain'));
  await popupOpen();
  assert.deepEqual((await marks(subSection(sub))).classes, ['patched-dmx']);
  assert.deepEqual((await marks(row(id, 'gain'))).classes, ['selected']);
});

test('marks stay without patch mode and across reloads; names from the user stay text', async () => {
  const dmx = await app.core('create_dmx_connection', { name: '<b>Desk</b>' });
  const midi = await app.core('create_midi_connection', { name: '<i>Keys</i>' });
  const id = await newTrack(app, '<img src=x onerror="window.__pwned=1">');
  await app.core('create_patch_mapping', { trackId: id, parameter: 'gain', dmxConnectionId: dmx.id, dmxAddress: 9,
    valueAtDmx0: 0, valueAtDmx255: 2, inputType: 'dmx', midiConnectionId: '', midiCc: 0 });
  await app.core('create_patch_mapping', { trackId: id, parameter: 'smoothFall', dmxConnectionId: '',
    dmxAddress: 1, valueAtDmx0: 0, valueAtDmx255: 5, inputType: 'midi', midiConnectionId: midi.id, midiCc: 12 });
  // Mappings of rows the card lacks, and of unknown targets, mark nothing.
  await app.core('create_patch_mapping', { trackId: id, parameter: 'responseCurve', valueAtDmx0: 0,
    valueAtDmx255: 1 });
  await app.core('create_patch_mapping', { trackId: 'track_gone', parameter: 'gain', valueAtDmx0: 0,
    valueAtDmx255: 1 });
  await loadList(app);

  const all = () => page((sel) => [...document.querySelectorAll(`${sel} .track-param-row`)]
    .map((r) => [r.dataset.param || r.dataset.paramMin || null,
      ['patched-dmx', 'patched-midi'].filter((c) => r.classList.contains(c)).join('')]), trackCard(id));
  const expected = [['gain', 'patched-dmx'], ['lowCutFreq', ''], ['gateThreshold', ''], ['smoothRise', ''],
    ['smoothFall', 'patched-midi'], [null, '']];
  assert.deepEqual(await all(), expected);
  await enterMode('dmx');
  await tap('#dmxPatchBtn');
  await loadList(app);
  assert.deepEqual(await all(), expected);

  await enterMode('dmx');
  await clickRow(row(id, 'gain'));
  await popupOpen();
  const p = await popup();
  assert.deepEqual([p.title, p.summary, p.pickers], ['Gain on <img src=x onerror="window.__pwned=1">',
    ['DMX > <b>Desk</b> > Ch 9', 'Range: 0 \u2192 2'], ['<b>Desk</b>']]);
  assert.equal(await page(() => document.querySelectorAll('#patchOverlay img, #patchOverlay b').length), 0);
  await app.keys(Key.ESCAPE);
  await popupClosed();

  // A mapping whose connection is gone reads "Unknown" and stays marked.
  await app.core('delete_dmx_connection', { connectionId: dmx.id });
  await page(() => Patch.loadMappings());
  await clickRow(row(id, 'gain'));
  await popupOpen();
  assert.deepEqual((await popup()).summary, ['DMX > Unknown > Ch 9', 'Range: 0 \u2192 2']);
  await app.keys(Key.ESCAPE);
  await popupClosed();

  // An input type other than "midi" (a show file may hold "DMX") is DMX for
  // the page as for the core: editable in DMX mode, blocked in MIDI mode.
  await app.core('create_patch_mapping', { trackId: id, parameter: 'smoothRise', dmxConnectionId: dmx.id,
    dmxAddress: 4, valueAtDmx0: 0, valueAtDmx255: 5, inputType: 'DMX', midiConnectionId: '', midiCc: 0 });
  await page(() => Patch.loadMappings());
  assert.deepEqual((await marks(row(id, 'smoothRise'))).classes, ['patched-dmx']);
  await clickRow(row(id, 'smoothRise'));
  await popupOpen();
  assert.deepEqual((await popup()).buttons, ['Update', 'Remove']);
  await app.keys(Key.ESCAPE);
  await popupClosed();
  await enterMode('midi');
  await clickRow(row(id, 'smoothRise'));
  await waitToast('Already patched via DMX — remove first');

  await tap('#midiPatchBtn');
  assert.equal(await page(() => document.querySelectorAll('.selected').length), 0);
  assert.equal(await page(() => window.__pwned), null);
});

test('patch mode with a popup open, in every theme', async () => {
  const dmx = await app.core('create_dmx_connection', { name: 'Stage sACN' });
  const midi = await app.core('create_midi_connection', { name: 'Desk MIDI' });
  const id = await newTrack(app, 'Kick');
  await app.core('create_patch_mapping', { trackId: id, parameter: 'gain', dmxConnectionId: dmx.id, dmxAddress: 5,
    valueAtDmx0: 0, valueAtDmx255: 15, inputType: 'dmx', midiConnectionId: '', midiCc: 1 });
  await app.core('create_patch_mapping', { trackId: id, parameter: 'highCutFreq', dmxConnectionId: '',
    dmxAddress: 1, valueAtDmx0: 200, valueAtDmx255: 18000, inputType: 'midi', midiConnectionId: midi.id,
    midiCc: 21 });
  await app.core('create_sub', { name: 'Strobe' });
  for (const theme of ['dark', 'light', 'black']) {
    await page((theme) => Theme.apply(theme), theme);
    await loadList(app);
    await enterMode('dmx');
    await clickRow(row(id, 'gain'));
    await popupOpen();
    await app.screenshot(`popup-dmx-${theme}`);
    await app.keys(Key.ESCAPE);
    await popupClosed();

    await enterMode('midi');
    await clickRow(dualRow(id, 'lowCutFreq'));
    await popupOpen();
    await tap('#patchModalBody .patch-tab[data-param="highCutFreq"]');
    await animationsDone();
    await app.screenshot(`popup-midi-${theme}`);
    await app.keys(Key.ESCAPE);
    await popupClosed();
    await tap('#midiPatchBtn');
  }
});

test('parameter names read as words, for any script of the page', async () => {
  // Taken off Patch and called on its own, as another script would.
  const names = await page(() => {
    const { formatParamName } = Patch;
    return ['smoothRise', 'gain', 'lowCutFreq', 'rmsMax', 'value', 'ABC', ''].map(formatParamName);
  });
  assert.deepEqual(names, ['Smooth Rise', 'Gain', 'Low Cut Freq', 'Rms Max', 'Value', 'ABC', '']);
});
