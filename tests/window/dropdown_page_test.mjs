// The custom dropdown in the real window, driven by real pointer and key
// actions: opening, picking, placement, keyboard, type-ahead, disabled and
// empty dropdowns, and labels that look like markup.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch, Key, sleep, waitFor } from './harness.mjs';

let app;
before(async () => { app = await launch('dropdown'); });
after(() => app?.close());
beforeEach(() => app.reset());

const OPTIONS = [
  { value: 'a', label: 'Alpha' },
  { value: 'm', label: 'Main Out' },
  { value: 'x', label: 'Mixer' },
  { value: 'c', label: 'Microphone' },
  { value: 7, label: 'Seven' },
];

// Builds a dropdown in the item list (or at `style`), counting its "change"
// events; answers its selector.
async function make(name, opts = {}, style = '') {
  await app.page((name, opts, style) => {
    window.__changes = window.__changes || {};
    window.__changes[name] = [];
    const dd = Dropdown.create(opts);
    dd.dataset.test = name;
    if (style) dd.style.cssText = style;
    dd.addEventListener('change', () => window.__changes[name].push(dd.value));
    document.getElementById('itemsList').appendChild(dd);
  }, name, opts, style);
  return `[data-test="${name}"]`;
}

// What the dropdown shows: trigger text, placeholder mark, open state, and
// the open menu's options (label, selected, focused), or null when closed.
const state = (sel) => app.page((sel) => {
  const dd = document.querySelector(sel);
  const text = dd.querySelector('.od-trigger-text');
  const menus = [...document.querySelectorAll('body > .od-menu.visible')];
  const menu = menus[0];
  return {
    value: dd.value,
    text: text.textContent,
    placeholder: text.classList.contains('od-placeholder'),
    open: dd.classList.contains('open'),
    menus: menus.length,
    options: menu ? [...menu.querySelectorAll('.od-option')].map((o) => [
      o.textContent, o.classList.contains('selected'), o.classList.contains('focused')]) : null,
    changes: window.__changes[dd.dataset.test],
  };
}, sel);

const focused = (s) => s.options.findIndex(([, , f]) => f);
const menuGone = () => waitFor(() => app.page(() => !document.querySelector('body > .od-menu')),
  { what: 'the menu to leave the page' });

test('pointer: open, pick, pick the same again, and only one menu at a time', async () => {
  const dd = await make('pick', { options: OPTIONS, value: 'a' }, 'align-self:flex-start;width:220px');
  // Beside it, not under its menu.
  const other = await make('other', { options: OPTIONS, placeholder: '-- OSC --' },
    'position:fixed;left:520px;top:160px;width:200px');
  let s = await state(dd);
  assert.deepEqual([s.text, s.placeholder, s.open, s.menus], ['Alpha', false, false, 0]);

  await app.click(`${dd} .od-trigger`);
  await app.settled();
  s = await state(dd);
  assert.equal(s.open, true);
  assert.deepEqual(s.options.map(([label, sel]) => [label, sel]),
    [['Alpha', true], ['Main Out', false], ['Mixer', false], ['Microphone', false], ['Seven', false]]);
  assert.equal(focused(s), 0, 'focus starts on the selected option');
  // The chevron turns upside down (over 0.2 s).
  await waitFor(async () => (await app.style(`${dd} .od-chevron`, 'transform')) === 'matrix(-1, 0, 0, -1, 0, 0)',
    { timeout: 5000, what: 'the chevron turned' });
  await app.screenshot('open');

  const [, , third] = await app.$$('body > .od-menu .od-option');
  await app.hover(third);
  assert.equal(focused(await state(dd)), 2, 'the pointer moves the focus');
  await app.click(third);
  s = await state(dd);
  assert.deepEqual([s.value, s.text, s.open, s.changes], ['x', 'Mixer', false, ['x']]);
  await menuGone();

  // The selected option again: closes, no event.
  await app.click(`${dd} .od-trigger`);
  const selected = await app.$('body > .od-menu .od-option.selected');
  await app.click(selected);
  s = await state(dd);
  assert.deepEqual([s.open, s.changes], [false, ['x']]);

  // Opening a second dropdown closes the first one's menu.
  await app.click(`${dd} .od-trigger`);
  await app.click(`${other} .od-trigger`);
  assert.equal((await state(dd)).open, false);
  s = await state(other);
  assert.deepEqual([s.open, s.menus, s.placeholder, s.text], [true, 1, true, '-- OSC --']);
  assert.ok(s.options.every(([, sel]) => !sel), 'no check mark without a matching value');

  // A press outside both closes it; so does a click on its trigger.
  await app.clickAway();
  assert.equal((await state(other)).open, false);
  await app.click(`${other} .od-trigger`);
  await app.click(`${other} .od-trigger`);
  assert.equal((await state(other)).open, false);
  assert.deepEqual((await state(other)).changes, []);
});

test('a value no option has shows the placeholder in the muted colour', async () => {
  const dd = await make('ph', { options: OPTIONS, value: 'gone', placeholder: '-- Audio --' });
  const s = await state(dd);
  assert.deepEqual([s.text, s.placeholder], ['-- Audio --', true]);
  const muted = await app.page(() => getComputedStyle(document.body).getPropertyValue('--text-muted').trim());
  assert.equal(muted, '#6b6589');
  assert.equal(await app.style(`${dd} .od-trigger-text`, 'color'), 'rgb(107, 101, 137)');

  // Writing the value and replacing the options send nothing; a value
  // without an option stays.
  await app.page((sel) => {
    const dd = document.querySelector(sel);
    dd.value = 'm';
    dd.setOptions([{ value: 'z', label: 'Zed' }]);
  }, dd);
  const after = await state(dd);
  assert.deepEqual([after.value, after.text, after.placeholder, after.changes], ['m', '-- Audio --', true, []]);
  await app.page((sel) => { document.querySelector(sel).value = 'z'; }, dd);
  assert.equal((await state(dd)).text, 'Zed');
});

test('ten options near the bottom open upwards; with room below, downwards', async () => {
  const ten = Array.from({ length: 10 }, (_, i) => ({ value: i, label: `Option ${i + 1}` }));
  // The trigger's bottom edge 100 px above the window's bottom edge.
  const dd = await make('low', { options: ten }, 'position:fixed;left:40px;width:220px;bottom:100px');
  await app.click(`${dd} .od-trigger`);
  await app.settled();
  // Layout boxes, not the entrance's transform: the menu is fixed, so its
  // offsets are window coordinates.
  const geometry = () => app.page((sel) => {
    const trigger = document.querySelector(sel).getBoundingClientRect();
    const m = document.querySelector('body > .od-menu.visible');
    return {
      flip: m.classList.contains('flip'), gapAboveTrigger: Math.round(trigger.top - (m.offsetTop + m.offsetHeight)),
      fromWindowBottom: Math.round(innerHeight - trigger.bottom), height: m.offsetHeight, width: m.offsetWidth,
      left: Math.round(m.offsetLeft - trigger.left),
    };
  }, `${dd} .od-trigger`);
  const g = await geometry();
  assert.equal(g.fromWindowBottom, 100);
  assert.equal(g.flip, true);
  assert.equal(g.gapAboveTrigger, 4);
  assert.equal(g.height, 240, 'at most 240 px high, scrolling');
  assert.deepEqual([g.width, g.left], [220, 0]);
  await app.screenshot('open-upwards');
  await app.keys(Key.ESCAPE);

  // With room below: downwards, 4 px under the trigger, at least 180 px wide.
  const three = await make('short', { options: OPTIONS.slice(0, 3) }, 'position:fixed;left:40px;width:120px;top:300px');
  await app.click(`${three} .od-trigger`);
  const m = await app.page(() => {
    const menu = document.querySelector('body > .od-menu.visible');
    const trigger = document.querySelector('[data-test="short"] .od-trigger').getBoundingClientRect();
    return { flip: menu.classList.contains('flip'), width: menu.offsetWidth, gap: Math.round(menu.offsetTop - trigger.bottom) };
  });
  assert.deepEqual(m, { flip: false, width: 180, gap: 4 });
});

test('keyboard: arrows stop at the ends, Enter picks, Escape closes, Space only opens', async () => {
  const dd = await make('keys', { options: OPTIONS.slice(0, 3), value: 'm' });
  await app.page((sel) => document.querySelector(sel).focus(), dd);

  await app.keys(Key.ARROW_DOWN);
  let s = await state(dd);
  assert.deepEqual([s.open, focused(s)], [true, 1], 'opens on the selected option');
  await app.keys(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN);
  assert.equal(focused(await state(dd)), 2, 'stays on the last');
  await app.keys(Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_UP);
  assert.equal(focused(await state(dd)), 0, 'stays on the first');
  await app.keys(Key.SPACE);
  assert.equal((await state(dd)).open, true, 'Space does nothing while open');
  await app.keys(Key.ENTER);
  s = await state(dd);
  assert.deepEqual([s.open, s.value, s.text, s.changes], [false, 'a', 'Alpha', ['a']]);

  await app.keys(Key.ENTER);
  assert.equal((await state(dd)).open, true, 'Enter opens a closed dropdown');
  await app.keys(Key.ESCAPE);
  assert.equal((await state(dd)).open, false);
  await app.keys(Key.ESCAPE);
  assert.equal((await state(dd)).open, false, 'Escape on a closed dropdown does nothing');

  await app.keys(Key.SPACE);
  await sleep(100);  // a click made of the released Space would close it again
  assert.equal((await state(dd)).open, true, 'Space opens');
  await app.keys(Key.ARROW_UP);
  assert.equal(focused(await state(dd)), 0);
  await app.keys(Key.TAB);
  assert.equal((await state(dd)).open, true, 'Tab leaves the menu open');
  assert.deepEqual((await state(dd)).changes, ['a']);
});

test('type-ahead focuses by label within 500 ms, and only Enter picks', async () => {
  const dd = await make('type', { options: OPTIONS });
  await app.page((sel) => document.querySelector(sel).focus(), dd);
  await app.keys(Key.ENTER);
  await app.keys('m');
  assert.equal(focused(await state(dd)), 1, 'm: Main Out');
  // Keys of one action sequence come within a few milliseconds.
  await sleep(650);
  await app.keys('m', 'I');
  assert.equal(focused(await state(dd)), 2, 'mi: Mixer, in any letter case');
  await sleep(650);
  await app.keys('m', 'i', 'c');
  assert.equal(focused(await state(dd)), 3, 'mic: Microphone');
  await sleep(650);
  await app.keys('m', 'i', 'q');
  assert.equal(focused(await state(dd)), 2, 'no match for miq leaves the focus on Mixer');
  await sleep(650);
  await app.keys('s');
  assert.equal(focused(await state(dd)), 4, 'after a pause a new search starts');
  await sleep(650);
  await app.keys('m');
  const s = await state(dd);
  assert.deepEqual([focused(s), s.value, s.changes], [1, '', []], 'type-ahead only focuses');
  await app.keys(Key.ENTER);
  assert.deepEqual((await state(dd)).changes, ['m']);
});

test('a disabled dropdown opens neither by pointer nor by key; disabling closes it', async () => {
  const dd = await make('off', { options: OPTIONS, value: 'a' });
  await app.click(`${dd} .od-trigger`);
  assert.equal((await state(dd)).open, true);
  await app.page((sel) => { document.querySelector(sel).disabled = true; }, dd);
  assert.equal((await state(dd)).open, false);
  assert.equal(await app.page((sel) => document.querySelector(sel).disabled, dd), true);

  await app.click(`${dd} .od-trigger`);
  await app.page((sel) => document.querySelector(`${sel} .od-trigger`)
    .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })), dd);
  const s = await state(dd);
  assert.deepEqual([s.open, s.menus], [false, 0]);
  assert.equal(await app.style(`${dd} .od-trigger`, 'opacity'), '0.5');
  assert.equal(await app.style(`${dd} .od-trigger`, 'cursor'), 'not-allowed');

  await app.page((sel) => { document.querySelector(sel).disabled = false; }, dd);
  await app.click(`${dd} .od-trigger`);
  assert.equal((await state(dd)).open, true);
});

test('no options: an empty menu, and Enter picks nothing', async () => {
  const dd = await make('empty', { placeholder: 'Select Protocol' });
  await app.page((sel) => document.querySelector(sel).focus(), dd);
  await app.keys(Key.ENTER);
  let s = await state(dd);
  assert.deepEqual([s.open, s.options], [true, []]);
  await app.keys(Key.ARROW_DOWN, Key.ARROW_UP, Key.ENTER);
  s = await state(dd);
  assert.deepEqual([s.open, s.value, s.changes, s.text], [true, '', [], 'Select Protocol']);
});

test('a menu whose dropdown left the page closes at the next scroll', async () => {
  const dd = await make('gone', { options: OPTIONS });
  await app.click(`${dd} .od-trigger`);
  await app.page((sel) => {
    document.querySelector(sel).remove();
    window.dispatchEvent(new Event('scroll'));
  }, dd);
  await menuGone();
  assert.equal(await app.page(() => document.querySelectorAll('.od.open').length), 0);
});

test('labels and placeholders are text, never markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const dd = await make('evil', {
    options: [{ value: 'e', label: evil }, { value: '<b>', label: 'Bold & <b>brave</b>' }], value: 'e', placeholder: evil,
  });
  await app.click(`${dd} .od-trigger`);
  const s = await state(dd);
  assert.equal(s.text, evil);
  assert.deepEqual(s.options.map(([label]) => label), [evil, 'Bold & <b>brave</b>']);
  await app.click((await app.$$('body > .od-menu .od-option'))[1]);
  assert.deepEqual((await state(dd)).changes, ['<b>']);
  await sleep(200);
  const r = await app.page(() => ({
    images: document.querySelectorAll('img').length, bold: document.querySelectorAll('.od b').length,
    pwned: window.__pwned === 1,
  }));
  assert.deepEqual(r, { images: 0, bold: 0, pwned: false });
});

test('a menu that would run past the window\'s right edge shifts left, keeping its width', async () => {
  await app.core('create_osc_connection', { name: 'Lighting Desk' });
  await app.core('create_audio_track', { name: 'Kick' });
  await app.core('create_sub', { name: 'Fader' });
  await app.page(() => Tracks.loadTracks());
  // Where a picker's menu lies against its trigger and the window.
  const opened = async (picker) => {
    await app.page((css) => document.querySelector(css).scrollIntoView({ block: 'center' }), picker);
    await app.click(`${picker} .od-trigger`);
    await app.settled();
    const box = await app.page((css) => {
      const trigger = document.querySelector(`${css} .od-trigger`).getBoundingClientRect();
      const menu = document.querySelector('body > .od-menu.visible').getBoundingClientRect();
      return {
        window: document.documentElement.clientWidth, triggerLeft: trigger.left, triggerWidth: trigger.width,
        left: menu.left, right: menu.right, width: menu.width,
      };
    }, picker);
    return box;
  };
  try {
    for (const width of [1000, 600]) {
      await app.driver.manage().window().setRect({ width, height: 700 });
      await waitFor(() => app.page((width) => document.documentElement.clientWidth <= width, width),
        { what: `a window ${width} px wide` });

      const sub = await opened('.sub-card .track-osc-select');
      await app.screenshot(`sub-osc-menu-${width}`);
      assert.ok(sub.triggerLeft + sub.width > sub.window, `${width}: the trigger's left edge would cut the menu off`);
      assert.equal(sub.width, Math.max(sub.triggerWidth, 180), `${width}: width`);
      assert.equal(sub.right, sub.window, `${width}: right edge on the window's`);
      await app.keys(Key.ESCAPE);
      await menuGone();

      // With room to its right a menu stays in line with its trigger.
      const audio = await opened('.track-card .track-audio-select');
      assert.deepEqual([audio.left, audio.width], [audio.triggerLeft, Math.max(audio.triggerWidth, 180)], `${width}`);
      await app.keys(Key.ESCAPE);
      await menuGone();
    }
  } finally {
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
  }
});
