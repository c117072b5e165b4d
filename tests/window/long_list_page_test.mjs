// A long item list (more than 24 cards, built only near the screen) must
// look and scroll as if every card were built. Driven with real X input
// (xdotool) in the real window at 640, 1000 and 1600 px, on shows of 2,000
// and 30 tracks written by orvi_show_fixture: an edit, undo and redo keep
// the card in place; a new width keeps it in view; End and Home reach the
// edges in one press; Page Up, Page Down and a step of the wheel move as
// far as in a fully built list; a card dragged through cards not built yet
// lands where it was let go.
//
// Usage: node long_list_page_test.mjs <orvi_show_fixture>
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, sleep, waitFor, xdo } from './harness.mjs';
import { newTrack, loadList } from './items_support.mjs';

const fixture = process.argv[2];
assert.ok(fixture, 'usage: long_list_page_test.mjs <orvi_show_fixture>');

const WIDTHS = [640, 1000, 1600];
const HEIGHT = 700;

let app;
let shows;
before(async () => {
  // The shows are written beside the sandbox, with settings of their own
  // that the program never reads: it opens them when a case asks.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvi-long-list-'));
  const write = async (count) => {
    const file = path.join(dir, `tracks-${count}.orvi`);
    await promisify(execFile)(fixture, ['--tracks', String(count), path.join(dir, `data-${count}`), file],
      { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    return file;
  };
  shows = { dir, large: await write(2000), small: await write(30) };
  app = await launch('long_list');
});
after(async () => {
  await app?.close();
  if (shows) fs.rmSync(shows.dir, { recursive: true, force: true });
});
beforeEach(() => app.reset());

// ---- Real X input ----

const x = (...args) => xdo(app.display.name, ...args);
let origin;
const at = (p) => [String(Math.round(origin.x + p.x)), String(Math.round(origin.y + p.y))];
const clickAt = (p) => x('mousemove', ...at(p), 'click', '1');

// The window at `width` x HEIGHT, resized by the X server as a window
// manager would, once the page has taken the new width. The page's origin
// on the screen stays where it is: the window keeps its top left corner.
async function resize(width) {
  await x('windowsize', app.mainWindow, String(width), String(HEIGHT));
  await waitFor(async () => Math.abs((await app.page(() => window.innerWidth)) - width) <= 2,
    { what: `the page at ${width} px` });
  await settle();
  origin ??= await app.pageOrigin();
}

// Waits until the list stands still: no scrolling (the page's key animation
// included), no card waiting to be built and no entrance or glide running,
// over a few frames in a row.
function settle() {
  return app.page(() => new Promise((resolve, reject) => {
    const main = document.querySelector('.main-content');
    const give = setTimeout(() => reject(new Error('the list never stood still')), 30000);
    let last = '';
    let still = 0;
    const tick = () => {
      const f = Tracks._filling;
      const now = `${main.scrollTop}|${main.scrollHeight}|${main.clientHeight}`;
      const busy = Tracks._keyScroll || f?.soon?.length || document.getAnimations().length;
      still = now === last && !busy ? still + 1 : 0;
      last = now;
      if (still >= 4) {
        clearTimeout(give);
        resolve();
      } else {
        requestAnimationFrame(tick);
      }
    };
    requestAnimationFrame(tick);
  }));
}

// The scrolling area and the cards on screen, as the screen shows them.
const view = () => app.page(() => {
  const main = document.querySelector('.main-content');
  const area = main.getBoundingClientRect();
  const top = document.querySelector('.tracks-header').getBoundingClientRect().bottom;
  const cards = [...document.querySelectorAll('#itemsList > [data-order-id]')];
  const shown = cards.map((c) => [c, c.getBoundingClientRect()])
    .filter(([, r]) => r.bottom > top && r.top < area.bottom)
    .map(([c, r]) => ({ id: c.dataset.orderId, top: r.top - area.top, bottom: r.bottom - area.top,
      built: c.children.length > 0, name: c.querySelector('.track-name-input')?.value }));
  const last = cards[cards.length - 1].getBoundingClientRect();
  return { scrollTop: main.scrollTop, max: main.scrollHeight - main.clientHeight, height: main.clientHeight,
    shown, lastBottom: last.bottom - area.top, count: cards.length };
});

// Whether the card of `id` is built and in view (below the sticky header),
// with what tells the story when it is not: its box, the view, and the
// built cards and its neighbours, as [index, id, top, bottom, built] in the
// page's coordinates.
const placeOf = (id) => app.page((id) => {
  const main = document.querySelector('.main-content');
  const area = main.getBoundingClientRect();
  const top = document.querySelector('.tracks-header').getBoundingClientRect().bottom;
  const cards = [...document.querySelectorAll('#itemsList > [data-order-id]')];
  const index = cards.findIndex((c) => c.dataset.orderId === id);
  const row = (c, i) => {
    const r = c.getBoundingClientRect();
    return [i, c.dataset.orderId, Math.round(r.top), Math.round(r.bottom), c.children.length > 0];
  };
  const card = cards[index];
  const box = card.getBoundingClientRect();
  const built = card.children.length > 0;
  return {
    inView: built && box.bottom > top && box.top < area.bottom,
    card: { index, top: box.top, bottom: box.bottom, height: box.height, built },
    view: { top, bottom: area.bottom, scrollTop: main.scrollTop, clientHeight: main.clientHeight,
      scrollHeight: main.scrollHeight },
    around: cards.map(row).filter(([i, , , , b]) => b || Math.abs(i - index) <= 2),
  };
}, id);

// A card's top below the scrolling area's top, or null when it is not in view.
const offsetOf = (id) => app.page((id) => {
  const main = document.querySelector('.main-content').getBoundingClientRect();
  const card = document.querySelector(`#itemsList > [data-order-id="${id}"]`);
  const r = card.getBoundingClientRect();
  return r.bottom > main.top && r.top < main.bottom ? r.top - main.top : null;
}, id);

const scrollTo = async (fraction) => {
  await app.page((fraction) => {
    const main = document.querySelector('.main-content');
    main.scrollTop = Math.round((main.scrollHeight - main.clientHeight) * fraction);
  }, fraction);
  await settle();
};

// A press on the empty left end of the sticky header inside the list's
// scrolling area, so that keys scroll the list (nothing takes the focus).
async function pressInList() {
  const p = await app.page(() => {
    const r = document.querySelector('.tracks-header').getBoundingClientRect();
    return { x: r.left + 24, y: r.top + r.height / 2 };
  });
  await clickAt(p);
  await waitFor(() => app.page(() => document.activeElement === document.body), { what: 'the focus on the page' });
}

// One key press, and the list standing still after it.
async function press(key) {
  await app.nativeKeys(key);
  await settle();
}

// A show written by the fixture, opened as the menu's Open does it (the
// core opens it, the list is loaded again), in a window `width` px wide.
// The level reports of 2,000 tracks are most of what the program and the
// page do meanwhile: the slowest processing rate sends the fewest.
async function openShow(file, width) {
  await app.core('update_processing_rate', { rate: 30 });
  await resize(width);
  await app.core('open_show', { path: file });
  await loadList(app);
  await settle();
}

// Marks the cards now on the page, so a rebuild shows in their absence.
const markCards = () => app.page(() => {
  for (const c of document.querySelectorAll('#itemsList > [data-order-id]')) c.__old = true;
});
// Whether the card of `id` has been built anew and shows `name`.
const rebuiltAs = (id, name) => app.page((id, name) => {
  const card = document.querySelector(`#itemsList > [data-order-id="${id}"]`);
  return !card.__old && card.querySelector('.track-name-input')?.value === name;
}, id, name);

// The distances a fully built list (20 cards) scrolls for one page key and
// one wheel step, by the engine's own scrolling: a long list must match them.
let page = null;
let wheel = null;

// One step of the wheel over the list.
const wheelDown = () => x('mousemove', ...at({ x: 300, y: 400 }), 'click', '5');

test('a fully built list: the engine pages and wheels it; a long one of 30 reaches its bottom with End', async () => {
  await resize(1000);
  for (let i = 0; i < 20; i++) await newTrack(app, `Track ${i + 1}`);
  await loadList(app);
  await settle();
  assert.equal(await app.page(() => Tracks._filling), null, '20 cards are all built');
  await pressInList();
  const moves = [];
  for (const key of ['Next', 'Next', 'Prior']) {
    const before = (await view()).scrollTop;
    await press(key);
    moves.push((await view()).scrollTop - before);
  }
  page = moves[0];
  assert.ok(page > 300, `a page is ${page} px`);
  assert.deepEqual(moves, [page, page, -page]);
  const from = (await view()).scrollTop;
  await wheelDown();
  await settle();
  wheel = (await view()).scrollTop - from;
  assert.ok(wheel > 0, 'the wheel scrolled');

  for (const width of WIDTHS) {
    await openShow(shows.small, width);
    assert.equal((await view()).count, 30);
    await scrollTo(0);
    await pressInList();
    await press('End');
    const end = await view();
    assert.ok(end.scrollTop >= end.max - 1, `${width} px: End stopped at ${end.scrollTop} of ${end.max}`);
    assert.ok(end.lastBottom <= end.height, `${width} px: the last card's bottom at ${end.lastBottom} is cut off`
      + ` by the view's, at ${end.height}`);
    await app.screenshot(`30-tracks-end-${width}`);
  }
});

for (const width of WIDTHS) {
  test(`2,000 tracks at ${width} px: edits, a new width and the keys keep the place`, async () => {
    assert.ok(page && wheel, 'the steps of a fully built list were measured first');
    // Opened at the default width, then changed: the frames stood at the
    // heights of another width.
    await openShow(shows.large, 1000);
    await resize(width);
    assert.equal((await view()).count, 2000);
    // So the list is as long as if every card were built, and the scroll
    // bar is the fully built list's.
    const { list, card } = await app.page(() => ({
      list: document.getElementById('itemsList').getBoundingClientRect().height,
      card: document.querySelector('#itemsList > .track-card:not(:empty)').getBoundingClientRect().height,
    }));
    assert.ok(Math.abs(list - (2000 * card + 1999 * 8)) <= 1, `the list is ${list} px, its cards ${card} px each`);

    // Far down the list, after one wheel step, rename the first card whose
    // name field is in view, by keys.
    await scrollTo(0.9);
    const wheelFrom = (await view()).scrollTop;
    await wheelDown();
    await settle();
    const wheeled = (await view()).scrollTop - wheelFrom;
    assert.ok(Math.abs(wheeled - wheel) <= 1, `the wheel step went ${wheeled} px, not ${wheel}`);
    const target = await app.page(() => {
      const top = document.querySelector('.tracks-header').getBoundingClientRect().bottom;
      const bottom = document.querySelector('.main-content').getBoundingClientRect().bottom;
      for (const field of document.querySelectorAll('#itemsList .track-name-input')) {
        const r = field.getBoundingClientRect();
        if (r.top > top + 4 && r.bottom < bottom - 4) {
          return { id: field.closest('[data-order-id]').dataset.orderId, name: field.value,
            x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }
      }
      return null;
    });
    assert.ok(target, 'a name field in view');
    const placed = await offsetOf(target.id);
    await markCards();
    await clickAt(target);
    await waitFor(() => app.page(() => document.activeElement?.classList.contains('track-name-input')),
      { what: 'the name field focused' });
    await app.nativeKeys('ctrl+a');
    await x('type', '--delay', '20', 'Renamed');
    await app.nativeKeys('Return');
    await waitFor(() => rebuiltAs(target.id, 'Renamed'), { what: 'the list rebuilt after the rename' });
    await settle();
    const renamed = await offsetOf(target.id);
    assert.ok(renamed !== null && Math.abs(renamed - placed) <= 2,
      `after the rename the card stands at ${renamed}, not ${placed}`);
    await app.screenshot(`2000-renamed-${width}`);

    // Undo and redo (real keys, the focus on the page) rebuild the list again.
    for (const [keys, name] of [['ctrl+z', target.name], ['ctrl+shift+z', 'Renamed']]) {
      await markCards();
      await app.nativeKeys(keys);
      await waitFor(() => rebuiltAs(target.id, name), { what: `${keys}: the list rebuilt with the name ${name}` });
      await settle();
      const now = await offsetOf(target.id);
      assert.ok(now !== null && Math.abs(now - placed) <= 2, `after ${keys} the card stands at ${now}, not ${placed}`);
    }

    // Another width and back: the card at the top of the view stays where
    // it stood, so the renamed card stays in view.
    const top = (await view()).shown[0];
    for (const other of [width === 640 ? 1000 : 640, width]) {
      await resize(other);
      const now = await view();
      const held = now.shown.find((c) => c.id === top.id);
      assert.ok(held && Math.abs(held.top - top.top) <= 2,
        `at ${other} px the top card stands at ${held?.top}, not ${top.top}`);
      assert.ok(now.shown.some((c) => c.id === target.id), `at ${other} px the renamed card is in view`);
    }

    // End from the top and Home from the bottom, one press each.
    await scrollTo(0);
    await pressInList();
    await press('End');
    const end = await view();
    assert.ok(end.scrollTop >= end.max - 1, `End stopped at ${end.scrollTop} of ${end.max}`);
    assert.ok(end.shown.at(-1).id === 'track_2000' && end.shown.at(-1).built && end.lastBottom <= end.height,
      'the last card built and wholly in view');
    await app.screenshot(`2000-end-${width}`);
    if (width === WIDTHS[0]) {
      for (const theme of ['light', 'black', 'dark']) {
        await app.applyTheme(theme);
        await app.screenshot(`2000-end-${width}-${theme}`);
      }
    }
    await press('Home');
    const home = await view();
    assert.equal(home.scrollTop, 0, 'Home reached the top');
    assert.equal(home.shown[0].id, 'track_1');

    // Page Down and Page Up from the middle: a page each, as far as in the
    // fully built list.
    await scrollTo(0.5);
    await pressInList();
    for (const [key, sign] of [['Next', 1], ['Prior', -1]]) {
      const before = await view();
      await press(key);
      const after = await view();
      assert.ok(Math.abs(after.scrollTop - before.scrollTop - sign * page) <= 1,
        `${key} moved ${after.scrollTop - before.scrollTop} px, a page is ${page}`);
      const card = before.shown.find((c) => after.shown.some((d) => d.id === c.id));
      const moved = after.shown.find((c) => c.id === card.id);
      assert.ok(Math.abs(card.top - moved.top - sign * page) <= 1, `${key}: a card moved as far`);
      assert.ok(after.shown.every((c) => c.built), `${key}: every card in view is built`);
    }
  });
}

test('2,000 tracks at 640 px: a card dragged through cards not built yet lands where it is let go', async () => {
  await openShow(shows.large, 1000);
  await resize(640);
  await scrollTo(0.3);
  const grip = await app.page(() => {
    const top = document.querySelector('.tracks-header').getBoundingClientRect().bottom;
    const card = [...document.querySelectorAll('#itemsList > [data-order-id]')]
      .find((c) => c.getBoundingClientRect().top > top);
    const r = card.querySelector('.drag-handle').getBoundingClientRect();
    return { id: card.dataset.orderId, x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  const bottom = await app.page(() => document.querySelector('.main-content').getBoundingClientRect().bottom);
  const scrolled = () => app.page(() => document.querySelector('.main-content').scrollTop);
  const from = await scrolled();
  // The cards 3,000 px further down stand unbuilt.
  assert.equal(await app.page((y) => {
    const card = [...document.querySelectorAll('#itemsList > [data-order-id]')]
      .find((c) => c.getBoundingClientRect().top > y);
    return card.children.length;
  }, bottom + 3000), 0);

  // Lift the card and hold the pointer far below the list's bottom edge:
  // the list scrolls fast, through frames that are built as they come near.
  await x('mousemove', ...at(grip), 'mousedown', '1');
  for (let i = 1; i <= 10; i++) {
    await x('mousemove', ...at({ x: grip.x + 4, y: grip.y + ((bottom + 400 - grip.y) * i) / 10 }));
    await sleep(30);
  }
  await waitFor(async () => (await scrolled()) > from + 3000, { timeout: 60000, what: 'the list to scroll 3,000 px' });
  // Back in the middle, where nothing scrolls.
  const still = { x: grip.x + 4, y: Math.round(bottom - 250) };
  await x('mousemove', ...at(still));
  await x('mousemove', ...at({ x: still.x + 1, y: still.y }));
  await settle();
  // Then over the top of the first card below the sticky header, so that
  // the line marks the gap above it, in view wherever the scrolling stopped.
  // Lower down a card 440 px tall, the gap marked can be the one after it,
  // past the view's bottom edge, and the card would land out of view there.
  const target = await app.page(() => {
    const top = document.querySelector('.tracks-header').getBoundingClientRect().bottom;
    const card = [...document.querySelectorAll('#itemsList > [data-order-id]:not(.dragging)')]
      .find((c) => c.getBoundingClientRect().top >= top + 24);
    return { id: card.dataset.orderId, y: Math.round(card.getBoundingClientRect().top + 24) };
  });
  const hold = { x: still.x, y: target.y };
  await x('mousemove', ...at(hold));
  await waitFor(() => app.page((id) => document.querySelector('.drag-placeholder').nextElementSibling?.dataset.orderId
    === id, target.id), { what: `the line above ${target.id}` });
  await settle();
  // The cards under the pointer stand still, built, and the line marks the
  // gap, in view.
  const under = () => app.page((y) => {
    const cards = [...document.querySelectorAll('#itemsList > [data-order-id]:not(.dragging)')];
    const card = cards.find((c) => {
      const r = c.getBoundingClientRect();
      return r.top <= y && r.bottom > y;
    });
    const line = document.querySelector('.drag-placeholder');
    const box = line.getBoundingClientRect();
    const viewTop = document.querySelector('.tracks-header').getBoundingClientRect().bottom;
    const viewBottom = document.querySelector('.main-content').getBoundingClientRect().bottom;
    return { card: card?.dataset.orderId, top: card?.getBoundingClientRect().top, built: card?.children.length > 0,
      before: line.nextElementSibling?.dataset.orderId ?? null, line: [box.top, box.bottom],
      lineInView: box.top >= viewTop && box.bottom <= viewBottom, ghost: !!document.querySelector('.drag-ghost') };
  }, hold.y);
  const first = await under();
  await sleep(300);
  const second = await under();
  assert.ok(first.card === target.id && first.built && first.ghost && first.lineInView, JSON.stringify(first));
  assert.deepEqual(second, first, 'nothing moved under the dragged card');
  await app.screenshot('2000-dragging-640');

  await x('mouseup', '1');
  await waitFor(() => app.page(() => !document.querySelector('.drag-ghost, .drag-placeholder')), { what: 'the drop' });
  const order = (await app.core('get_item_order')).map((e) => e.id);
  const landed = order.indexOf(grip.id);
  assert.equal(order[landed + 1], first.before, 'the card landed before the card the line stood before');
  assert.equal(order.length, 2000);
  await settle();
  // The card takes the line's place: the view did not move.
  const dropped = await placeOf(grip.id);
  const story = JSON.stringify({ ...dropped, held: first });
  assert.ok(dropped.inView, `the dropped card is in view: ${story}`);
  assert.ok(Math.abs(dropped.card.top - first.line[0]) <= 15, `the dropped card stands where the line stood: ${story}`);
});
