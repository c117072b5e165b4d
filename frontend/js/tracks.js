// The item list and the track cards with their level displays.
const Tracks = {
  tracks: [],
  subs: [],
  itemOrder: [],

  init() {
    this.loadTracks();
  },

  // The page's one reload of the item list.
  async loadTracks() {},
};
