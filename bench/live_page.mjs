#!/usr/bin/env node
// The live page under load: 32 expanded track cards on live audio (pink noise
// with a slow swell played into a null sink) at the processing rate of 60,
// in the real window (1400 x 1000) against the real core.
//
// One launch per renderer setting. In each launch the same page is measured
// first silent (nothing playing: the level events still arrive every cycle,
// all at zero) and then live, each at rest and scrolled through
// continuously. Reported per scene: the intervals between animation frames
// (median, p95, count over 50 ms), the "track-levels" events that arrived,
// and the CPU share of the program's main process and of its web process;
// then the ratios live/silent of the median and p95 intervals. With
// --memory S, the RSS of the web and the main process is sampled for S
// seconds with the cards silent and then for S seconds live: the web
// process's peak ratio, and the main process's first and last sample.
//
// Renderer settings (bench/support.mjs), each run exactly as named:
//   default      nothing set, as a user runs the program (which then chooses
//                WebKit's shared-memory renderer)
//   dmabuf       WEBKIT_DISABLE_DMABUF_RENDERER=0: WebKit's DMA-BUF renderer
//   cpu          WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
//   cpu-dmabuf   both
//
// With --off <suspect>[,<suspect>...] one cause at a time is switched off in
// the page, to break the live frame down (profiling only; the page then no
// longer looks as the user sees it):
//   shadow    the cards' shadows and the meters' glow
//   canvas    spectrum and curve drawing
//   spectrum  spectrum drawing alone
//   curve     curve drawing alone
//   inset     the spectrum frame's inner shadow (its image)
//   glow      the output meter's glow
//   skip      off-screen cards skipped by the engine (content-visibility);
//             this one leaves the looks alone
//   meters    the output meters and their values
//   sliders   patched sliders (none in this show; a control)
//   frame     every card frame's border, radius and background
//
// Usage: bench/live_page.sh [build dir] [options]   (starts the private
//   PulseAudio server this needs), or
//   node bench/live_page.mjs [--seconds=N] [--renderers=a,b] [--memory=S] [--off=x,y] [binary]
// Use a Release build: the sanitizer build of the tests is several times slower.
//
// Notes: see the end of this file.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { launch, sleep } from '../tests/window/harness.mjs';
import { inputDeviceId, play } from '../tests/window/show_support.mjs';
import { loadavg, parseArgs, programProcesses, RENDERERS, rendererEnv, rssKiB } from './support.mjs';

const run = promisify(execFile);
const { options, positional } = parseArgs();
const binary = path.resolve(positional[0] || 'build/orvi');
const seconds = Number(options.seconds || 12);
const memorySeconds = Number(options.memory || 0);
const settingNames = String(options.renderers || Object.keys(RENDERERS).join(',')).split(',');
const off = String(options.off || '').split(',').filter(Boolean);
const TRACKS = 32;
process.env.ORVI_APP = binary;

const CLK_TCK = 100;  // Linux reports process times in 1/100 s
const cpuTicks = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
};
const stats = (intervals) => {
  const sorted = [...intervals].sort((a, b) => a - b);
  if (!sorted.length) return { frames: 0, median: NaN, p95: NaN, over50: 0, max: NaN };
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { frames: sorted.length, median: at(0.5), p95: at(0.95), over50: sorted.filter((v) => v > 50).length,
    max: sorted.at(-1) };
};

// Page-side switches for --off: CSS overrides and stubbed drawing.
async function switchOff(app, suspects) {
  if (!suspects.length) return;
  await app.page((suspects) => {
    const css = [];
    if (suspects.includes('shadow')) {
      css.push('.track-card, .sub-card, .track-card:hover, .sub-card:hover { box-shadow: none !important; }');
      css.push('.track-output-bar, .compact-output-bar-fill { box-shadow: none !important; }');
    }
    if (suspects.includes('frame')) {
      css.push('.track-card, .sub-card { border: 0 !important; border-radius: 0 !important; '
        + 'background: var(--card-bg) !important; box-shadow: none !important; }');
    }
    if (suspects.includes('inset')) css.push('.track-fft-canvas { background-image: none !important; }');
    if (suspects.includes('glow')) css.push('.track-output-bar { box-shadow: none !important; }');
    if (suspects.includes('skip')) css.push('.track-card { content-visibility: auto; contain-intrinsic-size: auto 424px; }');
    if (css.length) {
      const style = document.createElement('style');
      style.textContent = css.join('\n');
      document.head.appendChild(style);
    }
    /* global Tracks */
    const canvas = suspects.includes('canvas');
    if (canvas || suspects.includes('spectrum')) Tracks.drawFFT = () => {};
    if (canvas || suspects.includes('curve')) Tracks.drawCurve = () => {};
    if (suspects.includes('meters')) Tracks._showMeter = () => {};
    if (suspects.includes('sliders')) Tracks.setSliderFromOutside = () => {};
    return true;
  }, suspects);
}

// Frame intervals over `ms`, optionally scrolling the list up and down.
function measureFrames(app, ms, scroll) {
  return app.page(async (ms, scroll) => {
    const area = document.querySelector('.main-content');
    let events = 0;
    const stop = await window.__SHELL__.listen('track-levels', () => { events++; });
    const stamps = [];
    let dir = 1;
    await new Promise((resolve) => {
      const start = performance.now();
      const tick = (now) => {
        stamps.push(now);
        if (scroll) {
          if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1) dir = -1;
          else if (area.scrollTop <= 0) dir = 1;
          area.scrollTop += 6 * dir;
        }
        if (now - start < ms) requestAnimationFrame(tick);
        else resolve();
      };
      requestAnimationFrame(tick);
    });
    stop();
    area.scrollTop = 0;
    const live = [...document.querySelectorAll('.track-output-bar')]
      .filter((b) => b.getBoundingClientRect().width > 0.5).length;
    return { intervals: stamps.slice(1).map((t, i) => t - stamps[i]), events, live,
      cards: document.querySelectorAll('.track-card').length };
  }, ms, scroll);
}

async function scene(app, web, label, scroll) {
  const t0 = [cpuTicks(app.pid), cpuTicks(web), Date.now()];
  const r = await measureFrames(app, seconds * 1000, scroll);
  const t1 = [cpuTicks(app.pid), cpuTicks(web), Date.now()];
  const wall = (t1[2] - t0[2]) / 1000;
  const share = (i) => ((t1[i] - t0[i]) / CLK_TCK / wall) * 100;
  const s = stats(r.intervals);
  console.log(`  ${label}: ${r.cards} cards, ${r.live} meters showing a level, `
    + `${(r.events / wall).toFixed(1)} track-levels events/s; frames median ${s.median.toFixed(1)} ms, `
    + `p95 ${s.p95.toFixed(1)} ms, ${s.over50}/${s.frames} over 50 ms, max ${s.max.toFixed(0)} ms; `
    + `CPU main ${share(0).toFixed(0)} %, web ${share(1).toFixed(0)} %`);
  return { ...s, main: share(0), web: share(1), live: r.live };
}

// RSS of each process in `pids`, sampled every 500 ms for `secs`: peak,
// mean, first and last sample (MiB).
async function sampleRss(pids, secs) {
  const out = Object.fromEntries(Object.keys(pids).map((k) => [k, { peak: 0, sum: 0, n: 0, first: 0, last: 0 }]));
  const end = Date.now() + secs * 1000;
  while (Date.now() < end) {
    for (const [k, pid] of Object.entries(pids)) {
      const s = out[k];
      const v = rssKiB(pid) / 1024;
      s.peak = Math.max(s.peak, v);
      s.sum += v;
      s.n++;
      if (!s.first) s.first = v;
      s.last = v;
    }
    await sleep(500);
  }
  for (const s of Object.values(out)) s.mean = s.sum / s.n;
  return out;
}

// One launch: the show built, the page measured silent, then live.
async function bench(name) {
  const app = await launch('bench-live', { env: rendererEnv(name) });
  let noise;
  try {
    await app.driver.manage().window().setRect({ width: 1400, height: 1000 });
    const web = programProcesses(app.pid).web[0]?.pid;
    if (!web) throw new Error('no web process found under the program');

    await app.core('update_processing_rate', { rate: 60 });
    const device = await inputDeviceId('vsink.monitor');
    const conn = await app.core('create_audio_connection', { name: 'Bench In' });
    await app.core('update_audio_connection', { connectionId: conn.id, deviceId: device, channels: [0, 1] });
    const curves = ['linear', 'logarithmic', 'exponential', 's_curve'];
    for (let i = 0; i < TRACKS; i++) {
      const t = await app.core('create_audio_track', { name: `Track ${i + 1}` });
      await app.core('update_audio_track', { trackId: t.id, audioConnectionId: conn.id, gain: 1 + (i % 6),
        lowCutFreq: i % 3 ? 40 * (i + 1) : 0, highCutFreq: i % 4 ? 2000 + 400 * i : 0,
        gateThreshold: (i % 5) / 20, limiterThreshold: 1 - (i % 4) / 10, responseCurve: curves[i % 4],
        smoothRise: (i % 3) / 10 });
    }
    await app.page(() => Tracks.loadTracks());
    await switchOff(app, off);
    await sleep(3000);  // first paints, caches

    console.log(`${name} (${Object.entries(RENDERERS[name]).map(([k, v]) => `${k}=${v}`).join(' ') || 'nothing set'})`
      + `${off.length ? `, switched off: ${off.join(', ')}` : ''}; `
      + `load ${loadavg()}`);
    const silentRest = await scene(app, web, 'silent at rest ', false);
    const silentScroll = await scene(app, web, 'silent scrolling', true);
    const silentRss = memorySeconds ? await sampleRss({ web, main: app.pid }, memorySeconds) : null;

    const noiseFile = path.join(app.sandbox.dir, 'noise.wav');
    const length = 4 * seconds + memorySeconds + 30;
    await run('sox', ['-D', '-n', '-r', '48000', '-c', '2', '-b', '16', noiseFile, 'synth', String(length),
      'pinknoise', 'tremolo', '0.8', '35', 'vol', '0.8']);
    noise = play('vsink', noiseFile);
    await sleep(3000);  // the sound settling
    const liveRest = await scene(app, web, 'live at rest   ', false);
    const liveScroll = await scene(app, web, 'live scrolling  ', true);
    const liveRss = memorySeconds ? await sampleRss({ web, main: app.pid }, memorySeconds) : null;

    const ratio = (a, b) => (a / b).toFixed(2);
    console.log(`  ratios live/silent: at rest median ${ratio(liveRest.median, silentRest.median)} `
      + `(target <= 1.25), p95 ${ratio(liveRest.p95, silentRest.p95)} (<= 2); scrolling median `
      + `${ratio(liveScroll.median, silentScroll.median)} (<= 1.5); web CPU at rest ${liveRest.web.toFixed(0)} % `
      + `(<= 100), main ${liveRest.main.toFixed(0)} % (<= 10)`);
    if (silentRss) {
      const { web: sw, main: sm } = silentRss;
      const { web: lw, main: lm } = liveRss;
      console.log(`  web RSS: silent mean ${sw.mean.toFixed(0)} MiB, peak ${sw.peak.toFixed(0)} MiB; `
        + `live mean ${lw.mean.toFixed(0)} MiB, peak ${lw.peak.toFixed(0)} MiB over ${memorySeconds} s; `
        + `peak live / silent mean ${ratio(lw.peak, sw.mean)} (<= 1.25)`);
      console.log(`  main RSS: silent ${sm.first.toFixed(0)} -> ${sm.last.toFixed(0)} MiB, `
        + `live ${lm.first.toFixed(0)} -> ${lm.last.toFixed(0)} MiB (peak ${lm.peak.toFixed(0)})`);
    }
  } finally {
    if (noise) await noise.stop();
    await app.close();
  }
}

console.log(`binary: ${binary}; ${TRACKS} expanded track cards, rate 60, ${seconds} s per scene, `
  + `window 1400 x 1000, ${os.cpus().length} cores`);
for (const name of settingNames) {
  rendererEnv(name);  // an unknown name stops here
  await bench(name);
}

// Notes
// -----
// 2026-12-15, Release builds, Xvfb with llvmpipe (no GPU), 8 cores.
//
// Before (78543aa: every level payload wrapped in a script text per window,
// WebKit's own renderer choice), quiet machine, 8 s scenes, live at rest
// median / p95, scrolling median, web and main CPU:
//   DMA-BUF (WebKit's default then)  67 / 110 ms, scroll 85,  web 389 %, main 17 %
//   DMA-BUF off                      54 / 68 ms,  scroll 154, web 92 %,  main 34 %
//   CPU painting                     48 / 55 ms,  web 507 %
//   CPU painting, DMA-BUF off        63 / 69 ms,  scroll 188, web 96 %
// Silent at rest 16 / 17 ms throughout.
//
// After (level events newest-only as arguments, shared-memory renderer by
// default, meter numbers and fills laid out alone), load 1.5-2.4:
//   default (shared memory)  54 / 63 ms (3.38 / 3.71), scroll 166 vs 144
//                            silent (1.15), web 87 %, main 26 %
//   dmabuf                   62 / 73 ms (3.88 / 4.29), scroll 92 vs 59 (1.56),
//                            web 443 %, main 19 %
//   cpu                      55 / 64 ms (3.44 / 3.56), scroll 1.07, web 88 %,
//                            main 26 %
//   cpu-dmabuf               49 / 57 ms (3.06 / 3.35), scroll 1.34, web 510 %,
//                            main 19 %
//   web RSS over 180 s (default): silent mean 248 MiB, live peak 277 MiB,
//   1.12 x (before: a 530-675 MiB sawtooth with the DMA-BUF renderer).
// Met: web CPU at rest <= 1 core (default), scrolling ratio <= 1.5 (default,
// cpu, cpu-dmabuf), memory <= 1.25 x. Not met: the at-rest ratios (3.1-3.9),
// main process <= 10 %.
//
// Breakdown (one suspect off at a time, 32 expanded cards, default renderer;
// JS timed by wrapping the page's functions, perf on both processes):
//   - JavaScript is small: updateVisuals 1.8-2.1 ms a frame for all cards
//     (spectrum 0.5, curve 1.0-1.3, meters 0.25), onTrackLevels 0.03 ms.
//   - The web process's main thread is saturated (87-95 % of a core): with
//     the shared-memory renderer WebKit paints every dirty area in software
//     on that thread and copies it to the main process. Perf: 65 % in
//     WebKit's painting, 25 % kernel (a shared-memory buffer made per
//     update), 6 % libc.
//   - More than 10 dirty rectangles in one update make WebKit paint their
//     bounding box instead: N labels changed per frame on the silent page
//     cost (loaded machine) 27 ms at 2, 58 at 8, 73 at 10, 145 at 11,
//     236 at 12. Three visible expanded cards give 12 (spectrum, curve,
//     meter, number each), so the whole list area is painted every frame.
//     Fewer rectangles would not reach the target either: 2 already cost
//     27 ms, as each painted rectangle repaints all that lies under it,
//     card shadows included.
//   - Meters: with no meter updates the live frame is 16-19 ms; the number's
//     text change laid the card out again (58 -> 31 ms without it). Now the
//     number sits in a box sized by hidden copies of the range's ends and
//     the fill is laid out inside its track alone (contain: strict): 58 ->
//     44 ms in the same scene; what is left is its repaint rectangle.
//   - Canvases hidden: 58 -> 40 ms. Every shadow off: 36 ms. The card
//     frame's shadow alone, the spectrum's inset shadow, the meters' glow,
//     backdrop filters or the fill's width transition alone: within noise.
//     Containing whole cards (contain: layout) changed nothing measurable.
//   - Window height: 500 px (two cards in sight) 16 ms; 1000 px 53-58 ms.
//   - Main process: 9-13 % silent (delivery of 60 payloads a second), 26-31 %
//     live: the rest is taking the web process's painted updates into the
//     window; with the DMA-BUF renderer 19-21 %. A page that draws nothing
//     costs main 13 %, web 13 % with whole payloads. Pieces of 3,000 bytes
//     (to stay under WebKit's 4 KiB inline message) cost 23 % and 27 %:
//     more calls cost more than the shared-memory file they avoid, so
//     payloads travel whole.
//   - Scrolling with the shared-memory renderer repaints the whole window
//     in software (144-166 ms); the DMA-BUF renderer scrolls at 55-92 ms but
//     takes 4.4-5.5 cores at rest on llvmpipe. The program keeps the
//     shared-memory renderer (one core, and no blank windows on the GPU
//     drivers that fail with DMA-BUF); a user can set the variable.
// What limits: software painting of the list area on one thread, the
// bounding-box rule above, and the copy to the main process. The looks
// (card frames and shadows, canvases per card, per-frame meters) set how
// much is dirty each frame.
//
// Second pass (same day, quiet machine, load below 1.5, default renderer):
// what one painted update costs, measured with transparent boxes fixed over
// the silent list of 32 cards and their colour switched every frame (so
// exactly the chosen rectangles are dirty), then on the live scene.
//   - Any update costs the web process about 3.5 ms a frame (21 % of a core
//     at 60 frames a second for one 2 x 2 px box).
//   - Each painted rectangle walks the page's layers: six 20 x 20 px boxes
//     take 40 % of a core with 3 cards, 71 % with 32, 104 % (31 ms frames)
//     with 100. content-visibility: auto on the cards (--off=skip) brings
//     the 100-card case to 50 % and 16 ms.
//   - Area: 1361 x 750 px painted in one piece costs 111 ms, a quarter of
//     it 35 ms, about 0.1 us a pixel for these cards.
//   - The canvas column of two cards (four canvas-sized boxes, painted as
//     their bounding box) takes 93-97 %; without the spectrum frame's inset
//     shadow 46-63 %. Card shadow, card radius, card gradient, the frames'
//     radius or clip, or hiding the canvases: within noise.
//   - The smallest dirty area the live parts allow, each card's two canvases
//     and a strip holding its meter and number (eight rectangles for two
//     cards, under the bounding-box rule): 50 ms; with content-visibility
//     30-34 ms; with the inset shadow off as well 23 ms.
//   - Live, the page changed to dirty exactly that (transparent strips
//     switched per frame, so a card gives two or three rectangles): 55 ms
//     against 62 ms in the same hour, within the spread of runs. With
//     content-visibility as well: 54-56 ms.
//   - Live, with looks changed (profiling only): strips, content-visibility,
//     inset shadow and glow off: 41-44 ms; and the curve not drawn: 32 ms;
//     no canvas drawn: 16 ms (web 43 %). Inside the curve's drawing, its
//     blurred dot, text, dashes or layer copy switched off: within noise;
//     the cost is the canvas's repainted rectangle, not the drawing calls.
//   - WebKit switches, set through the web view's feature list for this
//     test only: canvas acceleration off (CanvasUsesAcceleratedDrawing):
//     55 ms, no change. Damage-based compositing with the DMA-BUF renderer
//     (UseDamagingInformationForCompositing on, UnifyDamagedRegions off):
//     60 / 45 ms (dmabuf / cpu-dmabuf) against 57 / 49 ms without.
// Changed after this pass, the looks kept: the spectrum frame's inner
// shadow is an image drawn once and shown as the spectrum canvas's
// background (its pixels compared with the box shadow's by page.live):
// live at rest 51-55 -> 39-47 ms over four runs (2.4-2.9 x), web 84-86 %,
// main 29-35 %.
// Measured and not taken:
//   - the meter row repainted as one strip across the card (a transparent
//     pseudo-element switched per meter change): 40 ms against 40-43,
//     no clear gain alone;
//   - cards out of sight skipped (content-visibility: auto) with the strip:
//     31 ms, and 26 / 37 ms (1.63 / 2.18 x) in a later run. But a card the
//     engine has never shown stands at its stand-in height, not its own, so
//     a long list's cards moved when built (page.tracks); left for a change
//     that gives each card its exact height.
// What still limits: the canvases' repainted rectangles. Each live card
// repaints its two 158 px canvases and its meter every frame, cut into
// more than ten rectangles for two cards and so painted as their bounding
// box, at about 0.1 us a pixel here. The curve's drawing calls themselves
// cost little (above).
//
// Third pass (same day, load below 1.5, default renderer, before / after
// builds alternated in one hour, 12 s scenes):
//   - Where the time goes (perf, stripped libraries read by their code):
//     web process 62 % WebKit, of it a quarter in one solid-fill loop (the
//     repainted area filled row by row), and 27 % kernel: page faults and
//     clearing of the shared-memory buffer made for each update. Main
//     process, live: 45 % of its samples in one source-over blend loop,
//     the update blended into the window's backing store (about 15 % of a
//     core), then page faults of the same buffers; silent: main thread
//     ~5 %, WebKit's message receive thread ~4 %, the audio thread ~1 %.
//     Both follow the area repainted, not the number of rectangles.
//   - Cards out of sight skipped (content-visibility: auto), each card only
//     after it had been laid out built and standing at its own measured
//     height: 41-44 ms against 41-43 ms without, no gain with 32 cards; not
//     kept.
//   - Each card's repainted area made exactly its canvas column and one
//     strip across its meter row (transparent boxes repainted with them,
//     three rectangles a card): 51 ms against 44, worse; not kept.
//   - Every shadow, text shadow and filter of the page off: 35 ms against
//     41. The cards' blurred shadows were replaced by sharp rings that
//     follow the blur (looks kept, see bench/tracks_render.mjs): live at
//     rest 41 ms before and after (2.56 x), but scrolling, which repaints
//     the whole list, went from 138-157 ms to 62 ms a frame.
//   - DMA-BUF renderer with llvmpipe held to one thread (LP_NUM_THREADS=1):
//     live at rest 122-144 ms; with its threads 48 ms at 3.8 cores.
//   After the rings, every setting in one run (12 s scenes, load 0.6-2):
//     setting      silent scroll  live rest (ratio)       live scroll  web / main at rest
//     default      55 ms          41 / 45 (2.56 / 2.65)   63 (1.15)    85 % / 33 %
//     dmabuf       56             57 / 69 (3.56 / 4.06)   85 (1.52)    484 % / 17 %
//     cpu          59             42 / 51 (2.63 / 3.00)   78 (1.32)    82 % / 34 %
//     cpu-dmabuf   51             51 / 62 (3.19 / 3.65)   76 (1.49)    513 % / 17 %
//   (silent at rest 16 / 17 ms in all; silent scrolling was 136-166 ms with
//   the default renderer before the rings.)
// What still limits (unchanged): the repainted area of the live cards,
// painted and blended in software twice (web and main process), and a new
// shared-memory buffer for each update.
//
// Fourth pass (same day, load below 1.5, default renderer, 8 s scenes; two
// expanded cards wholly in sight at 1400 x 1000). Counted per live frame
// from /proc (minor faults, CPU) and with strace (the update buffers):
//   - Each update is one new shared-memory buffer the size of the dirty
//     region's bounding box: live at rest, 3,974,688 bytes every update,
//     1332 x 746 px, from the first card's spectrum (left) to the second
//     card's meter number (right).
//   - The web process then takes ~980 minor faults a frame (every page of
//     that buffer), the main process ~80. A page fault costs ~11.5 us on
//     this machine: a 4 MB memfd buffer touched page by page takes 11.2 ms,
//     a memset of the same 4 MB 0.09 ms. So ~11 ms of the web process's
//     ~36 ms of CPU per live frame is faulting in the update buffer.
//   - Web CPU per frame / faults per frame: live 36 ms / 978; meters off
//     10 / 139 (frames 16 ms); meter fills alone 22 / 378; meter numbers
//     alone 34 / 746. The meters themselves cost little: they widen the
//     bounding box from the canvas column (158 px, several rows a page) to
//     the whole card (each row on pages of its own). Main process CPU per
//     frame: live 12.4 ms, meters off 4.3 ms.
//   - Silent page, transparent boxes switched per frame: an update costs
//     ~3 ms plus ~1-2 ms per painted rectangle (each walks the page's
//     layers). Two canvas columns alone 7.8 ms / 133 faults; the same with
//     a 2 px box at the card's right end 22-24 ms / 770 faults; boxes over
//     the live parts as 6 rectangles 32-33 ms, as their own 8 (more than
//     ten after banding, so the bounding box is painted) 41 ms;
//     content-visibility: auto on the cards 25 / 36 ms.
//   - Live, empty covers joining each card's live parts into few
//     rectangles, switched (visibility) when the parts change: the visual
//     column as one, the meter's line across the card (high enough for the
//     bar's glow, which is repainted with it) as another. The web process's
//     faults fell from ~990 to 780-880 a frame, but frames came only ~10 %
//     sooner (114 against 103 in 5 s, three alternated pairs, within the
//     spread of runs). The window's own damage (X DAMAGE, read by a small
//     logger during the scene) is one rectangle per update, the bounding box
//     (~1.02 million px), whatever the web process painted: the main process
//     blends and draws that box every time. Not kept.
//   - The meters set in a task after the frame, so that they would travel
//     in an update of their own: every update runs the frame's callbacks
//     first, so the next frame's canvases joined them (faults ~980 a frame,
//     frames 116 against 114 in 5 s). Not kept.
//   - The canvases' 160 px backing shown in their 158 px box: drawn
//     unscaled (image-rendering: pixelated, or boxes of 160 px) 49-50 ms
//     against 52. No change.
//   - The DMA-BUF renderer told to hand over shared memory
//     (WEBKIT_DMABUF_RENDERER_FORCE_SHM=1): 63 ms live at rest, web 468 %;
//     with CPU painting 54 ms, 510 %. Worse than the default.
// What limits, in figures: every frame that holds the live parts of two
// cards is one update buffer of their bounding box (about the list's
// width by two cards' height), faulted in page by page at ~11.5 us a
// page here, painted in one piece (beyond ten rectangles) or rectangle by
// rectangle at 1-2 ms each, and blended and drawn into the window by the
// main process as one box. The cards' layout (spectrum and curve at the
// left, meter and number at the right) sets that box.
//
// Fifth pass (same day, quiet machine, load below 1, default renderer):
// how much of that is this machine.
//   - The machine is a microVM whose guest page tables are shadowed by the
//     host, and freed memory goes back to the host. Fresh memory is slow to
//     touch: a new 4 MB memfd buffer touched page by page takes 15.1 ms,
//     mapped pre-populated 7.4 ms, anonymous memory 9.7 ms; a memset of the
//     same 4 MB once touched 0.09 ms. The web process makes one such buffer
//     for every update (above).
//   - Huge pages for shared memory switched on in the kernel for the
//     measurement only (shmem_enabled within_size, then set back; the
//     program neither needs nor touches it): web faults per live frame 970
//     -> 465, main 79 -> 47, frames 175 against 135 in 5 s, two alternated
//     pairs (28.6 against 37 ms a frame). Still 1.7 x the silent frame:
//     cheaper memory alone would not reach the target.
//   - An update of the whole list area with nothing in it (the list hidden,
//     the area scrolled a pixel up and down each frame): 31-33 ms a frame,
//     web 75 %, main 40 %, 1,275 faults a frame. The 32 cards on top of it
//     add 17 ms (49-50 ms). Per look switched off in that scene: shadows
//     42-44 ms, rounded corners 43; text, backgrounds, borders, inputs,
//     filters and pseudo-elements each within noise. So on this machine any
//     frame that updates the whole list costs at least two silent frames
//     before a card is painted.
//   - Live, the visual frames' and meter's clipping switched off (their
//     corners then show square): 135-141 against 121-128 frames in 5 s,
//     about 10 %; square corners throughout: 128, no gain.
//   - Which live parts, on the same scene (frames in 5 s; faults per frame):
//     all 107-116 (980); no spectrum 130 (751); no curve 144 (415); neither
//     canvas 308, the full rate (45); meters off (fourth pass) also the full
//     rate. Each part alone fits in a frame; together their box does not.
//   - The curve redrawn only where its operating point was and is (the
//     layer copied back and the crosshair drawn within that rectangle, with
//     and without a clip): 103-121 against 107-116 frames, faults unchanged.
//     The crosshair's line runs down to the canvas's bottom edge, so the
//     rows it dirties stay. Not kept.
// What limits, unchanged: the live parts' bounding box per update. Of the
// ~37 ms live frame on a quiet machine, a quarter or more is this machine's
// cost of fresh memory; the rest is painting the live rectangles (~1-2 ms
// each over the layers beneath) and the fixed cost of an update (~3 ms),
// while the main process blends and draws the same box.
//
// Sixth pass (2026-12-16, load ~1, Release build, 8 s scenes): the main
// process's share, from GTK's side. GTK's window drawing switched through
// GDK_RENDERING (measurement only), alternated in one run, live at rest /
// main CPU: default 42 and 46 ms / 34 and 33 %; "image" 52 and 41 ms / 37
// and 32 %; "recording" 42 ms / 32 %. No gain: how GTK draws the window
// is not where the main process's share goes. Not taken.
//
// 2026-12-16, later (Release build of 7ff4d60, load 0.3, 8 s scenes, default
// renderer): silent 16 / 17 ms; live at rest 47 / 52 ms (2.94 / 3.06 x),
// scrolling 54 silent against 67 live (1.24 x); web 86 %, main 29 % at rest.
// Unchanged from the passes above.
//
// 2026-12-16, the main process's memory (now sampled with --memory): every
// level payload handed to the page stayed in the main process for good
// (WebKit reads the call's arguments without taking them, and they were
// handed over as a floating reference). The program run without the driver,
// main process RSS over ~60 s: 64 tracks 154 -> 193 MiB, 1,000 tracks 200
// -> 778 MiB, 10,000 tracks 350 -> 2,280 MiB in 55 s; so with 32 tracks
// 0.2-0.5 MB/s (as fast as the page takes the events), 2-6 GB over a
// three-hour show. Fixed; after: 1,000 tracks 168 MiB
// flat over 45 s, and this bench (32 live cards, 60 s each): main RSS
// silent 159 -> 159 MiB, live 164 -> 165 MiB; web peak live / silent 1.12.
//
// 2026-12-16, later (load 0.4, 8 s scenes, default renderer): live at rest
// 39 / 49 ms (2.44 / 2.88 x), scrolling 1.13 x, web 85 %, main 31 % live and
// 8 % silent. Where the main process's silent share goes (perf, 15 s, ~10 %
// of a core): WebKit's message thread 29 % of its samples (of them unmapping
// the buffers of the messages, with the flushes that reach every processor),
// the main loop's polling and wake-ups, the processing itself (3 %, the
// filters), GLib, WebKit's allocator (4 %); no part of the program's own
// delivery above 1 % of the samples. Nothing to take out there: the live
// share is the painted updates (above).
//
// 2026-12-16, morning (Release build of 6428d02, load ~1, 8 s scenes,
// default renderer): silent 16 / 17 ms; live at rest 37 / 42 ms (2.31 /
// 2.47 x); scrolling 51 silent against 57 live (1.12 x); web 84 %, main 31 %
// live and 7 % silent. Unchanged.
