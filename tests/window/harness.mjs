// Drives the real ORVI window: the built program under WebKitWebDriver on a
// private Xvfb display, through the selenium-webdriver client, against the
// real core. One launch per test file; `reset()` between cases.
//
//   import { test, before, after, beforeEach } from 'node:test';
//   import { launch } from './harness.mjs';
//   let app;
//   before(async () => { app = await launch('my_topic'); });
//   after(() => app?.close());
//   beforeEach(() => app.reset());
//
// Paths come from the environment that ctest sets (tests/CMakeLists.txt):
// ORVI_APP (the program), ORVI_WM_DELETE (the close-request tool) and
// ORVI_BINARY_DIR (screenshots and logs go below it).
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { Builder, By, Key, error as webdriverError } from 'selenium-webdriver';

export { By, Key };

const run = promisify(execFile);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Removes a folder once nothing writes into it any more: the program's web
// processes may still be writing their caches for a moment after it ended,
// so a folder that fills again is retried, and what still cannot go is only
// reported.
export async function removeFolder(dir) {
  for (let attempt = 0; ; attempt++) {
    try {
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 50 });
      return;
    } catch (e) {
      if (attempt >= 30) {
        console.log(`# could not remove ${dir}: ${e.message}`);
        return;
      }
      await sleep(100);
    }
  }
}

// Polls `probe` until it answers something truthy, which is returned.
export async function waitFor(probe, { timeout = 20000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() >= end) break;
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}; last: ${last instanceof Error ? last.stack : JSON.stringify(last)}`);
}

// Children to end if this process ends early (a failed assertion in before()).
const children = new Set();
process.on('exit', () => {
  for (const child of children) {
    try { child.kill('SIGKILL'); } catch { /* gone */ }
  }
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

function track(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

const exited = (child) => new Promise((resolve) => {
  if (child.exitCode !== null || child.signalCode !== null) resolve();
  else child.once('exit', resolve);
});

// Ends a child: a polite signal first, then SIGKILL if it has not gone
// within `grace` ms, so a child stuck on a busy machine never holds up the
// end of a test file.
async function stopChild(child, signal = 'SIGTERM', grace = 5000) {
  try { child.kill(signal); } catch { /* gone */ }
  const timer = setTimeout(() => { try { child.kill('SIGKILL'); } catch { /* gone */ } }, grace);
  await exited(child);
  clearTimeout(timer);
}

// Resolves with the promise's value, or with undefined once `ms` passed.
function within(promise, ms) {
  let timer;
  return Promise.race([promise, new Promise((resolve) => { timer = setTimeout(resolve, ms); })])
    .finally(() => clearTimeout(timer));
}

// ---- Private display ----

// An Xvfb display of this test file alone, so keyboard focus and native
// windows are private and test files can run side by side.
export async function startDisplay() {
  const proc = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }));
  let log = '';
  proc.stderr.on('data', (d) => { log += d; });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    proc.once('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it was ready:\n${log}`)));
  });
  return {
    name: `:${number}`,
    async stop() {
      await stopChild(proc);
    },
  };
}

// ---- Sandbox: a private home for one program ----

// An environment without the variables given as null or undefined: a caller
// removes an inherited variable by naming it with null.
const withoutNulls = (env) => Object.fromEntries(Object.entries(env).filter(([, v]) => v !== null && v !== undefined));

// A private folder with a wrapper around the binary that records the app's
// pid and exit code, and data folders so runs never touch the user's files.
export function makeSandbox(binary) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvi-window-'));
  const wrapper = path.join(dir, 'orvi-wrapper.sh');
  fs.writeFileSync(wrapper, [
    '#!/bin/sh',
    `"${binary}" "$@" &`,
    'pid=$!',
    `echo $pid > "${dir}/pid"`,
    'trap \'kill -TERM $pid 2>/dev/null\' TERM INT HUP',
    'wait $pid',
    'code=$?',
    // A trapped signal interrupts wait: wait again for the real status.
    'while kill -0 $pid 2>/dev/null; do wait $pid; code=$?; done',
    `echo $code > "${dir}/exit"`,
    'exit $code',
    '',
  ].join('\n'), { mode: 0o755 });
  const sandbox = {
    dir,
    wrapper,
    dataHome: path.join(dir, 'data'),
    pid: () => Number(fs.readFileSync(path.join(dir, 'pid'), 'utf8')),
    exitCode: () => {
      const f = path.join(dir, 'exit');
      return fs.existsSync(f) ? Number(fs.readFileSync(f, 'utf8')) : undefined;
    },
    // The environment a driver (and so the program) gets: private home and
    // data folders, no session bus for GTK's settings, and no leak report
    // for the memory GTK and WebKit keep until exit on purpose. A variable
    // given as null in `extra` is removed.
    env: (extra = {}) => withoutNulls({
      ...process.env,
      HOME: dir,
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CACHE_HOME: path.join(dir, 'cache'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      GSETTINGS_BACKEND: 'memory',
      MESA_SHADER_CACHE_DISABLE: 'true',
      // The test display has only Mesa's software GL, whose rasterizer
      // crashes now and then under WebKit's GPU painting threads (seen while
      // blurred modals repaint). Painting on the CPU draws the same page.
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
      ASAN_OPTIONS: 'detect_leaks=0',
      // Warnings in the kept output: a device or the MIDI system that did
      // not answer is then there to read after a failure.
      ORVI_LOG: process.env.ORVI_LOG || 'warn',
      ...extra,
    }),
    reset: () => {
      for (const f of ['pid', 'exit']) fs.rmSync(path.join(dir, f), { force: true });
    },
    remove: () => removeFolder(dir),
  };
  fs.mkdirSync(sandbox.dataHome, { recursive: true });
  return sandbox;
}

// ---- WebKitWebDriver and sessions ----

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts WebKitWebDriver; `env` is what the launched program inherits. Its
// output (and so the program's) is kept in `server.log`, and appended to
// `logFile` as it comes, so it survives a test killed for its time.
export async function startDriverServer(env, logFile) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const proc = track(spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    const watches = [];
    const server = {
      proc,
      url: `http://127.0.0.1:${port}`,
      log: '',
      async stop() {
        await stopChild(proc);
      },
      // Resolves once the output (the program's included) matches `pattern`.
      seen(pattern) {
        return new Promise((resolve) => {
          if (pattern.test(server.log)) resolve();
          else watches.push({ pattern, resolve });
        });
      },
    };
    const keep = (d) => {
      server.log += d;
      if (logFile) fs.appendFileSync(logFile, d);
      for (let i = watches.length - 1; i >= 0; i--) {
        if (watches[i].pattern.test(server.log)) watches.splice(i, 1)[0].resolve();
      }
    };
    proc.stdout.on('data', keep);
    proc.stderr.on('data', keep);
    try {
      await waitFor(async () => (await fetch(`${server.url}/status`)).ok, { timeout: 10000, what: 'WebKitWebDriver' });
      return server;
    } catch {
      await server.stop();
    }
  }
  throw new Error('WebKitWebDriver did not start');
}

// A launch answers within this or counts as hung (a normal one takes a few
// seconds, the sanitizer build on a busy machine up to about twenty).
const LAUNCH_LIMIT_MS = 90000;

// The driver picks the program's inspector port by binding a free one and
// letting it go; on a busy machine another process can take it before the
// program binds it, and the session then never comes. Such a launch is
// started again, as many as this many times in all.
const INSPECTOR_PORT_TAKEN = /Failed to start remote inspector server .*Address already in use/;
const LAUNCH_ATTEMPTS = 3;

// A selenium session that launches `binary` (the sandbox's wrapper);
// `capabilities` adds to the session's (e.g. a pageLoadStrategy).
export async function newSession(server, binary, args = [], capabilities = {}) {
  const driver = await new Builder()
    .usingServer(server.url)
    .withCapabilities({
      browserName: 'ORVI',  // the name the program gives its automation sessions
      'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
      ...capabilities,
    })
    .build();
  await driver.manage().setTimeouts({ script: 60000 });
  return driver;
}

// Runs `fn(...args)` in the current page and answers its (awaited) result.
// A throw or rejection in the page becomes an Error here; a rejection that
// is a plain value keeps it as `pageError`.
export async function inPage(driver, fn, ...args) {
  const script = `const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    Promise.resolve().then(() => (${fn.toString()}).apply(null, args)).then(
      (v) => done({ ok: true, v: v === undefined ? null : v }),
      (e) => done({ ok: false, e: e && typeof e === 'object' && 'message' in e ? (e.name || 'Error') + ': ' + e.message : e }));`;
  const r = await driver.executeAsyncScript(script, ...args);
  if (!r.ok) throw Object.assign(new Error(`page call failed: ${JSON.stringify(r.e)}`), { pageError: r.e });
  return r.v;
}

// ---- X11 helpers (xdotool on a given display) ----

export async function xdo(display, ...args) {
  const { stdout } = await run('xdotool', args, { env: { ...process.env, DISPLAY: display } });
  return stdout.trim();
}

// An X window's pixels as the display shows them, as RGB rows (from xwd's
// dump, a 24-bit true-colour ZPixmap with 32 bits a pixel).
export async function windowPixels(display, windowId) {
  const { stdout: dump } = await run('xwd', ['-silent', '-id', String(windowId), '-display', display],
    { encoding: 'buffer', maxBuffer: 256 * 1024 * 1024 });
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] =
    [field(0), field(4), field(5), field(7), field(11), field(12), field(19)];
  // A window among windows of more than one visual (GTK's message dialogs
  // over the program's windows) comes as a dump that says 24 bits a pixel
  // and holds a blank window; the X server's own image of it is read then.
  if (bitsPerPixel === 24 && process.env.ORVI_WINDOW_PIXELS) return serverPixels(display, windowId);
  if (bitsPerPixel !== 32) throw new Error(`xwd gave ${bitsPerPixel} bits a pixel`);
  const masks = [field(14), field(15), field(16)];
  const shifts = masks.map((m) => Math.log2(m & -m));
  const pixels = headerSize + colours * 12;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = pixels + y * bytesPerLine + x * 4;
      const v = byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at);
      for (let c = 0; c < 3; c++) rgb[(y * width + x) * 3 + c] = (v & masks[c]) >>> shifts[c];
    }
  }
  return { width, height, rgb };
}

// A window's pixels from orvi_window_pixels, which answers a binary PPM.
async function serverPixels(display, windowId) {
  const { stdout: ppm } = await run(process.env.ORVI_WINDOW_PIXELS, [String(windowId)],
    { encoding: 'buffer', maxBuffer: 256 * 1024 * 1024, env: { ...process.env, DISPLAY: display } });
  const head = /^P6\n(\d+) (\d+)\n255\n/.exec(ppm.toString('latin1', 0, 64));
  if (!head) throw new Error('orvi_window_pixels answered no image');
  const [width, height] = [Number(head[1]), Number(head[2])];
  return { width, height, rgb: Buffer.from(ppm.subarray(head[0].length, head[0].length + width * height * 3)) };
}

// Pixel comparisons put a magenta stage (#ff00ff) at the page's top left:
// `pixel(x, y)` reads the window's RGB at that offset from the stage's corner.
export async function stagePixels(display, windowId) {
  const { width, height, rgb } = await windowPixels(display, windowId);
  const px = (x, y) => [...rgb.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)];
  const magenta = (x, y) => { const [r, g, b] = px(x, y); return r > 250 && g < 5 && b > 250; };
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (magenta(x, y)) return { pixel: (dx, dy) => px(x + dx, y + dy) };
    }
  }
  throw new Error('the magenta stage is not on screen');
}

// A PNG of an X window's pixels as the display shows them.
export async function windowPng(display, windowId) {
  const { width, height, rgb } = await windowPixels(display, windowId);
  const raw = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; y++) {
    // Filter byte 0 (none), then the row.
    rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);  // 8 bits, RGB
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// Visible top-level windows of `pid` whose name matches `name` (a regex). A
// window that goes away during the search makes xdotool fail with an X
// error; the search is then repeated.
export async function findWindows(display, pid, name) {
  for (let attempt = 0; ; attempt++) {
    try {
      const out = await xdo(display, 'search', '--all', '--onlyvisible', '--pid', String(pid), '--name', name);
      return out ? out.split('\n') : [];
    } catch (e) {
      const xError = /X Error|BadWindow/.test(e.stderr || '');
      if (!xError || attempt >= 5) return [];  // exit status 1 without an error: no match
      await sleep(50);
    }
  }
}

export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// ---- The program's window ----

export class OrviWindow {
  // `name` names the screenshot folder and the kept program output.
  constructor(name) {
    this.name = name;
    this.display = null;
    this.sandbox = null;
    this.server = null;
    this.driver = null;
    this.pid = undefined;
    this.mainWindow = undefined;  // X window id
    this.mainHandle = undefined;  // WebDriver window handle
  }

  // Starts the display, the driver and the program. `prepare(sandbox)` may
  // write files (settings, shows) before the program starts; `env` (or
  // `env(sandbox)`) adds to the program's environment.
  async start({ env = {}, args = [], prepare } = {}) {
    const binary = process.env.ORVI_APP;
    if (!binary) throw new Error('ORVI_APP must name the program (ctest sets it)');
    this.display = await startDisplay();
    this.sandbox = makeSandbox(binary);
    if (prepare) await prepare(this.sandbox);
    await this._startProgram(env, args);
    return this;
  }

  async _startProgram(env, args) {
    const extra = typeof env === 'function' ? env(this.sandbox) : env;
    const log = this._logFile();
    for (let attempt = 1; ; attempt++) {
      if (log) fs.appendFileSync(log, `# ${new Date().toISOString()} launch on display ${this.display.name}\n`);
      this.server = await startDriverServer(this.sandbox.env({ ...extra, DISPLAY: this.display.name }), log);
      const session = newSession(this.server, this.sandbox.wrapper, args);
      session.catch(() => { /* reported below */ });
      const portTaken = this.server.seen(INSPECTOR_PORT_TAKEN).then(() => 'port taken');
      const outcome = await within(Promise.race([session, portTaken]), LAUNCH_LIMIT_MS);
      if (outcome && outcome !== 'port taken') {
        this.driver = outcome;
        break;
      }
      if (outcome === 'port taken' && attempt < LAUNCH_ATTEMPTS) {
        if (log) fs.appendFileSync(log, '# the inspector port was taken meanwhile: launching again\n');
        await this._abandonLaunch();
        continue;
      }
      await this._keepStacks(log);
      const why = outcome === 'port taken' ? `lost its inspector port to another process in ${LAUNCH_ATTEMPTS} launches`
        : `opened no session within ${LAUNCH_LIMIT_MS / 1000} s`;
      throw new Error(`the program ${why}; its output: ${log}`);
    }
    this.pid = this.sandbox.pid();
    this.mainHandle = await this.driver.getWindowHandle();
    [this.mainWindow] = await waitFor(async () => {
      const w = await findWindows(this.display.name, this.pid, '^ORVI');
      return w.length === 1 && w;
    }, { what: 'the main X window' });
    await this.ready();
  }

  // Ends the program and starts it again on the same data folder (page
  // storage and settings carry over), on a fresh display: an X server that
  // has just lost a big client can leave the next one's connection unread,
  // and the program then hangs in its start for good.
  async restart({ env = {}, args = [] } = {}) {
    await this._stopProgram();
    await this._readyNextLaunch();
    await this._startProgram(env, args);
  }

  // A fresh display and the sandbox's launch records cleared (see restart).
  async _readyNextLaunch() {
    await this.display.stop();
    this.display = await startDisplay();
    this.sandbox.reset();
  }

  // Ends a launch that can never open its session; the next one starts
  // only once it has ended, so that its exit is not taken for the next's.
  async _abandonLaunch() {
    try { this.pid = this.sandbox.pid(); } catch { /* the wrapper has not started it */ }
    await this._stopProgram();
    if (this.pid) await waitFor(() => this.sandbox.exitCode() !== undefined || !isAlive(this.pid), { what: 'the program to end' });
    this.pid = undefined;
    await this._readyNextLaunch();
  }

  async _stopProgram() {
    if (this.driver) {
      // The session's end waits for the program to close; on a busy machine
      // that can take a while, and the program is killed below anyway.
      await within(this.driver.quit().catch(() => { /* already gone */ }), 15000);
      this.driver = null;
    }
    if (this.server) await this.server.stop();
    // Only while the wrapper has not seen it end: once it has, the pid may
    // already belong to another process (pids wrap quickly on a busy machine).
    if (this.pid && this.sandbox.exitCode() === undefined && isAlive(this.pid)) {
      // It may end between the check and the signal: that is the end wanted,
      // and the display and the sandbox must still go after it.
      try { process.kill(this.pid, 'SIGKILL'); } catch (e) { if (e.code !== 'ESRCH') throw e; }
    }
  }

  async close() {
    await this._stopProgram();
    if (this.display) await this.display.stop();
    if (this.sandbox) await this.sandbox.remove();
  }

  // The program's output (it reaches us through the driver) of every launch
  // of this window goes to <build>/Testing/window-<name>.log, begun afresh by
  // the first launch, for a look after a failure.
  _logFile() {
    if (!process.env.ORVI_BINARY_DIR) return undefined;
    if (!this.logFile) {
      this.logFile = path.join(process.env.ORVI_BINARY_DIR, 'Testing', `window-${this.name}.log`);
      fs.mkdirSync(path.dirname(this.logFile), { recursive: true });
      fs.writeFileSync(this.logFile, '');
    }
    return this.logFile;
  }

  // A launch that never answered: the stacks of the program and its web
  // processes go into the log (where gdb is installed), then it is ended.
  async _keepStacks(log) {
    let pid;
    try { pid = this.sandbox.pid(); } catch { /* the wrapper has not started it */ }
    this.pid = pid;
    if (pid && log) {
      fs.appendFileSync(log, `# ${new Date().toISOString()} no session yet: the stacks of ${pid} and its children\n`);
      let pids = [pid];
      try { pids = pids.concat((await run('pgrep', ['-P', String(pid)])).stdout.trim().split(/\s+/).map(Number)); } catch { /* none */ }
      // All at once, and a gdb that has not ended in time is killed, so that
      // they land before ctest's limit ends the file.
      const stacks = await Promise.all(pids.map((p) => run('gdb', ['-p', String(p), '-batch', '-ex', 'thread apply all bt'],
        { timeout: 40000, killSignal: 'SIGKILL' }).then(({ stdout }) => `# stacks of ${p}\n${stdout}`, (e) => `# no stacks of ${p}: ${e.message}\n`)));
      for (const s of stacks) fs.appendFileSync(log, s);
    }
    await this._stopProgram();
  }

  // ---- The page ----

  // Runs `fn(...args)` in the page of the current window handle.
  page(fn, ...args) {
    return inPage(this.driver, fn, ...args);
  }

  // `__SHELL__.invoke` straight to the core: {ok, value} or {ok: false, error}.
  invoke(command, args = {}) {
    return this.page((command, args) => window.__SHELL__.invoke(command, args).then(
      (value) => ({ ok: true, value }), (error) => ({ ok: false, error })), command, args);
  }

  // The core's answer, or an Error with its message.
  async core(command, args = {}) {
    const r = await this.invoke(command, args);
    if (!r.ok) throw new Error(`${command}: ${r.error}`);
    return r.value;
  }

  // Waits for the page's bridge and, on the main page, for its start-up.
  async ready() {
    await waitFor(() => this.page(() => {
      if (document.readyState !== 'complete' || !window.__SHELL__) return false;
      if (!document.querySelector('.app-container')) return true;  // not the main page
      // eslint-disable-next-line no-undef
      return typeof App !== 'undefined' && App.ready instanceof Promise && App.ready.then(() => true);
    }), { what: 'the page and its start-up' });
  }

  async reload() {
    await this.driver.navigate().refresh();
    await this.ready();
  }

  // Back to a first start between cases, without relaunching: no
  // connections (deleting each one stops its capture or receiver, which
  // "clear_settings" would leave running), no presets, default settings, a
  // new show (which also empties the undo history), empty page storage, and
  // a freshly loaded page on the main window.
  async reset() {
    // Other windows (the help window) close themselves.
    const handles = await this.driver.getAllWindowHandles();
    for (const h of handles) {
      if (h === this.mainHandle) continue;
      await this.driver.switchTo().window(h);
      await this.page(() => { setTimeout(() => window.__SHELL__.window.close(), 50); return true; });
    }
    if (handles.length > 1) {
      await waitFor(async () => (await this.driver.getAllWindowHandles()).length === 1, { what: 'other windows closed' });
    }
    await this.driver.switchTo().window(this.mainHandle);
    await this.page(async () => {
      const call = (command, args) => window.__SHELL__.invoke(command, args || {});
      const kinds = [
        ['list_audio_output_connections', 'delete_audio_output_connection'],
        ['list_audio_connections', 'delete_audio_connection'],
        ['list_osc_connections', 'delete_osc_connection'],
        ['list_dmx_connections', 'delete_dmx_connection'],
        ['list_midi_connections', 'delete_midi_connection'],
      ];
      for (const [list, remove] of kinds) {
        for (const c of await call(list)) await call(remove, { connectionId: c.id });
      }
      await call('reset_preset_path');
      for (const p of await call('list_presets')) await call('delete_preset', { presetId: p.id });
      await call('update_theme', { theme: 'dark' });
      await call('update_processing_rate', { rate: 44 });
      await call('new_show');
      localStorage.clear();
      sessionStorage.clear();
    });
    await this.reload();
  }

  // Watches the commands the page sends from now on: the command wrapper
  // (API) gets a bridge whose invoke records each call in window.__calls as
  // {command, args} (with `at`, the page's clock, when `stamps`) and fails
  // each command named in window.__refuse (command → message, from `refuse`
  // or set later in the page) as the core would; with `confirms` it records
  // the native confirmations asked in window.__confirms. Everything else the
  // real bridge answers.
  spyCommands({ refuse = {}, confirms = false, stamps = false } = {}) {
    return this.page((refuse, confirms, stamps) => {
      const real = window.__SHELL__;
      window.__calls = [];
      window.__confirms = [];
      window.__refuse = refuse;
      const shell = {
        ...real,
        invoke(command, args) {
          window.__calls.push(stamps ? { command, args, at: performance.now() } : { command, args });
          if (window.__refuse[command]) return Promise.reject(window.__refuse[command]);
          return real.invoke(command, args);
        },
      };
      if (confirms) {
        shell.dialog = {
          ...real.dialog,
          confirm(message, options) {
            window.__confirms.push({ message, options });
            return real.dialog.confirm(message, options);
          },
        };
      }
      // eslint-disable-next-line no-undef
      Object.defineProperty(API, 'shell', { get: () => shell, configurable: true });
    }, refuse, confirms, stamps);
  }

  // The calls of `command` recorded since spyCommands(), in order; with
  // `argsOnly` just their arguments.
  calls(command, { argsOnly = false } = {}) {
    return this.page((command, argsOnly) => window.__calls.filter((c) => c.command === command)
      .map((c) => (argsOnly ? c.args : c)), command, argsOnly);
  }

  // ---- The page's unsaved-changes question ----

  // The question as the screen shows it: {shown, message}.
  unsavedQuestion() {
    return this.page(() => ({
      shown: getComputedStyle(document.getElementById('closeConfirmOverlay')).display !== 'none',
      message: document.getElementById('closeConfirmMessage').textContent,
    }));
  }

  // Waits for the question to show and stand still, clicks one of its
  // buttons ('Save', 'Discard' or 'Cancel') and waits for it to go.
  async answerUnsaved(button) {
    await waitFor(() => this.page(() => {
      const overlay = document.getElementById('closeConfirmOverlay');
      return getComputedStyle(overlay).display !== 'none' && overlay.getAnimations({ subtree: true }).length === 0;
    }), { what: 'the unsaved-changes question' });
    await this.click(`#closeConfirm${button}`);
    await waitFor(async () => !(await this.unsavedQuestion()).shown, { what: 'the unsaved-changes question answered' });
  }

  // ---- Other windows ----

  // Opens the help window the way a user does, with the menu item's
  // accelerator in the main window, and answers its WebDriver handle. With
  // `enter` the driver switches to it and waits for its page; otherwise the
  // driver stays where it was.
  async openHelp({ enter = false } = {}) {
    await this.nativeKeys('ctrl+question');
    const handle = await waitFor(async () => {
      const handles = await this.driver.getAllWindowHandles();
      return handles.length === 2 && handles.find((h) => h !== this.mainHandle);
    }, { what: 'the help window' });
    if (enter) {
      await this.driver.switchTo().window(handle);
      await this.ready();
    }
    return handle;
  }

  // ---- Elements, pointer and keys (W3C actions through WebKitWebDriver) ----

  $(css) {
    return this.driver.findElement(By.css(css));
  }

  $$(css) {
    return this.driver.findElements(By.css(css));
  }

  async element(target) {
    return typeof target === 'string' ? this.$(target) : target;
  }

  // A new action sequence: `app.actions().move(...).press().perform()`.
  actions() {
    return this.driver.actions({ async: true });
  }

  // Runs an action on an element. A selector is looked up again when the page
  // replaced its element before the action got there, as a list reload does.
  async onElement(target, act) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await act(await this.element(target));
      } catch (e) {
        if (typeof target !== 'string' || !(e instanceof webdriverError.StaleElementReferenceError) || attempt === 3) {
          throw e;
        }
      }
    }
  }

  // Pointer press and release on the middle of an element. The pointer jumps
  // there (`duration: 0`): the client's default glides for 100 ms in steps
  // that each wait for the page, which a loaded machine stretches further.
  // Drags that need the path give their own durations.
  async click(target) {
    await this.onElement(target, (el) => this.actions().move({ origin: el, duration: 0 }).press().release().perform());
  }

  // A click where nothing reacts to it: the show's name in the header. Notices
  // stack over the top-left corner, and one that leaves between press and
  // release takes the click with it.
  async clickAway() {
    await this.click('#showName');
  }

  // Moves the pointer onto an element (or to window coordinates {x, y}), in
  // one jump as click() does.
  async hover(target) {
    if (target && typeof target.x === 'number' && !target.getId) {
      await this.actions().move({ x: Math.round(target.x), y: Math.round(target.y), duration: 0 }).perform();
      return;
    }
    await this.onElement(target, (el) => this.actions().move({ origin: el, duration: 0 }).perform());
  }

  // Key presses to the focused element: `app.keys(Key.ARROW_DOWN, 'm', Key.ENTER)`.
  async keys(...keys) {
    await this.actions().sendKeys(...keys).perform();
  }

  // A chord: `app.chord([Key.CONTROL, Key.SHIFT], 'z')`.
  async chord(modifiers, key) {
    let a = this.actions();
    for (const m of modifiers) a = a.keyDown(m);
    a = a.sendKeys(key);
    for (const m of [...modifiers].reverse()) a = a.keyUp(m);
    await a.perform();
  }

  // ---- Reading the screen ----

  async text(target) {
    return (await this.element(target)).getText();
  }

  // A computed style of the first element matching `css` (optionally of a
  // pseudo-element such as '::after').
  style(css, property, pseudo = null) {
    return this.page((css, property, pseudo) => {
      const el = document.querySelector(css);
      return el ? getComputedStyle(el, pseudo).getPropertyValue(property) : null;
    }, css, property, pseudo);
  }

  // Waits until the page stands still: no theme change under way and no
  // animation or transition running. With `animations` false only the theme
  // change is waited for (the live meters keep moving while sound plays).
  settled({ animations = true } = {}) {
    return waitFor(() => this.page((animations) => !document.body.classList.contains('theme-transitioning')
      && (!animations || document.getAnimations().length === 0), animations),
    { what: animations ? 'the page to settle' : 'the theme change to end' });
  }

  // Switches the page's theme as the settings modal does (the page only,
  // not the core) and waits for the change to finish; `options` as settled().
  async applyTheme(theme, options) {
    // eslint-disable-next-line no-undef
    await this.page((theme) => Theme.apply(theme), theme);
    await this.settled(options);
  }

  // Saves a PNG of the driver's current window as the display shows it to
  // <build>/screenshots/<name>/<shot>.png and answers its path. Look at them.
  // Taken from the X server, not through WebDriver: WebKit's own snapshot
  // waits for a rendering update that, with the shared-memory renderer and
  // a page that draws every frame, may never come.
  async screenshot(shot) {
    const dir = path.join(process.env.ORVI_BINARY_DIR || os.tmpdir(), 'screenshots', this.name);
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, `${shot}.png`);
    let window = this.mainWindow;
    if (await this.driver.getWindowHandle() !== this.mainHandle) {
      window = (await this.windows('.')).find((w) => w !== this.mainWindow) || window;
    }
    fs.writeFileSync(file, await windowPng(this.display.name, window));
    return file;
  }

  // ---- The native window ----

  // The main window's title as the window system has it (or another's).
  title(windowId = this.mainWindow) {
    return xdo(this.display.name, 'getwindowname', windowId);
  }

  // Waits for one visible window of the program whose title matches `name`.
  async findWindow(name, { timeout = 20000 } = {}) {
    const [id] = await waitFor(async () => {
      const w = await findWindows(this.display.name, this.pid, name);
      return w.length && w;
    }, { timeout, what: `a window named ${name}` });
    return id;
  }

  windows(name) {
    return findWindows(this.display.name, this.pid, name);
  }

  // Screen position of the page's origin: the pointer is moved to a point of
  // the main window and the page reports where it saw it. The move before
  // makes sure the pointer really moves there; its own event may still be on
  // its way, so only the event at the point's screen position counts.
  async pageOrigin() {
    const x = (...args) => xdo(this.display.name, ...args);
    const geometry = Object.fromEntries((await x('getwindowgeometry', '--shell', this.mainWindow)).split('\n')
      .map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
    // The lower half of the window is page whatever the menu bar's height.
    const probe = { x: geometry.X + Math.round(geometry.WIDTH / 2), y: geometry.Y + Math.round(geometry.HEIGHT * 0.75) };
    await x('mousemove', '--sync', String(probe.x - 20), String(probe.y - 20));
    await this.page((probe) => {
      window.__seen = null;
      const see = (e) => {
        if (e.screenX !== probe.x || e.screenY !== probe.y) return;
        window.__seen = { x: e.clientX, y: e.clientY };
        window.removeEventListener('mousemove', see);
      };
      window.addEventListener('mousemove', see);
    }, probe);
    await x('mousemove', '--sync', String(probe.x), String(probe.y));
    const seen = await waitFor(() => this.page(() => window.__seen), { what: 'the page to see the pointer' });
    return { x: probe.x - seen.x, y: probe.y - seen.y };
  }

  // A real double-click (X events 80 ms apart) on the first element matching
  // `css`, `dx` px right of its middle. A synthesized one counts as two
  // clicks when a loaded machine holds its second press past the
  // double-click time. Done once the page has had both releases (and so
  // both clicks): xdotool returns before the events have reached the page.
  async nativeDoubleClick(css, { dx = 0 } = {}) {
    const origin = await this.pageOrigin();
    const p = await this.page((css, dx) => {
      window.__releases = 0;
      window.removeEventListener('pointerup', window.__countRelease, true);
      window.__countRelease = (e) => { if (e.button === 0) window.__releases++; };
      window.addEventListener('pointerup', window.__countRelease, true);
      const r = document.querySelector(css).getBoundingClientRect();
      return { x: r.left + r.width / 2 + dx, y: r.top + r.height / 2 };
    }, css, dx);
    await xdo(this.display.name, 'mousemove', '--sync', String(Math.round(origin.x + p.x)),
      String(Math.round(origin.y + p.y)), 'click', '--repeat', '2', '--delay', '80', '1');
    await waitFor(() => this.page(() => window.__releases >= 2), { what: `the page to have the double-click on ${css}` });
  }

  // Real key presses into a native window (the main window by default), as
  // xdotool names them: 'ctrl+n', 'Return', 'Escape'.
  // With windowId null the keys go wherever the focus is.
  async nativeKeys(keys, windowId = this.mainWindow) {
    if (windowId !== null) await xdo(this.display.name, 'windowfocus', '--sync', windowId);
    await xdo(this.display.name, 'key', '--clearmodifiers', ...[].concat(keys));
  }

  // Answers a native dialog: waits for its window by title and presses keys
  // in it, e.g. answerDialog('^Save Show$', 'Return').
  async answerDialog(title, ...keys) {
    const id = await this.findWindow(title);
    await this.nativeKeys(keys, id);
    return id;
  }

  // Answers a native file dialog with a path typed in by keys, or cancels it
  // (`file` null). The keys go to its name field, or to its location field
  // after `locationKey` (ctrl+l) has opened that; the typed path replaces
  // what the field held. Each path should sit in a folder of its own: the
  // field completes names as they are typed, and one match leaves nothing to
  // guess. Return may first only close the completion list, so it is pressed
  // until the dialog has gone. In a folder chooser (`folder`) Return goes
  // into the folder, and "Open" (alt+o) then chooses the folder shown.
  async chooseFile(title, file, { locationKey = null, folder = false } = {}) {
    const id = await this.findWindow(`^${title}$`);
    const gone = async () => (await this.windows(`^${title}$`)).length === 0;
    if (file === null) {
      await this.nativeKeys('Escape', id);
    } else {
      if (locationKey) await this.nativeKeys(locationKey, id);
      await this.nativeKeys('ctrl+a', id);
      await xdo(this.display.name, 'type', '--delay', '10', file);
      for (let presses = 0; presses < 5 && !(await gone()); presses++) {
        // The dialog may go meanwhile.
        await this.nativeKeys(folder && presses > 0 ? 'alt+o' : 'Return', id).catch(() => {});
        await waitFor(gone, { timeout: 1000 }).catch(() => {});
      }
    }
    await waitFor(gone, { what: `the ${title} dialog gone` });
  }

  // The window manager's close request (WM_DELETE_WINDOW) to a window.
  async requestClose(windowId = this.mainWindow) {
    const tool = process.env.ORVI_WM_DELETE;
    if (!tool) throw new Error('ORVI_WM_DELETE must name the close-request tool (ctest sets it)');
    await run(tool, [windowId], { env: { ...process.env, DISPLAY: this.display.name } });
  }

  exitCode() {
    return this.sandbox.exitCode();
  }
}

// A stand-in for the system's opener (xdg-open) that writes each path or
// link it is asked to open on a line of `openedFile(sandbox)`; its
// `prepare` and `env` go to launch(): `launch('topic', recordingOpener)`.
export const openedFile = (sandbox) => path.join(sandbox.dir, 'opened.txt');
export const recordingOpener = {
  prepare: (sandbox) => {
    const bin = path.join(sandbox.dir, 'bin');
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, 'xdg-open'),
      `#!/bin/sh\nprintf '%s\\n' "$@" >> "${openedFile(sandbox)}"\n`, { mode: 0o755 });
  },
  env: (sandbox) => ({ PATH: `${path.join(sandbox.dir, 'bin')}:${process.env.PATH}` }),
};

// ---- Real input whose effect the next step needs ----
//
// A real key (xdotool) travels through the X server and GTK, the page first
// and then the menu's shortcuts, while the test's next page call goes
// straight to the page: nothing orders the two. A step that relies on what
// a real key did goes on only once that shows, as a person would.

// Presses `keys` as app.nativeKeys does (into `windowId`, by default the
// main window) and waits until `shown`, a probe as waitFor takes it, answers
// truthy. `redrawn` names elements of the driver's page (selectors) that the
// key draws anew even where they then look as before (a new show over a new,
// empty show): each must have new contents since the press as well.
export async function pressAndWaitFor(app, keys, shown, { what, windowId, redrawn = [] } = {}) {
  if (redrawn.length) {
    await app.page((selectors) => {
      window.__drawnBeforePress = selectors.map((css) => document.querySelector(css)?.firstChild ?? null);
    }, redrawn);
  }
  await app.nativeKeys(keys, windowId);
  // A page loaded since the press has drawn everything anew.
  const drawnAnew = () => app.page((selectors) => selectors.every((css, i) => {
    const el = document.querySelector(css);
    return !!el && (!window.__drawnBeforePress || el.firstChild !== window.__drawnBeforePress[i]);
  }), redrawn);
  await waitFor(async () => (redrawn.length === 0 || await drawnAnew()) && shown(),
    { what: what || `what ${[].concat(keys).join(', ')} shows` });
}

// Presses `keys` (as app.nativeKeys) that the page itself handles, where the
// right outcome may be that nothing changes (keys the page must ignore):
// waits until the driver's page has had the release of each key and every
// command the page sent meanwhile has been answered, so that a check after
// it sees the keys' whole effect and no key lands in a later step.
export async function pressAndSettle(app, keys, windowId) {
  const list = [].concat(keys);
  await app.page(() => {
    window.__keysTaken = 0;
    window.removeEventListener('keyup', window.__countKey, true);
    window.__countKey = (e) => {
      if (!['Control', 'Shift', 'Alt', 'Meta', 'AltGraph'].includes(e.key)) window.__keysTaken++;
    };
    window.addEventListener('keyup', window.__countKey, true);
  });
  await app.nativeKeys(list, windowId);
  // eslint-disable-next-line no-undef
  await waitFor(() => app.page((count) => window.__keysTaken >= count && (typeof API === 'undefined' || !API.busy),
    list.length), { what: `the page to take ${list.join(', ')}` });
}

// Answers a native dialog as app.answerDialog does and waits until it has
// left the screen. The program hides a dialog and hands its answer to the
// page in one step, so the page has the answer before anything the test
// does next reaches it.
export async function answerDialogAndWait(app, title, ...keys) {
  const id = await app.answerDialog(title, ...keys);
  await waitFor(async () => !(await app.windows(title)).includes(id), { what: `the dialog ${title} answered` });
  return id;
}

// Starts the program in a fresh sandbox on a private display.
export async function launch(name, options = {}) {
  const app = new OrviWindow(name);
  try {
    return await app.start(options);
  } catch (e) {
    await app.close().catch(() => {});
    throw e;
  }
}
