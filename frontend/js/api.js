// The page's only road to the core: one method per command, and one failure
// rule for all of them. Every failed command shows exactly one error notice
// with the core's message and rejects with the failure unchanged.
// This is also the one place that touches the shell's page bridge; other
// scripts reach events, windows and dialogs through `API.shell`.
const API = {
  // The shell's page bridge, or null when the page runs outside the program.
  get shell() {
    return window.__SHELL__ || null;
  },

  // The text to show for a failure: the core answers with a message string;
  // anything else falls back to its message, then to "<command> failed".
  errorMessage(error, cmd) {
    if (typeof error === 'string' && error) return error;
    if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) {
      return error.message;
    }
    return `${cmd} failed`;
  },

  invoke(cmd, args) {
    const shell = API.shell;
    if (!shell) {
      return Promise.reject(new Error('ORVI is not running inside its desktop shell'));
    }
    let call;
    try {
      call = Promise.resolve(shell.invoke(cmd, args === undefined || args === null ? {} : args));
    } catch (e) {
      call = Promise.reject(e);
    }
    const answer = call.catch((error) => {
      console.error(`[API] ${cmd} failed:`, error);
      Toast.error(API.errorMessage(error, cmd));
      throw error;
    });
    if (!API._DEVICE_QUERIES.has(cmd)) {
      API._inFlight.add(answer);
      const done = () => API._inFlight.delete(answer);
      answer.then(done, done);
    }
    return answer;
  },

  // Commands sent and not answered yet, device listings aside.
  _inFlight: new Set(),

  // Listings of the machine's devices change nothing in the show, and a
  // driver that hangs can hold one forever: a save must never wait on them.
  _DEVICE_QUERIES: new Set(['list_audio_devices', 'list_output_devices', 'list_midi_devices',
    'get_network_adapters']),

  get busy() {
    return API._inFlight.size > 0;
  },

  // Settles once every command sent so far (device listings aside) has been
  // answered, either way.
  settled() {
    return Promise.allSettled([...API._inFlight]);
  },

  // Copies the listed keys that `data` defines; null stays null.
  _pick(args, data, keys) {
    if (data) {
      for (const key of keys) {
        if (data[key] !== undefined) args[key] = data[key];
      }
    }
    return args;
  },

  // ---- Audio input ----
  listAudioDevices() { return API.invoke('list_audio_devices'); },
  listAudioConnections() { return API.invoke('list_audio_connections'); },
  createAudioConnection(name) { return API.invoke('create_audio_connection', { name }); },
  updateAudioConnection(connectionId, data) {
    return API.invoke('update_audio_connection',
      API._pick({ connectionId }, data, ['name', 'deviceId', 'channels']));
  },
  deleteAudioConnection(connectionId) { return API.invoke('delete_audio_connection', { connectionId }); },
  startConnectionCapture(connectionId) { return API.invoke('start_connection_capture', { connectionId }); },
  stopConnectionCapture(connectionId) { return API.invoke('stop_connection_capture', { connectionId }); },

  // ---- Audio output (monitoring) ----
  listOutputDevices() { return API.invoke('list_output_devices'); },
  listAudioOutputConnections() { return API.invoke('list_audio_output_connections'); },
  createAudioOutputConnection(name) { return API.invoke('create_audio_output_connection', { name }); },
  updateAudioOutputConnection(connectionId, data) {
    return API.invoke('update_audio_output_connection',
      API._pick({ connectionId }, data, ['name', 'deviceId', 'channels', 'sourceConnectionId']));
  },
  deleteAudioOutputConnection(connectionId) {
    return API.invoke('delete_audio_output_connection', { connectionId });
  },

  // ---- OSC ----
  listOscConnections() { return API.invoke('list_osc_connections'); },
  createOscConnection(name) { return API.invoke('create_osc_connection', { name }); },
  updateOscConnection(connectionId, data) {
    return API.invoke('update_osc_connection',
      API._pick({ connectionId }, data, ['name', 'adapter', 'targetIp', 'port']));
  },
  deleteOscConnection(connectionId) { return API.invoke('delete_osc_connection', { connectionId }); },

  // ---- DMX ----
  listDmxConnections() { return API.invoke('list_dmx_connections'); },
  createDmxConnection(name) { return API.invoke('create_dmx_connection', { name }); },
  updateDmxConnection(connectionId, data) {
    return API.invoke('update_dmx_connection',
      API._pick({ connectionId }, data, ['name', 'protocol', 'adapter', 'net', 'subnet', 'universe']));
  },
  deleteDmxConnection(connectionId) { return API.invoke('delete_dmx_connection', { connectionId }); },
  startDmxReceiver(connectionId) { return API.invoke('start_dmx_receiver', { connectionId }); },
  stopDmxReceiver(connectionId) { return API.invoke('stop_dmx_receiver', { connectionId }); },
  getNetworkAdapters() { return API.invoke('get_network_adapters'); },
  getDmxUniverse(connectionId) { return API.invoke('get_dmx_universe', { connectionId }); },
  getAllDmxUniverses() { return API.invoke('get_all_dmx_universes'); },

  // ---- MIDI ----
  listMidiDevices() { return API.invoke('list_midi_devices'); },
  listMidiConnections() { return API.invoke('list_midi_connections'); },
  createMidiConnection(name, deviceName) {
    const args = { name };
    if (typeof deviceName === 'string' && deviceName !== '') args.deviceName = deviceName;
    return API.invoke('create_midi_connection', args);
  },
  updateMidiConnection(connectionId, data) {
    return API.invoke('update_midi_connection', API._pick({ connectionId }, data, ['name', 'deviceName']));
  },
  deleteMidiConnection(connectionId) { return API.invoke('delete_midi_connection', { connectionId }); },
  getAllMidiValues() { return API.invoke('get_all_midi_values'); },

  // ---- Subs ----
  listSubs() { return API.invoke('list_subs'); },
  createSub(name) { return API.invoke('create_sub', { name }); },
  updateSub(subId, data) {
    return API.invoke('update_sub', API._pick({ subId }, data,
      ['name', 'value', 'enabled', 'oscConnectionId', 'oscAddress', 'oscMin', 'oscMax', 'color', 'collapsed']));
  },
  deleteSub(subId) { return API.invoke('delete_sub', { subId }); },

  // ---- Item order ----
  getItemOrder() { return API.invoke('get_item_order'); },
  reorderItems(newOrder) { return API.invoke('reorder_items', { newOrder }); },

  // ---- Tracks ----
  listAudioTracks() { return API.invoke('list_audio_tracks'); },
  createAudioTrack(name) { return API.invoke('create_audio_track', { name }); },
  updateAudioTrack(trackId, data) {
    return API.invoke('update_audio_track', API._pick({ trackId }, data, [
      'name', 'audioConnectionId', 'oscConnectionId', 'oscAddress', 'enabled', 'gain', 'lowCutFreq',
      'highCutFreq', 'gateThreshold', 'limiterThreshold', 'smoothRise', 'smoothFall', 'color',
      'responseCurve', 'oscMin', 'oscMax', 'collapsed', 'skipHistory',
    ]));
  },
  deleteAudioTrack(trackId) { return API.invoke('delete_audio_track', { trackId }); },

  // ---- History ----
  pushHistorySnapshot() { return API.invoke('push_history_snapshot'); },
  undo() { return API.invoke('undo_action'); },
  redo() { return API.invoke('redo_action'); },
  getHistoryState() { return API.invoke('get_history_state'); },

  // ---- Presets ----
  listPresets() { return API.invoke('list_presets'); },
  savePresetFromTrack(trackId, name) { return API.invoke('save_preset_from_track', { trackId, name }); },
  applyPresetToTrack(presetId, trackId) { return API.invoke('apply_preset_to_track', { presetId, trackId }); },
  deletePreset(presetId) { return API.invoke('delete_preset', { presetId }); },
  getPresetPath() { return API.invoke('get_preset_path'); },
  getDefaultPresetPath() { return API.invoke('get_default_preset_path'); },
  setPresetPath(path) { return API.invoke('set_preset_path', { path }); },
  resetPresetPath() { return API.invoke('reset_preset_path'); },
  openPresetFolder() { return API.invoke('open_preset_folder'); },

  // ---- Patch mappings ----
  listPatchMappings() { return API.invoke('list_patch_mappings'); },
  createPatchMapping(data) { return API.invoke('create_patch_mapping', data); },
  updatePatchMapping(mappingId, data) {
    return API.invoke('update_patch_mapping', API._pick({ mappingId }, data, [
      'dmxConnectionId', 'dmxAddress', 'valueAtDmx0', 'valueAtDmx255', 'inputType', 'midiConnectionId', 'midiCc',
    ]));
  },
  deletePatchMapping(mappingId) { return API.invoke('delete_patch_mapping', { mappingId }); },
  getPatchForParameter(trackId, parameter) {
    return API.invoke('get_patch_for_parameter', { trackId, parameter });
  },

  // ---- Settings ----
  getSettings() { return API.invoke('get_settings'); },
  updateTheme(theme) { return API.invoke('update_theme', { theme }); },
  updateProcessingRate(rate) { return API.invoke('update_processing_rate', { rate }); },
  exportSettings(path) { return API.invoke('export_settings', { path }); },
  importSettings(path) { return API.invoke('import_settings', { path }); },
  clearSettings() { return API.invoke('clear_settings'); },
  getAppVersion() { return API.invoke('get_app_version'); },

  // ---- Show files ----
  newShow() { return API.invoke('new_show'); },
  saveShow(path) {
    const args = {};
    if (typeof path === 'string' && path !== '') args.path = path;
    return API.invoke('save_show', args);
  },
  openShow(path) { return API.invoke('open_show', { path }); },
  getShowState() { return API.invoke('get_show_state'); },
};
