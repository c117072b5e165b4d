// The help window: follows the theme chosen in the main window.
const Help = {
  STORAGE_KEY: 'orvi-theme',

  init() {
    this.applyTheme(this.storedTheme());
    window.addEventListener('storage', (e) => {
      if (e.key === this.STORAGE_KEY) this.applyTheme(e.newValue || 'dark');
    });
  },

  storedTheme() {
    try {
      return localStorage.getItem(this.STORAGE_KEY) || 'dark';
    } catch (e) {
      return 'dark';
    }
  },

  applyTheme(theme) {
    const list = document.body.classList;
    list.remove('dark-mode', 'black-mode');
    if (theme === 'dark') list.add('dark-mode');
    else if (theme === 'black') list.add('black-mode');
  },
};

Help.init();
