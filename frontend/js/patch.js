// Patch mode: mapping track and sub parameters to DMX and MIDI inputs.
const Patch = {
  active: false,

  init() {},

  async loadMappings() {},
};
