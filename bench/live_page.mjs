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
// --memory S, the web process's RSS is sampled for S seconds with the cards
// silent and then for S seconds live, and the peak ratio is reported.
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
import { parseArgs, RENDERERS, rendererEnv } from './support.mjs';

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
const rssMiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const children = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
const comm = (pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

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
    if (css.length) {
      const style = document.createElement('style');
      style.textContent = css.join('\n');
      document.head.appendChild(style);
    }
    /* global Tracks */
    if (suspects.includes('canvas')) {
      Tracks.drawFFT = () => {};
      Tracks.drawCurve = () => {};
    }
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

async function sampleRss(pid, secs) {
  let peak = 0;
  let sum = 0;
  let n = 0;
  const end = Date.now() + secs * 1000;
  while (Date.now() < end) {
    const v = rssMiB(pid);
    peak = Math.max(peak, v);
    sum += v;
    n++;
    await sleep(500);
  }
  return { peak, mean: sum / n };
}

// One launch: the show built, the page measured silent, then live.
async function bench(name) {
  const app = await launch('bench-live', { env: rendererEnv(name) });
  let noise;
  try {
    await app.driver.manage().window().setRect({ width: 1400, height: 1000 });
    const web = children(app.pid).find((pid) => /WebKitWebProces/.test(comm(pid)));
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
    const silentRss = memorySeconds ? await sampleRss(web, memorySeconds) : null;

    const noiseFile = path.join(app.sandbox.dir, 'noise.wav');
    const length = 4 * seconds + memorySeconds + 30;
    await run('sox', ['-D', '-n', '-r', '48000', '-c', '2', '-b', '16', noiseFile, 'synth', String(length),
      'pinknoise', 'tremolo', '0.8', '35', 'vol', '0.8']);
    noise = play('vsink', noiseFile);
    await sleep(3000);  // the sound settling
    const liveRest = await scene(app, web, 'live at rest   ', false);
    const liveScroll = await scene(app, web, 'live scrolling  ', true);
    const liveRss = memorySeconds ? await sampleRss(web, memorySeconds) : null;

    const ratio = (a, b) => (a / b).toFixed(2);
    console.log(`  ratios live/silent: at rest median ${ratio(liveRest.median, silentRest.median)} `
      + `(target <= 1.25), p95 ${ratio(liveRest.p95, silentRest.p95)} (<= 2); scrolling median `
      + `${ratio(liveScroll.median, silentScroll.median)} (<= 1.5); web CPU at rest ${liveRest.web.toFixed(0)} % `
      + `(<= 100), main ${liveRest.main.toFixed(0)} % (<= 10)`);
    if (silentRss) {
      console.log(`  web RSS: silent mean ${silentRss.mean.toFixed(0)} MiB, peak ${silentRss.peak.toFixed(0)} MiB; `
        + `live mean ${liveRss.mean.toFixed(0)} MiB, peak ${liveRss.peak.toFixed(0)} MiB over ${memorySeconds} s; `
        + `peak live / silent mean ${ratio(liveRss.peak, silentRss.mean)} (<= 1.25)`);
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
// (figures are kept below as they are measured)
