// The track cards' live displays in the real window against the real core:
// meters and spectrum from a tone played into a PulseAudio null sink, read
// back from the screen (bar widths, canvas pixels); sliders that follow a
// patch mapping driven by sACN; and payloads handed straight to the level
// handler for the exact cases (inverted range, filter lines, curve step).
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { launch, sleep, stagePixels, waitFor } from './harness.mjs';
import { Console, inputDeviceId, makeTone, play } from './show_support.mjs';
import { loadList, newTrack, trackCard } from './items_support.mjs';

let app;
let dmx;
before(async () => {
  dmx = new Console();
  app = await launch('live');
});
after(async () => {
  await app?.close();
  dmx?.close();
});
beforeEach(() => app.reset());

// A card that the core no longer reports (deleted behind the page's back),
// so that payloads handed to the handler are the only levels it gets.
async function quietCard(name, fields) {
  const id = await newTrack(app, name, fields);
  await loadList(app);
  await app.core('delete_audio_track', { trackId: id });
  return id;
}

// Hands `levels` to the "track-levels" handler and waits for the frame
// that draws them.
const feed = (levels) => app.page(async (levels) => {
  Tracks.onTrackLevels(levels);
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}, levels);

const meters = (id) => app.page((sel) => {
  const c = document.querySelector(sel);
  const bar = c.querySelector('.track-output-bar');
  return {
    width: bar.style.width,
    compactWidth: c.querySelector('.compact-output-bar-fill').style.width,
    value: c.querySelector('.track-output-value').textContent,
    compactValue: c.querySelector('.compact-output-value').textContent,
    share: bar.getBoundingClientRect().width / bar.parentElement.clientWidth,
  };
}, trackCard(id));

const sliders = (id) => app.page((id) => {
  const out = {};
  for (const [param, ref] of Object.entries(Tracks._elementCache[id].sliderRefs)) {
    out[param] = [Number(ref.slider.value), ref.valueEl.textContent];
  }
  return out;
}, id);

test('meters: empty before the first level; an inverted range shows 0.25 as 75 % reading 0.75', async () => {
  // A card built before any level of its track: empty bars, 0.00.
  const fresh = await app.page(() => {
    const c = Tracks.buildTrackCard({ id: 'track_unheard', name: 'New', oscMin: 0, oscMax: 1 });
    return [c.querySelector('.track-output-bar').style.width, c.querySelector('.track-output-value').textContent,
      c.querySelector('.compact-output-bar-fill').style.width, c.querySelector('.compact-output-value').textContent];
  });
  assert.deepEqual(fresh, ['', '0.00', '', '0.00']);

  const id = await quietCard('Iris', { oscMin: 1, oscMax: 0 });
  await feed([{ trackId: id, value: 0.25, smoothedX: 0.3, fftBands: [], patchedParams: {} }]);
  const m = await meters(id);
  assert.deepEqual([m.width, m.compactWidth, m.value, m.compactValue], ['75%', '75%', '0.75', '0.75']);
  // The bar glides there (0.05 s) and then fills three quarters of its track.
  await waitFor(async () => Math.abs((await meters(id)).share - 0.75) < 0.02, { what: 'the bar at 75 %' });

  // A range 2..10: the bar shows the output, the number what goes out as OSC.
  await app.page((id) => Object.assign(Tracks.tracks.find((t) => t.id === id), { oscMin: 2, oscMax: 10 }), id);
  await feed([{ trackId: id, value: 0.5 }]);
  const r = await meters(id);
  assert.deepEqual([r.width, r.value, r.compactValue], ['50%', '6.00', '6.00']);
  // A rebuilt card starts from the newest level.
  await app.page(() => Tracks.renderAll());
  assert.deepEqual(await meters(id).then((x) => [x.width, x.value]), ['50%', '6.00']);

  // Anything but a list is no payload; later entries for a track win.
  await app.page((id) => {
    Tracks.onTrackLevels(null);
    Tracks.onTrackLevels({ trackId: id, value: 1 });
  }, id);
  await feed([{ trackId: id, value: 0.9 }, { trackId: id, value: 0.25 }]);
  assert.equal((await meters(id)).width, '25%');
});

test('sliders that an sACN channel drives follow the reported values; the stored value stays', async () => {
  const id = await newTrack(app, 'Kick', { gain: 1 });
  const conn = await app.core('create_dmx_connection', { name: 'Console' });  // sACN universe 1
  await app.core('create_patch_mapping', { trackId: id, parameter: 'gain', valueAtDmx0: 0, valueAtDmx255: 15,
    dmxConnectionId: conn.id, dmxAddress: 3 });
  await loadList(app);
  const slots = new Array(8).fill(0);
  for (const [level, pos, label] of [[102, 400, '6.00'], [255, 1000, '15.00']]) {
    slots[2] = level;
    await dmx.sendUntil(1, slots, () => sliders(id), `gain slider at ${pos}`,
      (s) => s.gain[0] === pos && s.gain[1] === label);
  }
  assert.equal(await app.page((id) => Tracks.tracks.find((t) => t.id === id).gain, id), 1);
  assert.equal((await app.core('list_audio_tracks'))[0].gain, 1);
  assert.equal(await app.page((sel) => document.querySelector(`${sel} .track-param-row[data-param="gain"] `
    + '.track-param-slider').style.getPropertyValue('--slider-progress'), trackCard(id)), '100%');

  // Payload cases: null leaves a slider, names without a slider are ignored,
  // and the page's copy (so the curve and filter lines) is not changed.
  const quiet = await quietCard('Pad', { lowCutFreq: 100, gateThreshold: 0.1 });
  const before = await sliders(quiet);
  await feed([{ trackId: quiet, value: 0, patchedParams: { gain: null, lowCutFreq: 1000, gateThreshold: 0.5,
    responseCurve: 2, value: 0.3, rmsMin: 0.1 } }]);
  const after = await sliders(quiet);
  assert.deepEqual(after.gain, before.gain);
  assert.deepEqual(after.lowCutFreq, [566, '1.0 kHz']);
  assert.deepEqual(after.gateThreshold, [500, '0.50']);
  assert.deepEqual(await app.page((id) => {
    const t = Tracks.tracks.find((x) => x.id === id);
    return [t.lowCutFreq, t.gateThreshold, t.responseCurve];
  }, quiet), [100, 0.1, 'linear']);
});

// ---- Canvases ----

// Pixels of one card's canvas ('fft' or 'curve') as a flat RGBA list.
const pixels = (id, which) => app.page((id, which) => {
  const c = Tracks._elementCache[id];
  const ctx = which === 'fft' ? c.fftCtx : c.curveCtx;
  return Array.from(ctx.getImageData(0, 0, 160, 160).data);
}, id, which);
const at = (px, x, y) => px.slice((y * 160 + x) * 4, (y * 160 + x) * 4 + 4);
const column = (px, x) => Array.from({ length: 160 }, (_, y) => at(px, x, y));
const painted = (px) => {
  let n = 0;
  for (let i = 3; i < px.length; i += 4) if (px[i] > 0) n++;
  return n;
};
// Rows of a column where the curve (white at 0.6) is drawn.
const curveRows = (px, x) => column(px, x).map((p, y) => (p[3] > 100 && p[0] > 200 ? y : -1)).filter((y) => y >= 0);

test('a tone on the null sink moves the meters and draws the spectrum and the operating point', async () => {
  const device = await inputDeviceId('vsink.monitor');
  const conn = await app.core('create_audio_connection', { name: 'Line In' });
  await app.core('update_audio_connection', { connectionId: conn.id, deviceId: device, channels: [0, 1] });
  const id = await newTrack(app, 'Tone', { audioConnectionId: conn.id });
  await newTrack(app, 'Silent');
  await loadList(app);
  // Silence first: empty meter and spectrum.
  await waitFor(async () => (await meters(id)).value === '0.00', { what: 'silence' });
  assert.equal((await meters(id)).width, '0%');

  const tone = play('vsink', await makeTone(app.sandbox.dir, 20));
  try {
    // A 1 kHz sine of amplitude 0.5: RMS 0.354 on a linear curve.
    // Value and bar read together: on a busy machine the capture can drop a
    // moment of the tone between two reads.
    const m = await waitFor(async () => {
      const now = await meters(id);
      return Math.abs(Number(now.value) - 0.354) < 0.03 && now;
    }, { what: 'the tone level' });
    assert.ok(Math.abs(parseFloat(m.width) - 35.4) < 3, `meter width ${m.width} at ${m.value}`);
    assert.equal(m.compactWidth, m.width);
    await waitFor(async () => Math.abs((await meters(id)).share - 0.354) < 0.03, { what: 'the bar on screen' });

    // Spectrum: the bars around 1 kHz stand tall, in the colour scale.
    const fft = await pixels(id, 'fft');
    assert.ok(painted(fft) > 500, `spectrum pixels ${painted(fft)}`);
    // 1 kHz lies in band 16, drawn at x 80..83.
    const tall = column(fft, 81).filter((p) => p[3] > 200).length;
    assert.ok(tall > 40, `the 1 kHz bar is ${tall} px high`);
    const bottom = at(fft, 81, 159);
    assert.ok(bottom[1] > bottom[2] && bottom[3] === 255, `a green-to-yellow bar foot ${bottom}`);

    // The operating point: the cyan dot at (smoothedX, value), read in the
    // same turn as a redraw so that picture and level belong together.
    const { level, curve } = await app.page((id) => {
      Tracks.updateVisuals();
      return { level: Tracks.trackLevels[id],
        curve: Array.from(Tracks._elementCache[id].curveCtx.getImageData(0, 0, 160, 160).data) };
    }, id);
    const dot = at(curve, Math.round(level.smoothedX * 160), Math.round(160 - level.value * 160));
    assert.ok(dot[0] < 80 && dot[1] > 180 && dot[2] > 200, `cyan operating point ${dot}`);
  } finally {
    await tone.stop();
  }

  // Pictures of a card on music-like sound: pink noise with a slow swell,
  // through a band, a gate and an s-curve.
  const noiseFile = path.join(app.sandbox.dir, 'noise.wav');
  await promisify(execFile)('sox', ['-D', '-n', '-r', '48000', '-c', '2', '-b', '16', noiseFile, 'synth', '20',
    'pinknoise', 'tremolo', '0.8', '35', 'vol', '0.8']);
  await app.core('update_audio_track', { trackId: id, gain: 5, lowCutFreq: 90, highCutFreq: 9000,
    gateThreshold: 0.08, limiterThreshold: 0.75, responseCurve: 's_curve', color: '#3b82f6' });
  await loadList(app);
  const noise = play('vsink', noiseFile);
  try {
    await sleep(1500);
    for (const theme of ['dark', 'light', 'black']) {
      await app.applyTheme(theme, { animations: false });
      await app.screenshot(`live-${theme}`);
    }
    await app.page((id) => {
      document.querySelector(`.track-card[data-track-id="${id}"] .track-collapse-btn`).click();
    }, id);
    await sleep(300);
    await app.screenshot('live-collapsed-black');
  } finally {
    await noise.stop();
  }
  // The meter falls back when the sound stops.
  await waitFor(async () => parseFloat((await meters(id)).width) < 1, { what: 'the meter back at 0' });
});

test('spectrum: 20 ms attack from a rebuild, peaks held, filter lines where the band is', async () => {
  const id = await quietCard('Lines', { lowCutFreq: 0, highCutFreq: 0 });
  const zeros = new Array(32).fill(0);
  await feed([{ trackId: id, value: 0, fftBands: zeros }]);
  assert.equal(painted(await pixels(id, 'fft')), 0, 'no bars and no filter lines');

  // The band in the stored copy: lines at the low cut and, below 20 kHz, the high cut.
  const lineAt = async (fields) => {
    await app.page((id, fields) => Object.assign(Tracks.tracks.find((t) => t.id === id), fields), id, fields);
    await feed([{ trackId: id, value: 0, fftBands: zeros }]);
    const px = await pixels(id, 'fft');
    return Array.from({ length: 160 }, (_, x) => x).filter((x) => at(px, x, 80)[3] > 0);
  };
  // (ln 1000 - ln 60) / (ln 16000 - ln 60) x 160 = 80.6, a cyan line 1.5 wide
  assert.deepEqual(await lineAt({ lowCutFreq: 1000 }), [79, 80, 81]);
  const line = at(await pixels(id, 'fft'), 80, 80);
  assert.ok(line[0] === 0 && line[1] > 200 && line[2] === 255, `cyan ${line}`);
  assert.deepEqual(await lineAt({ lowCutFreq: 40 }), [], 'below 60 Hz: no line');
  assert.deepEqual(await lineAt({ highCutFreq: 17000 }), [159], 'between 16 and 20 kHz: at the right edge');
  assert.deepEqual(await lineAt({ highCutFreq: 20000 }), []);
  await lineAt({ highCutFreq: 17000 });
  // No band values: the canvas keeps its picture, line included.
  await app.page((id) => Object.assign(Tracks.tracks.find((t) => t.id === id), { highCutFreq: 0 }), id);
  await feed([{ trackId: id, value: 0, fftBands: [] }]);
  assert.ok(at(await pixels(id, 'fft'), 159, 80)[3] > 0);

  // Smoothing and peaks, with known frame times.
  const state = await app.page((id) => {
    const cached = Tracks._elementCache[id];
    const track = Tracks.tracks.find((t) => t.id === id);
    const full = new Array(32).fill(1);
    const top = () => {
      const d = cached.fftCtx.getImageData(2, 0, 1, 160).data;
      for (let y = 0; y < 160; y++) if (d[y * 4 + 3] > 0) return [y, Array.from(d.slice(y * 4, y * 4 + 4))];
      return null;
    };
    const out = {};
    Tracks.drawFFT(cached, full, track, 0.02);
    out.attack = [Tracks._fftSmoothed[id][0], top()];
    Tracks.drawFFT(cached, zeros(), track, 0.5);
    out.held = [Tracks._fftSmoothed[id][0], Tracks._fftPeaks[id][0], top()];
    Tracks.drawFFT(cached, zeros(), track, 1.0);
    out.fallen = Tracks._fftPeaks[id][0];
    function zeros() { return new Array(32).fill(0); }
    out.lut = [Tracks._colorLUT.length, Tracks._colorLUT[0], Tracks._colorLUT[25], Tracks._colorLUT[50],
      Tracks._colorLUT[75], Tracks._colorLUT[100]];
    Tracks.renderAll();
    out.afterRebuild = Tracks._fftSmoothed[id] === undefined;
    return out;
  }, id);
  // One 20 ms frame from zero: 1 - 1/e of the way.
  assert.ok(Math.abs(state.attack[0] - (1 - Math.exp(-1))) < 1e-6);
  assert.equal(state.attack[1][0], Math.floor(160 - 160 * state.attack[0]));
  // 0.5 s later the bar has almost gone; the peak mark stays at the old height.
  assert.ok(state.held[0] < 0.01);
  assert.ok(Math.abs(state.held[1] - state.attack[0]) < 1e-6);
  assert.equal(state.held[2][0], Math.floor(160 - 160 * state.held[1]));
  assert.deepEqual(state.held[2][1].slice(0, 3), [255, 255, 255]);
  // A second later the hold is over and the peak falls with 300 ms.
  assert.ok(state.fallen < state.held[1] * 0.1);
  assert.deepEqual(state.lut, [101, 'rgb(34,197,94)', 'rgb(134,188,51)', 'rgb(234,179,8)', 'rgb(236,89,4)',
    'rgb(239,0,0)']);
  assert.equal(state.afterRebuild, true, 'a rebuild starts the spectrum from zero');
});

test('curve display: gate 0.5 with limiter 0.5 is a step at x = 0.5; curves and the inverted range', async () => {
  const id = await quietCard('Step', { gateThreshold: 0.5, limiterThreshold: 0.5 });
  await feed([{ trackId: id, value: 0, smoothedX: 0, fftBands: [] }]);
  let px = await pixels(id, 'curve');
  assert.deepEqual(curveRows(px, 40), [159], 'left of the step: on the floor');
  assert.deepEqual(curveRows(px, 120), [0], 'right of the step: at the top');
  const riser = [78, 79, 80, 81].map((x) => curveRows(px, x).length);
  assert.ok(Math.max(...riser) > 150, `a vertical step at x = 80 (${riser})`);
  assert.equal(await app.page(() => Tracks._applyCurveWithRange(0.49, 'linear', 0.5, 0.5)), 0);
  assert.equal(await app.page(() => Tracks._applyCurveWithRange(0.5, 'linear', 0.5, 0.5)), 1);
  // No operating point at zero.
  assert.equal(column(px, 0).filter((p) => p[2] > 200 && p[0] < 80).length, 0);

  // Curve shapes between gate and limiter.
  const shapes = await app.page(() => ['linear', 'logarithmic', 'exponential', 's_curve', 'wobble']
    .map((c) => Number(Tracks._applyCurveWithRange(0.6, c, 0.2, 1).toFixed(4))));
  assert.deepEqual(shapes, [0.5, Number(Math.log10(5.5).toFixed(4)), 0.25, 0.5, 0.5]);

  // Inverted range: heights from the top, the point at (0.25, 0.5) and labels swapped.
  await app.page((id) => Object.assign(Tracks.tracks.find((t) => t.id === id),
    { gateThreshold: 0, limiterThreshold: 1, oscMin: 1, oscMax: 0 }), id);
  await feed([{ trackId: id, value: 0.5, smoothedX: 0.25, fftBands: [] }]);
  px = await pixels(id, 'curve');
  assert.deepEqual(curveRows(px, 120).filter((y) => y > 100 && y < 140).length > 0, true,
    'the inverted diagonal runs down to the right');
  const dot = at(px, 40, 80);
  assert.ok(dot[0] < 80 && dot[1] > 180 && dot[2] > 200, `cyan point ${dot}`);
});

test('level events come every cycle to a page that keeps up, and only the newest to one that fell behind', async () => {
  await app.core('update_processing_rate', { rate: 60 });
  // One track, and 40: a payload past WebKit's 4 KiB inline message.
  let have = 0;
  for (const count of [1, 40]) {
    for (; have < count; have++) await newTrack(app, `Busy ${have + 1}`);
    await loadList(app);
    const r = await app.page(async () => {
      const arrivals = [];
      const sizes = new Set();
      const stop = await window.__SHELL__.listen('track-levels', (levels) => {
        arrivals.push(performance.now());
        sizes.add(levels.length);
      });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const keepingUp = arrivals.length;
      // The page's thread held up for 3 s: 180 cycles go by meanwhile.
      const end = performance.now() + 3000;
      while (performance.now() < end) { /* busy */ }
      const freed = performance.now();
      await new Promise((resolve) => setTimeout(resolve, 300));
      stop();
      return { keepingUp, caughtUp: arrivals.filter((t) => t >= freed && t < freed + 100).length, sizes: [...sizes] };
    });
    // Every cycle's event while the page keeps up (with room for a loaded machine).
    assert.ok(r.keepingUp >= 20, `${count} tracks: ${r.keepingUp} events in a second at rate 60`);
    assert.deepEqual(r.sizes, [count], 'each event holds every track');
    // After the hold-up: the event that was on its way and the newest one, not
    // the cycles missed meanwhile.
    assert.ok(r.caughtUp <= 12, `${count} tracks: ${r.caughtUp} events in the first 100 ms after the hold-up`);
  }
});

test('a card scrolled out of sight holds no pictures and shows its spectrum and curve again when back', async () => {
  for (let i = 0; i < 6; i++) await newTrack(app, `Above ${i + 1}`);
  // The last card, below six expanded ones.
  const id = await quietCard('Far', { lowCutFreq: 200, gateThreshold: 0.2, responseCurve: 'exponential' });
  const scrollTo = (bottom) => app.page(async (bottom) => {
    const main = document.querySelector('.main-content');
    main.scrollTop = bottom ? main.scrollHeight : 0;
    for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  }, bottom);
  const sizes = () => app.page((id) => {
    const c = Tracks._elementCache[id];
    return [c.fftCanvas.width, c.fftCanvas.height, c.curveCanvas.width, c.curveCanvas.height, !!c.curveLayer];
  }, id);
  await scrollTo(true);
  const bands = Array.from({ length: 32 }, (_, i) => (i % 4 === 0 ? 0.8 : 0.3));
  const level = { trackId: id, value: 0.4, smoothedX: 0.6, fftBands: bands, patchedParams: {} };
  // Long enough for the bars to stand at their targets and the peaks with them.
  for (let i = 0; i < 20; i++) await feed([level]);
  const before = { fft: await pixels(id, 'fft'), curve: await pixels(id, 'curve') };
  assert.ok(painted(before.fft) > 2000 && painted(before.curve) > 300);

  await scrollTo(false);
  assert.deepEqual(await sizes(), [0, 0, 0, 0, false], 'out of sight: no backing stores, no curve layer');
  // Meanwhile a level without band values: the spectrum keeps its picture.
  await feed([{ ...level, fftBands: [] }]);

  await scrollTo(true);
  assert.deepEqual(await sizes(), [160, 160, 160, 160, true]);
  const after = { fft: await pixels(id, 'fft'), curve: await pixels(id, 'curve') };
  // The same picture: level events of the other cards keep the frames
  // going meanwhile, and the peaks' fall may blend a channel a step or two.
  const same = (a, b) => a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) <= 4);
  assert.ok(same(after.fft, before.fft), 'the same spectrum, peaks and filter line');
  assert.ok(same(after.curve, before.curve), 'the same curve and operating point');
  await app.screenshot('live-scrolled-back');
});

// The spectrum frame's inner shadow is an image the page draws once; it must
// look as the box shadow it replaces. Two empty frames on a magenta stage,
// one as the page styles it and one with the box shadow, compared on screen.
test('the spectrum frame\'s inner shadow looks as the box shadow did, in every theme', async () => {
  const SIZE = 160;
  const LEFT = [20, 220];
  // The shadow lies inside the frame's 1 px border (inner corners of 7 px).
  // The border itself is the engine's to draw, the same in both frames, and
  // how it smooths the rounded corners differs from one launch to the next:
  // only pixels wholly inside the border are compared.
  const insideBorder = (x, y) => {
    const [px, py] = [x + 0.5, y + 0.5];
    if (Math.min(px, py, SIZE - px, SIZE - py) < 1.5) return false;
    const cx = Math.min(Math.max(px, 8), SIZE - 8);
    const cy = Math.min(Math.max(py, 8), SIZE - 8);
    return Math.hypot(px - cx, py - cy) <= 6.5;
  };
  for (const theme of ['dark', 'light', 'black']) {
    await app.applyTheme(theme, { animations: false });
    await app.page((LEFT) => {
      document.getElementById('shadowStage')?.remove();
      const stage = document.createElement('div');
      stage.id = 'shadowStage';
      stage.style.cssText = 'position: fixed; left: 0; top: 0; width: 400px; height: 200px; z-index: 99999; '
        + 'background: #ff00ff';
      LEFT.forEach((left, i) => {
        const frame = document.createElement('div');
        frame.className = 'track-fft-container';
        frame.style.cssText = `position: absolute; left: ${left}px; top: 20px`;
        const canvas = document.createElement('canvas');
        canvas.className = 'track-fft-canvas';
        frame.appendChild(canvas);
        if (i === 1) {
          canvas.style.backgroundImage = 'none';
          frame.style.boxShadow = 'inset 0 1px 3px rgba(0, 0, 0, 0.3)';
        }
        stage.appendChild(frame);
      });
      document.body.appendChild(stage);
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));
    }, LEFT);
    await sleep(200);
    const { pixel } = await stagePixels(app.display.name, app.mainWindow);
    let worst = 0;
    let apart = 0;
    let shaded = 0;
    const mid = pixel(LEFT[1] + SIZE / 2, 20 + SIZE / 2);
    for (let y = 0; y < SIZE; y++) {
      for (let x = 0; x < SIZE; x++) {
        if (!insideBorder(x, y)) continue;
        const a = pixel(LEFT[0] + x, 20 + y);
        const b = pixel(LEFT[1] + x, 20 + y);
        const d = Math.max(...a.map((v, c) => Math.abs(v - b[c])));
        worst = Math.max(worst, d);
        if (d > 4) apart++;
        // The reference's shadow itself: darker than the frame's middle.
        if (y > 0 && y < 6 && x > 20 && x < SIZE - 20 && b.some((v, c) => v < mid[c] - 3)) shaded++;
      }
    }
    // On the black theme's black frame no shadow can show.
    if (theme !== 'black') assert.ok(shaded > 100, `${theme}: the reference shows a shadow along the top (${shaded})`);
    // Only the edge pixels of the inner corners may differ a little: there
    // the shadow lies under the frame's border, the image over it.
    assert.ok(apart <= 24 && worst <= 12, `${theme}: ${apart} pixels apart by more than 4, at most ${worst}`);
  }
});
