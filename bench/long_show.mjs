#!/usr/bin/env node
// A long live show, the program started as a user starts it (no WebDriver):
// the show tool writes settings and a show of 32 tracks (processing rate 60,
// every card expanded, each track sending OSC to a listener on loopback) and
// one sub patched to sACN universe 1; the program reopens it at start and
// starts its connections itself. Pink noise with a slow swell plays into the
// null sink the tracks listen to, and a console streams universe 1 at 40 Hz
// to the program over loopback. The window stays open on a private Xvfb.
//
// After --warmup seconds of the live show, the RSS of the main process and
// of the web process is sampled every --sample seconds for --minutes; reported for each: the median of the first
// and of the last third, and the growth per hour over the last half (least
// squares). One line a minute shows the run as it goes, with the OSC
// datagrams received (the show is live all along).
//
// Run through bench/long_show.sh, which starts the private PulseAudio server.
// Usage: node bench/long_show.mjs [--minutes=60] [--sample=10] [--warmup=60] [--tracks=32] <orvi> <orvi_show_fixture>
//
// Notes: see the end of this file.
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { makeSandbox, sleep, startDisplay, waitFor } from '../tests/window/harness.mjs';
import { inputDeviceId, sacnPacket } from '../tests/window/show_support.mjs';
import { endProgram, loadavg, median, parseArgs, programProcesses, programStarted, rendererEnv, rssKiB } from './support.mjs';

const { options, positional } = parseArgs();
const [binary, fixture] = positional.map((p) => path.resolve(p));
const minutes = Number(options.minutes || 60);
const sampleSeconds = Number(options.sample || 10);
const tracks = Number(options.tracks || 32);
const warmupSeconds = Number(options.warmup ?? 60);
if (!binary || !fixture || !(minutes > 0) || !(sampleSeconds > 0)) {
  console.error('usage: long_show.mjs [--minutes=60] [--sample=10] [--warmup=60] [--tracks=32] <orvi> <orvi_show_fixture>');
  process.exit(2);
}
const UNIVERSE = 1;
const run = promisify(execFile);

// The lighting desk: counts OSC datagrams and keeps nothing else.
async function openDesk() {
  const socket = dgram.createSocket('udp4');
  const desk = { socket, count: 0, get port() { return socket.address().port; } };
  socket.on('message', () => { desk.count++; });
  await new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(0, '127.0.0.1', resolve);
  });
  return desk;
}

// The DMX console: universe 1 at 40 Hz, slot 1 (the sub's fader) moving
// slowly up and down, so the sub's value and its OSC change all along.
function startConsole() {
  const socket = dgram.createSocket('udp4');
  let step = 0;
  const timer = setInterval(() => {
    const value = Math.round(127.5 + 127.5 * Math.sin((2 * Math.PI * step++) / 400));
    socket.send(sacnPacket(UNIVERSE, [value]), 5568, '127.0.0.1', () => {});
  }, 25);
  return { stop: () => { clearInterval(timer); socket.close(); } };
}

// Pink noise with a slow tremolo, made as it plays: sox writes into pacat,
// which the sink paces, so no file the length of the show is needed.
function startNoise(seconds) {
  const sox = spawn('sox', ['-D', '-n', '-r', '48000', '-c', '2', '-b', '16', '-e', 'signed', '-t', 'raw', '-',
    'synth', String(seconds), 'pinknoise', 'tremolo', '0.8', '35', 'vol', '0.8'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const pacat = spawn('pacat', ['--raw', '--rate=48000', '--channels=2', '--format=s16le', '--latency-msec=20',
    '-d', 'vsink'], { stdio: [sox.stdout, 'ignore', 'ignore'] });
  return {
    stop: () => {
      for (const p of [sox, pacat]) if (p.exitCode === null && p.signalCode === null) p.kill('SIGTERM');
    },
  };
}

// Least-squares slope of (minute, MiB) pairs, in MiB per hour.
function perHour(points) {
  const n = points.length;
  if (n < 2) return NaN;
  const mx = points.reduce((s, p) => s + p[0], 0) / n;
  const my = points.reduce((s, p) => s + p[1], 0) / n;
  let num = 0;
  let den = 0;
  for (const [x, y] of points) {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  }
  return den ? (num / den) * 60 : NaN;
}

function report(name, samples) {
  const third = Math.max(1, Math.floor(samples.length / 3));
  const first = median(samples.slice(0, third).map((s) => s[1]));
  const last = median(samples.slice(-third).map((s) => s[1]));
  const slope = perHour(samples.slice(Math.floor(samples.length / 2)));
  console.log(`${name.padEnd(4)}: median RSS first third ${first.toFixed(1)} MiB, last third ${last.toFixed(1)} MiB `
    + `(${last - first >= 0 ? '+' : ''}${(last - first).toFixed(1)}); growth over the last half ${slope.toFixed(1)} MiB/h`);
}

const display = await startDisplay();
const sandbox = makeSandbox(binary);
const desk = await openDesk();
let noise;
let dmx;
let procs = [];
try {
  const device = await inputDeviceId('vsink.monitor');
  await run(fixture, ['--live', String(tracks), sandbox.dataHome, path.join(sandbox.dir, 'Long Show.orvi'), device,
    String(desk.port), String(UNIVERSE)], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });

  noise = startNoise(minutes * 60 + 120);
  dmx = startConsole();
  // As a user starts it: no driver, the renderer WebKit and the program
  // choose, the log at its default.
  const env = sandbox.env({ ...rendererEnv('default'), DISPLAY: display.name, ORVI_LOG: null });
  const out = fs.openSync(path.join(sandbox.dir, 'program.log'), 'a');
  spawn(sandbox.wrapper, [], { env, stdio: ['ignore', out, out], detached: true }).unref();
  const main = await waitFor(() => programStarted(sandbox), { what: 'the program', timeout: 30000 });
  const web = await waitFor(() => programProcesses(main.pid).web[0], { what: 'its web process', timeout: 30000 });
  procs = programProcesses(main.pid).all;
  await waitFor(() => desk.count > 0, { what: 'the first OSC datagram', timeout: 30000 });
  // Start-up and the first paints are not the show's growth.
  await sleep(warmupSeconds * 1000);

  console.log(`binary: ${binary}; ${tracks} tracks live at rate 60, sACN at 40 Hz, ${minutes} min after `
    + `${warmupSeconds} s of warm-up, RSS every ${sampleSeconds} s; load ${loadavg()}`);
  const samples = { main: [], web: [] };
  const start = Date.now();
  let nextLine = 0;
  let lastCount = desk.count;
  let lastAt = start;
  while (Date.now() - start < minutes * 60000) {
    const at = (Date.now() - start) / 60000;
    const m = rssKiB(main.pid);
    const w = rssKiB(web.pid);
    if (m === undefined || w === undefined) throw new Error(`the program ended after ${at.toFixed(1)} min`);
    samples.main.push([at, m / 1024]);
    samples.web.push([at, w / 1024]);
    if (at >= nextLine) {
      const now = Date.now();
      const rate = ((desk.count - lastCount) * 1000) / Math.max(1, now - lastAt);
      console.log(`  ${at.toFixed(1).padStart(5)} min: main ${(m / 1024).toFixed(1)} MiB, web ${(w / 1024).toFixed(1)} MiB, `
        + `OSC ${desk.count} datagrams (${rate.toFixed(0)}/s), load ${loadavg()}`);
      lastCount = desk.count;
      lastAt = now;
      nextLine = Math.floor(at) + 1;
    }
    await sleep(sampleSeconds * 1000);
  }
  console.log(`after ${minutes} min, ${samples.web.length} samples each; ${desk.count} OSC datagrams received`);
  report('main', samples.main);
  report('web', samples.web);
} catch (e) {
  const log = path.join(sandbox.dir, 'program.log');
  if (fs.existsSync(log)) console.error(`the program's output:\n${fs.readFileSync(log, 'utf8').slice(-4000)}`);
  throw e;
} finally {
  if (dmx) dmx.stop();
  if (noise) noise.stop();
  await endProgram(procs);
  desk.socket.close();
  await sandbox.remove();
  await display.stop();
}

// Notes
// -----
// 2026-12-16, Release builds, Xvfb without a GPU, 8 cores; the machine
// shared with window tests (load 20-50 for the first half hour of each run,
// 4-15 after). 32 live tracks, sACN at 40 Hz, about 1,650 OSC datagrams a
// second received all along.
//
// Where the web process's memory went (one suspect off at a time, 10-20 min
// runs through WebDriver, /proc/<pid>/smaps and JSC_logGC=1 in the web
// process's environment):
//   - Per variant, growth of the web process's anonymous memory over 19 min:
//     everything live +38 MiB; spectrum and curve not drawn +62; meters not
//     shown +77; events delivered and parsed but nothing kept or drawn +7.
//     The growth follows how much the page allocates, not one part of it.
//   - The mappings that grew were new small anonymous ones (200-350 a
//     minute), holding the page's own strings: track ids from the parsed
//     payloads, the curve's picture keys, the meters' range text.
//   - The JavaScript heap after each collection grew steadily (2.3 -> 16.8
//     MB in 17 min), in young collections only: no full collection after
//     start-up in an hour. A young collection keeps what it finds in use and
//     what is made while it runs; only a full one frees that, and the engine
//     starts one only after the old generation has grown by about twice its
//     32 MB nursery, plus what those objects hold outside the heap. Its
//     idle-time full collection never came on the page, which is never idle
//     (a higher timer share, JSC_percentCPUPerMBForFullTimer=0.05, changed
//     nothing).
//   - Our part: the page kept each track's parsed level event until the next
//     one, so every young collection moved a whole payload's objects to the
//     old generation (22 KB a collection on a page that only parsed and kept
//     the levels; 10 KB once it copied them into records of its own).
//   - With every collection a full one (JSC_useGenerationalGC=0 in the web
//     process), the same build: heap after collection flat at 2.2 MB, RSS
//     flat over 12 min (224.0 -> 223.5 MiB, medians of the first and last
//     thirds) where the default grew 218 -> 274 MiB in 23 min.
//   - Frames with every collection full, against generational, alternated on
//     a quiet machine (bench/live_page.sh, 8 s scenes): live at rest 32 / 45
//     ms (median / p95) against 31 / 42 ms, web 94 % both: no measurable cost.
//   - Canvas backing stores, DOM nodes, WebKit's shared-memory update buffers
//     (memfd, unmapped after each update) and WebKit's caches did not grow.
// Changed: the page copies each level into a record its track keeps (the
// event dies at once), and the program starts its web process with every
// collection full unless the user sets JSC_useGenerationalGC.
//
// 65 min each, before (bac6fa5) and after (5625d29), same machine, the runs
// overlapping by 44 min:
//   before: main 156.9 -> 157.1 MiB (0.0 MiB/h); web 249.4 -> 345.9 MiB
//           (+96.5, 140.4 MiB/h over the last half)
//   after:  main 154.5 -> 154.6 MiB (0.9 MiB/h); web 227.4 -> 226.9 MiB
//           (-0.5, -14.0 MiB/h over the last half: samples swing by about
//           +-10 MiB around a flat line)
// Both showed the live show all along (1,650-1,700 OSC datagrams a second,
// 6.3 and 6.6 million in all). The growth before does not slow: it is the
// engine's old generation, which its own rule would free only after it had
// grown by tens of MB more.
