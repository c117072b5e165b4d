// The colour theme: a class on the body ("dark-mode", "black-mode", none for
// light), remembered in local storage so the first paint and the help window
// know it before the core answers. The core's settings hold the lasting choice.
const Theme = {
  STORAGE_KEY: 'orvi-theme',
  TRANSITION_MS: 350,

  current: 'dark',

  // The remembered theme, without animation and without writing it back.
  init() {
    let stored = null;
    try {
      stored = localStorage.getItem(this.STORAGE_KEY);
    } catch (e) {
      // No storage: the default look.
    }
    this.current = stored || 'dark';
    this._setBodyClass(this.current);
    this._syncButtons();
  },

  apply(theme) {
    this.current = theme;
    const body = document.body;
    body.classList.add('theme-transitioning');
    this._setBodyClass(theme);
    this._syncButtons();
    try {
      localStorage.setItem(this.STORAGE_KEY, theme);
    } catch (e) {
      console.error('[Theme] Failed to remember the theme:', e);
    }
    setTimeout(() => body.classList.remove('theme-transitioning'), this.TRANSITION_MS);
  },

  _setBodyClass(theme) {
    const list = document.body.classList;
    list.remove('dark-mode', 'black-mode');
    if (theme === 'dark') list.add('dark-mode');
    else if (theme === 'black') list.add('black-mode');
  },

  _syncButtons() {
    document.querySelectorAll('.theme-btn[data-theme]').forEach((btn) => {
      btn.classList.toggle('active', btn.dataset.theme === this.current);
    });
  },
};
