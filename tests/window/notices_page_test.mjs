// The command wrapper and the notices in the real window: failures from the
// real core become exactly one error notice each, notices stack and leave,
// messages stay text, and outside the shell every command fails quietly.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch, waitFor } from './harness.mjs';

let app;
before(async () => { app = await launch('notices'); });
after(() => app?.close());
beforeEach(() => app.reset());

// Records console errors and every notice's arrival and departure times.
const watch = () => app.page(() => {
  window.__errors = [];
  const original = console.error;
  console.error = (...args) => {
    window.__errors.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
    original.apply(console, args);
  };
  window.__notices = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.classList?.contains('toast')) window.__notices.push({ el: n, text: n.textContent, cls: n.className, added: performance.now() });
      }
      for (const n of r.removedNodes) {
        const entry = window.__notices.find((e) => e.el === n);
        if (entry) entry.removed = performance.now();
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
});
const notices = () => app.page(() => window.__notices.map(({ text, cls, added, removed }) => ({ text, cls, added, removed })));

test('an unknown sub: exactly the core\'s message, once, and the same rejection', async () => {
  await watch();
  const r = await app.page(() => API.updateSub('sub_missing', { name: 'x' }).then(
    () => ({ ok: true }), (e) => ({ ok: false, e })));
  assert.deepEqual(r, { ok: false, e: "Sub 'sub_missing' not found" });
  await waitFor(() => app.page(() => {
    const toast = document.querySelector('.toast.toast-visible');
    return toast && toast.getAnimations().length === 0;
  }), { what: 'the notice in place' });
  const n = await notices();
  assert.deepEqual(n.map(({ text, cls }) => ({ text, cls })), [{ text: "Sub 'sub_missing' not found", cls: 'toast toast-error' }]);
  assert.deepEqual(await app.page(() => window.__errors), ['[API] update_sub failed: Sub \'sub_missing\' not found']);

  const look = await app.page(() => {
    const toast = document.querySelector('.toast');
    const box = toast.getBoundingClientRect();
    const cs = getComputedStyle(toast);
    const container = getComputedStyle(document.querySelector('.toast-container'));
    return {
      left: Math.round(box.left), top: Math.round(box.top), background: cs.backgroundColor, color: cs.color,
      weight: cs.fontWeight, maxWidth: cs.maxWidth, z: container.zIndex, passThrough: container.pointerEvents,
      own: cs.pointerEvents,
    };
  });
  assert.deepEqual(look, {
    left: 12, top: 12, background: 'rgba(239, 68, 68, 0.9)', color: 'rgb(255, 255, 255)', weight: '500',
    maxWidth: '340px', z: '10000', passThrough: 'none', own: 'auto',
  });
});

test('three failures stack oldest on top, and each leaves about 4 s after it came', async () => {
  await watch();
  await app.page(async () => {
    for (const id of ['sub_one', 'sub_two', 'sub_three']) {
      API.deleteSub(id).catch(() => {});
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
  });
  const order = await app.page(() => [...document.querySelectorAll('.toast')].map((t) => [t.textContent, Math.round(t.getBoundingClientRect().top)]));
  assert.deepEqual(order.map(([text]) => text), ["Sub 'sub_one' not found", "Sub 'sub_two' not found", "Sub 'sub_three' not found"]);
  assert.ok(order[0][1] < order[1][1] && order[1][1] < order[2][1], JSON.stringify(order));
  await app.screenshot('stacked');

  await waitFor(async () => (await notices()).every((n) => n.removed), { timeout: 10000, what: 'all notices gone' });
  const n = await notices();
  assert.equal(n.length, 3);
  for (const { text, added, removed } of n) {
    const life = removed - added;
    assert.ok(life >= 4000 && life <= 5000, `${text} lived ${Math.round(life)} ms`);
  }
  assert.equal(await app.page(() => document.querySelectorAll('.toast-container').length), 1, 'the container stays');
});

test('markup in a message is shown as characters', async () => {
  await watch();
  await app.page(() => API.deleteAudioTrack('<b>&amp; <img src=x onerror="window.__pwned=1">').catch(() => {}));
  const r = await waitFor(() => app.page(() => {
    const toast = document.querySelector('.toast');
    return toast && { text: toast.textContent, children: toast.children.length, pwned: window.__pwned === 1 };
  }), { what: 'notice' });
  assert.deepEqual(r, {
    text: 'Track \'<b>&amp; <img src=x onerror="window.__pwned=1">\' not found', children: 0, pwned: false,
  });
});

test('the four kinds of notice', async () => {
  await app.page(() => {
    Toast.show('Saved to the default folder');
    Toast.show('MIDI device "nanoKONTROL2" (Desk) not found', 'warning');
    Toast.success('Preset "Kick" saved');
    Toast.info('Preset folder updated');
    Toast.error("Track 'track_1' not found");
  });
  await waitFor(() => app.page(() => document.querySelectorAll('.toast.toast-visible').length === 5), { what: 'five notices' });
  const kinds = await app.page(() => [...document.querySelectorAll('.toast')].map((t) => [t.className.replace(' toast-visible', ''), getComputedStyle(t).backgroundColor]));
  assert.deepEqual(kinds, [
    ['toast toast-info', 'rgba(139, 92, 246, 0.9)'],
    ['toast toast-warning', 'rgba(230, 126, 34, 0.9)'],
    ['toast toast-success', 'rgba(34, 197, 94, 0.9)'],
    ['toast toast-info', 'rgba(139, 92, 246, 0.9)'],
    ['toast toast-error', 'rgba(239, 68, 68, 0.9)'],
  ]);
  await app.screenshot('kinds');
});

// Every method of the wrapper with the command and arguments it must send.
// [method, arguments given, command, arguments sent]
const UNDEF = '__undefined__';
const METHODS = [
  ['listAudioDevices', [], 'list_audio_devices', {}],
  ['listAudioConnections', [], 'list_audio_connections', {}],
  ['createAudioConnection', ['In'], 'create_audio_connection', { name: 'In' }],
  ['updateAudioConnection', ['a1', { name: 'N', deviceId: null, channels: [0], color: '#fff', extra: 1 }],
    'update_audio_connection', { connectionId: 'a1', name: 'N', deviceId: null, channels: [0] }],
  ['updateAudioConnection', ['a1', { name: UNDEF }], 'update_audio_connection', { connectionId: 'a1' }],
  ['deleteAudioConnection', ['a1'], 'delete_audio_connection', { connectionId: 'a1' }],
  ['listOscConnections', [], 'list_osc_connections', {}],
  ['createOscConnection', ['O'], 'create_osc_connection', { name: 'O' }],
  ['updateOscConnection', ['o1', { name: 'N', adapter: '0.0.0.0', targetIp: '10.0.0.9', port: 9000, color: 'x' }],
    'update_osc_connection', { connectionId: 'o1', name: 'N', adapter: '0.0.0.0', targetIp: '10.0.0.9', port: 9000 }],
  ['deleteOscConnection', ['o1'], 'delete_osc_connection', { connectionId: 'o1' }],
  ['listDmxConnections', [], 'list_dmx_connections', {}],
  ['createDmxConnection', ['D'], 'create_dmx_connection', { name: 'D' }],
  ['updateDmxConnection', ['d1', { name: 'N', protocol: 'artnet', adapter: 'a', net: 1, subnet: 2, universe: 3, id: 'no' }],
    'update_dmx_connection', { connectionId: 'd1', name: 'N', protocol: 'artnet', adapter: 'a', net: 1, subnet: 2, universe: 3 }],
  ['deleteDmxConnection', ['d1'], 'delete_dmx_connection', { connectionId: 'd1' }],
  ['startDmxReceiver', ['d1'], 'start_dmx_receiver', { connectionId: 'd1' }],
  ['stopDmxReceiver', ['d1'], 'stop_dmx_receiver', { connectionId: 'd1' }],
  ['getNetworkAdapters', [], 'get_network_adapters', {}],
  ['getDmxUniverse', ['d1'], 'get_dmx_universe', { connectionId: 'd1' }],
  ['getAllDmxUniverses', [], 'get_all_dmx_universes', {}],
  ['getAllMidiValues', [], 'get_all_midi_values', {}],
  ['listSubs', [], 'list_subs', {}],
  ['createSub', ['S'], 'create_sub', { name: 'S' }],
  ['updateSub', ['s1', { name: 'N', value: 0.5, enabled: false, oscConnectionId: null, oscAddress: '/a', oscMin: 0,
    oscMax: 2, color: '', collapsed: true, trackId: 'no' }], 'update_sub', { subId: 's1', name: 'N', value: 0.5,
    enabled: false, oscConnectionId: null, oscAddress: '/a', oscMin: 0, oscMax: 2, color: '', collapsed: true }],
  ['deleteSub', ['s1'], 'delete_sub', { subId: 's1' }],
  ['getItemOrder', [], 'get_item_order', {}],
  ['reorderItems', [[{ id: 't', itemType: 'track' }]], 'reorder_items', { newOrder: [{ id: 't', itemType: 'track' }] }],
  ['listAudioTracks', [], 'list_audio_tracks', {}],
  ['createAudioTrack', ['T'], 'create_audio_track', { name: 'T' }],
  ['updateAudioTrack', ['t1', { name: 'N', audioConnectionId: 'a', oscConnectionId: 'o', oscAddress: '/x', enabled: true,
    gain: 2, lowCutFreq: 20, highCutFreq: 200, gateThreshold: 0.1, limiterThreshold: 0.9, smoothRise: 1, smoothFall: 2,
    color: '#f00', responseCurve: 's_curve', oscMin: 0, oscMax: 1, collapsed: false, skipHistory: true, value: 9 }],
  'update_audio_track', { trackId: 't1', name: 'N', audioConnectionId: 'a', oscConnectionId: 'o', oscAddress: '/x',
    enabled: true, gain: 2, lowCutFreq: 20, highCutFreq: 200, gateThreshold: 0.1, limiterThreshold: 0.9, smoothRise: 1,
    smoothFall: 2, color: '#f00', responseCurve: 's_curve', oscMin: 0, oscMax: 1, collapsed: false, skipHistory: true }],
  ['deleteAudioTrack', ['t1'], 'delete_audio_track', { trackId: 't1' }],
  ['pushHistorySnapshot', [], 'push_history_snapshot', {}],
  ['undo', [], 'undo_action', {}],
  ['redo', [], 'redo_action', {}],
  ['getHistoryState', [], 'get_history_state', {}],
  ['listPresets', [], 'list_presets', {}],
  ['savePresetFromTrack', ['t1', 'Kick'], 'save_preset_from_track', { trackId: 't1', name: 'Kick' }],
  ['applyPresetToTrack', ['p1', 't1'], 'apply_preset_to_track', { presetId: 'p1', trackId: 't1' }],
  ['deletePreset', ['p1'], 'delete_preset', { presetId: 'p1' }],
  ['getPresetPath', [], 'get_preset_path', {}],
  ['getDefaultPresetPath', [], 'get_default_preset_path', {}],
  ['setPresetPath', ['/tmp/p'], 'set_preset_path', { path: '/tmp/p' }],
  ['resetPresetPath', [], 'reset_preset_path', {}],
  ['openPresetFolder', [], 'open_preset_folder', {}],
  ['listMidiDevices', [], 'list_midi_devices', {}],
  ['listMidiConnections', [], 'list_midi_connections', {}],
  ['createMidiConnection', ['M', 'port:1'], 'create_midi_connection', { name: 'M', deviceName: 'port:1' }],
  ['createMidiConnection', ['M', ''], 'create_midi_connection', { name: 'M' }],
  ['createMidiConnection', ['M'], 'create_midi_connection', { name: 'M' }],
  ['updateMidiConnection', ['m1', { name: 'N', deviceName: '', color: 'x' }], 'update_midi_connection',
    { connectionId: 'm1', name: 'N', deviceName: '' }],
  ['deleteMidiConnection', ['m1'], 'delete_midi_connection', { connectionId: 'm1' }],
  ['listPatchMappings', [], 'list_patch_mappings', {}],
  ['createPatchMapping', [{ trackId: 't1', parameter: 'gain', valueAtDmx0: 0, valueAtDmx255: 1, anything: 'kept' }],
    'create_patch_mapping', { trackId: 't1', parameter: 'gain', valueAtDmx0: 0, valueAtDmx255: 1, anything: 'kept' }],
  ['updatePatchMapping', ['p1', { dmxConnectionId: 'd', dmxAddress: 5, valueAtDmx0: 0, valueAtDmx255: 2, inputType: 'midi',
    midiConnectionId: 'm', midiCc: 7, parameter: 'no', trackId: 'no' }], 'update_patch_mapping', { mappingId: 'p1',
    dmxConnectionId: 'd', dmxAddress: 5, valueAtDmx0: 0, valueAtDmx255: 2, inputType: 'midi', midiConnectionId: 'm', midiCc: 7 }],
  ['deletePatchMapping', ['p1'], 'delete_patch_mapping', { mappingId: 'p1' }],
  ['getPatchForParameter', ['t1', 'gain'], 'get_patch_for_parameter', { trackId: 't1', parameter: 'gain' }],
  ['getSettings', [], 'get_settings', {}],
  ['updateTheme', ['black'], 'update_theme', { theme: 'black' }],
  ['updateProcessingRate', [60], 'update_processing_rate', { rate: 60 }],
  ['exportSettings', ['/tmp/e.json'], 'export_settings', { path: '/tmp/e.json' }],
  ['importSettings', ['/tmp/e.json'], 'import_settings', { path: '/tmp/e.json' }],
  ['clearSettings', [], 'clear_settings', {}],
  ['getAppVersion', [], 'get_app_version', {}],
  ['newShow', [], 'new_show', {}],
  ['saveShow', ['/tmp/a.orvi'], 'save_show', { path: '/tmp/a.orvi' }],
  ['saveShow', [''], 'save_show', {}],
  ['saveShow', [], 'save_show', {}],
  ['openShow', ['/tmp/a.orvi'], 'open_show', { path: '/tmp/a.orvi' }],
  ['getShowState', [], 'get_show_state', {}],
  ['listOutputDevices', [], 'list_output_devices', {}],
  ['listAudioOutputConnections', [], 'list_audio_output_connections', {}],
  ['createAudioOutputConnection', ['Mon'], 'create_audio_output_connection', { name: 'Mon' }],
  ['updateAudioOutputConnection', ['o1', { name: 'N', deviceId: 'output_0', channels: [], sourceConnectionId: 'a1', color: 'x' }],
    'update_audio_output_connection', { connectionId: 'o1', name: 'N', deviceId: 'output_0', channels: [], sourceConnectionId: 'a1' }],
  ['deleteAudioOutputConnection', ['o1'], 'delete_audio_output_connection', { connectionId: 'o1' }],
  ['startConnectionCapture', ['a1'], 'start_connection_capture', { connectionId: 'a1' }],
  ['stopConnectionCapture', ['a1'], 'stop_connection_capture', { connectionId: 'a1' }],
];

// index.html in a frame of the page: frames get no page bridge, so this is
// the page outside the shell. Answers a handle for scripts in the frame.
async function outsideFrame() {
  await app.page(async () => {
    const frame = document.createElement('iframe');
    frame.id = 'outside';
    frame.style.cssText = 'position:fixed;left:0;top:0;width:800px;height:500px;border:0;visibility:hidden';
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
    frame.src = 'index.html';
    document.body.appendChild(frame);
    await loaded;
    await frame.contentWindow.eval('App.ready');
  });
}

test('each method sends its one command with the arguments it must', async () => {
  await outsideFrame();
  const sent = await app.page(async (methods, UNDEF) => {
    const w = document.getElementById('outside').contentWindow;
    // A stand-in bridge in the frame records the calls.
    const calls = [];
    w.__SHELL__ = { invoke: (cmd, args) => { calls.push([cmd, JSON.parse(JSON.stringify(args))]); return Promise.resolve(null); } };
    for (const [method, args] of methods) {
      const given = JSON.parse(JSON.stringify(args), (k, v) => (v === UNDEF ? undefined : v));
      await w.eval('API')[method](...given);
    }
    return calls;
  }, METHODS, UNDEF);
  assert.deepEqual(sent, METHODS.map(([, , cmd, args]) => [cmd, args]));
  // One method per command: 70 commands, every one but the status query.
  assert.equal(new Set(METHODS.map(([, , cmd]) => cmd)).size, 70);
  const methods = await app.page(() => Object.keys(API).filter((k) => typeof API[k] === 'function' && !k.startsWith('_')
    && !['invoke', 'errorMessage', 'settled'].includes(k)).sort());
  assert.deepEqual(methods, [...new Set(METHODS.map(([m]) => m))].sort());
});

test('outside the shell every method rejects at once, with no notice and no console line', async () => {
  await outsideFrame();
  const r = await app.page(async (methods) => {
    const w = document.getElementById('outside').contentWindow;
    const errors = [];
    w.console.error = (...args) => errors.push(args);
    const settled = [];
    for (const [method, args] of methods) {
      // Rejected before any other task runs: a microtask later it has settled.
      let state = 'pending';
      w.eval('API')[method](...args).then(() => { state = 'resolved'; }, (e) => { state = e instanceof w.Error ? 'rejected' : 'odd'; });
      await Promise.resolve();
      await Promise.resolve();
      settled.push([method, state]);
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    return {
      settled: settled.filter(([, s]) => s !== 'rejected'),
      notices: w.document.querySelectorAll('.toast').length,
      errors: errors.length,
      bridge: !!w.__SHELL__,
    };
  }, METHODS);
  assert.deepEqual(r, { settled: [], notices: 0, errors: 0, bridge: false });
});

test('a failure that is an object shows its message, or "<command> failed" without one', async () => {
  await outsideFrame();
  const shown = await app.page(async () => {
    const w = document.getElementById('outside').contentWindow;
    const errors = [];
    w.console.error = (...args) => errors.push(args[0]);
    const failures = [{ message: '' }, { message: 'Device busy' }, new w.Error(''), null, ''];
    let i = 0;
    w.__SHELL__ = { invoke: () => Promise.reject(failures[i++]) };
    const rejected = [];
    for (let n = 0; n < failures.length; n++) {
      await w.eval('API').listSubs().catch((e) => rejected.push(e === failures[n]));
    }
    return {
      notices: [...w.document.querySelectorAll('.toast')].map((t) => t.textContent),
      rejectedUnchanged: rejected,
      errors,
    };
  });
  assert.deepEqual(shown, {
    notices: ['list_subs failed', 'Device busy', 'list_subs failed', 'list_subs failed', 'list_subs failed'],
    rejectedUnchanged: [true, true, true, true, true],
    errors: Array(5).fill('[API] list_subs failed:'),
  });
});
