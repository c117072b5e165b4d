// The main page's start-up, the show file flows (new, open, save, save as),
// the undo and redo keys, quitting, and the page's own unsaved-changes flag.
//
// The core always reports its show as saved, so the page keeps the
// unsaved-changes flag itself. It also keeps it in session storage with the
// show path it belongs to, so a reload of the page (closing the settings
// modal reloads it) does not forget unsaved edits.
const App = {
  currentShowPath: null,
  showDirty: false,
  // Settles when the start-up has finished (tests and later steps wait on it).
  ready: null,

  SHOW_FILTERS: [{ name: 'ORVI Show', extensions: ['orvi'] }],
  UNSAVED_KEY: 'orvi-unsaved-show',
  MESSAGES: {
    close: 'The show has unsaved changes. Do you want to save before closing?',
    newShow: 'The show has unsaved changes. Do you want to save before starting a new show?',
    openShow: 'The show has unsaved changes. Do you want to save before opening another show?',
  },

  // The answer function of the unsaved-changes question on screen, if any.
  _question: null,

  // Rounds of answers settleEdits() waits for: an edit's answer may lead to
  // a reload, whose answers lead to the patch marks.
  SETTLE_ROUNDS: 5,

  async init() {
    console.log('[ORVI] Initializing...');
    Theme.init();
    Settings.init();
    Tracks.init();
    Subs.init();
    Patch.init();

    this._watchScroll();
    document.addEventListener('keydown', (e) => this._onKeyDown(e));

    const shell = API.shell;
    if (shell) {
      try {
        await shell.listen('menu-event', (id) => this.onMenuEvent(id));
      } catch (e) {
        console.error('[App] Failed to register menu-event listener:', e);
      }
      try {
        await shell.listen('close-requested', () => this.requestQuit());
      } catch (e) {
        console.error('[App] Failed to register close-requested listener:', e);
      }
    }

    try {
      const settings = await API.getSettings();
      Theme.apply(settings.theme);
      const state = await API.getShowState();
      this.currentShowPath = state.currentShowPath || null;
      this.showDirty = state.showDirty || this._unsavedBeforeReload(this.currentShowPath);
      this.refreshTitle();
      this.checkMissingDevices();
    } catch (e) {
      console.error('[ORVI] Failed to load state:', e);
    }
    console.log('[ORVI] Ready');
  },

  // ---- The unsaved-changes flag ----

  markDirty() {
    this.showDirty = true;
    this._storeUnsaved();
    this.refreshTitle();
  },

  // The core has forgotten the show (the settings were cleared): no path, and
  // nothing left that a stale " *" could later save over a file.
  forgetShow() {
    this._setShow(null);
  },

  // A show that is now exactly what the core holds: a new, opened or saved
  // one, or none at all.
  _setShow(path) {
    this.currentShowPath = path;
    this.showDirty = false;
    this._dropUnsaved();
    this.refreshTitle();
  },

  _storeUnsaved() {
    try {
      sessionStorage.setItem(this.UNSAVED_KEY, JSON.stringify({ path: this.currentShowPath }));
    } catch (e) { /* no storage: the flag lives as long as the page */ }
  },

  _dropUnsaved() {
    try {
      sessionStorage.removeItem(this.UNSAVED_KEY);
    } catch (e) { /* no storage */ }
  },

  // True when this window had unsaved changes before a reload and the core
  // still holds the same show. A flag kept for another show is dropped.
  _unsavedBeforeReload(path) {
    let stored = null;
    try {
      stored = JSON.parse(sessionStorage.getItem(this.UNSAVED_KEY));
    } catch (e) { /* no storage, or not ours */ }
    if (!stored || typeof stored !== 'object') return false;
    if ((stored.path || null) === path) return true;
    this._dropUnsaved();
    return false;
  },

  // Called after audio connection changes; nothing to do here.
  updateCaptureUI() {},

  // ---- Header and window title ----

  // "Club" for ".../Club.orvi".
  displayName(path) {
    const file = path.split('/').pop().split('\\').pop();
    return file.replace('.orvi', '');
  },

  refreshTitle() {
    const mark = this.showDirty ? ' *' : '';
    const name = this.currentShowPath ? this.displayName(this.currentShowPath) : null;
    document.getElementById('showName').textContent = (name === null ? 'New Show' : name) + mark;
    const title = (name === null ? 'ORVI' : `ORVI (${name})`) + mark;
    document.title = title;
    const shell = API.shell;
    if (shell) {
      shell.window.setTitle(title).catch((e) => console.error('[App] Failed to set window title:', e));
    }
  },

  // ---- Scroll shadow ----

  _watchScroll() {
    const main = document.querySelector('.main-content');
    if (!main) return;
    const update = () => main.classList.toggle('scrolled', main.scrollTop > 2);
    main.addEventListener('scroll', update, { passive: true });
    update();
  },

  // ---- Undo and redo keys ----

  // Fields that keep their own undo: text inputs, text areas, editable text
  // and anything inside a dropdown.
  _keepsOwnKeys(el) {
    if (!el || el.nodeType !== Node.ELEMENT_NODE) return false;
    if (el.closest('.od')) return true;
    if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
    if (el.tagName !== 'INPUT') return false;
    const notText = ['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'color', 'file', 'image'];
    return !notText.includes((el.type || 'text').toLowerCase());
  },

  _onKeyDown(e) {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    if (e.key !== 'z' && e.key !== 'Z') return;
    if (this._keepsOwnKeys(document.activeElement) || this._keepsOwnKeys(e.target)) return;
    if (!e.shiftKey && e.key !== 'z') return;
    e.preventDefault();
    // While the unsaved-changes question is open the show must not change
    // under it: what "Save" saves is what the question was about.
    if (this._question) return;
    this._history(e.shiftKey ? 'redo' : 'undo');
  },

  async _history(kind) {
    try {
      const changed = kind === 'redo' ? await API.redo() : await API.undo();
      if (changed === true) {
        this.markDirty();
        // The reload reports its own failures.
        Promise.resolve(Tracks.loadTracks()).catch(() => {});
      }
    } catch (e) {
      console.error(kind === 'redo' ? '[App] Redo failed:' : '[App] Undo failed:', e);
    }
  },

  // ---- Native menu ----

  async onMenuEvent(id) {
    switch (id) {
      case 'new_show': await this.newShow(); break;
      case 'open_show': await this.openShow(); break;
      case 'save_show': await this.saveShow(); break;
      case 'save_show_as': await this.saveShowAs(); break;
      case 'quit': await this.requestQuit(); break;
      default: break;
    }
  },

  // ---- Show files ----

  async newShow() {
    if (!(await this.resolveUnsaved(this.MESSAGES.newShow))) return;
    try {
      await API.newShow();
      this._setShow(null);
      await Tracks.loadTracks();
    } catch (e) {
      Toast.error(`Failed to create new show: ${API.errorMessage(e, 'new_show')}`);
      console.error('[ORVI] New show failed:', e);
    }
  },

  async openShow() {
    const shell = API.shell;
    if (!shell) return;
    await this.settleEdits();
    try {
      const path = await shell.dialog.open({ title: 'Open Show', filters: this.SHOW_FILTERS });
      if (!path) return;
      // Asked once the file is chosen: a cancelled file dialog needs no question.
      if (!(await this.resolveUnsaved(this.MESSAGES.openShow))) return;
      await API.openShow(path);
      this._setShow(path);
      await Tracks.loadTracks();
    } catch (e) {
      Toast.error(`Failed to open show: ${API.errorMessage(e, 'open_show')}`);
      console.error('[ORVI] Open show failed:', e);
    }
  },

  async saveShow() {
    await this.settleEdits();
    if (!this.currentShowPath) {
      await this.saveShowAs();
      return;
    }
    try {
      const path = this.currentShowPath;
      await API.saveShow(path);
      this._setShow(path);
    } catch (e) {
      console.error('[ORVI] Save failed:', e);
    }
  },

  async saveShowAs() {
    const shell = API.shell;
    if (!shell) return;
    await this.settleEdits();
    try {
      const path = await shell.dialog.save({
        title: 'Save Show', defaultPath: 'show.orvi', filters: this.SHOW_FILTERS,
      });
      if (!path) return;
      await API.saveShow(path);
      this._setShow(path);
    } catch (e) {
      console.error('[ORVI] Save As failed:', e);
    }
  },

  // ---- Quitting and the unsaved-changes question ----

  async requestQuit() {
    if (!(await this.resolveUnsaved(this.MESSAGES.close))) return;
    this._dropUnsaved();
    const shell = API.shell;
    if (!shell) return;
    try {
      // Destroy, not close: a close would come back as another close request.
      await shell.window.destroy();
    } catch (e) {
      console.error('[App] Failed to close the window:', e);
    }
  },

  // Settles unsaved changes before something replaces or ends the show.
  // Answers true when the caller may go on: nothing was unsaved, the show was
  // saved, or the user chose "Don't Save". Answers false on "Cancel" and when
  // the save did not happen (its file dialog cancelled, or it failed).
  async resolveUnsaved(message) {
    await this.settleEdits();
    if (!this.showDirty) return true;
    const answer = await this.confirmUnsaved(message);
    if (answer === 'save') {
      await this.saveShow();
      return !this.showDirty;
    }
    return answer === 'discard';
  },

  // True while the unsaved-changes question is on screen.
  get asking() {
    return this._question !== null;
  },

  // Before the show is saved, replaced or closed, and before asking about
  // it: what the user typed or dragged reaches the core first. The focused
  // field commits as leaving it would, edits still waiting for a timer go
  // out at once, and this settles once they, and what their answers start,
  // have been answered (and so have marked the show changed).
  async settleEdits() {
    const focused = document.activeElement;
    if (focused && focused !== document.body && typeof focused.blur === 'function') focused.blur();
    const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));
    await nextTurn();  // the value editor commits one turn after its blur
    Tracks.flushPending();
    for (let round = 0; round < this.SETTLE_ROUNDS && API.busy; round++) {
      await API.settled();
      await nextTurn();
    }
  },

  // Shows the unsaved-changes dialog with `message` (the closing question by
  // default) and answers "save", "discard" or "cancel" after a click on one
  // of its three buttons; nothing else answers it. While a question is
  // already open, a second one answers "cancel" at once and leaves it open.
  confirmUnsaved(message) {
    if (this._question) return Promise.resolve('cancel');
    const overlay = document.getElementById('closeConfirmOverlay');
    const buttons = {
      save: document.getElementById('closeConfirmSave'),
      discard: document.getElementById('closeConfirmDiscard'),
      cancel: document.getElementById('closeConfirmCancel'),
    };
    document.getElementById('closeConfirmMessage').textContent = message || this.MESSAGES.close;
    return new Promise((resolve) => {
      const handlers = {};
      const answer = (choice) => {
        for (const [key, button] of Object.entries(buttons)) button.removeEventListener('click', handlers[key]);
        overlay.classList.remove('active');
        this._question = null;
        resolve(choice);
      };
      for (const [key, button] of Object.entries(buttons)) {
        handlers[key] = () => answer(key);
        button.addEventListener('click', handlers[key]);
      }
      this._question = answer;
      // Typing must not go on in a field behind the dialog.
      if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
      overlay.classList.add('active');
    });
  },

  // ---- Devices missing at start ----

  async checkMissingDevices() {
    try {
      const [midiConnections, midiDevices] = await Promise.all([API.listMidiConnections(), API.listMidiDevices()]);
      for (const c of midiConnections) {
        if (c.deviceName && !midiDevices.includes(c.deviceName)) {
          Toast.show(`MIDI device "${c.deviceName}" (${c.name}) not found`, 'warning');
        }
      }
      const [audioConnections, audioDevices] = await Promise.all([API.listAudioConnections(), API.listAudioDevices()]);
      const present = new Set(audioDevices.map((d) => d.id));
      for (const c of audioConnections) {
        if (c.deviceId && !present.has(c.deviceId)) {
          Toast.show(`Audio device (${c.name}) not found`, 'warning');
        }
      }
    } catch (e) {
      console.error('[App] Failed to check devices:', e);
    }
  },
};

document.addEventListener('DOMContentLoaded', () => {
  App.ready = App.init();
});
