// The item list and the track cards in the real window against the real
// core: list order, the card's controls, slider drags and keys, the value
// editor, presets, failed loads and refused updates, and names that look
// like markup.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, Key, sleep, stagePixels, waitFor, answerDialogAndWait } from './harness.mjs';
import { loadList, newTrack, trackCard } from './items_support.mjs';

let app;
before(async () => { app = await launch('tracks'); });
after(() => app?.close());
beforeEach(() => app.reset());

// After an action that reloads the list: the new cards have entered.
const settled = () => app.page(async () => {
  await new Promise((resolve) => setTimeout(resolve, 100));
  await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
});

const stored = async (id) => (await app.core('list_audio_tracks')).find((t) => t.id === id);
const toasts = () => app.page(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent));

// What one card shows: its value labels by parameter, slider positions,
// the active curve button and the picker texts.
const cardState = (id) => app.page((sel) => {
  const c = document.querySelector(sel);
  if (!c) return null;
  const refs = Tracks._elementCache[c.dataset.trackId].sliderRefs;
  const out = { labels: {}, pos: {} };
  for (const [param, ref] of Object.entries(refs)) {
    out.labels[param] = ref.valueEl.textContent;
    out.pos[param] = Number(ref.slider.value);
  }
  out.progress = c.querySelector('.track-param-row[data-param="gain"] .track-param-slider')
    .style.getPropertyValue('--slider-progress');
  out.curve = [...c.querySelectorAll('.track-curve-row .segmented-btn.active')].map((b) => b.dataset.value);
  out.pickers = [...c.querySelectorAll('.od-trigger-text')].map((t) => [t.textContent,
    t.classList.contains('od-placeholder')]);
  out.name = c.querySelector('.track-name-input').value;
  out.osc = c.querySelector('.track-osc-address').value;
  out.compactOsc = c.querySelector('.compact-osc').textContent;
  out.min = c.querySelector('.osc-range-inline-input').value;
  out.collapsed = c.classList.contains('collapsed');
  return out;
}, trackCard(id));

test('the list follows the item order, skipping stale entries and appending what it lacks', async () => {
  assert.deepEqual(await app.page(() => [...document.querySelectorAll('#itemsList > *')].map((e) => e.className)),
    ['tracks-empty-state']);
  assert.deepEqual(await app.page(() => [...document.querySelector('.tracks-empty-state').children]
    .map((e) => e.textContent)), ['', 'No tracks yet',
    'Click \u201c+ Add Track\u201d or \u201c+ Add Sub\u201d to get started.']);
  await app.screenshot('empty');

  const [t1, t2, t3] = [await newTrack(app, 'Track 9'), await newTrack(app, 'Track 9'), await newTrack(app, 'Track 9')];
  const s1 = (await app.core('create_sub', { name: 'Sub A' })).id;
  const s2 = (await app.core('create_sub', { name: 'Sub B' })).id;
  const order = [
    { id: s2, itemType: 'sub' },
    { id: 'track_gone', itemType: 'track' },
    { id: t3, itemType: 'track' },
    { id: t1, itemType: 'sub' },      // a track under the wrong kind
    { id: s1, itemType: 'fader' },    // an unknown kind
    { id: t3, itemType: 'track' },    // twice: one card
  ];
  await app.core('reorder_items', { newOrder: order });
  await loadList(app);
  const shown = () => app.page(() => [...document.querySelectorAll('#itemsList > *')].map((c) => [
    c.dataset.orderId, c.dataset.orderType, c.classList.contains('track-card') ? 'track-card' : c.className]));
  assert.deepEqual(await shown(), [
    [s2, 'sub', 'sub-card'], [t3, 'track', 'track-card'], [t1, 'track', 'track-card'], [t2, 'track', 'track-card'],
    [s1, 'sub', 'sub-card'],
  ]);
  // The repaired order stays on the page.
  assert.deepEqual(await app.core('get_item_order'), order);

  // Three tracks and two subs: the next one is Track 4, whatever the names.
  await app.click('#addTrackBtn');
  const named = await waitFor(async () => {
    const tracks = await app.core('list_audio_tracks');
    return tracks.length === 4 && tracks[3];
  }, { what: 'the new track' });
  assert.equal(named.name, 'Track 4');
  // Its order entry follows the stored ones, before the records the order lacks.
  await waitFor(async () => (await shown()).length === 6, { what: 'the new card' });
  assert.deepEqual((await shown()).map(([id]) => id), [s2, t3, named.id, t1, t2, s1]);
  assert.equal(await cardState(named.id).then((s) => s.name), 'Track 4');
  assert.equal(await app.page(() => document.getElementById('showName').textContent), 'New Show *');
});

test('cards start from the stored values, with the defaults where none is stored', async () => {
  const id = await newTrack(app, 'Kick', { gain: 0, responseCurve: 'wobble', oscMin: 0.2, lowCutFreq: 632,
    audioConnectionId: 'audio_gone', oscConnectionId: 'osc_gone' });
  await loadList(app);
  const s = await cardState(id);
  assert.deepEqual(s.labels, {
    gain: '0.00', lowCutFreq: '632 Hz', highCutFreq: '20.0 kHz', gateThreshold: '0.00', limiterThreshold: '1.00',
    smoothRise: '0.00 s', smoothFall: '0.00 s',
  });
  assert.deepEqual(s.pos, {
    gain: 0, lowCutFreq: 500, highCutFreq: 1000, gateThreshold: 0, limiterThreshold: 1000, smoothRise: 0,
    smoothFall: 0,
  });
  assert.equal(s.progress, '0%');
  // The gain thumb sits at the left end of its track. The thumb is found
  // with the page's own hit test across the slider's middle: for the scan
  // the slider takes no pointer and only its thumb does.
  const ends = await app.page((sel) => {
    const slider = document.querySelector(`${sel} .track-param-row[data-param="gain"] .track-param-slider`);
    const probe = document.createElement('style');
    probe.textContent = '.thumb-probe { pointer-events: none; } .thumb-probe::-webkit-slider-thumb { pointer-events: auto; }';
    document.head.append(probe);
    slider.classList.add('thumb-probe');
    try {
      const r = slider.getBoundingClientRect();
      const hits = [];
      for (let x = Math.floor(r.left) - 4; x <= r.right + 4; x += 1) {
        if (document.elementFromPoint(x, r.top + r.height / 2) === slider) hits.push(x);
      }
      return { track: [r.left, r.right], thumb: hits.length ? [hits[0], hits.at(-1)] : null };
    } finally {
      slider.classList.remove('thumb-probe');
      probe.remove();
    }
  }, trackCard(id));
  assert.ok(ends.thumb, 'the thumb is found');
  assert.ok(ends.thumb[0] >= ends.track[0] && ends.thumb[0] <= ends.track[0] + 2,
    `the thumb (${ends.thumb}) starts at the track's left edge (${ends.track[0]})`);
  assert.ok(ends.thumb[1] - ends.thumb[0] < 14, `one thumb wide: ${ends.thumb}`);
  assert.deepEqual(s.curve, [], 'an unknown curve marks no button');
  assert.deepEqual(s.pickers, [['-- Audio --', true], ['-- OSC --', true]]);
  assert.deepEqual([s.osc, s.compactOsc, s.min], ['/audio/level', '/audio/level', '0.2']);
  // The stored ids stay until the user picks another.
  assert.equal((await stored(id)).audioConnectionId, 'audio_gone');

  // The frequency scale, both ways.
  const mapped = await app.page(() => ({
    toFreq: [0, 1, 500, 566, 900, 1000].map((p) => Tracks.sliderToFreq(p)),
    toPos: [0, 10, 20, 632, 1000, 10000, 20000].map((f) => Tracks.freqToSlider(f)),
    format: [[0, '', true], [632.4, '', true], [2500, '', true], [0.5, 's', false], [1, '', false]]
      .map(([v, u, f]) => Tracks.formatParamValue(v, u, f)),
  }));
  assert.deepEqual(mapped.toFreq, [0, 20, 632, 998, 10024, 20000]);
  assert.deepEqual(mapped.toPos, [0, 0, 0, 500, 566, 900, 1000]);
  assert.deepEqual(mapped.format, ['0 Hz', '632 Hz', '2.5 kHz', '0.50 s', '1.00']);
});

// Presses the gain slider near its left end and drags it right in small
// timed steps; `release` false keeps the button down.
async function dragGain(id, { steps = 30, stepMs = 35, release = true } = {}) {
  const r = await app.page((sel) => {
    const b = document.querySelector(`${sel} .track-param-row[data-param="gain"] .track-param-slider`)
      .getBoundingClientRect();
    return { left: b.left, width: b.width, y: b.top + b.height / 2 };
  }, trackCard(id));
  const at = (dx) => ({ x: Math.round(r.left + 12 + dx), y: Math.round(r.y) });
  let chain = app.actions().move(at(0)).press();
  for (let i = 1; i <= steps; i++) chain = chain.move({ ...at((r.width * 0.6 * i) / steps), duration: stepMs });
  if (release) chain = chain.release();
  const began = Date.now();
  await chain.perform();
  return Date.now() - began;
}

test('a gain drag is throttled, is one undo step and leaves the core at the last position', async () => {
  const id = await newTrack(app, 'Bass');
  await loadList(app);
  await app.spyCommands({ confirms: true, stamps: true });
  const took = await dragGain(id);

  const pos = await app.page((sel) => Number(document.querySelector(
    `${sel} .track-param-row[data-param="gain"] .track-param-slider`).value), trackCard(id));
  assert.ok(pos > 300, `the drag moved the thumb (position ${pos})`);
  const expected = (pos * 15) / 1000;
  await waitFor(async () => (await stored(id)).gain === expected, { what: `the core's gain ${expected}` });
  assert.equal((await cardState(id)).labels.gain, expected.toFixed(2));

  await sleep(100);  // a throttled send still pending goes out too
  const updates = await app.calls('update_audio_track');
  const odd = updates.filter((u) => u.args.skipHistory !== true
    || Object.keys(u.args).sort().join() !== 'gain,skipHistory,trackId');
  assert.deepEqual(odd, []);
  const times = updates.map((u) => u.at);
  const span = times.at(-1) - times[0];
  // At most one send per 33 ms, plus the release's own send.
  assert.ok(updates.length >= 5, `sends during the drag: ${updates.length}`);
  assert.ok(updates.length <= Math.floor(span / 33) + 2, `${updates.length} sends in ${span.toFixed(0)} ms`);
  assert.ok(updates.length / (took / 1000) <= 33, `${updates.length} sends in a ${took} ms drag`);
  assert.equal((await app.calls('push_history_snapshot')).length, 1);

  // One undo step: the first undo is the value before the drag, the next
  // one already removes the track.
  assert.equal(await app.core('undo_action'), true);
  assert.equal((await stored(id)).gain, 1);
  await loadList(app);
  assert.equal((await cardState(id)).labels.gain, '1.00');
  assert.equal(await app.core('undo_action'), true);
  assert.equal(await stored(id), undefined);
});

test('arrow keys step the slider, one undo step each; Shift steps 1.5 of gain', async () => {
  const id = await newTrack(app, 'Snare', { gain: 3 });
  await loadList(app);
  await app.page((sel) => document.querySelector(`${sel} .track-param-row[data-param="gain"] .track-param-slider`)
    .focus(), trackCard(id));
  await app.chord([Key.SHIFT], Key.ARROW_RIGHT);
  await waitFor(async () => (await stored(id)).gain === 4.5, { what: 'gain 4.5' });
  assert.deepEqual([(await cardState(id)).labels.gain, (await cardState(id)).pos.gain], ['4.50', 300]);
  await app.keys(Key.ARROW_LEFT);
  await waitFor(async () => (await stored(id)).gain === 4.35, { what: 'gain 4.35' });
  assert.equal((await cardState(id)).progress, '29%');

  assert.equal(await app.core('undo_action'), true);
  assert.equal((await stored(id)).gain, 4.5);
  assert.equal(await app.core('undo_action'), true);
  assert.equal((await stored(id)).gain, 3);
});

test('the value editor reads units and kilohertz, limits to the range and cancels', async () => {
  const id = await newTrack(app, 'Hat', { highCutFreq: 8000 });
  await loadList(app);
  const label = (param, dual) => (dual
    ? `${trackCard(id)} .track-dual-range[data-param-${dual}="${param}"] .track-param-value:${dual === 'min' ? 'first' : 'last'}-child`
    : `${trackCard(id)} .track-param-row[data-param="${param}"] .track-param-value`);
  const edit = async (sel, text, key = Key.ENTER) => {
    await app.click(sel);
    assert.equal(await app.page(() => document.activeElement.className), 'track-param-value-input');
    await app.chord([Key.CONTROL], 'a');
    await app.keys(text);
    if (key) await app.keys(key);
  };
  const cases = [
    // [label, typed, stored parameter, stored value, label after, position]
    [label('lowCutFreq', 'min'), '2.5k', 'lowCutFreq', 2500, '2.5 kHz', 699],
    [label('lowCutFreq', 'min'), '10', 'lowCutFreq', 10, '10 Hz', 0],
    [label('highCutFreq', 'max'), '5 kHz', 'highCutFreq', 5000, '5.0 kHz', 799],
    [label('smoothRise'), '7', 'smoothRise', 5, '5.00 s', 1000],
    [label('smoothRise'), '0.5 s', 'smoothRise', 0.5, '0.50 s', 100],
    [label('gain'), '12abc', 'gain', 12, '12.00', 800],
  ];
  for (const [sel, typed, param, value, shown, pos] of cases) {
    await edit(sel, typed);
    await waitFor(async () => (await stored(id))[param] === value, { what: `${param} ${value} from "${typed}"` });
    const s = await cardState(id);
    assert.deepEqual([s.labels[param], s.pos[param]], [shown, pos], typed);
  }

  // Unreadable text and Escape bring the former label back and send nothing.
  await app.spyCommands({ confirms: true, stamps: true });
  await edit(label('gain'), 'loud');
  assert.equal((await cardState(id)).labels.gain, '12.00');
  await edit(label('gain'), '3', Key.ESCAPE);
  assert.equal((await cardState(id)).labels.gain, '12.00');
  assert.equal(await app.page(() => document.querySelectorAll('.track-param-value-input').length), 0);
  assert.deepEqual(await app.calls('update_audio_track'), []);
  // Leaving the field commits.
  await edit(label('gain'), '2', null);
  await app.clickAway();
  await waitFor(async () => (await stored(id)).gain === 2, { what: 'gain 2 after leaving the field' });
  // Typed above the upper side: accepted as typed, the thumbs cross.
  await edit(label('lowCutFreq', 'min'), '6k');
  await waitFor(async () => (await stored(id)).lowCutFreq === 6000, { what: 'low cut 6000' });
  assert.equal((await stored(id)).highCutFreq, 5000);
  await app.screenshot('editor-crossed');
});

test('presets: save, apply to another track (its card rebuilds), delete only after confirming', async () => {
  const a = await newTrack(app, 'Source', { gain: 2.5, lowCutFreq: 120, gateThreshold: 0.25, responseCurve: 'exponential' });
  const b = await newTrack(app, 'Target');
  await loadList(app);
  await app.spyCommands({ confirms: true, stamps: true });
  const menuItems = () => app.page(() => {
    const menu = document.querySelector('.preset-dropdown');
    return menu && [...menu.children].map((c) => (c.classList.contains('preset-dropdown-sep') ? '---'
      : c.querySelector('.preset-item-name')?.textContent ?? c.textContent));
  });

  await app.click(`${trackCard(a)} .track-presets-btn`);
  assert.deepEqual(await menuItems(), ['Save as Preset...']);
  await app.click('.preset-dropdown .preset-save');
  assert.equal(await app.page(() => document.activeElement.placeholder), 'Preset name...');
  await app.keys(Key.ENTER);  // an empty name does nothing
  assert.equal(await app.page(() => !!document.querySelector('.preset-dropdown .preset-name-input')), true);
  const name = 'Warm <b>pad</b>';
  await app.keys('  ' + name + ' ', Key.ENTER);
  await waitFor(async () => (await toasts()).includes(`Preset "${name}" saved`), { what: 'the saved notice' });
  assert.equal(await menuItems(), null);
  const folder = await app.core('get_preset_path');
  const files = () => fs.readdirSync(folder).filter((f) => f.endsWith('.json'));
  assert.equal(files().length, 1);

  // On the other card: the name shows as text; a click applies it.
  await app.click(`${trackCard(b)} .track-presets-btn`);
  assert.deepEqual(await menuItems(), ['Save as Preset...', '---', name]);
  await app.page(() => { document.querySelector('.track-card:last-child').__old = true; });
  await app.screenshot('preset-menu');
  await app.click('.preset-dropdown .preset-item');
  await waitFor(async () => (await toasts()).includes(`Preset "${name}" applied`), { what: 'the applied notice' });
  const t = await stored(b);
  assert.deepEqual([t.name, t.gain, t.lowCutFreq, t.gateThreshold, t.responseCurve],
    ['Target', 2.5, 120, 0.25, 'exponential']);
  assert.equal(await app.page((sel) => document.querySelector(sel).__old, trackCard(b)), null, 'the card was rebuilt');
  const s = await cardState(b);
  assert.deepEqual([s.labels.gain, s.labels.lowCutFreq, s.labels.gateThreshold, s.curve],
    ['2.50', '120 Hz', '0.25', ['exponential']]);
  assert.equal(await app.page(() => document.getElementById('showName').textContent), 'New Show *');

  // "×" asks first; cancelling keeps the file and the item.
  await app.click(`${trackCard(b)} .track-presets-btn`);
  await app.click('.preset-dropdown .preset-delete-btn');
  await answerDialogAndWait(app, '^Delete Preset$', 'Escape');
  await sleep(300);
  assert.deepEqual(await app.page(() => window.__confirms), [{
    message: `Are you sure you want to delete the preset "${name}"?`,
    options: { title: 'Delete Preset', kind: 'warning' },
  }]);
  assert.equal(files().length, 1);
  assert.deepEqual(await menuItems(), ['Save as Preset...', '---', name]);
  assert.deepEqual(await app.calls('delete_preset'), []);
  // Confirmed: the file goes, the item and the separator leave the open menu.
  await app.click('.preset-dropdown .preset-delete-btn');
  await app.answerDialog('^Delete Preset$', 'Return');
  await waitFor(async () => JSON.stringify(await menuItems()) === '["Save as Preset..."]', { what: 'the item gone' });
  assert.equal(files().length, 0);
  assert.deepEqual(await app.core('list_presets'), []);
  // A click elsewhere closes the menu.
  await app.clickAway();
  assert.equal(await menuItems(), null);
});

test('a failed load changes nothing on screen but the notices', async () => {
  const [a, b] = [await newTrack(app, 'One'), await newTrack(app, 'Two')];
  await loadList(app);
  await app.page(() => { for (const c of document.querySelectorAll('.track-card')) c.__kept = true; });
  const before = await app.page(() => document.getElementById('itemsList').innerHTML);
  // The core changes meanwhile; a partial reload would show it.
  await app.core('create_audio_track', { name: 'Three' });
  await app.core('update_audio_track', { trackId: a, name: 'Renamed' });
  await app.core('reorder_items', { newOrder: [{ id: b, itemType: 'track' }, { id: a, itemType: 'track' }] });
  await app.spyCommands({ confirms: true, stamps: true });
  const commands = ['list_audio_tracks', 'list_subs', 'list_audio_connections', 'list_osc_connections',
    'list_presets', 'get_item_order'];
  for (const command of commands) {
    const message = `${command} is unavailable`;
    await app.page((command, message) => { window.__refuse = { [command]: message }; }, command, message);
    await loadList(app);
    const now = await app.page(() => ({
      html: document.getElementById('itemsList').innerHTML,
      kept: [...document.querySelectorAll('.track-card')].every((c) => c.__kept),
      copies: Tracks.tracks.map((t) => t.name),
    }));
    assert.equal(now.html, before, command);
    assert.deepEqual([now.kept, now.copies], [true, ['One', 'Two']], command);
    const shown = await toasts();
    assert.deepEqual(shown.filter((t) => t.includes(message)), [message, `Failed to load tracks: ${message}`]);
  }
  await app.screenshot('failed-load');
});

test('names from a show file that look like markup stay text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const show = path.join(app.sandbox.dir, 'markup.orvi');
  const track = {
    id: 'track_1', name: evil, audioConnectionId: '', oscConnectionId: '', oscAddress: '/a"><b>x</b>',
    enabled: true, gain: 1,
  };
  fs.writeFileSync(show, JSON.stringify({
    version: '1.0', name: 'markup', tracks: [track],
    subs: [{ id: 'sub_1', name: '<b onmouseover=alert(1)>Sub</b>', value: 0, oscConnectionId: '', oscAddress: '' }],
    patchMappings: [], itemOrder: [],
  }));
  await app.core('open_show', { path: show });
  await app.core('create_audio_connection', { name: '<i>Mic</i>' });
  await app.core('save_preset_from_track', { trackId: 'track_1', name: '<svg onload=alert(1)>' });
  await loadList(app);
  await app.click(`${trackCard('track_1')} .track-presets-btn`);
  const preset = await app.page(() => ({
    text: document.querySelector('.preset-item-name').textContent,
    markup: document.querySelectorAll('.preset-dropdown svg, .preset-dropdown b').length,
  }));
  assert.deepEqual(preset, { text: '<svg onload=alert(1)>', markup: 0 });
  await app.click(`${trackCard('track_1')} .track-audio-select .od-trigger`);
  const seen = await app.page(() => ({
    name: document.querySelector('.track-name-input').value,
    compact: document.querySelector('.compact-osc').textContent,
    sub: document.querySelector('.sub-card .track-name-input').value,
    option: [...document.querySelectorAll('.od-menu .od-option')].map((o) => o.textContent),
    markup: document.querySelectorAll('#itemsList img, #itemsList b, #itemsList i, .od-menu i').length,
    pwned: window.__pwned === undefined ? null : window.__pwned,
  }));
  assert.deepEqual(seen, {
    name: evil, compact: '/a"><b>x</b>', sub: '<b onmouseover=alert(1)>Sub</b>',
    option: ['-- Audio --', '<i>Mic</i>'], markup: 0, pwned: null,
  });
});

test('a refused update puts the control back once the gesture has ended', async () => {
  const id = await newTrack(app, 'Gone soon', { responseCurve: 'logarithmic' });
  await loadList(app);
  // Deleted behind the page's back: every update is refused from now on.
  await app.core('delete_audio_track', { trackId: id });
  const notFound = `Track '${id}' not found`;

  await dragGain(id, { release: false });
  await waitFor(async () => (await toasts()).includes(notFound), { what: 'the refusal notice' });
  await sleep(200);
  const held = await cardState(id);
  assert.ok(held.pos.gain > 300, `mid-drag the thumb stays with the pointer (${held.pos.gain})`);
  await app.actions().release().perform();
  await waitFor(async () => (await cardState(id)).pos.gain === 67, { what: 'the thumb back at gain 1' });
  assert.equal((await cardState(id)).labels.gain, '1.00');

  // Other controls that hold the user's input go back too.
  await app.click(`${trackCard(id)} .track-curve-row .segmented-btn[data-value="s_curve"]`);
  await waitFor(async () => (await cardState(id)).curve.join() === 'logarithmic', { what: 'the curve back' });
  await app.click(`${trackCard(id)} .track-osc-address`);
  await app.chord([Key.CONTROL], 'a');
  await app.keys('/other', Key.ENTER);
  await waitFor(async () => {
    const s = await cardState(id);
    return s.osc === '/audio/level' && s.compactOsc === '/audio/level';
  }, { what: 'the OSC address back' });
  await app.click(`${trackCard(id)} .track-collapse-btn`);
  await waitFor(async () => (await cardState(id)).collapsed === false, { what: 'the card expanded again' });
  // Typing in a range field: put back only once the field is left.
  await app.click(`${trackCard(id)} .osc-range-inline-input`);
  await app.chord([Key.CONTROL], 'a');
  await app.keys('0.5');
  await sleep(300);
  assert.equal((await cardState(id)).min, '0.5');
  await app.clickAway();
  await waitFor(async () => (await cardState(id)).min === '0', { what: 'Min back to 0' });
});

test('card controls: collapse, on/off, colour, pickers, address, range fields, name and delete', async () => {
  const mic = await app.core('create_audio_connection', { name: 'Mic' });
  const osc = await app.core('create_osc_connection', { name: 'Desk' });
  const id = await newTrack(app, 'Lead');
  await loadList(app);
  await app.spyCommands({ confirms: true, stamps: true });

  // Collapse by the button, back by a double-click on the top row.
  await app.click(`${trackCard(id)} .track-collapse-btn`);
  await waitFor(async () => (await stored(id)).collapsed === true, { what: 'collapsed in the core' });
  assert.equal(await app.style(`${trackCard(id)} .track-body-row`, 'display'), 'none');
  assert.equal(await app.style(`${trackCard(id)} .track-compact-row`, 'display'), 'flex');
  assert.equal(await app.style(`${trackCard(id)} .track-audio-select`, 'display'), 'none');
  await waitFor(async () => (await app.style(`${trackCard(id)} .track-collapse-btn svg`, 'transform'))
    === 'matrix(0, -1, 1, 0, 0, 0)', { what: 'the chevron turned' });
  await app.nativeDoubleClick(`${trackCard(id)} .drag-handle`);
  await waitFor(async () => (await stored(id)).collapsed === false, { what: 'expanded in the core' });

  // On/off reloads the list.
  await app.click(`${trackCard(id)} .track-toggle-btn`);
  await waitFor(async () => app.page((sel) => document.querySelector(sel)?.classList.contains('disabled'), trackCard(id)),
    { what: 'the card disabled' });
  await settled();
  assert.equal((await stored(id)).enabled, false);
  assert.equal(await app.page((sel) => document.querySelector(`${sel} .track-toggle-btn`).dataset.tooltip, trackCard(id)),
    'Off');
  await waitFor(async () => (await app.style(trackCard(id), 'opacity')) === '0.5', { what: 'half opacity' });
  await app.click(`${trackCard(id)} .track-toggle-btn`);
  await waitFor(async () => (await stored(id)).enabled === true, { what: 'enabled again' });
  await settled();

  // Colour: the swatch's text goes to the core as written.
  await app.click(`${trackCard(id)} .track-color-dot`);
  assert.deepEqual(await app.page(() => [...document.querySelectorAll('.track-color-picker button')]
    .map((b) => b.dataset.color || 'none')), ['#ef4444', '#3b82f6', '#22c55e', '#f59e0b', '#8B5CF6', 'none']);
  await app.screenshot('colour-picker');
  await app.click('.track-color-picker [data-color="#8B5CF6"]');
  await waitFor(async () => (await stored(id)).color === '#8B5CF6', { what: 'the colour stored' });
  await waitFor(async () => (await app.page((sel) => document.querySelector(sel).style.getPropertyValue('--track-color'),
    trackCard(id))) === '#8B5CF6', { what: 'the coloured card' });
  await settled();
  await app.click(`${trackCard(id)} .track-color-dot`);
  await app.clickAway();
  assert.equal(await app.page(() => document.querySelectorAll('.track-color-picker').length), 0);
  await app.click(`${trackCard(id)} .track-color-dot`);
  await app.click('.track-color-picker .track-color-none');
  await waitFor(async () => (await stored(id)).color === '', { what: 'no colour' });
  await settled();

  // Audio picker (reloads) and OSC picker (does not).
  await app.click(`${trackCard(id)} .track-audio-select .od-trigger`);
  await app.click(await app.$$('body > .od-menu .od-option').then((o) => o[1]));
  await waitFor(async () => (await stored(id)).audioConnectionId === mic.id, { what: 'the audio connection' });
  await waitFor(async () => (await cardState(id))?.pickers[0][0] === 'Mic', { what: 'the picker showing Mic' });
  await settled();
  await app.click(`${trackCard(id)} .track-osc-select .od-trigger`);
  await app.click(await app.$$('body > .od-menu .od-option').then((o) => o[1]));
  await waitFor(async () => (await stored(id)).oscConnectionId === osc.id, { what: 'the OSC connection' });

  // Address: the compact row follows.
  await app.click(`${trackCard(id)} .track-osc-address`);
  await app.chord([Key.CONTROL], 'a');
  await app.keys('/lead/level', Key.ENTER);
  await waitFor(async () => (await stored(id)).oscAddress === '/lead/level', { what: 'the address' });
  assert.equal((await cardState(id)).compactOsc, '/lead/level');

  // Range field: one snapshot on focus, throttled sends while typing.
  await app.page(() => { window.__calls.length = 0; });
  await app.click(`${trackCard(id)} .osc-range-inline-input`);
  await app.chord([Key.CONTROL], 'a');
  await app.keys('0.25');
  await app.clickAway();
  await waitFor(async () => (await stored(id)).oscMin === 0.25, { what: 'oscMin 0.25' });
  assert.equal((await app.calls('push_history_snapshot')).length, 1);
  assert.ok((await app.calls('update_audio_track')).every((c) => c.args.skipHistory === true));

  // Name: commits 400 ms apart collapse into one send of the last text.
  // A loaded machine can stretch the driver's steps past 400 ms: the page
  // notes when each commit came, and a gap that long means two sends. The
  // first send then reloads the list, and a card replaced while the second
  // text is typed takes that typing with it: the Enter reaches no name
  // field, and the second text is typed again into the new card.
  await app.page(() => {
    window.__calls.length = 0;
    window.__enters = [];
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') window.__enters.push({ at: performance.now(), field: e.target.matches('.track-name-input') });
    }, { capture: true });
  });
  const nameField = `${trackCard(id)} .track-name-input`;
  await app.click(nameField);
  await app.chord([Key.CONTROL], 'a');
  await app.keys('Kick', Key.ENTER);
  await app.click(nameField);
  await app.keys(Key.END, ' 2', Key.ENTER);
  const lost = !(await app.page(() => window.__enters.at(-1).field));
  if (lost) {
    await app.click(nameField);
    await app.chord([Key.CONTROL], 'a');
    await app.keys('Kick 2', Key.ENTER);
  }
  await waitFor(async () => (await stored(id)).name === 'Kick 2', { what: 'the new name' });
  await sleep(500);
  const [first, second] = await app.page(() => window.__enters.filter((e) => e.field).slice(0, 2).map((e) => e.at));
  const gap = second - first;
  const sent = (await app.calls('update_audio_track')).map((c) => c.args.name);
  if (gap < 380) assert.deepEqual(sent, ['Kick 2'], `commits ${gap.toFixed(0)} ms apart`);
  else if (gap > 420) assert.deepEqual(sent, ['Kick', 'Kick 2'], `commits ${gap.toFixed(0)} ms apart`);
  else assert.equal(sent.at(-1), 'Kick 2');

  // Delete asks first.
  await app.click(`${trackCard(id)} .track-delete-btn`);
  await answerDialogAndWait(app, '^Delete Track$', 'Escape');
  await sleep(300);
  assert.ok(await stored(id));
  assert.deepEqual(await app.page(() => window.__confirms), [{ message: 'Are you sure you want to delete this track?',
    options: { title: 'Delete Track', kind: 'warning' } }]);
  await app.click(`${trackCard(id)} .track-delete-btn`);
  await app.answerDialog('^Delete Track$', 'Return');
  await waitFor(async () => (await app.$$('.tracks-empty-state')).length === 1, { what: 'the empty list' });
  assert.equal(await stored(id), undefined);
});

test('outside values move sliders without sends or element lookups; patched sliders are locked', async () => {
  const id = await newTrack(app, 'Pad', { gain: 2 });
  await loadList(app);
  await app.spyCommands({ confirms: true, stamps: true });
  const lookups = await app.page((id) => {
    const refs = Tracks._elementCache[id].sliderRefs;
    const finders = [[Document.prototype, ['querySelector', 'querySelectorAll', 'getElementById',
      'getElementsByClassName', 'getElementsByTagName']],
    [Element.prototype, ['querySelector', 'querySelectorAll', 'getElementsByClassName', 'closest']]];
    const saved = [];
    let count = 0;
    for (const [proto, names] of finders) {
      for (const name of names) {
        const original = proto[name];
        saved.push([proto, name, original]);
        proto[name] = function (...args) { count++; return original.apply(this, args); };
      }
    }
    try {
      Tracks.setSliderFromOutside(refs, 'lowCutFreq', 1000);
      Tracks.setSliderFromOutside(refs, 'gain', 7.5);
      Tracks.setSliderFromOutside(refs, 'limiterThreshold', 0.5);
      Tracks.setSliderFromOutside(refs, 'responseCurve', 1);  // no row: ignored
      Tracks.setSliderFromOutside(refs, 'smoothRise', null);  // not a number: ignored
    } finally {
      for (const [proto, name, original] of saved) proto[name] = original;
    }
    return count;
  }, id);
  assert.equal(lookups, 0);
  let s = await cardState(id);
  assert.deepEqual([s.pos.lowCutFreq, s.labels.lowCutFreq, s.pos.gain, s.labels.gain, s.progress,
    s.pos.limiterThreshold, s.labels.limiterThreshold, s.labels.smoothRise],
  [566, '1.0 kHz', 500, '7.50', '50%', 500, '0.50', '0.00 s']);
  assert.equal(await app.page(() => Tracks.tracks[0].gain), 2, 'the copy stays');
  assert.equal((await stored(id)).gain, 2);
  assert.deepEqual(await app.calls('update_audio_track'), []);

  // Patched: locked against pointer and keys, still moved from outside.
  await app.page((id) => {
    Tracks.setParamPatched(id, 'gain', 'dmx');
    Tracks.setParamPatched(id, 'lowCutFreq', 'midi');
  }, id);
  const marks = await app.page((sel) => {
    const c = document.querySelector(sel);
    const gain = c.querySelector('.track-param-row[data-param="gain"]');
    const freq = c.querySelector('.track-dual-range[data-param-min="lowCutFreq"]');
    return {
      gain: [gain.className, gain.querySelector('input').disabled],
      freq: [freq.className, freq.querySelector('.dual-range-min').disabled, freq.querySelector('.dual-range-max').disabled],
    };
  }, trackCard(id));
  assert.deepEqual(marks, {
    gain: ['track-param-row patched-dmx', true],
    freq: ['track-param-row track-dual-range patched-midi', true, false],
  });
  // (Colours may still glide from the theme set at start.)
  await waitFor(async () => (await app.style(`${trackCard(id)} .track-param-row[data-param="gain"] .track-param-label`,
    'color')) === 'rgb(245, 158, 11)', { what: 'the label in the DMX accent' });
  await app.screenshot('patched');
  await dragGain(id);
  await app.page((sel) => document.querySelector(`${sel} .dual-range-min`).focus(), trackCard(id));
  await app.keys(Key.ARROW_RIGHT);
  await sleep(200);
  s = await cardState(id);
  assert.deepEqual([s.pos.gain, s.pos.lowCutFreq], [500, 566]);
  assert.deepEqual(await app.calls('update_audio_track'), []);
  assert.deepEqual(await app.calls('push_history_snapshot'), []);
  await app.page((id) => Tracks.setSliderFromOutside(Tracks._elementCache[id].sliderRefs, 'gain', 3), id);
  assert.equal((await cardState(id)).pos.gain, 200);
  await app.page((id) => Tracks.setParamPatched(id, 'gain', null), id);
  assert.deepEqual(await app.page((sel) => {
    const gain = document.querySelector(`${sel} .track-param-row[data-param="gain"]`);
    return [gain.className, gain.querySelector('input').disabled];
  }, trackCard(id)), ['track-param-row', false]);
});

test('a long list: every card at its place at once, built only near the screen', async () => {
  const ids = [];
  for (let i = 0; i < 40; i++) ids.push(await newTrack(app, `T${i + 1}`, i % 2 ? { collapsed: true } : {}));
  await loadList(app);
  const list = () => app.page(() => [...document.getElementById('itemsList').children].map((c) => ({
    id: c.dataset.trackId, order: c.dataset.orderId, collapsed: c.classList.contains('collapsed'),
    built: c.children.length > 0, height: Math.round(c.getBoundingClientRect().height),
    name: c.querySelector('.track-name-input')?.value,
    patched: !!c.querySelector('.track-param-row[data-param="gain"].patched-dmx') })));
  const frames = (n) => app.page(async (n) => {
    for (let i = 0; i < n; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  }, n);
  const scrollTo = async (bottom) => {
    await app.page((bottom) => {
      const main = document.querySelector('.main-content');
      main.scrollTop = bottom ? main.scrollHeight : 0;
    }, bottom);
    await frames(6);
  };
  // Every card stands in order at once; the ones near the screen are built.
  const loaded = await list();
  assert.deepEqual(loaded.map((c) => [c.id, c.order, c.collapsed]), ids.map((id, i) => [id, id, i % 2 === 1]));
  assert.deepEqual([loaded[0].built, loaded[0].name, loaded[39].built], [true, 'T1', false]);

  // A rebuild: the cards in sight are built with the list, the others wait
  // at their own height, so nothing moves when they are built. Only the
  // built ones enter with the slide.
  const rebuilt = await app.page(() => {
    Tracks.renderAll();
    const cards = [...document.getElementById('itemsList').children];
    return cards.map((c) => [c.children.length > 0, Math.round(c.getBoundingClientRect().height),
      getComputedStyle(c).animationName]);
  });
  assert.equal(rebuilt[0][0], true, 'the first card is built at once');
  assert.equal(rebuilt[39][0], false, 'the last one waits');
  assert.deepEqual(rebuilt.map(([, h]) => h), loaded.map((c) => c.height));
  assert.deepEqual(rebuilt.map(([, , name]) => name), rebuilt.map(([built]) => (built ? 'slideInTrack' : 'none')));
  // Nor do the waiting ones glide when the theme or the patch mode changes.
  const gliding = await app.page(async () => {
    const cards = document.getElementById('itemsList').children;
    const glide = () => [0, 39].map((i) => getComputedStyle(cards[i]).transitionProperty);
    const was = Theme.current;
    Theme.apply(was === 'dark' ? 'light' : 'dark');
    const theme = glide();
    Theme.apply(was);
    await new Promise((resolve) => setTimeout(resolve, Theme.TRANSITION_MS + 50));
    return { theme, own: glide() };
  });
  assert.deepEqual(gliding, {
    theme: ['background-color, color, border-color, box-shadow', 'none'],
    own: ['opacity, border-color, box-shadow', 'none'],
  });

  // Far down the list the first cards are emptied and the last built; a card
  // built late takes its patch marks (as the page's copy of the mappings has
  // them: the last track's gain).
  await app.page((id) => {
    Patch.mappings = [{ id: 'pm_1', trackId: id, parameter: 'gain', inputType: 'dmx' }];
    Tracks.renderAll();
  }, ids[39]);
  await scrollTo(false);
  let cards = await list();
  assert.deepEqual([cards[0].built, cards[39].built], [true, false]);
  assert.deepEqual(cards.map((c) => c.height), loaded.map((c) => c.height));
  await scrollTo(true);
  cards = await list();
  assert.deepEqual([cards[0].built, cards[39].built], [false, true]);
  assert.deepEqual([cards[0].id, cards[0].order, cards[39].name, cards[39].patched], [ids[0], ids[0], 'T40', true],
    'a card built late takes its patch marks');
  assert.deepEqual(cards.map((c) => c.height), loaded.map((c) => c.height));
  assert.equal(await app.page((id) => id in Tracks._elementCache, ids[0]), false, 'an emptied card keeps no elements');
  await app.screenshot('tracks-long-list-bottom');

  // Cards that stood at another height than they are built at (as if the
  // height of their kind were not known yet) are built above the screen
  // without moving what it shows.
  const onScreen = await app.page(() => {
    const main = document.querySelector('.main-content');
    const list = document.getElementById('itemsList');
    for (const kind of ['track-open', 'track-collapsed']) {
      const frame = `--frame-${kind}`;
      list.style.setProperty(frame, `${parseFloat(list.style.getPropertyValue(frame)) + 40}px`);
    }
    main.scrollTop = main.scrollHeight;
    const top = main.getBoundingClientRect().top;
    const card = [...document.querySelectorAll('#itemsList > .track-card')]
      .find((c) => c.getBoundingClientRect().top >= top);
    return card.dataset.trackId;
  });
  const at = () => app.page((id) => {
    const main = document.querySelector('.main-content');
    return Math.round(document.querySelector(`.track-card[data-track-id="${id}"]`).getBoundingClientRect().top
      - main.getBoundingClientRect().top);
  }, onScreen);
  await frames(4);
  const before = await at();
  const built = async () => (await list()).filter((c) => c.built).length;
  const builtBefore = await built();
  await app.page(() => { document.querySelector('.main-content').scrollTop -= 600; });
  await frames(8);
  assert.ok(await built() > builtBefore, 'cards above the screen were built');
  assert.equal(await at(), before + 600);

  await scrollTo(false);
  cards = await list();
  assert.deepEqual([cards[0].built, cards[0].name, cards[39].built], [true, 'T1', false]);
});

test('screenshots: expanded and collapsed cards in every theme', async () => {
  await app.core('create_osc_connection', { name: 'Lighting Desk' });
  await app.core('create_audio_connection', { name: 'Stage Left' });
  const [osc] = await app.core('list_osc_connections');
  const [audio] = await app.core('list_audio_connections');
  const kick = await newTrack(app, 'Kick', { color: '#ef4444', gain: 2.4, lowCutFreq: 40, highCutFreq: 180,
    gateThreshold: 0.12, limiterThreshold: 0.85, smoothRise: 0.02, smoothFall: 0.35, responseCurve: 'exponential',
    oscAddress: '/kick/level', oscConnectionId: osc.id, audioConnectionId: audio.id });
  await newTrack(app, 'Vocals', { color: '#3b82f6', collapsed: true, oscAddress: '/vocals/level' });
  await newTrack(app, 'Hi-Hat', { color: '#22c55e', collapsed: true, enabled: false, oscAddress: '/hats/level' });
  await newTrack(app, 'Bass', { collapsed: true });
  await loadList(app);
  await app.driver.manage().window().setRect({ width: 1000, height: 780 });
  for (const theme of ['dark', 'light', 'black']) {
    await app.applyTheme(theme);
    await app.hover({ x: 5, y: 400 });
    await app.screenshot(`cards-${theme}`);
  }
  assert.equal(await app.page((sel) => document.querySelector(sel).classList.contains('collapsed'), trackCard(kick)),
    false);
});

test('the card frame\'s shadow looks as the blurred box shadow did, at rest and hovered, in every theme', async () => {
  const W = 280;
  const H = 120;
  const LEFT = [20, 360];
  const TOP = 30;
  const EDGE = 14;  // the shadows' reach around the card
  const CORNER = 16;
  const frame = 'inset 0 1px 0 var(--card-highlight), inset 0 -1px 0 var(--card-inset-shadow)';
  const compare = async (what) => {
    const { pixel } = await stagePixels(app.display.name, app.mainWindow);
    // Along the edges the rings follow the blur's profile to a level or so;
    // around the rounded corners they may differ a little more.
    const worst = { edge: 0, corner: 0 };
    let shaded = 0;
    for (let y = -EDGE; y < H + EDGE; y++) {
      for (let x = -EDGE; x < W + EDGE; x++) {
        const a = pixel(LEFT[0] + x, TOP + y);
        const b = pixel(LEFT[1] + x, TOP + y);
        const d = Math.max(...a.map((v, c) => Math.abs(v - b[c])));
        const corner = (x < CORNER || x >= W - CORNER) && (y < CORNER || y >= H - CORNER);
        worst[corner ? 'corner' : 'edge'] = Math.max(worst[corner ? 'corner' : 'edge'], d);
        // The reference's shadow itself: below the card, darker than the stage.
        if (y === H && x > 20 && x < W - 20 && b[0] < 250) shaded++;
      }
    }
    assert.ok(shaded > 100, `${what}: the reference shows its shadow below the card (${shaded})`);
    assert.ok(worst.edge <= 4 && worst.corner <= 16, `${what}: apart by ${worst.edge} along the edges, `
      + `${worst.corner} at the corners`);
  };
  for (const theme of ['dark', 'light', 'black']) {
    await app.applyTheme(theme, { animations: false });
    await app.hover({ x: 5, y: 400 });
    await app.page((LEFT, TOP, W, H, frame) => {
      document.getElementById('shadowStage')?.remove();
      const stage = document.createElement('div');
      stage.id = 'shadowStage';
      stage.style.cssText = 'position: fixed; left: 0; top: 0; width: 700px; height: 200px; z-index: 99999; '
        + 'background: #ff00ff';
      LEFT.forEach((left, i) => {
        const card = document.createElement('div');
        card.className = 'track-card';
        card.style.cssText = `position: absolute; left: ${left}px; top: ${TOP}px; width: ${W}px; height: ${H}px; `
          + 'animation: none; transition: none; box-sizing: border-box';
        if (i === 1) card.style.boxShadow = `var(--shadow-sm), ${frame}`;
        stage.appendChild(card);
      });
      document.body.appendChild(stage);
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));
    }, LEFT, TOP, W, H, frame);
    await sleep(200);
    await compare(`${theme}, at rest`);
    await app.page((frame) => {
      document.querySelectorAll('#shadowStage .track-card')[1].style.boxShadow = `var(--shadow-md), ${frame}`;
    }, frame);
    await app.hover('#shadowStage .track-card');
    await sleep(200);
    await compare(`${theme}, hovered`);
  }
  await app.page(() => document.getElementById('shadowStage').remove());
});

test('sizes: empty-state icon, colour swatches while the dot is hovered, value labels and their editor', async () => {
  const empty = await app.page(() => {
    const box = document.querySelector('.tracks-empty-state').getBoundingClientRect();
    const icon = document.querySelector('.tracks-empty-icon');
    const title = document.querySelector('.tracks-empty-title').getBoundingClientRect();
    return { top: icon.getBoundingClientRect().top - box.top, below: title.top - icon.getBoundingClientRect().bottom };
  });
  assert.deepEqual(empty, { top: 20, below: 8 });
  for (const theme of ['dark', 'light', 'black']) {
    await app.applyTheme(theme);
    await app.screenshot(`empty-${theme}`);
  }

  const id = await newTrack(app, 'Kick', { color: '#3b82f6', highCutFreq: 20000, lowCutFreq: 12000 });
  await app.core('create_sub', { name: 'Fader' });
  await loadList(app);
  // The pointer stays on the dot after the click that opened the picker.
  await app.click(`${trackCard(id)} .track-color-dot`);
  await app.settled();
  const swatches = () => app.page(() => [...document.querySelectorAll('.track-color-picker button')]
    .map((b) => Math.round(b.getBoundingClientRect().width * 10) / 10));
  assert.deepEqual(await swatches(), [16, 16, 16, 16, 16, 16]);
  await app.hover('.track-color-picker [data-color="#22c55e"]');
  await app.settled();
  assert.deepEqual(await swatches(), [16, 16, 20.8, 16, 16, 16]);
  for (const theme of ['dark', 'light', 'black']) {
    await app.applyTheme(theme);
    await app.screenshot(`colour-picker-hover-${theme}`);
  }
  await app.clickAway();

  const widths = () => app.page(() => [...document.querySelectorAll('.track-param-value, .track-param-value-input')]
    .map((v) => v.getBoundingClientRect().width));
  assert.deepEqual(await widths(), Array(8).fill(76), 'seven labels of the track card and the sub value');
  // "20.0 kHz" fits its label, and its editor is the same size.
  await app.click(`${trackCard(id)} .track-dual-range[data-param-max="highCutFreq"] .track-param-value:last-child`);
  assert.deepEqual(await widths(), Array(8).fill(76));
  await app.keys(Key.ESCAPE);
  assert.deepEqual(await app.page(() => [...document.querySelectorAll('.track-param-value')]
    .filter((v) => v.scrollWidth > v.clientWidth).map((v) => v.textContent)), []);
  for (const width of [1000, 600]) {
    await app.driver.manage().window().setRect({ width, height: 900 });
    for (const theme of ['dark', 'light', 'black']) {
      await app.applyTheme(theme);
      await app.hover({ x: 5, y: 300 });
      await app.screenshot(`value-labels-${width}-${theme}`);
    }
  }
  await app.driver.manage().window().setRect({ width: 1000, height: 700 });
});
