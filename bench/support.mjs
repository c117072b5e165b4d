// What the window benchmarks share: their command line, the renderer
// settings of the web view, figures, the program's processes as /proc shows
// them, and the page-side frame clock.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { removeFolder, sleep } from '../tests/window/harness.mjs';

export { removeFolder };

// ---- Command line ----

// `--name=value` options (a bare `--name` is true) and the positional rest.
export function parseArgs(argv = process.argv.slice(2)) {
  const options = {};
  const positional = [];
  for (const arg of argv) {
    const m = /^--([^=]+)(?:=(.*))?$/.exec(arg);
    if (m) options[m[1]] = m[2] === undefined ? true : m[2];
    else positional.push(arg);
  }
  return { options, positional };
}

// ---- Renderer settings ----

// WebKitGTK's renderer switches, each setting run exactly as named: a
// variable not named by the setting is removed (null), whatever the calling
// shell has set. "default" sets nothing, as a user runs the program, which
// then chooses WebKit's shared-memory renderer itself; "dmabuf" asks for
// WebKit's DMA-BUF renderer, its own default elsewhere.
export const RENDERERS = {
  default: {},
  dmabuf: { WEBKIT_DISABLE_DMABUF_RENDERER: '0' },
  cpu: { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' },
  'cpu-dmabuf': { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '0' },
};

// The program's environment for one renderer setting. Mesa's shader cache
// stays on, as for a user (the harness switches it off for the tests).
export function rendererEnv(name) {
  const setting = RENDERERS[name];
  if (!setting) throw new Error(`unknown renderer setting "${name}"; one of: ${Object.keys(RENDERERS).join(', ')}`);
  return {
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: null,
    WEBKIT_DISABLE_DMABUF_RENDERER: null,
    WEBKIT_DISABLE_COMPOSITING_MODE: null,
    MESA_SHADER_CACHE_DISABLE: null,
    ...setting,
  };
}

// ---- Figures ----

export function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

export const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : '-');
export const mib = (kib) => (Number.isFinite(kib) ? `${(kib / 1024).toFixed(0)} MiB` : '-');

export const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
export const machine = () => `${os.cpus().length} cores, load average ${loadavg()}`;

// A table of rows (arrays of cells) with a header, columns padded.
export function table(header, rows) {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => String(c).padStart(widths[i])).join('  ');
  return [line(header), line(widths.map((w) => '-'.repeat(w))), ...rows.map(line)].join('\n');
}

// ---- Processes ----

// Resident memory in KiB, or undefined once the process has gone.
export function rssKiB(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return undefined;
  }
}

function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return undefined;
  }
}

// A process as a benchmark knows it: its pid and its start time (in clock
// ticks after boot), so that a pid the system has since given to another
// process is never taken for it.
export function processOf(pid) {
  const fields = statFields(pid);
  return fields ? { pid: Number(pid), start: fields[19] } : undefined;
}

// Still the same process, alive and not a zombie waiting for its parent.
export function running(proc) {
  const fields = statFields(proc.pid);
  return fields !== undefined && fields[19] === proc.start && fields[0] !== 'Z';
}

// Every process below `pid` (children started from any of its threads).
export function descendants(pid) {
  const byParent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const fields = statFields(entry);
    if (!fields) continue;
    const ppid = Number(fields[1]);
    if (!byParent.has(ppid)) byParent.set(ppid, []);
    byParent.get(ppid).push(Number(entry));
  }
  const out = [];
  const stack = [...(byParent.get(pid) || [])];
  while (stack.length) {
    const p = stack.pop();
    out.push(p);
    stack.push(...(byParent.get(p) || []));
  }
  return out;
}

const comm = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

// The program's processes: its main process and WebKit's web and network
// processes below it (the kernel cuts their names to 15 characters), each
// as processOf() gives it.
export function programProcesses(pid) {
  if (!Number.isInteger(pid) || pid <= 1) throw new Error(`not a program's pid: ${pid}`);
  const of = (pids) => pids.map(processOf).filter(Boolean);
  const below = descendants(pid);
  const main = processOf(pid);
  return {
    main,
    web: of(below.filter((p) => /^WebKitWebProces/.test(comm(p)))),
    network: of(below.filter((p) => /^WebKitNetworkPr/.test(comm(p)))),
    all: [...(main ? [main] : []), ...of(below)],
  };
}

// Waits until none of `procs` runs any more; answers the ones still running
// after `timeout` ms.
export async function waitForEnd(procs, timeout = 10000) {
  const end = Date.now() + timeout;
  let left = procs.filter(running);
  while (left.length && Date.now() < end) {
    await sleep(50);
    left = left.filter(running);
  }
  return left;
}

function signal(proc, name) {
  try {
    if (running(proc)) process.kill(proc.pid, name);
  } catch { /* gone */ }
}

// Ends a program a benchmark started, and what it started, by their ids:
// SIGTERM to the main process, SIGKILL to whatever of `procs` (main first)
// is left after `grace` ms; answers once all of them have gone, so that
// nothing writes into their data folder any more.
export async function endProgram(procs, grace = 5000) {
  const [main] = procs;
  if (main) signal(main, 'SIGTERM');
  let left = await waitForEnd(procs, grace);
  for (const p of left) signal(p, 'SIGKILL');
  left = await waitForEnd(left, 10000);
  if (left.length) console.log(`# processes ${left.map((p) => p.pid).join(', ')} did not end`);
}

// The program a sandbox's wrapper has started and still waits for, as
// processOf() gives it; undefined before the wrapper has written its pid and
// after the program has ended. A half-written pid, or one the system has
// given to another process since, never names anything: the process must
// be a child of this sandbox's wrapper.
export function programStarted(sandbox) {
  let pid;
  try {
    pid = Number(fs.readFileSync(path.join(sandbox.dir, 'pid'), 'utf8').trim());
  } catch {
    return undefined;
  }
  if (!Number.isInteger(pid) || pid <= 1) return undefined;
  const fields = statFields(pid);
  if (!fields || fields[0] === 'Z') return undefined;
  let parent = '';
  try {
    parent = fs.readFileSync(`/proc/${fields[1]}/cmdline`, 'utf8');
  } catch {
    return undefined;
  }
  return parent.split('\0').includes(sandbox.wrapper) ? processOf(pid) : undefined;
}

// The moment the sandbox's wrapper started the program (it writes the pid
// file right after starting it), in ms since the epoch.
export const launchedAt = (sandbox) => fs.statSync(path.join(sandbox.dir, 'pid')).mtimeMs;

// The epoch time of a log line's stamp ("2024-05-01T10:00:00.123Z ...").
export function logTime(log, pattern) {
  for (const line of log.split('\n')) {
    if (pattern.test(line)) {
      const stamp = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z)/.exec(line);
      if (stamp) return Date.parse(stamp[1]);
    }
  }
  return undefined;
}

// Closes a window the harness launched: the program and its web and network
// processes end before the display and the data folder go. `known` adds
// processes seen earlier.
export async function closeWindow(app, known = []) {
  const seen = new Map();
  const main = app.sandbox ? programStarted(app.sandbox) : undefined;
  for (const p of [...(main ? programProcesses(main.pid).all : []), ...known]) seen.set(`${p.pid}:${p.start}`, p);
  const procs = [...seen.values()];
  if (app.driver) {
    // Ending the session closes the program; it is ended by signal below if not.
    await Promise.race([app.driver.quit().catch(() => {}), sleep(15000)]);
    app.driver = null;
  }
  await endProgram(procs);
  await app.close();
}
