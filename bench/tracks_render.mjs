#!/usr/bin/env node
// Rebuilding the item list with 64 track cards in the real window against
// the real core: from the call of `Tracks.loadTracks()` (six list commands,
// then the whole list built anew) to the last card standing in the DOM.
// Also reports the DOM rebuild alone (`Tracks.renderAll()`) and the time
// until the next frame after a reload has been painted.
//
// Usage: node bench/tracks_render.mjs [binary] [runs]
//   binary  defaults to build/orvi (use a build without sanitizers for real figures)
//   runs    defaults to 30
// Starts its own Xvfb display and WebKitWebDriver (through the window test
// harness, whose node_modules come from `npm ci` in tests/window); every run
// uses a fresh data folder.
import path from 'node:path';
import { launch } from '../tests/window/harness.mjs';

const binary = path.resolve(process.argv[2] || 'build/orvi');
const runs = Number(process.argv[3] || 30);
const TRACKS = 64;

process.env.ORVI_APP = binary;

const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms`;
};

const app = await launch('bench-tracks');
try {
  await app.driver.manage().window().setRect({ width: 1000, height: 700 });
  const ids = [];
  for (let i = 0; i < TRACKS; i++) {
    const t = await app.core('create_audio_track', { name: `Track ${i + 1}` });
    ids.push(t.id);
    // Every other card collapsed, as in a real show.
    if (i % 2) await app.core('update_audio_track', { trackId: t.id, collapsed: true, gain: 0.5 + i / 10 });
  }
  const last = ids.at(-1);

  // One page call per run: a loaded machine stays under the script time-out.
  const figures = { load: [], render: [], painted: [], cards: 0 };
  await app.page(() => Tracks.loadTracks());  // warm-up
  for (let i = 0; i < runs; i++) {
    const run = await app.page(async (last) => {
      const lastCard = () => {
        const el = document.querySelector('#itemsList').lastElementChild;
        return el && el.dataset.trackId === last;
      };
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      await nextFrame();
      let t0 = performance.now();
      await Tracks.loadTracks();
      if (!lastCard()) throw new Error('the last card is missing after loadTracks');
      const load = performance.now() - t0;
      await nextFrame();
      const painted = performance.now() - t0;

      await nextFrame();
      t0 = performance.now();
      Tracks.renderAll();
      if (!lastCard()) throw new Error('the last card is missing after renderAll');
      const render = performance.now() - t0;
      return { load, render, painted, cards: document.querySelectorAll('.track-card').length };
    }, last);
    for (const key of ['load', 'render', 'painted']) figures[key].push(run[key]);
    figures.cards = run.cards;
  }

  if (figures.cards !== TRACKS) throw new Error(`expected ${TRACKS} cards, found ${figures.cards}`);
  console.log(`binary: ${binary}`);
  console.log(`${TRACKS} tracks, ${runs} runs`);
  console.log(`loadTracks -> last card in the DOM: ${stats(figures.load)}`);
  console.log(`renderAll alone:                   ${stats(figures.render)}`);
  console.log(`loadTracks -> next frame painted:  ${stats(figures.painted)}`);
} finally {
  await app.close();
}
