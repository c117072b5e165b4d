#!/usr/bin/env node
// Whole-process start-up figures of the desktop program: time from launch to
// the first call of the page bridge (the page asks for the version as soon as
// it loads), and the resident memory of the main process afterwards.
//
// Usage: node bench/window_startup.mjs [binary] [runs]
//   binary  defaults to build/orvi (use a Release build for real figures)
//   runs    defaults to 5
// Uses $DISPLAY, or starts a private Xvfb when it is unset. Every run gets a
// fresh data folder, so nothing of the user's is read or written.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const binary = path.resolve(process.argv[2] || 'build/orvi');
const runs = Number(process.argv[3] || 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function rssKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch { /* gone */ }
  }
  return out;
}

async function withDisplay(fn) {
  if (process.env.DISPLAY) return fn(process.env.DISPLAY);
  const display = `:${200 + (process.pid % 500)}`;
  const xvfb = spawn('Xvfb', [display, '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  try {
    for (let i = 0; i < 100 && !fs.existsSync(`/tmp/.X11-unix/X${display.slice(1)}`); i++) await sleep(50);
    return await fn(display);
  } finally {
    xvfb.kill();
  }
}

async function once(display) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvi-bench-'));
  const env = {
    ...process.env, DISPLAY: display, HOME: dir, XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CACHE_HOME: path.join(dir, 'cache'), XDG_CONFIG_HOME: path.join(dir, 'config'),
    GSETTINGS_BACKEND: 'memory', ORVI_LOG: 'orvi_lib::shell=debug', ASAN_OPTIONS: 'detect_leaks=0',
  };
  const start = process.hrtime.bigint();
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let firstCall;
  let stderr = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no bridge call within 60 s:\n${stderr}`)), 60000);
    child.stderr.on('data', (d) => {
      stderr += d;
      if (firstCall === undefined && stderr.includes('first bridge call')) {
        firstCall = Number(process.hrtime.bigint() - start) / 1e6;
        clearTimeout(timer);
        resolve();
      }
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code}:\n${stderr}`)));
  });
  await sleep(1000);  // let the page settle before measuring memory
  const main = rssKiB(child.pid);
  let all = main;
  const stack = childrenOf(child.pid);
  while (stack.length) {
    const pid = stack.pop();
    try { all += rssKiB(pid); stack.push(...childrenOf(pid)); } catch { /* gone */ }
  }
  child.kill('SIGTERM');
  await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  fs.rmSync(dir, { recursive: true, force: true });
  return { firstCall, mainMiB: main / 1024, allMiB: all / 1024 };
}

await withDisplay(async (display) => {
  const results = [];
  for (let i = 0; i < runs; i++) {
    const r = await once(display);
    results.push(r);
    console.log(`run ${i + 1}: launch -> first bridge call ${r.firstCall.toFixed(0)} ms, ` +
      `main process RSS ${r.mainMiB.toFixed(1)} MiB (with web processes ${r.allMiB.toFixed(1)} MiB)`);
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`median of ${runs}: ${median(results.map((r) => r.firstCall)).toFixed(0)} ms, ` +
    `main RSS ${median(results.map((r) => r.mainMiB)).toFixed(1)} MiB, ` +
    `all ${median(results.map((r) => r.allMiB)).toFixed(1)} MiB`);
});
