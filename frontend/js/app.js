// The main page's start-up and its unsaved-changes flag.
const App = {
  currentShowPath: null,
  showDirty: false,
  // Settles when the start-up has finished (tests and later steps wait on it).
  ready: null,

  async init() {
    console.log('[ORVI] Initializing...');
    Theme.init();
    Settings.init();
    Tracks.init();
    Subs.init();
    Patch.init();

    try {
      const settings = await API.getSettings();
      Theme.apply(settings.theme);
      const state = await API.getShowState();
      this.currentShowPath = state.currentShowPath || null;
      this.showDirty = state.showDirty || false;
      this.refreshTitle();
    } catch (e) {
      console.error('[ORVI] Failed to load state:', e);
    }
    console.log('[ORVI] Ready');
  },

  markDirty() {
    this.showDirty = true;
    this.refreshTitle();
  },

  // Called after audio connection changes; nothing to do here.
  updateCaptureUI() {},

  // "Club" for ".../Club.orvi".
  displayName(path) {
    const file = path.split('/').pop().split('\\').pop();
    return file.replace('.orvi', '');
  },

  refreshTitle() {
    const mark = this.showDirty ? ' *' : '';
    const name = this.currentShowPath ? this.displayName(this.currentShowPath) : null;
    document.getElementById('showName').textContent = (name || 'New Show') + mark;
    const title = (name ? `ORVI (${name})` : 'ORVI') + mark;
    document.title = title;
    const shell = API.shell;
    if (shell) {
      shell.window.setTitle(title).catch((e) => console.error('[App] Failed to set window title:', e));
    }
  },
};

document.addEventListener('DOMContentLoaded', () => {
  App.ready = App.init();
});
