#!/usr/bin/env node
// Cold start on a stored show: every run writes a fresh data folder with the
// settings file and last show of the show window test (audio on a null sink's
// monitor, OSC, sACN, MIDI; one track, one sub, one DMX patch), launches the
// program through WebKitWebDriver and measures from the launch request to
//   - the first processing cycle: the first OSC datagram on the desk, sent in
//     the cycle that emits the first "track-levels" event;
//   - the first "track-levels" event handled by a listener in the page,
//     registered as soon as the driver can run scripts there.
// The page then destroys the window; each run must end with exit code 0.
//
// Run through bench/show_startup.sh, which starts the private servers.
// Usage: node bench/show_startup.mjs <orvi> <orvi_show_fixture> <orvi_midi_sender> [runs]
import path from 'node:path';
import { makeSandbox, startDriverServer, newSession, inPage, waitFor, isAlive } from '../tests/window/harness.mjs';
import { inputDeviceId, writeStoredShow, Desk, Controller } from '../tests/window/show_support.mjs';

const [binary, fixture, midiSender] = process.argv.slice(2, 5).map((p) => p && path.resolve(p));
const runs = Number(process.argv[5] || 7);
if (!binary || !fixture || !midiSender) {
  console.error('usage: show_startup.mjs <orvi> <orvi_show_fixture> <orvi_midi_sender> [runs]');
  process.exit(2);
}

async function once(controller, device) {
  const sandbox = makeSandbox(binary);
  const desk = await Desk.open();
  let server;
  try {
    await writeStoredShow(fixture, {
      dataHome: sandbox.dataHome, showPath: path.join(sandbox.dir, 'Show Test.orvi'), device,
      oscPort: desk.port, universe: 7, midiPort: controller.port,
    });
    // The program inherits the driver's environment: one driver per data folder.
    server = await startDriverServer(sandbox.env());
    const start = Date.now();  // the page's clock too
    const startHr = process.hrtime.bigint();
    const driver = await newSession(server, sandbox.wrapper);
    try {
      const pageAt = await inPage(driver, () => new Promise((resolve) => {
        const wait = () => {
          if (!window.__SHELL__) { setTimeout(wait, 1); return; }
          window.__SHELL__.listen('track-levels', () => resolve(Date.now()));
        };
        wait();
      }));
      await waitFor(() => desk.firstAt !== undefined, { what: 'the first OSC datagram' });
      const cycle = Number(desk.firstAt - startHr) / 1e6;
      await inPage(driver, () => { setTimeout(() => window.__SHELL__.window.destroy(), 50); return true; });
      await waitFor(() => sandbox.exitCode() !== undefined, { what: 'process end' });
      if (sandbox.exitCode() !== 0) throw new Error(`the program ended with ${sandbox.exitCode()}`);
      return { cycle, page: pageAt - start };
    } finally {
      await driver.quit().catch(() => {});
    }
  } finally {
    if (server) await server.stop();
    try {
      // Only while the wrapper has not seen it end: a stale pid may be another process's.
      if (sandbox.exitCode() === undefined && isAlive(sandbox.pid())) process.kill(sandbox.pid(), 'SIGKILL');
    } catch { /* never started */ }
    desk.close();
    await sandbox.remove();
  }
}

const controller = await Controller.open(midiSender, `orvi-bench-${process.pid}`);
const device = await inputDeviceId('vsink.monitor');
const results = [];
try {
  for (let i = 0; i < runs; i++) {
    const r = await once(controller, device);
    results.push(r);
    console.log(`run ${i + 1}: launch -> first cycle ${r.cycle.toFixed(0)} ms, ` +
      `-> first track-levels in the page ${r.page.toFixed(0)} ms`);
  }
} finally {
  await controller.close();
}

const summary = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return `median ${mid.toFixed(0)} ms, range ${s[0].toFixed(0)}-${s[s.length - 1].toFixed(0)} ms`;
};
console.log(`${runs} runs: launch -> first cycle: ${summary(results.map((r) => r.cycle))}`);
console.log(`${runs} runs: launch -> first track-levels in the page: ${summary(results.map((r) => r.page))}`);
