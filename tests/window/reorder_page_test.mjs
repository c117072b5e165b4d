// Reordering the item list by dragging a card's grip with real pointer
// actions in the real window: the order reaches the core once and survives a
// reload, a press inside the dead zone changes nothing, a sub goes between
// two tracks, and the list scrolls while the pointer waits at its edge.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch, sleep, waitFor } from './harness.mjs';
import { loadList } from './items_support.mjs';

let app;
before(async () => { app = await launch('reorder'); });
after(() => app?.close());
beforeEach(() => app.reset());

const screenOrder = () => app.page(() => [...document.querySelectorAll('#itemsList > [data-order-id]')]
  .map((c) => c.dataset.orderId));
const coreOrder = async () => (await app.core('get_item_order')).map((e) => e.id);

// Middle of a card's grip, and the card's box, in window coordinates.
const box = (id) => app.page((id) => {
  const c = document.querySelector(`#itemsList > [data-order-id="${id}"]`);
  const g = c.querySelector('.drag-handle').getBoundingClientRect();
  const r = c.getBoundingClientRect();
  return { gx: Math.round(g.left + g.width / 2), gy: Math.round(g.top + g.height / 2), top: r.top,
    height: r.height };
}, id);

// Presses a card's grip, lifts the card (a move past the dead zone), then
// moves the pointer in small steps to `to`: a point, or a function that
// answers one from the list as it looks once the card is lifted. The button
// stays down unless `release`.
async function dragGrip(id, to, { steps = 12, release = true } = {}) {
  const from = await box(id);
  await app.actions().move({ x: from.gx, y: from.gy }).press()
    .move({ x: from.gx + 4, y: from.gy + 8, duration: 30 }).perform();
  const target = typeof to === 'function' ? await to() : to;
  let chain = app.actions();
  for (let i = 1; i <= steps; i++) {
    chain = chain.move({ x: Math.round(from.gx + 4 + ((target.x - from.gx - 4) * i) / steps),
      y: Math.round(from.gy + 8 + ((target.y - from.gy - 8) * i) / steps), duration: 16 });
  }
  if (release) chain = chain.release();
  await chain.perform();
}

// Waits for `n` animation frames.
const frames = (n) => app.page((n) => new Promise((resolve) => {
  let left = n;
  const tick = () => (--left > 0 ? requestAnimationFrame(tick) : resolve());
  requestAnimationFrame(tick);
}), n);

// Waits for the drop to end: no ghost, no placeholder.
const dropped = () => waitFor(() => app.page(() => !document.querySelector('.drag-ghost, .drag-placeholder')),
  { what: 'the drop to end' });

async function collapsedItems() {
  const a = (await app.core('create_audio_track', { name: 'Kick' })).id;
  const b = (await app.core('create_sub', { name: 'Fog' })).id;
  const c = (await app.core('create_audio_track', { name: 'Snare' })).id;
  const d = (await app.core('create_audio_track', { name: 'Hat' })).id;
  for (const id of [a, c, d]) await app.core('update_audio_track', { trackId: id, collapsed: true });
  await app.core('update_sub', { subId: b, collapsed: true });
  await loadList(app);
  return [a, b, c, d];
}

test('the third card dragged to the top: one reorder_items with the screen order, kept after a reload', async () => {
  const [a, b, c, d] = await collapsedItems();
  await app.spyCommands();
  // Into the upper 35 % of the first card: the card goes before it.
  await dragGrip(c, async () => {
    const first = await box(a);
    return { x: first.gx + 8, y: Math.round(first.top + first.height * 0.2) };
  }, { release: false });
  const during = await app.page(() => {
    const ghost = document.querySelector('.drag-ghost');
    const ph = document.querySelector('.drag-placeholder');
    const dragged = document.querySelector('#itemsList > .dragging');
    return {
      ghost: ghost && [ghost.parentElement === document.body, getComputedStyle(ghost).position, ghost.style.zIndex,
        ghost.hasAttribute('data-order-id'), ghost.querySelectorAll('[id]').length],
      placeholderBefore: ph && ph.nextElementSibling && ph.nextElementSibling.dataset.orderId,
      dragged: dragged && [dragged.dataset.orderId, dragged.getBoundingClientRect().height,
        getComputedStyle(dragged).opacity],
      grabbing: document.body.classList.contains('reordering'),
    };
  });
  assert.deepEqual(during, {
    ghost: [true, 'fixed', '9999', false, 0],
    placeholderBefore: a,
    dragged: [c, 0, '0'],
    grabbing: true,
  });
  assert.deepEqual(await app.calls('reorder_items'), [], 'nothing is sent before the release');
  await app.screenshot('dragging-dark');
  await app.actions().release().perform();
  await dropped();

  const expected = [c, a, b, d];
  assert.deepEqual(await screenOrder(), expected);
  const sent = await app.calls('reorder_items');
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].args.newOrder, [
    { id: c, itemType: 'track' }, { id: a, itemType: 'track' }, { id: b, itemType: 'sub' }, { id: d, itemType: 'track' },
  ]);
  assert.deepEqual(await coreOrder(), expected);
  assert.deepEqual(await app.page(() => Tracks.itemOrder.map((e) => e.id)), expected);
  assert.equal(await app.page(() => document.getElementById('showName').textContent), 'New Show *');
  assert.equal(await app.page(() => document.body.classList.contains('reordering')), false);

  await app.reload();
  assert.deepEqual(await screenOrder(), expected);
  // One undo step gives the old order back.
  assert.equal(await app.core('undo_action'), true);
  assert.deepEqual(await coreOrder(), [a, b, c, d]);
});

test('a press that stays inside the 5 px dead zone reorders nothing; a drop in place still commits', async () => {
  const [a, b, c, d] = await collapsedItems();
  await app.spyCommands();
  const g = await box(b);
  await app.actions().move({ x: g.gx, y: g.gy }).press().move({ x: g.gx + 3, y: g.gy + 2, duration: 30 })
    .move({ x: g.gx - 2, y: g.gy + 3, duration: 30 }).release().perform();
  await sleep(400);
  assert.equal(await app.page(() => document.querySelectorAll('.drag-ghost, .drag-placeholder, .dragging').length), 0);
  assert.deepEqual(await app.calls('reorder_items'), []);
  assert.deepEqual(await screenOrder(), [a, b, c, d]);
  assert.equal(await app.page(() => document.getElementById('showName').textContent), 'New Show');

  // Past the dead zone and back to its own place: committed all the same.
  await dragGrip(b, async () => {
    const next = await box(c);
    return { x: next.gx + 40, y: Math.round(next.top + next.height * 0.3) };
  });
  await dropped();
  assert.deepEqual(await screenOrder(), [a, b, c, d]);
  await waitFor(async () => (await app.calls('reorder_items')).length === 1, { what: 'the commit' });
  assert.equal(await app.page(() => document.getElementById('showName').textContent), 'New Show *');
});

test('a sub goes between two tracks; the lower 65 % of a card puts it after; below the last: the end', async () => {
  const [a, b, c, d] = await collapsedItems();
  // The sub onto the lower part of Snare: after it.
  await dragGrip(b, async () => {
    const snare = await box(c);
    return { x: snare.gx + 60, y: Math.round(snare.top + snare.height * 0.6) };
  });
  await dropped();
  assert.deepEqual(await screenOrder(), [a, c, b, d]);
  assert.deepEqual(await coreOrder(), [a, c, b, d]);
  // Kick below the last card: the end.
  await dragGrip(a, async () => {
    const last = await box(d);
    return { x: last.gx + 60, y: Math.round(last.top + last.height + 40) };
  });
  await dropped();
  assert.deepEqual(await screenOrder(), [c, b, d, a]);
  assert.deepEqual(await coreOrder(), [c, b, d, a]);
});

test('held near the bottom edge the list scrolls frame by frame; out of the zone it stops', async () => {
  const ids = [];
  for (let i = 1; i <= 12; i++) {
    const { id } = await app.core('create_audio_track', { name: `Track ${i}` });
    await app.core('update_audio_track', { trackId: id, collapsed: true });
    ids.push(id);
  }
  await app.core('create_sub', { name: 'Strobe' });
  await loadList(app);
  await frames(10);
  const area = await app.page(() => {
    const r = document.querySelector('.main-content').getBoundingClientRect();
    return { top: r.top, bottom: r.bottom };
  });
  const scrollTop = () => app.page(() => document.querySelector('.main-content').scrollTop);
  assert.equal(await scrollTop(), 0);
  const g = await box(ids[0]);
  // 20 px above the bottom edge: 12 x 40 / 60 = 8 px per frame.
  await dragGrip(ids[0], { x: g.gx + 40, y: Math.round(area.bottom - 20) }, { release: false });
  const t0 = await scrollTop();
  const landing = () => app.page(() => document.querySelector('.drag-placeholder').nextElementSibling?.dataset.orderId);
  const before = await landing();
  // Frames come as the window draws them: on this display they may pause
  // for a moment, so the scrolling is given time rather than a frame count.
  await waitFor(async () => (await scrollTop()) - t0 > 60, { timeout: 15000, what: 'the list scrolling' });
  assert.equal(await app.page(() => Tracks._autoScrollSpeed), 12 * 40 / 60);
  // The landing place moves with the pointer only, not under a still one.
  assert.equal(await landing(), before);
  await app.screenshot('autoscroll-dark');

  // Out of the zone: it stops.
  await app.actions().move({ x: g.gx + 40, y: Math.round((area.top + area.bottom) / 2), duration: 50 }).perform();
  const s0 = await scrollTop();
  await sleep(300);
  assert.equal(await scrollTop(), s0);
  await app.actions().release().perform();
  await dropped();
  assert.equal(await app.page(() => Tracks._autoScrollRAF), null);
});

test('a drag in progress looks right in the light and black themes', async () => {
  const [, , c] = await collapsedItems();
  const t = await app.core('create_audio_track', { name: 'Bass' });
  await app.core('update_audio_track', { trackId: t.id, color: '#ef4444', collapsed: true });
  await app.core('update_audio_track', { trackId: c, color: '#22c55e' });
  await loadList(app);
  for (const theme of ['light', 'black']) {
    await app.applyTheme(theme);
    // The last card up between the first two.
    const order = await screenOrder();
    await dragGrip(order.at(-1), async () => {
      const second = await box(order[1]);
      return { x: second.gx + 8, y: Math.round(second.top + second.height * 0.1) };
    }, { release: false });
    await sleep(250);
    await app.screenshot(`dragging-${theme}`);
    await app.actions().release().perform();
    await dropped();
    await loadList(app);
  }
});
