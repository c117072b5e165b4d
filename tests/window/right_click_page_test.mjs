// A right-click in the real window with real X input (xdotool on the test
// display), then the next press: a right-click on a card opens no menu, and
// the press after it still reaches the page, so a gain drag is one undo step,
// a grip drag reorders and a sub fader drag is one undo step; the same after
// a right-click in a text field.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch, sleep, waitFor, xdo } from './harness.mjs';
import { loadList, newTrack, trackCard } from './items_support.mjs';

let app;
before(async () => { app = await launch('right_click'); });
after(() => app?.close());
beforeEach(() => app.reset());

// ---- Real X pointer ----

const x = (...args) => xdo(app.display.name, ...args);

let origin;
const screen = (p) => [String(Math.round(origin.x + p.x)), String(Math.round(origin.y + p.y))];

// The middle of the first element matching `css`, in page coordinates.
const middle = (css) => app.page((css) => {
  const r = document.querySelector(css).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, css);

// Visible windows of the program; a popup menu is one more.
const visibleWindows = async () => (await app.windows('.*')).length;

// Right-click at a page point, see whether a menu came up, then Escape.
// Nothing is read before the page has had the click's release (or a menu
// has come up, which would take it): a release still on its way could be
// taken by the next drag for its own.
async function rightClick(p) {
  const before = await visibleWindows();
  await app.page(() => {
    window.__rightReleased = false;
    window.removeEventListener('pointerup', window.__seeRightRelease, true);
    window.__seeRightRelease = (e) => { if (e.button === 2) window.__rightReleased = true; };
    window.addEventListener('pointerup', window.__seeRightRelease, true);
  });
  await x('mousemove', '--sync', ...screen(p));
  await x('click', '3');
  await waitFor(async () => (await app.page(() => window.__rightReleased)) || (await visibleWindows()) > before,
    { what: 'the page to have the right-click, or a menu' });
  await sleep(400);  // long enough for a menu to map
  const menu = (await visibleWindows()) > before;
  await x('key', 'Escape');
  if (menu) await waitFor(async () => (await visibleWindows()) === before, { what: 'the menu closed' });
  return menu;
}

// A real left-button drag from `from` to `to` in small timed steps; done
// once the page has seen the release, as xdotool returns before the web
// process has caught up with the events on a loaded machine.
async function drag(from, to, steps = 16) {
  await app.page(() => {
    window.__released = false;
    window.addEventListener('pointerup', () => { window.__released = true; }, { capture: true, once: true });
  });
  const moves = [];
  for (let i = 1; i <= steps; i++) {
    const at = { x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps };
    moves.push('mousemove', ...screen(at), 'sleep', '0.03');
  }
  await x('mousemove', '--sync', ...screen(from), 'sleep', '0.05', 'mousedown', '1', 'sleep', '0.05',
    ...moves, 'sleep', '0.05', 'mouseup', '1');
  await waitFor(() => app.page(() => window.__released), { what: 'the page to see the release' });
}

// ---- The page and the core ----

const gainSlider = (id) => `${trackCard(id)} .track-param-row[data-param="gain"] .track-param-slider`;
const storedGain = async (id) => (await app.core('list_audio_tracks')).find((t) => t.id === id)?.gain;
const near = (a, b) => Math.abs(a - b) < 1e-9;
// Gain runs 0..15 over the slider's 1000 positions.
const gainAt = (pos) => (pos * 15) / 1000;
const sliderPos = (css) => app.page((css) => Number(document.querySelector(css).value), css);

// Drags a slider from 10 % to `to` of its width; answers the position it rests at.
async function dragSlider(css, to) {
  const r = await app.page((css) => {
    const b = document.querySelector(css).getBoundingClientRect();
    return { left: b.left, width: b.width, y: b.top + b.height / 2 };
  }, css);
  await drag({ x: r.left + r.width * 0.1, y: r.y }, { x: r.left + r.width * to, y: r.y });
  return sliderPos(css);
}

async function setup() {
  await app.page(() => window.scrollTo(0, 0));
  origin = await app.pageOrigin();
  await app.spyCommands();
}

test('a right-click on a card opens no menu, and the next gain drag is one undo step', async () => {
  const id = await newTrack(app, 'Kick');
  await loadList(app);
  await setup();
  const before = await storedGain(id);

  // A first drag, then the right-click, then the drag that must count.
  const first = await dragSlider(gainSlider(id), 0.35);
  await waitFor(async () => near(await storedGain(id), gainAt(first)), { what: 'the first drag stored' });
  assert.notEqual((await storedGain(id)), before);
  const afterFirst = await storedGain(id);

  assert.equal(await rightClick(await middle(`${trackCard(id)} .track-param-row[data-param="gain"] .track-param-label`)),
    false, 'no menu on a card');
  await app.screenshot('after-right-click');
  const second = await dragSlider(gainSlider(id), 0.7);
  assert.ok(second > first, `the second drag moved the thumb (${first} → ${second})`);
  await waitFor(async () => near(await storedGain(id), gainAt(second)), { what: 'the second drag stored' });
  assert.equal((await app.calls('push_history_snapshot')).length, 2, 'one snapshot per drag');

  // Ctrl+Z, a real key, gives back the value from before the second drag,
  // and the next one the value from before the first.
  await app.nativeKeys('ctrl+z');
  await waitFor(async () => (await storedGain(id)) === afterFirst, { what: `the gain back at ${afterFirst}` });
  await waitFor(async () => (await sliderPos(gainSlider(id))) === first, { what: 'the thumb back' });
  await app.nativeKeys('ctrl+z');
  await waitFor(async () => (await storedGain(id)) === before, { what: `the gain back at ${before}` });
});

test('a grip drag after a right-click reorders', async () => {
  const a = await newTrack(app, 'Kick', { collapsed: true });
  const b = await newTrack(app, 'Snare', { collapsed: true });
  await loadList(app);
  await setup();

  assert.equal(await rightClick(await middle(`${trackCard(a)} .compact-osc`)), false);
  const grip = await middle(`${trackCard(b)} .drag-handle`);
  const top = await app.page((css) => document.querySelector(css).getBoundingClientRect().top, trackCard(a));
  await drag(grip, { x: grip.x + 6, y: top + 4 });
  await waitFor(() => app.page(() => !document.querySelector('.drag-ghost, .drag-placeholder')), { what: 'the drop' });
  await waitFor(async () => (await app.core('get_item_order')).map((e) => e.id).join() === [b, a].join(),
    { what: 'the new order in the core' });
  assert.equal((await app.calls('reorder_items')).length, 1);
});

test('a sub fader drag after a right-click is one undo step', async () => {
  const id = (await app.core('create_sub', { name: 'Fog' })).id;
  await loadList(app);
  await setup();
  const slider = `#sub-slider-${id}`;
  const storedValue = async () => (await app.core('list_subs')).find((s) => s.id === id).value;

  assert.equal(await rightClick(await middle(`#sub-value-${id}`)), false);
  const pos = await dragSlider(slider, 0.6);
  assert.ok(pos > 300, `the fader moved (position ${pos})`);
  await waitFor(async () => near(await storedValue(), pos / 1000), { what: `the fader value stored as ${pos / 1000}` });
  assert.equal((await app.calls('push_history_snapshot')).length, 1);
  await app.nativeKeys('ctrl+z');
  await waitFor(async () => (await storedValue()) === 0, { what: 'the fader back at 0' });
});

// A menu with only the editing items would still take the button's release
// (tried: the next press was lost as before), so text fields get none either.
test('a right-click in a text field opens no menu either and keeps the next press', async () => {
  const id = await newTrack(app, 'Kick');
  await loadList(app);
  await setup();
  const before = await storedGain(id);

  assert.equal(await rightClick(await middle(`${trackCard(id)} .track-name-input`)), false);
  const pos = await dragSlider(gainSlider(id), 0.5);
  await waitFor(async () => near(await storedGain(id), gainAt(pos)), { what: 'the drag stored' });
  assert.equal((await app.calls('push_history_snapshot')).length, 1);
  await app.nativeKeys('ctrl+z');
  await waitFor(async () => (await storedGain(id)) === before, { what: `the gain back at ${before}` });
});
