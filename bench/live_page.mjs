#!/usr/bin/env node
// The live page under load: 32 track cards on live audio (pink noise with a
// slow swell played into a null sink) at the processing rate of 60, in the
// real window against the real core. Reports the intervals between
// animation frames (median, p95, count over 50 ms) over a measured stretch,
// the "track-levels" events that arrived, and the CPU share of the program's
// main process and of its web process. Two scenes: the list at rest, and the
// list scrolled through continuously while the levels run. Both run twice:
// with WebKitGTK's default renderer, and with its DMA-BUF renderer switched
// off (WEBKIT_DISABLE_DMABUF_RENDERER=1), because on a display without a GPU
// (Xvfb) the default one costs tens of milliseconds for any change at all.
//
// Usage: node bench/live_page.mjs <binary> [seconds]   (see bench/live_page.sh,
//   which starts the private PulseAudio server this needs)
// Use a Release build: the sanitizer build of the tests is several times slower.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { launch, sleep } from '../tests/window/harness.mjs';
import { inputDeviceId, play } from '../tests/window/show_support.mjs';

const run = promisify(execFile);
const binary = path.resolve(process.argv[2] || 'build/orvi');
const seconds = Number(process.argv[3] || 12);
const TRACKS = 32;
process.env.ORVI_APP = binary;

const CLK_TCK = 100;  // Linux reports process times in 1/100 s
const cpuTicks = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
};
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
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { frames: sorted.length, median: at(0.5), p95: at(0.95), over50: sorted.filter((v) => v > 50).length,
    max: sorted.at(-1) };
};

// One launch: the show built, the sound playing, both scenes measured.
async function bench(label, env) {
  const app = await launch('bench-live', { env });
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
    const noiseFile = path.join(app.sandbox.dir, 'noise.wav');
    await run('sox', ['-D', '-n', '-r', '48000', '-c', '2', '-b', '16', noiseFile, 'synth', String(2 * seconds + 30),
      'pinknoise', 'tremolo', '0.8', '35', 'vol', '0.8']);
    noise = play('vsink', noiseFile);
    await app.page(() => Tracks.loadTracks());
    await sleep(3000);  // warm-up: first paints, caches, the sound settling

    console.log(`${label}:`);
    for (const scene of ['at rest', 'scrolling']) {
      const t0 = [cpuTicks(app.pid), cpuTicks(web), Date.now()];
      const load0 = loadavg();
      const r = await app.page(async (ms, scroll) => {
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
          .filter((b) => parseFloat(b.style.width) > 0).length;
        return { intervals: stamps.slice(1).map((t, i) => t - stamps[i]), events, live,
          cards: document.querySelectorAll('.track-card').length };
      }, seconds * 1000, scene === 'scrolling');
      const t1 = [cpuTicks(app.pid), cpuTicks(web), Date.now()];
      const wall = (t1[2] - t0[2]) / 1000;
      const s = stats(r.intervals);
      const share = (i) => (((t1[i] - t0[i]) / CLK_TCK / wall) * 100).toFixed(0);
      console.log(`  ${scene}: ${r.cards} cards, ${r.live} meters showing a level, ${r.events} track-levels events `
        + `in ${wall.toFixed(1)} s (${(r.events / wall).toFixed(1)}/s)`);
      console.log(`    frame intervals: median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, `
        + `${s.over50} of ${s.frames} over 50 ms, max ${s.max.toFixed(1)} ms`);
      console.log(`    CPU (share of one core): main process ${share(0)} %, web process ${share(1)} %`);
      console.log(`    load average before ${load0}, after ${loadavg()} (${os.cpus().length} cores)`);
    }
  } finally {
    if (noise) await noise.stop();
    await app.close();
  }
}

console.log(`binary: ${binary}; ${TRACKS} track cards, rate 60, ${seconds} s per scene, window 1400 x 1000`);
await bench('default renderer', {});
await bench('DMA-BUF renderer off', { WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
