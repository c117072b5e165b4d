// The track cards' live displays in the real window against the real core:
// the output meters, sliders that follow a patch mapping driven by sACN,
// and payloads handed straight to the level handler for exact cases.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch, waitFor } from './harness.mjs';
import { Console } from './show_support.mjs';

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

const card = (id) => `.track-card[data-track-id="${id}"]`;

async function newTrack(name, fields = {}) {
  const t = await app.core('create_audio_track', { name });
  if (Object.keys(fields).length) await app.core('update_audio_track', { trackId: t.id, ...fields });
  return t.id;
}

const loadList = () => app.page(async () => {
  await Tracks.loadTracks();
  await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
});

// A card that the core no longer reports (deleted behind the page's back),
// so that payloads handed to the handler are the only levels it gets.
async function quietCard(name, fields) {
  const id = await newTrack(name, fields);
  await loadList();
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
}, card(id));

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
  const id = await newTrack('Kick', { gain: 1 });
  const conn = await app.core('create_dmx_connection', { name: 'Console' });  // sACN universe 1
  await app.core('create_patch_mapping', { trackId: id, parameter: 'gain', valueAtDmx0: 0, valueAtDmx255: 15,
    dmxConnectionId: conn.id, dmxAddress: 3 });
  await loadList();
  const slots = new Array(8).fill(0);
  for (const [level, pos, label] of [[102, 400, '6.00'], [255, 1000, '15.00']]) {
    slots[2] = level;
    await waitFor(async () => {
      await dmx.send(1, slots);
      const s = await sliders(id);
      return s.gain[0] === pos && s.gain[1] === label;
    }, { what: `gain slider at ${pos}`, interval: 100 });
  }
  assert.equal(await app.page((id) => Tracks.tracks.find((t) => t.id === id).gain, id), 1);
  assert.equal((await app.core('list_audio_tracks'))[0].gain, 1);
  assert.equal(await app.page((sel) => document.querySelector(`${sel} .track-param-row[data-param="gain"] `
    + '.track-param-slider').style.getPropertyValue('--slider-progress'), card(id)), '100%');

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
