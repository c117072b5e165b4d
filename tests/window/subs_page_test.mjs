// Sub cards in the real window against the real core: adding, the card's
// markup and controls, a fader dragged with the pointer reaching an OSC
// receiver as the mapped value and undone in one step, the output range,
// and "sub-levels" moving a fader that an sACN channel drives (and no other).
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch, Key, sleep, waitFor, answerDialogAndWait } from './harness.mjs';
import { Desk, Console } from './show_support.mjs';
import { loadList } from './items_support.mjs';

let app;
let desk;
let dmx;
before(async () => {
  desk = await Desk.open();
  dmx = new Console();
  app = await launch('subs');
});
after(async () => {
  await app?.close();
  desk?.close();
  dmx?.close();
});
beforeEach(async () => {
  await app.reset();
  desk.messages.length = 0;
});

const card = (id) => `.sub-card[data-sub-id="${id}"]`;
const storedSub = async (id) => (await app.core('list_subs')).find((s) => s.id === id);

async function newSub(name, fields = {}) {
  const s = await app.core('create_sub', { name });
  if (Object.keys(fields).length) await app.core('update_sub', { subId: s.id, ...fields });
  return s.id;
}

// Two frames later what the page shows has reached the screen.
const painted = () => app.page(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));


// What one card shows.
const cardState = (id) => app.page((sel) => {
  const c = document.querySelector(sel);
  if (!c) return null;
  const id = c.dataset.subId;
  const slider = document.getElementById(`sub-slider-${id}`);
  return {
    pos: Number(slider.value),
    progress: slider.style.getPropertyValue('--slider-progress'),
    display: document.getElementById(`sub-value-${id}`).textContent,
    compactValue: document.getElementById(`sub-compact-value-${id}`).textContent,
    compactWidth: document.getElementById(`sub-compact-bar-${id}`).style.width,
    compactOsc: c.querySelector('.compact-osc').textContent,
    name: c.querySelector('.track-name-input').value,
    range: [...c.querySelectorAll('.osc-range-inline-input')].map((i) => i.value),
    osc: c.querySelector('.track-osc-address').value,
    picker: c.querySelector('.od-trigger-text').textContent,
    classes: [...c.classList].sort(),
  };
}, card(id));

test('"+ Add Sub" names the sub after the count and builds its card to the markup patch mode uses', async () => {
  await app.core('create_audio_track', { name: 'Kick' });
  await newSub('Sub A');
  await newSub('<b>Strobe</b>', { color: '#3b82f6', enabled: false });
  const osc = await app.core('create_osc_connection', { name: '<i>Desk</i>' });
  await loadList(app);

  await app.click('#addSubBtn');
  const added = await waitFor(async () => {
    const subs = await app.core('list_subs');
    return subs.length === 3 && subs[2];
  }, { what: 'the new sub' });
  assert.equal(added.name, 'Sub 3');
  await waitFor(async () => (await app.$$(card(added.id))).length === 1, { what: 'its card' });
  assert.equal(await app.page(() => document.getElementById('showName').textContent), 'New Show *');

  const markup = await app.page((sel) => {
    const c = document.querySelector(sel);
    const section = c.querySelector('.sub-slider-section');
    return {
      order: [c.dataset.orderId, c.dataset.orderType],
      section: [section.dataset.param, section.querySelectorAll('input[type="range"]').length],
      top: [...c.querySelector('.track-top-row').children].map((e) => e.className.split(' ')[0]),
      actions: [...c.querySelectorAll('.track-top-actions button')].map((b) => b.dataset.tooltip),
      compactLabel: c.querySelector('.compact-type-label').textContent,
      placeholder: c.querySelector('.track-osc-address').placeholder,
    };
  }, card(added.id));
  assert.deepEqual(markup, {
    order: [added.id, 'sub'],
    section: ['value', 1],
    top: ['drag-handle', 'track-color-dot', 'track-name-input', 'track-top-actions'],
    actions: ['Collapse', 'On', 'Delete'],
    compactLabel: 'Sub',
    placeholder: '/osc/address',
  });
  assert.deepEqual(await cardState(added.id), {
    pos: 0, progress: '0%', display: '0.00', compactValue: '0.00', compactWidth: '0%', compactOsc: '/sub/level',
    name: 'Sub 3', range: ['0', '1'], osc: '/sub/level', picker: '-- OSC --', classes: ['sub-card'],
  });

  // Names from the user stay text; colour and off state show on the card.
  const strobe = (await app.core('list_subs'))[1];
  const s = await cardState(strobe.id);
  assert.equal(s.name, '<b>Strobe</b>');
  assert.deepEqual(s.classes, ['disabled', 'has-color', 'sub-card']);
  assert.equal(await app.page((sel) => document.querySelector(sel).style.getPropertyValue('--track-color'),
    card(strobe.id)), '#3b82f6');
  assert.equal(await app.page((sel) => document.querySelector(`${sel} .track-toggle-btn`).dataset.tooltip,
    card(strobe.id)), 'Off');
  await app.page((sel) => document.querySelector(sel).scrollIntoView({ block: 'center' }), card(strobe.id));
  await app.click(`${card(strobe.id)} .od-trigger`);
  assert.deepEqual(await app.page(() => [...document.querySelectorAll('body > .od-menu.visible .od-option')]
    .map((o) => o.textContent)), ['-- OSC --', osc.name]);
  assert.equal(await app.page(() => document.querySelectorAll('.od-menu b, .od-menu i, .sub-card b').length), 0);
  await app.keys(Key.ESCAPE);
  await painted();
  await app.screenshot('cards-dark');
  for (const theme of ['light', 'black']) {
    await app.applyTheme(theme);
    await app.screenshot(`cards-${theme}`);
  }
});

test('top row: name, colour, on/off, collapse and delete with confirmation', async () => {
  const id = await newSub('Haze');
  await loadList(app);
  await app.spyCommands({ confirms: true });

  const nameField = `${card(id)} .track-name-input`;
  await app.click(nameField);
  await app.chord([Key.CONTROL], 'a');
  await app.keys('Fog', Key.ENTER);
  await waitFor(async () => (await storedSub(id)).name === 'Fog', { what: 'the new name' });
  await waitFor(async () => (await cardState(id))?.name === 'Fog', { what: 'the rebuilt card' });

  await app.click(`${card(id)} .track-color-dot`);
  await app.click(`${card(id)} .track-color-swatch[data-color="#22c55e"]`);
  await waitFor(async () => (await storedSub(id)).color === '#22c55e', { what: 'the colour' });
  await waitFor(async () => (await cardState(id))?.classes.includes('has-color'), { what: 'the coloured card' });

  await app.click(`${card(id)} .track-toggle-btn`);
  await waitFor(async () => (await storedSub(id)).enabled === false, { what: 'off' });
  await waitFor(async () => (await cardState(id))?.classes.includes('disabled'), { what: 'the card off' });

  // Collapse at once, without a rebuild; the compact row shows the fader.
  await app.core('update_sub', { subId: id, value: 0.4 });
  await app.page((sel) => { document.querySelector(sel).dataset.mark = 'same'; }, card(id));
  await app.click(`${card(id)} .track-collapse-btn`);
  assert.ok((await cardState(id)).classes.includes('collapsed'));
  await waitFor(async () => (await storedSub(id)).collapsed === true, { what: 'collapsed stored' });
  await waitFor(async () => (await cardState(id)).compactWidth === '40%', { what: 'the compact bar' });
  const look = await app.page((sel) => {
    const c = document.querySelector(sel);
    return [getComputedStyle(c.querySelector('.sub-body')).display,
      getComputedStyle(c.querySelector('.track-compact-row')).display, c.dataset.mark];
  }, card(id));
  assert.deepEqual(look, ['none', 'flex', 'same']);
  await painted();
  await app.screenshot('collapsed');
  // A double-click on the top row opens it again.
  await app.nativeDoubleClick(`${card(id)} .track-top-row`, { dx: 40 });
  await waitFor(async () => (await storedSub(id)).collapsed === false, { what: 'expanded stored' });

  await app.click(`${card(id)} .track-delete-btn`);
  await answerDialogAndWait(app, '^Delete Sub$', 'Escape');
  await sleep(300);
  assert.ok(await storedSub(id));
  await app.click(`${card(id)} .track-delete-btn`);
  await app.answerDialog('^Delete Sub$', 'Return');
  await waitFor(async () => (await app.$$('.tracks-empty-state')).length === 1, { what: 'the empty list' });
  assert.equal(await storedSub(id), undefined);
  assert.deepEqual(await app.page(() => window.__confirms), Array(2).fill({
    message: 'Are you sure you want to delete this sub?', options: { title: 'Delete Sub', kind: 'warning' } }));
});

test('a fader drag sends every position at once, reaches the OSC receiver mapped, and is one undo step', async () => {
  const conn = await app.core('create_osc_connection', { name: 'Desk' });
  await app.core('update_osc_connection', { connectionId: conn.id, port: desk.port });
  const subId = await newSub('Dimmer', { oscConnectionId: conn.id, oscAddress: '/fader/dim', oscMin: 10, oscMax: 20,
    value: 0.2 });
  await waitFor(() => desk.of('/fader/dim').some((v) => Math.abs(v - 12) < 1e-4), { what: '12 on the desk' });
  await loadList(app);
  assert.equal((await cardState(subId)).display, '12.00');
  await app.spyCommands({ confirms: true });
  await app.page((id) => {
    window.__inputs = 0;
    document.getElementById(`sub-slider-${id}`).addEventListener('input', () => { window.__inputs++; });
  }, subId);

  const r = await app.page((id) => {
    const b = document.getElementById(`sub-slider-${id}`).getBoundingClientRect();
    return { left: b.left, width: b.width, y: b.top + b.height / 2 };
  }, subId);
  const at = (f) => ({ x: Math.round(r.left + 5 + (r.width - 10) * f), y: Math.round(r.y) });
  let chain = app.actions().move(at(0.2)).press();
  for (let i = 1; i <= 24; i++) chain = chain.move({ ...at(0.2 + (0.6 * i) / 24), duration: 20 });
  await chain.release().perform();

  const s = await cardState(subId);
  assert.ok(s.pos > 700 && s.pos < 860, `the fader moved (position ${s.pos})`);
  const value = s.pos / 1000;
  assert.equal(s.progress, `${value * 100}%`);
  // The display follows the core, which has the last position a cycle later.
  await waitFor(async () => (await cardState(subId)).display === (10 + value * 10).toFixed(2),
    { what: 'the mapped value shown' });
  // No throttle: one value-only update per input, and one snapshot for the press.
  const updates = await app.calls('update_sub');
  assert.equal(updates.length, await app.page(() => window.__inputs));
  assert.ok(updates.length >= 10, `${updates.length} updates`);
  assert.ok(updates.every((c) => Object.keys(c.args).sort().join() === 'subId,value'));
  assert.equal(updates.at(-1).args.value, value);
  assert.equal((await app.calls('push_history_snapshot')).length, 1);

  // The receiver gets the mapped value of the last position.
  const expected = 10 + value * 10;
  await waitFor(() => Math.abs(desk.of('/fader/dim').at(-1) - expected) < 1e-4, { what: `${expected} on the desk` });
  const sent = desk.of('/fader/dim');
  assert.ok(new Set(sent).size > 3, 'the desk saw the fader move');
  assert.ok(sent.every((v) => v >= 10 && v <= 20));
  assert.equal((await storedSub(subId)).value, value);
  assert.equal(await app.page(() => document.getElementById('showName').textContent), 'New Show *');

  // One undo step restores the value from before the drag, and the desk follows.
  assert.equal(await app.core('undo_action'), true);
  assert.equal((await storedSub(subId)).value, 0.2);
  await loadList(app);
  assert.deepEqual([(await cardState(subId)).pos, (await cardState(subId)).display], [200, '12.00']);
  await waitFor(() => Math.abs(desk.of('/fader/dim').at(-1) - 12) < 1e-4, { what: '12 on the desk again' });
});

test('output range: an inverted range reads through the fader, an empty Max sends 0', async () => {
  const id = await newSub('Iris', { oscMin: 1, oscMax: 0, value: 0.25 });
  await loadList(app);
  let s = await cardState(id);
  // The compact bar shows the fader itself; the numbers show what goes out.
  assert.deepEqual([s.compactWidth, s.compactValue, s.display, s.range], ['25%', '0.75', '0.75', ['1', '0']]);
  await waitFor(async () => (await cardState(id)).compactWidth === '25%', { what: 'levels keep it' });

  await app.spyCommands({ confirms: true });
  await app.click(`${card(id)} .osc-range-inline-input[aria-label="Output Max"]`);
  await app.chord([Key.CONTROL], 'a');
  await app.keys(Key.BACK_SPACE, Key.TAB);
  await waitFor(async () => (await storedSub(id)).oscMax === 0, { what: 'oscMax 0 sent' });
  assert.deepEqual((await app.calls('update_sub')).map((c) => c.args), [{ subId: id, oscMax: 0 }]);

  await app.click(`${card(id)} .osc-range-inline-input[aria-label="Output Min"]`);
  await app.chord([Key.CONTROL], 'a');
  await app.keys('0', Key.TAB);
  await waitFor(async () => (await storedSub(id)).oscMin === 0, { what: 'oscMin 0 sent' });
  s = await cardState(id);
  assert.deepEqual([s.display, s.compactValue], ['0.00', '0.00']);
  // Any fader position now reads 0.00.
  await app.click(`#sub-slider-${id}`);
  await waitFor(async () => (await storedSub(id)).value > 0.4, { what: 'a new value' });
  s = await cardState(id);
  assert.deepEqual([s.display, s.compactValue], ['0.00', '0.00']);

  // The address commits to the compact row; the picker sends its connection.
  const osc = await app.core('create_osc_connection', { name: 'Media Server' });
  await loadList(app);
  await app.click(`${card(id)} .track-osc-address`);
  await app.chord([Key.CONTROL], 'a');
  await app.keys(Key.BACK_SPACE, Key.TAB);
  await waitFor(async () => (await storedSub(id)).oscAddress === '', { what: 'the empty address' });
  assert.equal((await cardState(id)).compactOsc, '/osc/address');
  await app.click(`${card(id)} .od-trigger`);
  await app.click(await app.$$('body > .od-menu.visible .od-option').then((o) => o[1]));
  await waitFor(async () => (await storedSub(id)).oscConnectionId === osc.id, { what: 'the OSC connection' });
  assert.equal((await cardState(id)).picker, 'Media Server');
});

test('"sub-levels" moves a fader that an sACN channel drives and never an unpatched one', async () => {
  const driven = await newSub('Driven');
  const free = await newSub('Free', { oscMin: 0, oscMax: 100 });
  const conn = await app.core('create_dmx_connection', { name: 'Console' });  // sACN universe 1
  await app.core('create_patch_mapping', { trackId: driven, parameter: 'value', valueAtDmx0: 0, valueAtDmx255: 1,
    dmxConnectionId: conn.id, dmxAddress: 5 });
  await loadList(app);

  const slots = new Array(16).fill(0);
  const sendLevel = async (level, what) => {
    slots[4] = level;
    await dmx.sendUntil(1, slots, () => cardState(driven), what, (s) => s.pos === Math.round((level / 255) * 1000));
  };
  await sendLevel(128, 'the driven fader at 502');
  let s = await cardState(driven);
  assert.deepEqual([s.display, s.compactValue, s.progress], ['0.50', '0.50', `${(128 / 255) * 100}%`]);
  assert.equal(await app.page((id) => Subs.subs.find((x) => x.id === id).value, driven), 128 / 255);
  await sendLevel(255, 'the driven fader at the top');
  assert.equal((await cardState(driven)).display, '1.00');

  // The free sub's value changes in the core behind the page's back: its
  // displays follow, its fader stays where the page put it.
  await app.core('update_sub', { subId: free, value: 0.3 });
  await waitFor(async () => (await cardState(free)).display === '30.00', { what: 'the display following the core' });
  s = await cardState(free);
  assert.deepEqual([s.pos, s.progress, s.compactValue, s.compactWidth], [0, '0%', '30.00', '30%']);

  // A sub the page does not list yet is passed over without a trace.
  const late = await app.core('create_sub', { name: 'Late' });
  await sleep(300);
  assert.equal((await app.$$(card(late.id))).length, 0);
  assert.deepEqual(await app.page(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent)), []);
  // Payloads that are not lists are ignored.
  await app.page(() => { Subs.onSubLevels(null); Subs.onSubLevels({ subId: 'x' }); });
  await painted();
  await app.screenshot('patched');
});
