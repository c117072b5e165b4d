#!/usr/bin/env node
// Whole-process start-up of the desktop program, from the launch (the moment
// the program was started) to:
//   - the first call of the page bridge (the program's debug log; the page
//     asks for its start-up state as soon as it has loaded);
//   - the first painted item list: the page's item list rendered (the empty
//     state, or the cards of the reopened show with --tracks), seen by a
//     requestAnimationFrame loop in the page, and the frame after that one;
// and the resident memory of the main process, and of all its processes,
// a second later. The difference between the two times is broken down by
// the page's own timeline:
//   - assets: how long the shell's asset scheme takes to serve the files:
//     every file the page uses (index.html, stylesheets, scripts, fonts)
//     fetched again from the page once it has started, one after the other
//     (WebKit keeps no resource timing for the program's own scheme, and the
//     shell logs no asset it serves);
//   - scripts: DOM interactive (the page parsed and its scripts evaluated),
//     the moment each script's global object appeared (when the page could
//     be watched before), and the end of DOMContentLoaded (the modules'
//     start, which sends the first list load);
//   - fonts: the time the last of the page's fonts had loaded (they load
//     once the page first lays out text in them), awaited with
//     `document.fonts.ready`;
//   - the first list load: from the end of DOMContentLoaded to the list's
//     content arriving (a MutationObserver on the list), split where the
//     page could be watched early enough into the six list commands (until
//     `Tracks.renderAll` starts) and the build itself; then the frames until
//     the list is painted.
// The program runs under WebKitWebDriver (with --automation, the page load
// strategy "none", so the page can be watched while it loads), on a private
// Xvfb display, with a fresh data folder each run, so nothing of the user's
// is read or written. After each run the program, its web process and its
// network process are waited for before the data folder goes: the web
// process writes Mesa's shader cache there until it ends.
// A page mark taken when the page could first be reached and found it
// already passed is given as an upper bound (<=).
//
// Usage: node bench/window_startup.mjs [--renderer=default] [--tracks=N] [--shader-cache=cold] [binary] [runs]
//   binary    defaults to build/orvi (use a Release build for real figures)
//   runs      defaults to 5
//   renderer  default (nothing set, as a user runs it: the program's choice),
//             dmabuf (WebKit's DMA-BUF renderer), cpu (Skia painting on the
//             CPU) or cpu-dmabuf
//   tracks    reopen a show of N tracks at start (needs tests/orvi_show_fixture
//             next to the binary's build); without it the data folder is empty
//   shader-cache  cold: every run starts with an empty cache folder (a first
//             start); warm: the runs share one, filled by a launch not counted
//             (a user's later starts)
//
// Notes:
//   2026-12-15, Release build of 78543aa, default renderer, cold shader
//   cache, empty data folder, load average 12-15 on 8 cores (shared), 5 runs:
//   first bridge call 2449 ms, first painted item list 3835 ms (the direct
//   launch of the earlier version of this script, without the driver, read
//   3033 ms to the first call right after). Of the 1386 ms between: DOM
//   interactive 2378, DOMContentLoaded done 2420, list built 2621 (commands
//   61 ms, build 5 ms), then 1279 ms until the painted frame, the first frame
//   the page got at all coming at 3407 ms. Assets: 23 files, 180 ms when
//   fetched one by one; fonts loaded at 2429 ms. With a show of 20 tracks
//   (cold cache, load 17-22) the first painted list came 6.7 s after the
//   build, a frame interval of 5.6 s among them: the first canvases.
//
//   2026-12-15, Release build of the final code (shared-memory renderer,
//   lazy canvases), cold shader cache, during a test run on the machine
//   (load 3-12), 3 runs each: launch -> first bridge call 1.4-5.1 s, first
//   bridge call -> first painted item list 264-320 ms (1386 ms before).
//   Parts: assets 150 ms fetched one by one (fonts 58, scripts 37,
//   stylesheets 31); index.html served -> DOM interactive 46 ms;
//   DOMContentLoaded handlers 180 ms; fonts loaded 263 ms after DOM
//   interactive; the list's six commands 84 ms, its build 2 ms, then 81 ms to
//   the painted frame. Memory a second later: main 154 MiB, with its web and
//   network processes 402 MiB.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, makeSandbox, startDriverServer, newSession, inPage, sleep } from '../tests/window/harness.mjs';
import {
  parseArgs, rendererEnv, median, ms, mib, machine, table, programProcesses, programStarted, rssKiB, endProgram,
  removeFolder, launchedAt, logTime,
} from './support.mjs';

const run = promisify(execFile);
const { options, positional } = parseArgs();
const binary = path.resolve(positional[0] || 'build/orvi');
const runs = Number(positional[1] || 5);
const renderer = options.renderer || 'default';
const tracks = Number(options.tracks || 0);
const shaderCache = options['shader-cache'] || 'cold';
const fixture = path.join(path.dirname(binary), 'tests', 'orvi_show_fixture');

// Page side, run as early as the driver lets it: hooks the list's build if
// it has not happened yet, then collects the page's timeline until the list
// is painted and the page has loaded. Times are the page's Date.now(), the
// clock of the launch.
function startupProbe() {
  if (location.protocol === 'about:' || !document.documentElement) return { notYet: true };
  const marks = { firstLook: Date.now(), stateAtFirstLook: document.readyState };
  const listed = () => {
    const list = document.getElementById('itemsList');
    return !!list && list.children.length > 0;
  };
  marks.alreadyListed = listed();
  // A font that has already loaded leaves the time fonts were ready unknown.
  marks.fontsAlreadyLoaded = [...document.fonts].some((f) => f.status === 'loaded');
  const faces = new Set();
  const watchFonts = () => {
    for (const face of document.fonts) {
      if (faces.has(face)) continue;
      faces.add(face);
      face.loaded.then(() => { marks.fontsReady = Math.max(marks.fontsReady || 0, Date.now()); }, () => {});
    }
  };
  watchFonts();
  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
  // The list's content arriving, seen right after the task that built it.
  let observer;
  const observeList = () => {
    const list = document.getElementById('itemsList');
    if (observer || marks.alreadyListed || !list) return;
    if (listed()) {
      marks.builtUnseen = true;
      return;
    }
    observer = new MutationObserver(() => {
      if (marks.listBuilt === undefined && listed()) marks.listBuilt = Date.now();
    });
    observer.observe(list, { childList: true });
  };
  observeList();
  // The build's own time, when the list has not been built yet.
  const hook = () => {
    // eslint-disable-next-line no-undef
    if (marks.hooked || marks.alreadyListed || typeof Tracks === 'undefined' || listed()) return false;
    // eslint-disable-next-line no-undef
    const render = Tracks.renderAll;
    // eslint-disable-next-line no-undef
    Tracks.renderAll = function (...args) {
      const at = Date.now();
      const t = performance.now();
      try {
        return render.apply(this, args);
      } finally {
        if (marks.buildStart === undefined) {
          marks.buildStart = at;
          marks.buildMs = performance.now() - t;
        }
      }
    };
    marks.hooked = true;
    return true;
  };
  const dcl = () => new Promise((resolve) => {
    if (document.readyState !== 'loading') resolve();
    else document.addEventListener('DOMContentLoaded', resolve, { once: true });
  });
  return (async () => {
    // When each script's global object appears: the script has run. Known
    // only for the scripts that had not run at the first look.
    /* eslint-disable no-undef */
    const globals = {
      Toast: () => typeof Toast, Dropdown: () => typeof Dropdown, API: () => typeof API, Theme: () => typeof Theme,
      Settings: () => typeof Settings, Tracks: () => typeof Tracks, Subs: () => typeof Subs,
      Patch: () => typeof Patch, App: () => typeof App,
    };
    /* eslint-enable no-undef */
    marks.scripts = {};
    const seen = new Set(Object.keys(globals).filter((name) => globals[name]() !== 'undefined'));
    for (;;) {
      observeList();
      hook();
      for (const [name, type] of Object.entries(globals)) {
        if (!seen.has(name) && type() !== 'undefined') {
          seen.add(name);
          marks.scripts[name] = Date.now();
        }
      }
      if (document.readyState !== 'loading') break;
      await tick();
    }
    const painted = new Promise((resolve) => {
      let seenAt = null;
      marks.frames = [];
      const frame = () => {
        const now = Date.now();
        marks.frames.push(now);
        if (seenAt !== null) {
          marks.listSeen = seenAt;
          marks.listPainted = now;
          resolve();
          return;
        }
        if (listed()) seenAt = now;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    await dcl();
    watchFonts();
    await tick();
    const calledAt = Date.now();
    await window.__SHELL__.invoke('get_app_version', {});
    marks.bridgeCalled = calledAt;
    marks.bridgeAnswered = Date.now();
    await painted;
    if (document.readyState !== 'complete') await new Promise((resolve) => window.addEventListener('load', resolve));
    await document.fonts.ready;
    if (marks.fontsReady === undefined && marks.fontsAlreadyLoaded) marks.fontsReady = marks.firstLook;
    await tick();

    // The asset scheme's own pace: every file the page uses fetched again,
    // one after the other (the scheme answers "no-cache", so each fetch is
    // served anew).
    const urls = new Set([location.href]);
    for (const link of document.querySelectorAll('link[rel="stylesheet"]')) urls.add(link.href);
    for (const script of document.querySelectorAll('script[src]')) urls.add(script.src);
    for (const sheet of document.styleSheets) {
      let rules = [];
      try { rules = [...sheet.cssRules]; } catch { /* not readable */ }
      for (const rule of rules) {
        if (!(rule instanceof CSSFontFaceRule)) continue;
        for (const m of rule.style.getPropertyValue('src').matchAll(/url\(["']?([^"')]+)["']?\)/g)) {
          urls.add(new URL(m[1], sheet.href || location.href).href);
        }
      }
    }
    const assets = [];
    for (const url of urls) {
      const t = performance.now();
      const bytes = (await (await fetch(url, { cache: 'no-store' })).arrayBuffer()).byteLength;
      assets.push({ url, ms: performance.now() - t, bytes });
    }
    const entry = (e) => ({ name: e.name, type: e.initiatorType, start: e.startTime, requestStart: e.requestStart,
      responseStart: e.responseStart, responseEnd: e.responseEnd });
    const [nav] = performance.getEntriesByType('navigation');
    return {
      marks,
      timeOrigin: performance.timeOrigin,
      navigation: nav ? { ...entry(nav), domInteractive: nav.domInteractive,
        dclStart: nav.domContentLoadedEventStart, dclEnd: nav.domContentLoadedEventEnd,
        loadEnd: nav.loadEventEnd } : null,
      assets,
      fonts: [...new Set([...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`))],
      cards: document.querySelectorAll('.track-card').length,
    };
  })();
}

async function once(cacheHome) {
  const display = await startDisplay();
  const sandbox = makeSandbox(binary);
  let server;
  let driver;
  let known = [];
  try {
    if (tracks > 0) {
      await run(fixture, ['--tracks', String(tracks), sandbox.dataHome, path.join(sandbox.dir, 'Startup.orvi')],
        { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    }
    server = await startDriverServer(sandbox.env({ ...rendererEnv(renderer), DISPLAY: display.name,
      ORVI_LOG: 'orvi_lib::shell=debug', ORVI_LOG_STYLE: 'never', ...(cacheHome ? { XDG_CACHE_HOME: cacheHome } : {}) }));
    driver = await newSession(server, sandbox.wrapper, [], { pageLoadStrategy: 'none' });
    const end = Date.now() + 60000;
    let page;
    for (;;) {
      try {
        page = await inPage(driver, startupProbe);
      } catch (e) {
        page = { notYet: true, error: e.message };  // the page navigated meanwhile
      }
      if (!page.notYet) break;
      if (Date.now() > end) throw new Error(`the page could not be watched within 60 s: ${page.error || ''}`);
      await sleep(5);
    }
    const main = programStarted(sandbox);
    if (!main) throw new Error('the program has ended');
    known = programProcesses(main.pid).all;
    await sleep(1000);  // let the page settle before measuring memory
    const mainKiB = rssKiB(main.pid);
    const allKiB = programProcesses(main.pid).all.reduce((sum, p) => sum + (rssKiB(p.pid) || 0), 0);

    const launch = launchedAt(sandbox);
    const at = (t) => (t === undefined ? NaN : t - launch);
    const nav = page.navigation;
    const pageAt = (t) => (nav && t ? at(page.timeOrigin + t) : NaN);
    const m = page.marks;
    const frames = m.frames.slice(1).map((t, i) => t - m.frames[i]);
    const kind = (re) => page.assets.filter((a) => re.test(new URL(a.url).pathname));
    const sum = (list) => list.reduce((total, a) => total + a.ms, 0);
    return {
      windowCreated: at(logTime(server.log, /window 'main' created/)),
      navigationStart: at(page.timeOrigin),
      documentServed: pageAt(nav?.responseEnd),
      domInteractive: pageAt(nav?.domInteractive),
      dclStart: pageAt(nav?.dclStart),
      dclEnd: pageAt(nav?.dclEnd),
      firstCall: at(logTime(server.log, /first bridge call/)),
      bridgeAnswered: at(m.bridgeAnswered),
      fontsReady: at(m.fontsReady),
      buildStart: at(m.buildStart),
      listBuilt: at(m.listBuilt),
      listSeen: at(m.listSeen),
      listPainted: at(m.listPainted),
      loadEnd: pageAt(nav?.loadEnd),
      firstLook: at(m.firstLook),
      firstFrame: at(m.frames[0]),
      longestFrame: frames.length ? Math.max(...frames) : NaN,
      buildMs: m.buildMs,
      scripts: Object.fromEntries(Object.entries(m.scripts).map(([name, t]) => [name, at(t)])),
      assets: { count: page.assets.length, kb: page.assets.reduce((t, a) => t + a.bytes, 0) / 1024,
        all: sum(page.assets), max: Math.max(...page.assets.map((a) => a.ms)), html: sum(kind(/\.html$|\/$/)),
        css: sum(kind(/\.css$/)), js: sum(kind(/\.js$/)), fonts: sum(kind(/\.woff2$/)) },
      bounds: { listSeen: m.alreadyListed, listPainted: m.alreadyListed, fontsReady: m.fontsAlreadyLoaded,
        listBuilt: !!m.builtUnseen },
      fonts: page.fonts,
      cards: page.cards,
      mainKiB,
      allKiB,
    };
  } finally {
    const main = programStarted(sandbox);
    if (main && !known.length) known = programProcesses(main.pid).all;
    if (driver) await Promise.race([driver.quit().catch(() => {}), sleep(15000)]);
    // The web process writes Mesa's shader cache into the data folder until
    // it ends: the folder goes only once every process has gone.
    await endProgram(known);
    if (server) await server.stop();
    await display.stop();
    await removeFolder(sandbox.dir);
  }
}

const MILESTONES = [
  ['windowCreated', 'main window created (log)'],
  ['navigationStart', 'page navigation starts'],
  ['documentServed', 'index.html served'],
  ['domInteractive', 'DOM interactive (scripts run)'],
  ['dclStart', 'DOMContentLoaded starts'],
  ['firstCall', 'first bridge call (log)'],
  ['dclEnd', 'DOMContentLoaded done (list load sent)'],
  ['buildStart', 'list commands answered, build starts'],
  ['listBuilt', 'list built'],
  ['bridgeAnswered', 'bridge answers a page call'],
  ['firstFrame', 'first frame the probe saw'],
  ['listSeen', 'list in the DOM at a frame'],
  ['fontsReady', 'fonts loaded'],
  ['loadEnd', 'load event done'],
  ['listPainted', 'first painted item list'],
];

console.log(`binary: ${binary}; renderer setting: ${renderer}; `
  + `${tracks ? `a show of ${tracks} tracks reopened` : 'empty data folder'}; shader cache ${shaderCache}`);
let cacheHome;
if (shaderCache === 'warm') {
  // One cache folder for all runs, filled by a launch that is not counted.
  cacheHome = fs.mkdtempSync(path.join(os.tmpdir(), 'orvi-bench-cache-'));
  await once(cacheHome);
}
const results = [];
try {
  for (let i = 0; i < runs; i++) {
    const r = await once(cacheHome);
    results.push(r);
    console.log(`run ${i + 1}: launch -> first bridge call ${ms(r.firstCall)}, -> first painted item list `
      + `${r.bounds.listPainted ? '<= ' : ''}${ms(r.listPainted)}; main process RSS ${mib(r.mainKiB)} `
      + `(with its web and network processes ${mib(r.allKiB)}); page first reachable at ${ms(r.firstLook)}`);
  }
} finally {
  if (cacheHome) await removeFolder(cacheHome);
}
const med = (key) => median(results.map((r) => (typeof key === 'function' ? key(r) : r[key])).filter(Number.isFinite));
const bound = (key) => (results.some((r) => r.bounds[key]) ? '<= ' : '');
console.log(`\nmedians of ${runs} runs, ms since the launch:`);
console.log(table(['milestone', 'median', 'min', 'max'], MILESTONES.map(([key, label]) => {
  const xs = results.map((r) => r[key]).filter(Number.isFinite);
  return [label, `${bound(key)}${ms(med(key))}`, ms(Math.min(...xs)), ms(Math.max(...xs))];
})));
const a = (key) => med((r) => r.assets[key]);
console.log(`\nfirst bridge call -> first painted item list: ${ms(med('listPainted') - med('firstCall'))}; the parts (medians):`);
console.log(`  assets: the ${results[0].assets.count} files (${a('kb').toFixed(0)} KiB) fetched again one by one `
  + `after start-up: ${a('all').toFixed(1)} ms together (index.html ${a('html').toFixed(1)}, stylesheets `
  + `${a('css').toFixed(1)}, scripts ${a('js').toFixed(1)}, fonts ${a('fonts').toFixed(1)}; slowest file `
  + `${a('max').toFixed(1)} ms)`);
console.log(`  scripts: index.html served -> DOM interactive ${ms(med((r) => r.domInteractive - r.documentServed))} `
  + `(parsing, stylesheets, the scripts run); DOMContentLoaded handlers (the modules' start) `
  + `${ms(med((r) => r.dclEnd - r.dclStart))}`);
// In the order index.html loads them.
const scriptNames = ['Toast', 'Dropdown', 'API', 'Theme', 'Settings', 'Tracks', 'Subs', 'Patch', 'App']
  .filter((name) => results.some((r) => r.scripts[name] !== undefined));
if (scriptNames.length) {
  console.log(`    each script's global object there by (looked for between the parser's tasks, so scripts run in one `
    + `task share a time): ${scriptNames.map((name) => `${name} ${ms(med((r) => r.scripts[name]))}`).join(', ')}`);
}
console.log(`  fonts: loaded at ${bound('fontsReady')}${ms(med('fontsReady'))}, `
  + `${ms(med((r) => r.fontsReady - r.domInteractive))} after DOM interactive; ${results[0].fonts.join(', ')}`);
console.log(`  first list load: DOMContentLoaded done -> list built ${ms(med((r) => r.listBuilt - r.dclEnd))} `
  + `(the six list commands ${ms(med((r) => r.buildStart - r.dclEnd))}, the build ${med('buildMs').toFixed(1)} ms, `
  + `where the build could be hooked before it ran), list built -> painted frame `
  + `${ms(med((r) => r.listPainted - r.listBuilt))} (longest frame interval before it ${ms(med('longestFrame'))})`);
console.log(`memory a second later: main process ${mib(med('mainKiB'))}, with its web and network processes `
  + `${mib(med('allKiB'))}`);
console.log(machine());
