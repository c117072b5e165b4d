#!/usr/bin/env node
// What a one-card change costs on screen: 64 track cards (every other one
// collapsed) in a 1000 x 700 window, in the real window against the real
// core. Each change is made as a user makes it, with WebDriver pointer and
// key actions on the card's controls:
//   - colour: a click on the colour dot, then on a swatch;
//   - on/off: a click on the card's on/off button;
//   - rename: a click in the name field, new text typed, Enter;
//   - undo: Ctrl+Z (it takes back the rename);
//   - open show: Ctrl+O, the show typed into the native file dialog, shows
//     A and B (the same 64 tracks, other names) in turn.
// Each is timed in the page from the command's answer ("update_audio_track",
// "undo_action", "open_show"; for a rename from the moment "update_audio_track"
// with the name is sent, which the page does 400 ms after the commit) to:
//   - the first frame that sees the change in the DOM (a requestAnimationFrame
//     loop checks the card's colour, on/off state or name; for a rename, a
//     card other than the one typed into; for an opened show, a new first
//     card with the show's first name);
//   - the first painted frame that shows it: the frame after that one, which
//     runs once the frame with the change has been rendered;
// together with the longest interval between two frames in that span. The
// timestamps come from a wrapper around `API.invoke`, which every page
// command goes through. The silent-frame interval is the median frame
// interval of the same page left alone, measured first in the same launch;
// every figure is also given as a multiple of it. For reference it also
// times the rebuild alone (`Tracks.renderAll()` from the page's copies).
// Target: both the time to the painted frame and the longest frame interval
// within 3 silent-frame intervals.
//
// Usage: node bench/tracks_render.mjs [--renderer=default] [--silent=5] [binary] [runs]
//   binary    defaults to build/orvi (use a Release build for real figures)
//   runs      changes of each kind, defaults to 10
//   renderer  default (nothing set, as a user runs it: the program's choice),
//             dmabuf (WebKit's DMA-BUF renderer), cpu (Skia painting on the
//             CPU) or cpu-dmabuf
//   silent    seconds of the idle page measured for the silent-frame interval
// Starts its own Xvfb display and WebKitWebDriver (through the window test
// harness, whose node_modules come from `npm ci` in tests/window).
//
// Notes:
//   2026-12-15, Release build of 78543aa (before the rebuild work), Xvfb and
//   llvmpipe, a shared machine at load average 17-32 on 8 cores. Silent
//   frame 16-17 ms. Medians, to the painted frame / longest frame interval:
//     default (10 runs): open show 2219 / 1546 ms, colour 2582 / 1626,
//       on/off 2264 / 1327, rename 2338 / 1540, undo 2463 / 1598
//       (130-152x / 78-96x); the frame seeing the change 0.7-0.9 s after
//       the answer, then another 1.4-1.8 s until the frame after it;
//     cpu (5 runs): 1.5-2.2 s / 0.8-1.2 s (93-137x / 53-75x);
//     dmabuf-off (5 runs): 1.0-1.3 s / 0.65-0.9 s (57-77x / 38-52x).
//   renderAll alone: 184 ms (load 19). The first canvases of a launch hold
//   the frames for ~5 s with a cold shader cache (the bench waits for that
//   before it measures).
//
//   2026-12-15, Release build of 6a19261 (shared-memory renderer by default,
//   level events newest-only), load 1.3-2.3, 5 runs, default renderer.
//   Painted / longest frame:
//     open show 288 / 257 ms (18.0x / 16.1x), colour 360 / 327 (22.5x / 20.4x),
//     on/off 328 / 281 (20.5x / 17.6x), rename 280 / 253 (17.5x / 15.8x),
//     undo 285 / 246 (17.8x / 15.4x); renderAll alone 261 ms.
//   Breakdown of one rebuild of the 64 cards (in the page, one suspect at a
//   time; medians of 5):
//     - building the cards: 115-145 ms, about 1.8 ms a card (137 elements,
//       7 range inputs with their shadow trees, 2 dropdowns, 2 canvases):
//       top row 25-55, slider rows 25-90, curve row 7-21, output section
//       9-22, dropdowns 12-32, tick labels 6-23, getContext 0-8,
//       IntersectionObserver set-up 0-2; off-document already (one fragment,
//       one replaceChildren), and no layout is read while building;
//     - style and layout of the new list (forced right after insertion to
//       measure it): 135-245 ms; with the cards' content-visibility auto
//       113 ms, so style, not layout, is most of it;
//     - the first frame's canvases: every card's two canvases got a context
//       and a backing store at the first drawing after a rebuild, seen or
//       not (the visibility flags were not known yet);
//     - the frame after: ~100 ms, the first paint of the visible cards: a
//       repaint of the whole list area costs 114 ms a frame pair as the
//       cards stand, 33-48 ms without the card frame's blurred shadow;
//     - the entry animation (slideInTrack, 0.2 s): three more frames of
//       ~110 ms each, the visible cards repainted with their opacity; without
//       it one long frame is left;
//     - Patch.loadMappings: 3-8 ms.
//   Changed: a list of more than 24 items gets every card's frame at its
//   height at once and only the cards in sight are built with it (from the
//   old list's scroll position and the cards' heights, read before the old
//   list goes); the rest are built one 4 ms slice per frame from the frame
//   after the one showing the change; canvases get their context at the
//   first drawing on screen. After, same machine, load 2-3:
//     open show 134 / 81 ms (8.4x / 5.1x), colour 102 / 57 (6.4x / 3.6x),
//     on/off 224 / 138 (14.0x / 8.6x), rename 91 / 49 (5.7x / 3.1x),
//     undo 181 / 126 (11.3x / 7.9x); renderAll alone 12 ms.
//   What is left in the span: the six list commands and the page's rebuild
//   (~20 ms), then the first paint of the visible cards (~100 ms, mostly the
//   card frame's blurred shadow painted in software) and the entry
//   animation's repaints; on/off also fades the card to 0.5 over 0.2 s.
//   The card frame's look is not this file's to change.
//
//   2026-12-15, later (Release builds, load below 1, 5 runs, default
//   renderer). One reload of the 64 cards timed frame by frame in the page
//   (the six lists, renderAll, then each frame's interval; 7 reloads):
//   lists 3-5 ms, renderAll 21-42 ms, then frames of 44-169 / 104-132 /
//   100-120 / 96-138 ms while the cards slide in, then 16-20 ms. With the
//   card frames' shadows switched off the sliding frames were 42-60 ms; with
//   the slide switched off, one long first frame (109-161 ms) and then 37-44.
//   So the cards' blurred shadow (0 1px 2px, and 0 4px 6px on hover), drawn
//   in software on each repaint of a card, cost about half of every frame
//   that repaints the cards.
//   Changed: the card frames' shadows are sharp rings (spread shadows, no
//   blur) whose alphas follow the blur's profile, computed per theme; along
//   the edges they match the blurred shadow within 4 levels and at the
//   corners within 16 (page test "the card frame's shadow looks as the
//   blurred box shadow did", on a magenta stage). Same reload: sliding
//   frames 42-65 ms. This bench, before / after in the same hour:
//     open show 223 / 105 ms -> 94 / 56 ms (13.9x / 6.6x -> 5.9x / 3.5x),
//     colour 103 / 63 -> 108 / 55 (6.4x / 3.9x -> 6.7x / 3.4x),
//     on/off 175 / 110 -> 114 / 60 (10.9x / 6.9x -> 7.1x / 3.8x),
//     rename 90 / 46 -> 86 / 47 (5.6x / 2.9x -> 5.4x / 2.9x),
//     undo 126 / 78 -> 106 / 56 (7.9x / 4.9x -> 6.6x / 3.5x).
//   The longest frame is now 2.9-3.8x the silent frame; the painted frame
//   still comes 86-114 ms after the answer: the lists and the rebuild take
//   ~20-45 ms, the frame that lays out the new list and paints it at the
//   slide's first step ~40-60, and the painted frame after it ~50.
//   One reload timed in the page (6 reloads; ms from the start of
//   loadTracks): lists answered at 3-5, renderAll 3 -> 23-37, its next
//   frame at 39-59 and that frame's rendering done at 66-91 (a timer and a
//   message posted by renderAll run only then), the painted frame at 77-104,
//   then sliding frames of ~45 ms until ~300. Inside renderAll, 17-31 ms go
//   to taking the old list out of the document (replaceChildren): tearing
//   down ~9,400 built elements and their boxes, in proportion to them
//   (canvases, range inputs and icons alone are no special part). The old
//   cards cannot leave the document without that cost, nor stay in it
//   without being found by the page's queries, so it stays on the way.
//   Measured with the old list emptied before each reload (profiling only,
//   4 reloads each way): renderAll 5-6 ms against 21-35, the painted frame
//   at 64-88 ms from the start of loadTracks against 88-127. Tried and not
//   kept: the old list left standing after the new one without its id,
//   skipped (content-visibility: hidden, with or without being taken out of
//   the flow) and emptied a few cards per frame. renderAll fell to 4-8 ms,
//   but the page then stayed busy until 115-200 ms (the next frame and the
//   patch lists' answers waited for it), so the painted frame came at
//   158-314 ms: worse.
//   What limits: the teardown above, one rendering update of the new list
//   (~27 ms) and the slide's repaints of the visible cards at partial
//   opacity in software (~45 ms a frame).
//
//   2026-12-15, evening (Release build, quiet machine, load ~1, 5 runs,
//   default renderer, this file's 1000 x 700 window): open show 88 / 47 ms
//   (5.5x / 2.9x), colour 98 / 54 (6.1x / 3.4x), on/off 103 / 54 (6.4x /
//   3.4x), rename 98 / 54 (6.1x / 3.4x), undo 105 / 55 (6.6x / 3.4x);
//   renderAll 13 ms. What one update of the whole list area costs in this
//   window (32 expanded cards, the area scrolled a pixel up and down each
//   frame, three rounds): 28-30 ms a frame with the cards, 16 ms with the
//   list hidden. So the span from the answer to the painted frame holds at
//   least the lists (~5 ms), renderAll (~13 ms) and one such update of the
//   new list (~29 ms): ~47 ms, the whole 3x target, before the first
//   frame's style and layout of the new cards (~27 ms) and the wait for the
//   next frame. On this machine fresh memory is slow to touch (see the
//   notes of bench/live_page.mjs), and each update is a new buffer.
//
//   2026-12-15, night (Release builds, load below 1.5, default renderer).
//   One reload timed in the page, from the start of loadTracks (medians of
//   5-8 reloads a launch): lists answered at 5 ms; renderAll 24-45 ms, of
//   which taking the old list out (replaceChildren) 20-26; then the
//   engine's own style and layout, run from its timers, ~15-20 ms; the
//   frame seeing the new list; the painted frame after it.
//   - In the frame seeing the new list the intersection observer's first
//     delivery built the cards inside its margin but off screen (3-4 cards,
//     5-11 ms), and their style and layout fell in the next frame: seeing
//     to painted 44-48 ms (medians of three launches). Changed: those cards
//     are built first by the next slice, and only a card on screen itself
//     is built at once. Seeing to painted 22-33 ms; painted frame 91-121 ->
//     79-90 ms after the start of loadTracks (three alternated pairs).
//     This bench, four alternated pairs of launches (5 changes each; one
//     frame more or less moves a launch's median by 16 ms), the median of
//     the four launch medians, before -> after, painted frame: open show
//     122 -> 116 ms, colour 123 -> 92 (7.7x -> 5.7x), on/off 144 -> 112,
//     rename 116 -> 84 (7.2x -> 5.3x), undo 120 -> 103. The longest frame,
//     the one holding renderAll, stayed at 3.2-6.0x in both.
//   - perf on the web process over 10 reloads: its main thread ~65 % in
//     WebKit's own code (stripped: style, layout and painting cannot be told
//     apart there), ~12 % page faults; the allocator's scavenger thread,
//     handing freed memory back with madvise, 10 % of all samples, and its
//     TLB flushes interrupt the other threads. ~8,700 faults a reload, about
//     100 ms at this machine's ~11.5 us a fault. The system allocator
//     (Malloc=1, profiling only) halves the faults but is slower overall:
//     painted 157 against 102 ms.
//   - Taking the old list out, split (profiling only): the old list hidden
//     first (display: none, layout forced) took 72-119 ms, and renderAll on
//     the hidden list then 7-11 ms. So tearing down the old cards' boxes is
//     most of replaceChildren's 20-26 ms, and hiding first is far worse.
//   - Layers: an open card has ~52 elements that may get a layer of their
//     own (positioned, transformed or clipped). All of them made plain
//     (looks broken; profiling only): replaceChildren 25-29 against
//     22-30 ms, no measurable change.
//   What limits, after the change: the lists (~5 ms), renderAll (~28, the
//   teardown of the old cards' boxes most of it), the engine's style and
//   layout of the new list (~15) and the frame seeing it (~15-20): ~65 ms
//   before the painted frame can start, against the 48 ms of the 3x target.
//
//   2026-12-15, late night (Release builds, load 0.6-1.5, default renderer).
//   Every card of a list of up to 300 items was built, the ones out of
//   sight one slice a frame after a rebuild, so the next rebuild took out
//   all 64 built cards. Changed: every list longer than 24 items builds only
//   the cards within 1,200 px of the screen, as the lists over 300 did; a
//   card coming into that margin off screen is built by the next slice; a
//   card built above the screen at another height than it stood at scrolls
//   the list by the difference. Three alternated pairs of launches, the
//   median of the three launch medians, painted frame (longest frame), old
//   -> new: open show 125 (4.9x) -> 97 ms (3.5x), colour 105 (4.4x) -> 73
//   (2.8x), on/off 134 (4.9x) -> 71 (2.9x), rename 94 (4.1x) -> 83 (3.2x),
//   undo 109 (4.2x) -> 79 ms (2.8x); painted at 4.4-5.2x for an edit and
//   6.1x for opening a show. An edit's own round trip fell from 15-53 to
//   1-7 ms: before, the page was still building the last rebuild's cards
//   when the next edit came.
//   What limits now, for an edit: 41-57 ms to the frame that sees the new
//   list (the lists, renderAll at ~10 ms, the engine's style and layout of
//   the new cards), then 25-30 ms to the painted frame, which repaints the
//   whole list area (~29 ms here, see above).
//
//   2026-12-16 (Release build of 7ff4d60, quiet machine, load ~1, 5 runs,
//   default renderer). Painted frame / longest frame: open show 73 / 40 ms
//   (4.6x / 2.5x), colour 57 / 34 (3.6x / 2.1x), on/off 56 / 35 (3.5x /
//   2.2x), rename 56 / 33 (3.5x / 2.1x), undo 51 / 31 (3.2x / 1.9x);
//   renderAll 10 ms. The longest frame is within 3x for every change, the
//   painted frame is not. The six lists answer in ~3 ms together (1-2 ms
//   alone).
//   - The new list's style and layout, forced right after renderAll (10
//     rebuilds a launch): style 13-17 ms, layout ~2 ms. With no card built
//     in sight (only the 64 frames standing at their heights) style is
//     ~4.5 ms, so each of the three cards built in sight adds ~3 ms: ~20 us
//     for each of its 143 elements.
//   - That cost is per element, not per rule: ten cards cloned into the
//     list took 40-61 ms of style; the same with the inputs, icons, spans,
//     buttons, canvases, inline styles or classes taken out 27-55 ms, all
//     within the spread of runs; every custom property of the stylesheets
//     replaced by its value, 13 ms against 14-16. Only fewer elements would
//     cost less, and the card's elements (26 of them tick labels) are what
//     the card shows.
//   - The entry animation left off the frames that are not built: style
//     13 against 17 ms and the first painted frame 26 against 28, within
//     the spread. With no entry animation at all that frame is longer
//     (37 ms): at the animation's first step the new cards are transparent
//     and cost nothing to paint.
//   Not changed. What limits, as before: the lists, renderAll (~10 ms), the
//   engine's style of the cards in sight (~13-17 ms, ~5,500 page faults of
//   the web process a reload at this machine's ~11.5 us a fault, see the
//   notes of bench/live_page.mjs) and the update of the whole list area
//   (~20-27 ms): ~55 ms against the 48 ms of the 3x target.
//   - Opening a show costs no more than an edit once the file dialog is
//     out of the way: "open_show" and a colour change sent from the page
//     itself, alternated 8 times each and timed the same way (from the
//     answer to the second frame after the reload), 103 against 116 ms. So
//     the open show's extra ~17 ms in this bench is the dialog closing over
//     the window in the same frames.
//
//   2026-12-16, later (same build, quiet machine, load ~0.5, 5 runs):
//   painted / longest frame: open show 66 / 36 ms (4.1x / 2.3x), colour 67 /
//   40 (4.2x / 2.5x), on/off 52 / 31 (3.3x / 1.9x), rename 62 / 36 (3.9x /
//   2.3x), undo 64 / 37 (4.0x / 2.3x); the frame seeing the change 32-46 ms
//   after the answer, the painted frame ~20 ms after it. Where the style of
//   a built card goes, ten open cards cloned into the list (style and layout
//   forced together, medians of 7-9):
//   - every style sheet of the page switched off: 18 ms against 40-46, so
//     about half is the engine's own cost of the elements, with no rule of
//     ours;
//   - the card sheet (components.css, 312 rules) off: 28-38 against 40; each
//     quarter of its rules off in turn: 34-40, none standing out;
//   - the sliders' size container (the tick labels' query) off: style and
//     layout 13 + 5 against 15 + 2 ms on a rebuild of the 64 cards, within
//     the spread.
//   So no rule or sheet is a cost to take out; the span holds two waits for
//   the display's next frame (the rebuild and its style finish between two
//   frames, and the painted frame can only come at the next frame after the
//   ~20 ms update), which is what moves a change between ~50 and ~67 ms.
//   - Is it this machine's slow fresh memory (see bench/live_page.mjs)?
//     Transparent huge pages switched on for the measurement only (anonymous
//     memory "always", shared memory "within_size", then set back), two
//     alternated pairs of launches, painted frame for an edit: 47-62 ms
//     without, 50-66 with; the frame seeing the change came later with them
//     (41-51 against 28-36 ms). Unlike the live frame, an edit is not held
//     by page faults but by the engine's work on the new cards.
//
//   2026-12-16, morning (Release build of 6428d02, default renderer, 5 runs;
//   one launch at load ~7 right after a build, two at load 1-2). Painted
//   frame, the two quiet launches: open show 61 / 56 ms (3.8x / 3.5x),
//   colour 44 / 46 (2.7x / 2.9x), on/off 44 / 55 (2.8x / 3.4x), rename 49 /
//   51 (3.1x / 3.2x), undo 41 / 49 (2.6x / 3.1x); longest frame 1.4-2.1x;
//   renderAll 7-9 ms. At load ~7 the rename came at 101 ms (6.3x). The
//   least an edit can take here is the work above in a row: the lists (~3),
//   renderAll (~9), the style of the cards in sight (~15) and the update of
//   the list area (~20), ~47 ms, the whole 48 ms of the target; so whether
//   a launch's median lands within 3x depends on where the answer falls
//   between two display frames.
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor, Key } from '../tests/window/harness.mjs';
import { parseArgs, rendererEnv, median, quantile, machine, table, closeWindow, programProcesses,
  programStarted } from './support.mjs';

const { options, positional } = parseArgs();
const binary = path.resolve(positional[0] || 'build/orvi');
const runs = Number(positional[1] || 10);
const renderer = options.renderer || 'default';
const silentSeconds = Number(options.silent || 5);
const TRACKS = 64;
// The colour picker's swatches, in the order the card shows them.
const SWATCHES = ['#ef4444', '#3b82f6', '#22c55e', '#f59e0b', '#8B5CF6'];

process.env.ORVI_APP = binary;

// Page side: the frame clock, the command log and the watch for one change.
function install() {
  if (window.__bench) return;
  const bench = { frames: [], calls: [], watch: null };
  window.__bench = bench;
  const list = document.getElementById('itemsList');
  const card = (id) => list.querySelector(`.track-card[data-track-id="${CSS.escape(id)}"]`);
  const nameOf = (c) => (c ? c.querySelector('.track-name-input')?.value : undefined);

  const invoke = API.invoke;
  API.invoke = function (cmd, args) {
    const entry = { cmd, keys: Object.keys(args || {}), sentAt: performance.now(), answeredAt: null, ok: null };
    bench.calls.push(entry);
    const call = invoke.call(this, cmd, args);
    call.then(() => { entry.answeredAt = performance.now(); entry.ok = true; },
      () => { entry.answeredAt = performance.now(); entry.ok = false; });
    return call;
  };

  const tick = () => {
    const now = performance.now();
    bench.frames.push(now);
    const w = bench.watch;
    if (w && w.paintedAt === null) {
      if (w.seenAt !== null) w.paintedAt = now;
      else if (w.test()) w.seenAt = now;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);

  // What the screen shows once the change has arrived.
  const tests = {
    color: ({ id, color }) => () => {
      const c = card(id);
      if (!c) return false;
      if (!color) return !c.classList.contains('has-color');
      return c.classList.contains('has-color') && c.style.getPropertyValue('--track-color').trim() === color;
    },
    enabled: ({ id, enabled }) => () => {
      const c = card(id);
      return !!c && c.classList.contains('disabled') === !enabled;
    },
    rename: ({ id, name }) => {
      const typedInto = card(id);
      return () => {
        const c = card(id);
        return !!c && c !== typedInto && nameOf(c) === name;
      };
    },
    name: ({ id, name }) => () => nameOf(card(id)) === name,
    // The new list's first card, on screen, with the show's first name (the
    // cards further down a long list are built in the frames after).
    show: ({ first }) => {
      const old = list.firstElementChild;
      return () => list.firstElementChild !== old && nameOf(list.firstElementChild) === first;
    },
  };

  // Resolves once `count` frames in a row came within `limit` ms of each
  // other (true), or after `timeout` ms (false): the first canvases of a
  // launch, for one, hold the frames for seconds.
  bench.steady = (count, limit, timeout) => new Promise((resolve) => {
    const end = performance.now() + timeout;
    const check = () => {
      const f = bench.frames;
      const recent = f.slice(-count - 1);
      if (recent.length === count + 1 && recent.every((t, i) => i === 0 || t - recent[i - 1] < limit)
        && performance.now() - f[f.length - 1] < limit) resolve(true);
      else if (performance.now() > end) resolve(false);
      else setTimeout(check, 20);
    };
    check();
  });

  bench.arm = (spec) => {
    const test = tests[spec.kind](spec);
    if (test()) throw new Error(`the screen already shows ${JSON.stringify(spec)}`);
    bench.watch = { test, start: spec.start, armedAt: performance.now(), seenAt: null, paintedAt: null };
  };

  // null until the change has been painted; then the figures, from the
  // start command's answer (or its send) on.
  bench.result = () => {
    const w = bench.watch;
    if (!w || w.paintedAt === null) return null;
    bench.watch = null;
    const call = bench.calls.find((c) => c.sentAt >= w.armedAt && c.cmd === w.start.cmd
      && (!w.start.key || c.keys.includes(w.start.key)));
    if (!call) return { error: `no "${w.start.cmd}" was sent` };
    if (call.ok === false) return { error: `"${w.start.cmd}" failed` };
    if (call.answeredAt === null) return { error: `"${w.start.cmd}" had not answered when the change was painted` };
    const start = w.start.at === 'sent' ? call.sentAt : call.answeredAt;
    let longest = 0;
    for (let i = 1; i < bench.frames.length; i++) {
      const t = bench.frames[i];
      if (t > start && t <= w.paintedAt) longest = Math.max(longest, t - bench.frames[i - 1]);
    }
    bench.frames = bench.frames.filter((t) => t > w.paintedAt - 1000);
    bench.calls = [];
    return { toFrame: w.seenAt - start, toPaint: w.paintedAt - start, longest,
      roundTrip: call.answeredAt - call.sentAt };
  };
}

// Frame intervals of the page left alone for `ms`.
const silentFrames = (app, ms) => app.page(async (ms) => {
  const from = performance.now();
  await new Promise((resolve) => setTimeout(resolve, ms));
  const frames = window.__bench.frames.filter((t) => t >= from);
  return frames.slice(1).map((t, i) => t - frames[i]);
}, ms);

const card = (id) => `.track-card[data-track-id="${id}"]`;

// One change: the watch armed, the user's actions, the figures once painted.
async function measure(app, spec, act) {
  await app.page((spec) => window.__bench.arm(spec), spec);
  await act();
  const r = await waitFor(() => app.page(() => window.__bench.result()), { timeout: 30000, interval: 100,
    what: `the ${spec.kind} change painted` });
  if (r.error) throw new Error(r.error);
  await steady(app);
  return r;
}

// Waits for the page to stand still: the new cards' entrance animations
// over, and the frames coming at their pace again.
async function steady(app, count = 10, timeout = 30000) {
  await app.settled();
  if (!(await app.page((count, timeout) => window.__bench.steady(count, 100, timeout), count, timeout))) {
    console.log(`# the frames did not come steadily within ${timeout / 1000} s`);
  }
}

const app = await launch('bench-tracks', { env: rendererEnv(renderer) });
let known = [];
try {
  known = programProcesses(programStarted(app.sandbox).pid).all;
  await app.driver.manage().window().setRect({ width: 1000, height: 700 });
  const ids = [];
  for (let i = 0; i < TRACKS; i++) {
    const t = await app.core('create_audio_track', { name: `Track ${i + 1}` });
    ids.push(t.id);
    // Every other card collapsed, as in a real show.
    if (i % 2) await app.core('update_audio_track', { trackId: t.id, collapsed: true, gain: 0.5 + i / 10 });
  }
  // Show A as made; show B holds the same tracks under other names.
  const showFile = (name) => {
    const dir = path.join(app.sandbox.dir, 'shows', name);
    fs.mkdirSync(dir, { recursive: true });
    return path.join(dir, `${name}.orvi`);
  };
  const shows = {
    A: { file: showFile('A'), first: 'Track 1' },
    B: { file: showFile('B'), first: 'Scene 1' },
  };
  await app.core('save_show', { path: shows.A.file });
  for (let i = 0; i < TRACKS; i++) await app.core('update_audio_track', { trackId: ids[i], name: `Scene ${i + 1}` });
  await app.core('save_show', { path: shows.B.file });
  await app.core('new_show');
  await app.reload();

  // Open show A through the page, then let the page stand still.
  await app.nativeKeys('ctrl+o');
  await app.chooseFile('Open Show', shows.A.file, { locationKey: 'ctrl+l' });
  await waitFor(() => app.page((first) => document.getElementById('itemsList').firstElementChild
    ?.querySelector('.track-name-input')?.value === first, shows.A.first), { timeout: 60000, what: 'show A on screen' });
  await app.page(install);
  await steady(app, 60, 55000);
  const cards = await app.page(() => document.querySelectorAll('.track-card').length);
  if (cards !== TRACKS) throw new Error(`expected ${TRACKS} cards, found ${cards}`);

  const silent = await silentFrames(app, silentSeconds * 1000);
  const frame = median(silent);

  const figures = { 'open show': [], colour: [], 'on/off': [], rename: [], undo: [] };
  // Full reloads first, while the page has no unsaved changes to ask about.
  let current = 'A';
  for (let i = 0; i < runs; i++) {
    const next = current === 'A' ? 'B' : 'A';
    const show = shows[next];
    figures['open show'].push(await measure(app,
      { kind: 'show', first: show.first, start: { cmd: 'open_show', at: 'answered' } },
      async () => {
        await app.nativeKeys('ctrl+o');
        await app.chooseFile('Open Show', show.file, { locationKey: 'ctrl+l' });
      }));
    current = next;
  }

  // The edits on the first card, which stands at the top of the list.
  const id = ids[0];
  const dot = `${card(id)} .track-color-dot`;
  const nameField = `${card(id)} .track-name-input`;
  for (let i = 0; i < runs; i++) {
    const color = SWATCHES[i % SWATCHES.length];
    figures.colour.push(await measure(app, { kind: 'color', id, color,
      start: { cmd: 'update_audio_track', key: 'color', at: 'answered' } }, async () => {
      await app.click(dot);
      const swatches = await app.$$(`${dot} .track-color-swatch:not(.track-color-none)`);
      await app.click(swatches[i % SWATCHES.length]);
    }));

    const enabled = await app.page((sel) => document.querySelector(sel).classList.contains('disabled'), card(id));
    figures['on/off'].push(await measure(app, { kind: 'enabled', id, enabled,
      start: { cmd: 'update_audio_track', key: 'enabled', at: 'answered' } }, async () => {
      // Presets, Collapse, on/off, Delete: the third of the card's actions.
      const actions = await app.$$(`${card(id)} .track-top-actions button`);
      await app.click(actions[2]);
    }));

    const before = await app.page((sel) => document.querySelector(sel).value, nameField);
    const name = `Renamed ${i + 1}`;
    figures.rename.push(await measure(app, { kind: 'rename', id, name,
      start: { cmd: 'update_audio_track', key: 'name', at: 'sent' } }, async () => {
      await app.click(nameField);
      await app.chord([Key.CONTROL], 'a');
      await app.keys(name, Key.ENTER);
    }));

    figures.undo.push(await measure(app, { kind: 'name', id, name: before,
      start: { cmd: 'undo_action', at: 'answered' } }, () => app.chord([Key.CONTROL], 'z')));
  }

  // The rebuild alone, for reference: `Tracks.renderAll()` from the page's
  // copies, without commands, until it returns.
  const rebuild = [];
  for (let i = 0; i < runs; i++) {
    rebuild.push(await app.page(() => {
      const t = performance.now();
      Tracks.renderAll();
      return performance.now() - t;
    }));
    await steady(app);
  }

  const x = (v) => `${(v / frame).toFixed(1)}x`;
  const f = (v) => `${v.toFixed(0)} ms`;
  console.log(`binary: ${binary}; renderer setting: ${renderer}; ${TRACKS} track cards (every other collapsed), `
    + 'window 1000 x 700');
  console.log(`silent page: frame interval median ${frame.toFixed(1)} ms, p95 ${quantile(silent, 0.95).toFixed(1)} ms, `
    + `max ${Math.max(...silent).toFixed(1)} ms over ${silentSeconds} s`);
  console.log(`medians of ${runs} changes each, from the command's answer (rename: from its send); `
    + 'x = multiples of the silent-frame interval; target: painted and longest frame within 3x');
  console.log(table(['change', 'to the frame seeing it', 'to the painted frame', '', 'longest frame', '',
    'worst painted', 'command round trip'],
  Object.entries(figures).map(([kind, rs]) => {
    const paint = median(rs.map((r) => r.toPaint));
    const longest = median(rs.map((r) => r.longest));
    return [kind, f(median(rs.map((r) => r.toFrame))), f(paint), x(paint), f(longest), x(longest),
      f(Math.max(...rs.map((r) => r.toPaint))), f(median(rs.map((r) => r.roundTrip)))];
  })));
  console.log(`for reference, the rebuild alone (Tracks.renderAll() until it returns): median `
    + `${median(rebuild).toFixed(1)} ms, max ${Math.max(...rebuild).toFixed(1)} ms`);
  console.log(machine());
} finally {
  await closeWindow(app, known);
}
