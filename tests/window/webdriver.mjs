// A small WebDriver client for driving the real ORVI window through
// WebKitWebDriver, plus helpers for X11 input. Shared by the window tests.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const run = promisify(execFile);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value or the deadline passes.
export async function waitFor(probe, { timeout = 20000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}; last: ${last instanceof Error ? last.stack : JSON.stringify(last)}`);
}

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

// A private folder with a wrapper around the binary that records the app's
// pid and exit code, and a data home so runs never touch the user's files.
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
    // The environment a driver (and so the program) gets: a private home and
    // data folders, no session bus for GTK's settings, and no leak report
    // for the memory GTK and WebKit keep until exit on purpose.
    env: (extra = {}) => ({
      ...process.env,
      HOME: dir,
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CACHE_HOME: path.join(dir, 'cache'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      GSETTINGS_BACKEND: 'memory',
      ASAN_OPTIONS: 'detect_leaks=0',
      ...extra,
    }),
    reset: () => {
      for (const f of ['pid', 'exit']) fs.rmSync(path.join(dir, f), { force: true });
    },
    // The program's web processes may still be writing their caches for a
    // moment after it ended: a folder that fills again is retried.
    remove: () => fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 }),
  };
  fs.mkdirSync(sandbox.dataHome, { recursive: true });
  return sandbox;
}

export class WebDriver {
  constructor(proc, port) {
    this.proc = proc;
    this.base = `http://127.0.0.1:${port}`;
    this.log = '';
  }

  // Starts WebKitWebDriver; `env` is what the launched app inherits.
  static async start(env) {
    for (let attempt = 0; attempt < 5; attempt++) {
      const port = await freePort();
      const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      const driver = new WebDriver(proc, port);
      proc.stdout.on('data', (d) => { driver.log += d; });
      proc.stderr.on('data', (d) => { driver.log += d; });
      try {
        await waitFor(async () => (await fetch(`${driver.base}/status`)).ok, { timeout: 10000, what: 'WebKitWebDriver' });
        return driver;
      } catch (e) {
        proc.kill();
      }
    }
    throw new Error('WebKitWebDriver did not start');
  }

  async request(method, url, body) {
    const res = await fetch(this.base + url, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json.value || {};
      throw new Error(`WebDriver ${method} ${url}: ${v.error}: ${v.message}`);
    }
    return json.value;
  }

  async newSession(binary, args = ['--automation']) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    const session = new Session(this, value.sessionId);
    await session.request('POST', '/timeouts', { script: 60000 });
    return session;
  }

  // Keeps the program's output (it reaches us through the driver) in
  // <build>/Testing/<name> for a look after a failure.
  saveLog(name) {
    if (!process.env.ORVI_BINARY_DIR) return;
    const file = path.join(process.env.ORVI_BINARY_DIR, 'Testing', name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, this.log);
    console.log(`# program output: ${file}`);
  }

  async stop() {
    this.proc.kill();
    await new Promise((resolve) => (this.proc.exitCode !== null ? resolve() : this.proc.once('exit', resolve)));
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  request(method, url, body) {
    return this.driver.request(method, `/session/${this.id}${url}`, body);
  }

  // Runs `fn(...args, done)` in the page; answers what it passes to done.
  async executeAsync(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn.toString()}).apply(null, Array.from(arguments).slice(0, -1)))
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: e instanceof Error ? 'Error: ' + e.message : e }));`;
    const r = await this.request('POST', '/execute/async', { script, args });
    if (!r.ok) throw Object.assign(new Error(`page call failed: ${JSON.stringify(r.e)}`), { pageError: r.e });
    return r.v;
  }

  // `window.__SHELL__.invoke`: {ok, value} or {ok: false, error} (the page's string).
  invoke(command, args) {
    return this.executeAsync((command, args) => window.__SHELL__.invoke(command, args).then(
      (value) => ({ ok: true, value }), (error) => ({ ok: false, error })), command, args);
  }

  // Waits for the page to have its bridge.
  async ready() {
    await waitFor(() => this.executeAsync(() => document.readyState === 'complete' && !!window.__SHELL__),
      { what: 'page with bridge' });
  }

  handles() { return this.request('GET', '/window/handles'); }
  handle() { return this.request('GET', '/window'); }
  switchTo(handle) { return this.request('POST', '/window', { handle }); }

  async delete() {
    try { await this.driver.request('DELETE', `/session/${this.id}`); } catch { /* already gone */ }
  }
}

// X11 helpers (xdotool).
export async function xdo(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

// Visible top-level windows of `pid` whose name matches `name` (a regex).
// A window that goes away during the search makes xdotool fail with an X
// error; the search is then repeated.
export async function findWindows(pid, name) {
  for (let attempt = 0; ; attempt++) {
    try {
      const out = await xdo('search', '--all', '--onlyvisible', '--pid', String(pid), '--name', name);
      return out ? out.split('\n') : [];
    } catch (e) {
      const xError = /X Error|BadWindow/.test(e.stderr || '');
      if (!xError || attempt >= 5) return [];  // exit status 1 without an error: no match
      await sleep(50);
    }
  }
}

export async function windowName(id) {
  return xdo('getwindowname', id);
}

export async function pressKeys(windowId, ...keys) {
  await xdo('windowfocus', '--sync', windowId);
  await xdo('key', '--clearmodifiers', ...keys);
}

export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
