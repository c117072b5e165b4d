// The whole program on a stored show, in its real window under Xvfb and
// driven by WebKitWebDriver, with a private PulseAudio and JACK server: the
// start-up hook reopens the connections and the last show by itself, then
// sound reaches the OSC desk, sACN moves a patched gain, a MIDI controller's
// values reach the core, and the page ends the process.
// Usage: node show_window_test.mjs <orvi_show_fixture> <orvi_midi_sender>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, waitFor, isAlive } from './harness.mjs';
import { inputDeviceId, writeStoredShow, Desk, Console, Controller, makeTone, play } from './show_support.mjs';

const [fixture, midiSender] = process.argv.slice(2);
assert.ok(fixture && midiSender, 'usage: show_window_test.mjs <orvi_show_fixture> <orvi_midi_sender>');

const UNIVERSE = 7;
const TONE_RMS = 0.3536;  // a sine of amplitude 0.5
const near = (value, expected, tolerance) => Math.abs(value - expected) <= tolerance;

// Waits for the track's OSC values on the desk to satisfy `ok`; a failure
// shows the latest ones.
async function deskValues(ok, what, timeout = 20000) {
  try {
    await waitFor(() => ok(desk.of('/show/kick')), { timeout, what });
  } catch (e) {
    throw new Error(`${e.message}; latest values: ${desk.of('/show/kick').slice(-5).join(', ')}`);
  }
}

let app;
let desk;
let dmxConsole;
let controller;
let tone;
let ids;

before(async () => {
  desk = await Desk.open();
  dmxConsole = new Console();
  // The port exists before the program starts, so the start-up hook opens it.
  controller = await Controller.open(midiSender, `orvi-show-test-${process.pid}`);
  const device = await inputDeviceId('vsink.monitor');
  // ORVI_LOG: the start-up steps, in the kept program output.
  app = await launch('show', {
    env: { ORVI_LOG: 'info' },
    prepare: async (sandbox) => {
      ids = await writeStoredShow(fixture, {
        dataHome: sandbox.dataHome,
        showPath: path.join(sandbox.dir, 'Show Test.orvi'),
        device,
        oscPort: desk.port,
        universe: UNIVERSE,
        midiPort: controller.port,
      });
    },
  });
});

after(async () => {
  if (tone) await tone.stop();
  await app?.close();
  if (controller) await controller.close();
  if (dmxConsole) dmxConsole.close();
  if (desk) desk.close();
});

const page = (fn, ...args) => app.page(fn, ...args);

test('without any command, a tone on the sink reaches the desk as the track\'s OSC', async () => {
  // The sub's value leaves once, in the first cycle.
  await waitFor(() => desk.of('/show/fader').length > 0, { what: 'the sub on the desk' });
  assert.deepEqual(desk.of('/show/fader'), [0.25]);

  tone = play('vsink', await makeTone(app.sandbox.dir, 30));
  await deskValues((values) => values.some((v) => near(v, TONE_RMS, TONE_RMS * 0.03)), "the tone's level");
  const unknown = desk.messages.filter((m) => m.address !== '/show/kick' && m.address !== '/show/fader');
  assert.deepEqual(unknown, []);
});

test('an sACN packet moves the patched gain in track-levels', async () => {
  await page((track) => {
    window.__kick = undefined;
    return window.__SHELL__.listen('track-levels', (levels) => {
      const mine = levels.find((l) => l.trackId === track);
      if (mine) window.__kick = mine;
    }).then(() => true);
  }, ids.track);
  const kick = () => page(() => window.__kick);

  // Nothing received yet: slot 3 reads 0, which the patch maps to 1.0.
  const first = await waitFor(kick, { what: 'track-levels in the page' });
  assert.deepEqual(first.patchedParams, { gain: 1 });
  assert.equal(first.fftBands.length, 32);

  // 51/255 of the way from 1.0 to 3.0. Resent while waiting: the first
  // packets may come before the receiver reads.
  await waitFor(async () => {
    await dmxConsole.send(UNIVERSE, [0, 0, 51]);
    return near((await kick()).patchedParams.gain, 1.4, 1e-9);
  }, { interval: 100, what: 'gain 1.4' });

  // The louder track reaches the desk too.
  await deskValues((values) => values.slice(-3).some((v) => near(v, TONE_RMS * 1.4, TONE_RMS * 1.4 * 0.03)),
    'the patched level');
  await tone.stop();
});

test('a Control Change lands in get_all_midi_values', async () => {
  const values = async () => {
    const r = await app.invoke('get_all_midi_values', {});
    assert.equal(r.ok, true, r.error);
    return r.value;
  };
  const before = await values();
  assert.deepEqual(Object.keys(before), [ids.midiConnection]);
  assert.equal(before[ids.midiConnection].length, 128);
  assert.ok(before[ids.midiConnection].every((v) => v === 0));

  const after = await waitFor(async () => {
    // Sent again while waiting, as a controller would: nothing else changes.
    await controller.controlChange(0, 7, 100);
    await controller.controlChange(5, 1, 64);  // any channel
    const v = (await values())[ids.midiConnection];
    return v[7] === 100 && v[1] === 64 && v;
  }, { what: 'the controller values' });
  assert.equal(after.filter((v) => v !== 0).length, 2);
});

test("the page's destroy() ends the process with exit code 0", async () => {
  await page(() => { setTimeout(() => window.__SHELL__.window.destroy(), 100); return true; });
  await waitFor(() => app.exitCode() !== undefined, { what: 'process end' });
  assert.equal(app.exitCode(), 0);
  assert.equal(isAlive(app.pid), false);
});
