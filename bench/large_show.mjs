#!/usr/bin/env node
// Large shows reopened at start: for each track count, a fresh data folder
// whose settings name a show of that many tracks as the last show (written
// by the program's own writers: orvi_show_fixture --tracks), one launch of
// the program through WebKitWebDriver, and from the launch (the moment the
// program was started):
//   - the page's first bridge call (from the program's debug log) and the
//     first answer of the bridge to a call from the page ("get_app_version",
//     sent once the page has started);
//   - the item list painted: its last card (or, without tracks, the empty
//     state) in the DOM, seen by a requestAnimationFrame loop in the page,
//     and the frame after that one;
//   - the resident memory of the web process and of the main process,
//     sampled every 200 ms from the launch: the peak, and the settled value
//     (median of the last third of the samples taken while the page stands
//     for --settle seconds after the list is painted);
//   - a few commands while the show is open ("get_settings",
//     "update_audio_track" on the last track's gain, "list_audio_tracks";
//     each 5 times, median and max): how long the page waits for the answer,
//     and the whole round through the driver, which also waits for a busy
//     page to run the call at all.
// A launch whose processes together hold more than --limit-mib of memory,
// whose page has had no answer from the bridge within --timeout seconds, or
// whose list is not painted within --paint-timeout seconds, is ended at once
// (all its processes, by their ids) and reported as such, with what the page
// had seen until then: a large show must not take the machine down.
// Targets: the web process's settled RSS with 200 tracks at most 2 x with 0;
// a 1,000-track show opens and its commands answer within 1 s; a
// 10,000-track show leaves the program answering, its web process under 2 GB.
//
// Usage: node bench/large_show.mjs [options] [build dir]
//   build dir     defaults to build; needs orvi and tests/orvi_show_fixture
//                 (ninja -C build orvi orvi_show_fixture; use a Release build)
//   --counts=0,20,200,1000,2000,5000,10000   track counts, one launch each
//   --renderer=default   default (nothing set: the program's choice), dmabuf, cpu, cpu-dmabuf
//   --settle=10          seconds the page stands after the list is painted
//   --timeout=60         seconds from the launch until the page must have an
//                        answer from the bridge
//   --paint-timeout=180  seconds from the launch until the list must be painted
//   --limit-mib=6144     memory of the program's processes together at which a
//                        launch is ended (lowered to half the memory available)
// Starts its own Xvfb display and WebKitWebDriver per launch (the window test
// harness; run `npm ci` in tests/window once). No services are needed.
//
// Notes:
//   2026-12-15, Release build of 78543aa, default renderer, load average
//   11-17 on 8 cores (shared). From the launch:
//     tracks  bridge answers  list painted  web RSS (peak)     main RSS
//          0          3.4 s         4.7 s    289 MiB (290)     158 MiB
//         20          3.7 s         7.2 s    490 MiB (493)     158 MiB
//        200          5.5 s         8.4 s   1045 MiB (1064)    160 MiB
//       1000         29.0 s        51.1 s   3590 MiB (3721)    172 MiB
//       2000    none in 60 s, ended; web peak 3261 MiB
//       5000    none in 60 s, ended; web peak 4925 MiB
//      10000         59.0 s  never; ended at 62 s above 6 GiB (web 5773 MiB)
//   RSS(200) / RSS(0) = 3.61. At 1,000 tracks the commands answer the page in
//   ~0.1 s (max 2.4 s), but the busy page took up to 11.9 s to run a call.
//
//   2026-12-15, Release build of 6a19261 (shared-memory renderer, level
//   events newest-only and in pieces), load 3-5:
//     tracks  bridge answers  list painted  web RSS (peak)     main RSS (peak)
//          0          1.9 s         1.9 s    182 MiB (183)     154 MiB
//        200          3.8 s         4.5 s    353 MiB (368)     174 MiB
//       1000         10.5 s        15.2 s    972 MiB (1024)    432 MiB (445)
//      10000    1.9 s, then ended at 50 s above 6 GiB together: web 3184 MiB,
//               main 2925 MiB, the list never in the DOM
//   What a card costs, 1,000 tracks (levels flowing, window 1000 x 700): web
//   189 MiB with the tracks made but the list not yet loaded, 832 MiB once
//   built (0.64 MiB a card), 500 MiB a few seconds after the list was
//   emptied. Lazy canvases alone changed nothing here (976 MiB): the canvases
//   of unseen cards were already not drawn. So the DOM is the cost: 137
//   elements a card, 11 of them inputs with shadow trees, two dropdowns, the
//   listeners and caches; 10,000 such cards need ~6 GiB.
//   Changed: above 300 items a card is built only within 1200 px of the
//   screen and emptied beyond (every card's frame stays, at its height, with
//   its classes and data); canvases hold no backing store out of sight.
//   After, load ~2:
//     tracks  bridge answers  list painted  web RSS (peak)     main RSS (peak)
//          0          1.3 s         1.3 s    183 MiB (184)     154 MiB
//         20          1.4 s         1.5 s    206 MiB (212)     156 MiB
//        200          1.3 s         1.4 s    321 MiB (321)     169 MiB (171)
//       1000          1.5 s         1.7 s    214 MiB (225)     226 MiB (241)
//       2000          1.9 s         2.3 s    236 MiB (250)     303 MiB (330)
//       5000          2.1 s         2.8 s    291 MiB (323)     536 MiB (621)
//      10000          3.8 s         5.9 s    386 MiB (460)    1097 MiB (1459)
//   RSS(200) / RSS(0) = 1.76; commands at 1,000 tracks: page's wait 19 ms,
//   through the driver 32 ms; at 10,000 the slowest update 145 ms.
//   Caveat: on this build "track-levels" reached the page only while the
//   show had at most ~11 tracks (while a payload fitted in one piece); with
//   more, no level event arrived at all, so these runs carry no level
//   payloads in the page. The main process's growth with the track count
//   (1.1-1.5 GiB at 10,000) is in the event delivery, not in the cards.
//
//   2026-12-15, Release build of the final code (level payloads whole, the
//   page receiving them at every count), load 1-5:
//     tracks  bridge answers  list painted  web RSS (peak)     main RSS (peak)
//          0          1.3 s         1.3 s    182 MiB (183)     154 MiB (154)
//         20          1.4 s         1.4 s    212 MiB (213)     153 MiB (154)
//        200          1.2 s         1.2 s    333 MiB (336)     166 MiB (170)
//       1000          1.4 s         1.5 s    230 MiB (247)     236 MiB (256)
//       2000          1.8 s         1.9 s    265 MiB (288)     314 MiB (354)
//       5000          2.1 s         2.7 s    390 MiB (408)     484 MiB (602)
//      10000          2.9 s         5.2 s    495 MiB (544)     569 MiB (751)
//   RSS(200) / RSS(0) = 1.83; commands at 1,000 tracks: page's wait 23 ms,
//   through the driver 37 ms; at 10,000 the slowest update round 106 ms.
//   The main process grows with the payload (about 4 MB a cycle at 10,000
//   tracks, held once in flight and once waiting per window).
//
//   2026-12-15, late night: lists of more than 24 items now build only the
//   cards near the screen (before, every card up to 300 items). Old / new
//   build in one run, load below 1, --settle=8:
//     tracks  list painted    web RSS (peak)                  main RSS
//          0   1.7 / 1.4 s    184 (185) / 184 (185) MiB       153 / 154 MiB
//        200   1.5 / 1.4 s    333 (357) / 205 (209) MiB       168 / 171 MiB
//       1000   1.7 / 1.7 s    232 (252) / 236 (248) MiB       235 / 237 MiB
//   RSS(200) / RSS(0) = 1.81 -> 1.11.
//
//   2026-12-16 (Release builds, load 0.5-4), a show of 100,000 tracks
//   (52.6 MiB): before, the page never answered again once the list was in
//   the DOM (no painted list in 180 s; in the probe run every page call
//   waited over 5 minutes, web process 2.3 GiB, main 1.2 GiB, both flat).
//   The web process's main thread stood in one loop the whole time,
//   comparing two elements' order in the page by walking sibling after
//   sibling, called from a sort: every card frame started its entry
//   animation, and the engine sorts running animations by their elements'
//   order, so 100,000 sibling cards cost more than n^2 steps.
//   Changed: the frames built off screen take no entry animation (nobody
//   sees it; the cards in sight still slide in). After, same machine:
//     tracks  bridge answers  list painted  web RSS (peak)      main RSS (peak)
//      10000          5.3 s         5.3 s    374 MiB (424)      446 MiB (603)
//     100000          4.0 s        26.2 s   1459 MiB (1633)    1269 MiB (2104)
//   (10,000 before, in the same hour: painted 6.2 s, web 494 MiB (567).)
//   At 100,000 the page's commands then wait 1.1-2.7 s (get_settings 1.1 s,
//   update_audio_track 1.3 s, list_audio_tracks 2.7 s): both processes are
//   busy with the "track-levels" payloads, ~27 MB each (270 bytes a
//   track): the web process turns them into objects, the main process hands
//   them over. They already go newest-only, one in flight per window.
//   The same sort held the page on every page-wide change while a long
//   list was open: each card frame started transitions of its own (border
//   colour and shadow on patch mode) or the theme's (every colour, 0.3 s).
//   At 10,000 tracks, quiet machine, from the change to two frames later:
//   a theme switch 15.5-17.7 s, patch mode on or off 8.8-11.2 s. Changed:
//   frames waiting to be built (empty) take no transitions. After: theme
//   1.2-1.8 s, patch mode 0.6-0.7 s; what is left is the style of the
//   10,000 frames and the cards in sight.
//   Then every delivered event payload was found kept in the main process
//   (see the notes of bench/live_page.mjs), which the main RSS figures
//   above include. Fixed; same machine, load ~2.5:
//     tracks  bridge answers  list painted  web RSS (peak)      main RSS (peak)
//          0          1.3 s         1.3 s    184 MiB (185)      154 MiB (154)
//        200          1.4 s         1.4 s    204 MiB (206)      154 MiB (154)
//       1000          1.5 s         1.5 s    220 MiB (233)      170 MiB (175)
//      10000          3.2 s         3.2 s    434 MiB (452)      299 MiB (344)
//     100000          4.8 s        22.5 s   1227 MiB (1623)    1320 MiB (1641)
//   RSS(200) / RSS(0) = 1.11; commands at 1,000 tracks: page's wait 15 ms.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, makeSandbox, startDriverServer, newSession, inPage, sleep } from '../tests/window/harness.mjs';
import {
  parseArgs, rendererEnv, median, ms, mib, machine, table, programProcesses, programStarted, running, rssKiB,
  endProgram, removeFolder, launchedAt, logTime,
} from './support.mjs';

const run = promisify(execFile);
const { options, positional } = parseArgs();
const build = path.resolve(positional[0] || 'build');
const binary = path.join(build, 'orvi');
const fixture = path.join(build, 'tests', 'orvi_show_fixture');
const counts = String(options.counts || '0,20,200,1000,2000,5000,10000').split(',').map(Number);
const renderer = options.renderer || 'default';
const settleSeconds = Number(options.settle || 10);
const answerSeconds = Number(options.timeout || 60);
const paintSeconds = Number(options['paint-timeout'] || 180);
const limitOption = Number(options['limit-mib'] || 6144) * 1024;  // KiB
for (const tool of [binary, fixture]) {
  if (!fs.existsSync(tool)) {
    console.error(`build ${tool} first (ninja -C ${build} orvi orvi_show_fixture)`);
    process.exit(2);
  }
}

const memAvailableKiB = () => Number(/MemAvailable:\s+(\d+)/.exec(fs.readFileSync('/proc/meminfo', 'utf8'))[1]);

class Stopped extends Error {}

// Page side, run as early as the driver lets it: once the page has started,
// one call through the bridge, and a frame loop that notes when the list
// stands and the frame after that one, all in window.__probe. Times are the
// page's Date.now(), the clock of the launch.
function startProbe(lastTrack) {
  const list = document.getElementById('itemsList');
  if (!list || !window.__SHELL__ || document.readyState === 'loading') return false;
  if (window.__probe) return true;
  const probe = { firstLook: Date.now() };
  window.__probe = probe;
  const complete = () => (lastTrack ? list.lastElementChild?.dataset?.trackId === lastTrack
    : !!list.querySelector('.tracks-empty-state'));
  probe.already = complete();
  probe.calledAt = Date.now();
  window.__SHELL__.invoke('get_app_version', {}).then(() => { probe.answeredAt = Date.now(); });
  const tick = () => {
    const now = Date.now();
    if (probe.seenAt !== undefined) {
      probe.paintedAt = now;
      probe.cards = list.querySelectorAll('.track-card').length;
      return;
    }
    if (complete()) probe.seenAt = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;
}

// One command from the page: how long the page waited for its answer.
function timedCommand(cmd, args) {
  const t = performance.now();
  return window.__SHELL__.invoke(cmd, args).then(() => performance.now() - t);
}

// A few commands while the show is open, 5 rounds, each its own page call:
// per command the page's wait for the answer, and the whole round through
// the driver (which also waits for a busy page to run the call at all).
async function commandLatency(driver, lastTrack) {
  const out = {};
  for (let i = 0; i < 5; i++) {
    const commands = [['get_settings', {}], ['list_audio_tracks', {}]];
    if (lastTrack) commands.splice(1, 0, ['update_audio_track', { trackId: lastTrack, gain: 1 + i / 10 }]);
    for (const [cmd, args] of commands) {
      const t = Date.now();
      const inPageMs = await inPage(driver, timedCommand, cmd, args);
      (out[cmd] ??= []).push({ page: inPageMs, round: Date.now() - t });
    }
  }
  return out;
}

async function once(count) {
  const result = { count, samples: [] };
  const display = await startDisplay();
  const sandbox = makeSandbox(binary);
  let server;
  let driver;
  let sampler;
  const known = new Map();
  try {
    const showPath = path.join(sandbox.dir, 'shows', 'Large Show.orvi');
    const { stdout } = await run(fixture, ['--tracks', String(count), sandbox.dataHome, showPath],
      { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }, maxBuffer: 1 << 20 });
    const { lastTrack } = JSON.parse(stdout);
    result.showMiB = fs.statSync(showPath).size / (1 << 20);

    const limit = Math.min(limitOption, memAvailableKiB() / 2);
    result.limitKiB = limit;
    server = await startDriverServer(sandbox.env({ ...rendererEnv(renderer), DISPLAY: display.name,
      ORVI_LOG: 'orvi_lib::shell=debug', ORVI_LOG_STYLE: 'never' }));

    // The watchdog: memory samples from the launch on; ends the program when
    // it runs away or takes too long.
    let main;  // the program's main process, once started
    let stop;
    const stopped = new Promise((resolve) => { stop = resolve; });
    const started = Date.now();
    const kill = (reason) => {
      if (result.killed) return;
      result.killed = reason;
      stop();
    };
    sampler = setInterval(() => {
      const elapsed = (Date.now() - (result.launch ?? started)) / 1000;
      if (!main) main = programStarted(sandbox);
      if (main && running(main)) {
        result.launch ??= launchedAt(sandbox);
        const procs = programProcesses(main.pid);
        for (const p of procs.all) known.set(`${p.pid}:${p.start}`, p);
        const sum = (list) => list.reduce((s, p) => s + (rssKiB(p.pid) || 0), 0);
        const sample = { at: Date.now(), main: procs.main ? rssKiB(procs.main.pid) || 0 : 0, web: sum(procs.web),
          network: sum(procs.network) };
        result.samples.push(sample);
        const total = sample.main + sample.web + sample.network;
        if (total > limit) kill(`memory: ${mib(total)} together (web process ${mib(sample.web)}) after ${elapsed.toFixed(0)} s`);
      }
      if (result.page?.answeredAt === undefined && elapsed > answerSeconds) {
        kill(`the page had no answer from the bridge within ${answerSeconds} s`);
      }
      if (!result.painted && elapsed > paintSeconds) kill(`no painted list within ${paintSeconds} s`);
    }, 200);
    const guard = (step) => Promise.race([step, stopped.then(() => { throw new Stopped(result.killed); })]);

    driver = await guard(newSession(server, sandbox.wrapper, [], { pageLoadStrategy: 'none' }));
    for (;;) {
      let probing = false;
      try {
        probing = await guard(inPage(driver, startProbe, lastTrack));
      } catch (e) {
        if (e instanceof Stopped) throw e;  // else the page navigated meanwhile
      }
      if (probing) break;
      await sleep(5);
    }
    // What the page has seen so far; a page too busy to answer holds this up
    // until the watchdog ends the launch.
    for (;;) {
      result.page = await guard(inPage(driver, () => window.__probe));
      if (result.page.answeredAt !== undefined && result.page.paintedAt !== undefined) {
        result.painted = true;
        break;
      }
      await sleep(250);
    }

    const settleFrom = Date.now();
    await guard(sleep(settleSeconds * 1000));
    const settling = result.samples.filter((s) => s.at >= settleFrom);
    const tail = settling.slice(Math.floor((settling.length * 2) / 3));
    result.settled = { web: median(tail.map((s) => s.web)), main: median(tail.map((s) => s.main)) };

    result.latency = await guard(Promise.race([commandLatency(driver, lastTrack), sleep(60000).then(() => null)]));
  } catch (e) {
    if (!(e instanceof Stopped)) result.error = e.message.split('\n')[0];
  } finally {
    clearInterval(sampler);
    result.firstCall = logTime(server?.log || '', /first bridge call/);
    result.peak = {
      web: Math.max(0, ...result.samples.map((s) => s.web)),
      main: Math.max(0, ...result.samples.map((s) => s.main)),
    };
    const mainPid = programStarted(sandbox)?.pid;
    const procs = [...known.values()].sort((a, b) => (b.pid === mainPid) - (a.pid === mainPid));
    if (result.killed) await endProgram(procs, 0);
    if (driver) await Promise.race([driver.quit().catch(() => {}), sleep(15000)]);
    await endProgram(procs);
    if (server) await server.stop();
    await display.stop();
    await removeFolder(sandbox.dir);
  }
  return result;
}

const since = (r, t) => (r.launch && t ? t - r.launch : NaN);

console.log(`binary: ${binary}; renderer setting: ${renderer}; settle ${settleSeconds} s; ended without a bridge `
  + `answer in ${answerSeconds} s, a painted list in ${paintSeconds} s, or above ${mib(limitOption)} together`);
const results = [];
for (const count of counts) {
  const r = await once(count);
  results.push(r);
  const p = r.page;
  const lat = r.latency ? Object.entries(r.latency).map(([k, v]) => `${k} ${ms(median(v.map((x) => x.page)))} `
    + `(max ${ms(Math.max(...v.map((x) => x.page)))}), through the driver ${ms(median(v.map((x) => x.round)))} `
    + `(max ${ms(Math.max(...v.map((x) => x.round)))})`).join('; ') : 'not all answered within 60 s';
  console.log(`${count} tracks (show file ${r.showMiB?.toFixed(1)} MiB): `
    + (r.killed ? `ENDED: ${r.killed}` : r.error ? `FAILED: ${r.error}` : 'ok'));
  console.log(`  first bridge call ${ms(since(r, r.firstCall))}, bridge answers ${ms(since(r, p?.answeredAt))}, `
    + `list in the DOM ${p?.already ? '<= ' : ''}${ms(since(r, p?.seenAt))}, painted ${ms(since(r, p?.paintedAt))} `
    + `(${p?.cards ?? '-'} cards; the page was first reachable at ${ms(since(r, p?.firstLook))})`);
  if (r.latency !== undefined) console.log(`  commands while open, the page's wait: ${lat}`);
  console.log(`  web process RSS settled ${mib(r.settled?.web)}, peak ${mib(r.peak.web)}; `
    + `main process settled ${mib(r.settled?.main)}, peak ${mib(r.peak.main)}; ${machine()}`);
}

console.log('');
console.log(table(['tracks', 'bridge answers', 'list painted', 'web RSS', 'web peak', 'main RSS', 'main peak',
  'slowest update_audio_track round', 'result'],
results.map((r) => [r.count, ms(since(r, r.page?.answeredAt)), ms(since(r, r.page?.paintedAt)),
  mib(r.settled?.web), mib(r.peak.web), mib(r.settled?.main), mib(r.peak.main),
  r.latency?.update_audio_track ? ms(Math.max(...r.latency.update_audio_track.map((x) => x.round))) : '-',
  r.killed ? `ended: ${r.killed}` : r.error ? `failed: ${r.error}` : 'ok'])));
const web = (n) => results.find((r) => r.count === n)?.settled?.web;
if (web(0) && web(200)) console.log(`web RSS(200) / RSS(0) = ${(web(200) / web(0)).toFixed(2)} (target <= 2)`);
const at1000 = results.find((r) => r.count === 1000);
if (at1000) {
  const all = at1000.latency ? Object.values(at1000.latency).flat() : [];
  console.log(`1,000 tracks: ${at1000.painted ? 'opened' : 'did not open'}; slowest command: the page's wait `
    + `${ms(Math.max(...all.map((x) => x.page)))}, through the driver ${ms(Math.max(...all.map((x) => x.round)))} `
    + '(target <= 1000 ms)');
}
const at10k = results.find((r) => r.count === 10000);
if (at10k) {
  const answer = at10k.page?.answeredAt ? `the bridge answered at ${ms(since(at10k, at10k.page.answeredAt))}`
    : 'the bridge never answered';
  const commands = at10k.latency ? 'commands answered while open' : 'commands while open not answered';
  console.log(`10,000 tracks: ${answer}, ${at10k.killed ? `ended (${at10k.killed})` : commands}; web process peak `
    + `${mib(at10k.peak.web)} (target: answering, under 2 GB)`);
}
console.log(machine());
