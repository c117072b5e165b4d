// The settings modal: the general panel, the settings files, the connection
// panels and the live DMX monitor. Every edit goes to the core at once and the
// panel is then reloaded from it, so a card always shows what the core holds.
// Closing the modal reloads the page, which picks up every change.
// Names of connections, devices, ports and adapters reach the DOM as text only.
const Settings = (() => {
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const ICONS = {
    chevron: 'M7.41 8.59 12 13.17l4.59-4.58L18 10l-6 6-6-6 1.41-1.41z',
    cross: 'M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z',
    chart: 'M5 9.2h3V19H5V9.2zM10.6 5h2.8v14h-2.8V5zm5.6 8H19v6h-2.8v-6z',
  };
  const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];
  const DEFAULT_RGB = { r: 139, g: 92, b: 246 };
  const DMX_SLOTS = 512;
  const MONITOR_POLL_MS = 100;
  // How long closing waits for edits still on their way to the core.
  const CLOSE_WAIT_MS = 2000;

  const CLEAR_MESSAGE = 'All connections and settings will be reset to their defaults, and the open show '
    + 'will be closed (show files on disk are not changed). Continue?';
  const UNSAVED_BEFORE_CLEAR = 'The show has unsaved changes. Clearing the settings also closes the show. '
    + 'Do you want to save it first?';

  // One row per connection kind: its API methods, the list it lives in, the
  // panel that shows it, the numbered name of a new one and its delete question.
  const KINDS = {
    audio: {
      list: 'connections', prefix: 'Audio', noun: 'connection', panel: 'refreshAudioPanel', reloadsItems: true,
      create: 'createAudioConnection', update: 'updateAudioConnection', remove: 'deleteAudioConnection',
      confirmTitle: 'Delete Audio Connection',
      confirmMessage: 'Are you sure you want to delete this audio connection?',
    },
    output: {
      list: 'outputConnections', prefix: 'Output', noun: 'output connection', panel: 'refreshAudioPanel',
      reloadsItems: false,
      create: 'createAudioOutputConnection', update: 'updateAudioOutputConnection',
      remove: 'deleteAudioOutputConnection',
      confirmTitle: 'Delete Audio Output', confirmMessage: 'Are you sure you want to delete this audio output?',
    },
    osc: {
      list: 'oscConnections', prefix: 'OSC', noun: 'OSC connection', panel: 'refreshOscPanel', reloadsItems: true,
      create: 'createOscConnection', update: 'updateOscConnection', remove: 'deleteOscConnection',
      confirmTitle: 'Delete OSC Connection', confirmMessage: 'Are you sure you want to delete this OSC connection?',
    },
    dmx: {
      list: 'dmxConnections', prefix: 'DMX', noun: 'DMX connection', panel: 'refreshControlPanel', reloadsItems: true,
      create: 'createDmxConnection', update: 'updateDmxConnection', remove: 'deleteDmxConnection',
      confirmTitle: 'Delete DMX Connection', confirmMessage: 'Are you sure you want to delete this DMX connection?',
    },
    midi: {
      list: 'midiConnections', prefix: 'MIDI', noun: 'MIDI connection', panel: 'refreshMidiPanel',
      reloadsItems: false,
      create: 'createMidiConnection', update: 'updateMidiConnection', remove: 'deleteMidiConnection',
      confirmTitle: 'Delete MIDI Connection', confirmMessage: 'Are you sure you want to delete this MIDI connection?',
    },
  };

  // Whole-number checks of the number fields. An empty Net or Subnet counts
  // as 0; an empty port or universe is refused.
  const NUMBER_FIELDS = {
    port: { min: 1, max: 65535, emptyAs: null, message: 'OSC port must be between 1 and 65535' },
    universe: { min: 1, max: 32768, emptyAs: null, message: 'DMX universe must be between 1 and 32768' },
    net: { min: 0, max: 127, emptyAs: 0, message: 'DMX net must be between 0 and 127' },
    subnet: { min: 0, max: 15, emptyAs: 0, message: 'DMX subnet must be between 0 and 15' },
  };

  const byId = (id) => document.getElementById(id);

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function icon(name) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', ICONS[name]);
    svg.appendChild(path);
    return svg;
  }

  function iconButton(name, tooltip, className) {
    const button = el('button', `icon-btn${className ? ` ${className}` : ''}`);
    button.type = 'button';
    button.dataset.tooltip = tooltip;
    button.setAttribute('aria-label', tooltip);
    button.appendChild(icon(name));
    return button;
  }

  // The whole-number part of a field's text, or `emptyAs` when it is empty
  // or unreadable.
  function wholeNumber(text, emptyAs) {
    const trimmed = String(text).trim();
    if (trimmed === '') return emptyAs;
    const n = Math.trunc(Number(trimmed));
    return Number.isFinite(n) ? n : emptyAs;
  }

  function dmxBadge(conn) {
    return `${String(conn.protocol || '').toUpperCase()} U${conn.universe}`;
  }

  return {
    // Lists, each replaced whole by its panel's refresh.
    devices: [],
    connections: [],
    outputDevices: [],
    outputConnections: [],
    oscConnections: [],
    dmxConnections: [],
    midiConnections: [],
    midiDevices: [],
    networkAdapters: [],

    // Ids of expanded cards, of every kind; lost with the page.
    _expandedConnections: new Set(),

    _dmxMonitorInterval: null,
    _dmxMonitorPrev: null,
    _dmxMonitorKeyHandler: null,
    _dmxMonitorOverlay: null,

    // Edits on their way to the core; closing waits for them.
    _pending: new Set(),
    // A refresh paints only if no later one of its panel has started.
    _refreshSeq: {},
    _closing: false,
    _rendering: false,
    _clearing: false,

    // ---- The modal ----

    init() {
      const overlay = byId('settingsOverlay');
      if (!overlay) return;
      byId('settingsBtn').addEventListener('click', () => this.open());
      byId('settingsClose').addEventListener('click', () => this.close());
      // Outside the modal: both the press and the release, so a drag that
      // starts in a field and ends outside does not close it.
      let pressedOutside = false;
      overlay.addEventListener('pointerdown', (e) => { pressedOutside = e.target === overlay; });
      overlay.addEventListener('click', (e) => {
        if (e.target === overlay && pressedOutside) this.close();
        pressedOutside = false;
      });

      overlay.querySelectorAll('.settings-nav-btn').forEach((btn) => {
        btn.addEventListener('click', () => this.switchPanel(btn.dataset.panel));
      });
      overlay.querySelectorAll('.theme-btn').forEach((btn) => {
        btn.addEventListener('click', () => this.chooseTheme(btn.dataset.theme));
      });
      overlay.querySelectorAll('.rate-btn').forEach((btn) => {
        btn.addEventListener('click', () => this.chooseRate(btn));
      });
      byId('browsePresetPathBtn').addEventListener('click', () => this.browsePresetPath());
      byId('openPresetFolderBtn').addEventListener('click', () => this.openPresetFolder());
      byId('resetPresetPathBtn').addEventListener('click', () => this.resetPresetPath());
      byId('exportSettingsBtn').addEventListener('click', () => this.exportSettings());
      byId('importSettingsBtn').addEventListener('click', () => this.importSettings());
      byId('clearSettingsBtn').addEventListener('click', () => this.clearSettings());

      const adders = {
        addAudioConnectionBtn: 'addConnection',
        addAudioOutputConnectionBtn: 'addOutputConnection',
        addOscConnectionBtn: 'addOscConnection',
        addDmxConnectionBtn: 'addDmxConnection',
        addMidiConnectionBtn: 'addMidiConnection',
      };
      for (const [id, method] of Object.entries(adders)) {
        const btn = byId(id);
        btn.addEventListener('click', async () => {
          // One new connection per click, even when clicks come fast.
          if (btn.disabled) return;
          btn.disabled = true;
          try {
            await this[method]();
          } finally {
            btn.disabled = false;
          }
        });
      }

      document.addEventListener('keydown', (e) => {
        if (e.key !== 'Escape' || !this.isOpen()) return;
        // The show's unsaved-changes question above the modal is answered by its buttons.
        const question = byId('closeConfirmOverlay');
        if (question && getComputedStyle(question).display !== 'none') return;
        this.close();
      });
    },

    isOpen() {
      return byId('settingsOverlay').classList.contains('active');
    },

    open() {
      byId('settingsOverlay').classList.add('active');
      this.refreshAudioPanel();
      this.syncGeneralPanel();
    },

    // Fields being edited are committed first; then the page starts again
    // and reads everything from the core.
    async close() {
      if (this._closing) return;
      this._closing = true;
      const overlay = byId('settingsOverlay');
      const focused = document.activeElement;
      if (focused && overlay.contains(focused)) focused.blur();
      overlay.classList.remove('active');
      this.closeDmxMonitor();
      if (this._pending.size) {
        const timeout = new Promise((resolve) => setTimeout(resolve, CLOSE_WAIT_MS));
        await Promise.race([Promise.allSettled([...this._pending]), timeout]);
      }
      location.reload();
    },

    switchPanel(panelId) {
      document.querySelectorAll('.settings-nav-btn').forEach((btn) => {
        btn.classList.toggle('active', btn.dataset.panel === panelId);
      });
      document.querySelectorAll('.settings-panel').forEach((panel) => {
        panel.classList.toggle('active', panel.id === panelId);
      });
      const refresh = {
        settingsGeneral: 'syncGeneralPanel',
        settingsAudio: 'refreshAudioPanel',
        settingsOsc: 'refreshOscPanel',
        settingsControl: 'refreshControlPanel',
        settingsMidi: 'refreshMidiPanel',
      }[panelId];
      if (refresh) this[refresh]();
    },

    // ---- General panel ----

    async syncGeneralPanel() {
      try {
        const settings = await API.getSettings();
        document.querySelectorAll('.rate-btn').forEach((btn) => {
          btn.classList.toggle('active', Number(btn.dataset.rate) === settings.processingRate);
        });
        document.querySelectorAll('.theme-btn').forEach((btn) => {
          btn.classList.toggle('active', btn.dataset.theme === settings.theme);
        });
      } catch (e) {
        console.error('[Settings] Failed to sync general panel:', e);
      }
      await this.loadPresetPath();
    },

    chooseTheme(theme) {
      Theme.apply(theme);
      API.updateTheme(theme).catch((e) => console.error('Failed to update theme:', e));
    },

    chooseRate(button) {
      document.querySelectorAll('.rate-btn').forEach((btn) => btn.classList.toggle('active', btn === button));
      API.updateProcessingRate(parseInt(button.dataset.rate, 10))
        .catch((e) => console.error('Failed to update processing rate:', e));
    },

    async loadPresetPath() {
      try {
        byId('presetPathDisplay').value = await API.getPresetPath();
      } catch (e) {
        console.error('[Settings] Failed to load preset path:', e);
      }
    },

    async browsePresetPath() {
      const shell = API.shell;
      if (!shell) return;
      try {
        // It starts in the folder in use.
        const folder = await shell.dialog.open({
          directory: true, title: 'Select Preset Folder', defaultPath: byId('presetPathDisplay').value,
        });
        if (!folder) return;
        await API.setPresetPath(folder);
        await this.loadPresetPath();
        Toast.success('Preset folder updated');
      } catch (e) {
        console.error('[Settings] Failed to browse preset path:', e);
        Toast.error('Failed to set preset folder');
      }
    },

    async openPresetFolder() {
      try {
        await API.openPresetFolder();
      } catch (e) {
        console.error('[Settings] Failed to open preset folder:', e);
        Toast.error('Failed to open preset folder');
      }
    },

    async resetPresetPath() {
      try {
        const folder = await API.resetPresetPath();
        await this.loadPresetPath();
        Toast.success(`Preset folder reset to default: ${folder}`);
      } catch (e) {
        console.error('[Settings] Failed to reset preset path:', e);
        Toast.error('Failed to reset preset folder');
      }
    },

    // ---- Settings files ----

    async exportSettings() {
      const shell = API.shell;
      if (!shell) return;
      try {
        const path = await shell.dialog.save({
          title: 'Export Settings', filters: JSON_FILTER, defaultPath: 'orvi-settings.json',
        });
        if (!path) return;
        await API.exportSettings(path);
      } catch (e) {
        console.error('[Settings] Export failed:', e);
      }
    },

    async importSettings() {
      const shell = API.shell;
      if (!shell) return;
      try {
        const path = await shell.dialog.open({ title: 'Import Settings', filters: JSON_FILTER });
        if (!path) return;
        await API.importSettings(path);
        this.refreshAudioPanel();
      } catch (e) {
        console.error('[Settings] Import failed:', e);
      }
    },

    // Clearing also closes the open show, so unsaved changes are offered for
    // saving first, and the confirmation says what goes.
    async clearSettings() {
      const shell = API.shell;
      if (!shell || this._clearing) return;
      this._clearing = true;
      try {
        if (!(await App.resolveUnsaved(UNSAVED_BEFORE_CLEAR))) return;
        const confirmed = await shell.dialog.confirm(CLEAR_MESSAGE, { title: 'Clear Settings', kind: 'warning' });
        if (!confirmed) return;
        await API.clearSettings();
        // The show is gone: nothing may bring back its unsaved mark.
        App.forgetShow();
        location.reload();
      } catch (e) {
        console.error('[Settings] Clear failed:', e);
      } finally {
        this._clearing = false;
      }
    },

    // ---- Panel refreshes ----

    // Runs the list commands together; only the latest refresh of a panel
    // replaces its lists, and only when every command answered.
    async _refresh(panel, calls, apply) {
      const seq = (this._refreshSeq[panel] || 0) + 1;
      this._refreshSeq[panel] = seq;
      try {
        const answers = await Promise.all(calls.map((call) => call()));
        if (this._refreshSeq[panel] !== seq) return;
        apply(answers);
      } catch (e) {
        console.error(`[Settings] Failed to refresh ${panel} panel:`, e);
      }
    },

    refreshAudioPanel() {
      return this._refresh('audio', [
        () => API.listAudioDevices(), () => API.listAudioConnections(),
        () => API.listOutputDevices(), () => API.listAudioOutputConnections(),
      ], ([devices, connections, outputDevices, outputConnections]) => {
        this.devices = devices || [];
        this.connections = connections || [];
        this.outputDevices = outputDevices || [];
        this.outputConnections = outputConnections || [];
        this.renderConnectionCards();
        this.renderOutputConnectionCards();
      });
    },

    refreshOscPanel() {
      return this._refresh('OSC', [() => API.listOscConnections(), () => API.getNetworkAdapters()],
        ([connections, adapters]) => {
          this.oscConnections = connections || [];
          this.networkAdapters = adapters || [];
          this.renderOscCards();
        });
    },

    refreshControlPanel() {
      return this._refresh('control', [() => API.listDmxConnections(), () => API.getNetworkAdapters()],
        ([connections, adapters]) => {
          this.dmxConnections = connections || [];
          this.networkAdapters = adapters || [];
          this.renderDmxCards();
        });
    },

    refreshMidiPanel() {
      return this._refresh('MIDI', [() => API.listMidiConnections(), () => API.listMidiDevices()],
        ([connections, devices]) => {
          this.midiConnections = connections || [];
          this.midiDevices = devices || [];
          this.renderMidiCards();
        });
    },

    // ---- Rendering ----

    renderConnectionCards() {
      this._renderList('audioConnectionsList', this.connections, (c) => this.buildConnectionCard(c),
        'No audio connections. Click "Add Connection" to create one.');
    },

    renderOutputConnectionCards() {
      this._renderList('audioOutputConnectionsList', this.outputConnections,
        (c) => this.buildOutputConnectionCard(c), 'No audio outputs. Click "Add Output" to create one.');
    },

    renderOscCards() {
      this._renderList('oscConnectionsList', this.oscConnections, (c) => this.buildOscCard(c),
        'No OSC connections. Click "Add Connection" to create one.');
    },

    renderDmxCards() {
      this._renderList('dmxConnectionsList', this.dmxConnections, (c) => this.buildDmxCard(c),
        'No DMX connections. Click "Add Connection" to create one.');
    },

    renderMidiCards() {
      this._renderList('midiConnectionsList', this.midiConnections, (c) => this.buildMidiCard(c),
        'No MIDI connections. Click "Add Connection" to create one.');
    },

    // Replaces a list's cards. The field that had the keyboard focus keeps
    // it in the rebuilt card, with whatever was typed there and not yet sent.
    _renderList(listId, connections, build, emptyText) {
      const list = byId(listId);
      if (!list) return;
      const focus = this._captureFocus(list);
      const content = connections.length ? connections.map(build) : [el('div', 'audio-empty-state', emptyText)];
      // Fields taken out here are not being left by the user: nothing commits.
      this._rendering = true;
      try {
        list.replaceChildren(...content);
      } finally {
        this._rendering = false;
      }
      if (focus) this._restoreFocus(list, focus);
    },

    _captureFocus(list) {
      const active = document.activeElement;
      if (!active || !list.contains(active)) return null;
      const holder = active.closest('[data-field]');
      const card = active.closest('.audio-connection-card');
      if (!holder || !card) return null;
      const typed = active.tagName === 'INPUT' && active.value !== active.dataset.stored;
      let selection = null;
      try {
        selection = [active.selectionStart, active.selectionEnd];
      } catch (e) {
        // Number fields have no text selection.
      }
      return { id: card.dataset.id, field: holder.dataset.field, typed, value: active.value, selection };
    },

    _restoreFocus(list, focus) {
      const card = [...list.querySelectorAll('.audio-connection-card')].find((c) => c.dataset.id === focus.id);
      const holder = card && [...card.querySelectorAll('[data-field]')].find((n) => n.dataset.field === focus.field);
      if (!holder) return;
      if (focus.typed && holder.tagName === 'INPUT') holder.value = focus.value;
      holder.focus({ preventScroll: true });
      if (focus.selection && holder.tagName === 'INPUT') {
        try {
          holder.setSelectionRange(...focus.selection);
        } catch (e) {
          // Number fields have no text selection.
        }
      }
    },

    // ---- Cards ----

    // The frame every kind shares: header with dot, name, badge and buttons;
    // a body of form groups that opens and closes.
    _buildCard(conn, kind, { badge, extraButtons = [], groups }) {
      const card = el('div', 'audio-connection-card');
      card.dataset.id = conn.id;
      card.dataset.kind = kind;
      if (this._expandedConnections.has(conn.id)) card.classList.add('expanded');

      const header = el('div', 'audio-connection-header');
      const title = el('div', 'audio-connection-title');
      const dot = el('span', 'audio-connection-dot');
      dot.style.background = conn.color || '';
      title.append(dot, el('span', 'audio-connection-name', conn.name));
      if (badge) title.appendChild(el('span', 'badge badge-warning', badge));

      const actions = el('div', 'audio-connection-actions');
      const expand = iconButton('chevron', 'Configure', 'audio-expand-btn');
      expand.dataset.field = 'expand';
      expand.setAttribute('aria-expanded', card.classList.contains('expanded') ? 'true' : 'false');
      expand.addEventListener('click', () => this._toggleExpand(card, conn.id));
      const remove = iconButton('cross', 'Delete', 'audio-delete-btn');
      remove.dataset.field = 'delete';
      remove.addEventListener('click', () => this._delete(kind, conn.id));
      actions.append(...extraButtons, expand, remove);
      // The header's buttons act alone: their clicks never toggle the card.
      for (const button of actions.children) {
        button.addEventListener('click', (e) => e.stopPropagation());
        button.addEventListener('dblclick', (e) => e.stopPropagation());
      }
      header.append(title, actions);
      header.addEventListener('dblclick', () => this._toggleExpand(card, conn.id));

      const body = el('div', 'audio-connection-body');
      body.append(...groups);
      card.append(header, body);
      return card;
    },

    _toggleExpand(card, connId) {
      const expanded = card.classList.toggle('expanded');
      card.querySelector('.audio-expand-btn')?.setAttribute('aria-expanded', expanded ? 'true' : 'false');
      if (expanded) this._expandedConnections.add(connId);
      else this._expandedConnections.delete(connId);
    },

    _group(labelText, control, forId) {
      const group = el('div', 'audio-form-group');
      const label = el('label', 'audio-form-label', labelText);
      if (forId) label.htmlFor = forId;
      group.append(label, control);
      return group;
    },

    // A text field that sends its value, as typed, when it is committed:
    // on Enter or when it loses the focus with a changed value.
    _textGroup(labelText, conn, kind, field, placeholder) {
      const input = el('input', 'audio-form-input');
      input.type = 'text';
      input.id = `${conn.id}-${field}`;
      input.placeholder = placeholder;
      input.spellcheck = false;
      input.dataset.field = field;
      input.value = conn[field] == null ? '' : String(conn[field]);
      input.dataset.stored = input.value;
      this._onCommit(input, () => this._update(kind, conn.id, { [field]: input.value }));
      return this._group(labelText, input, input.id);
    },

    // A number field checked by NUMBER_FIELDS before anything is sent; a
    // refused entry shows a notice and the field shows the stored value again.
    _numberGroup(labelText, conn, kind, field, placeholder) {
      const rule = NUMBER_FIELDS[field];
      const input = el('input', 'audio-form-input');
      input.type = 'number';
      input.id = `${conn.id}-${field}`;
      input.min = String(rule.min);
      input.max = String(rule.max);
      input.step = '1';
      if (placeholder) input.placeholder = placeholder;
      input.dataset.field = field;
      input.value = conn[field] == null ? '' : String(conn[field]);
      input.dataset.stored = input.value;
      this._onCommit(input, (stored) => {
        const n = wholeNumber(input.value, rule.emptyAs);
        if (n === null || n < rule.min || n > rule.max) {
          Toast.error(rule.message);
          input.value = stored;
          return;
        }
        this._update(kind, conn.id, { [field]: n });
      });
      return this._group(labelText, input, input.id);
    },

    _onCommit(input, commit) {
      const run = () => {
        const stored = input.dataset.stored;
        if (input.value === stored) return;
        commit(stored);
        // Sent once: a later blur of the same text sends nothing again.
        input.dataset.stored = input.value;
      };
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          run();
        }
      });
      input.addEventListener('blur', () => {
        if (!this._rendering) run();
      });
    },

    // A dropdown whose first option stands for "none" (or the default).
    _dropdownGroup(labelText, field, { placeholder, value, options, onChange }) {
      const dropdown = Dropdown.create({ variant: 'settings', placeholder, value, options });
      dropdown.dataset.field = field;
      dropdown.addEventListener('change', () => onChange(dropdown.value));
      return this._group(labelText, dropdown);
    },

    // Channel chips of the connection's device, or a hint without one.
    _chipsGroup(labelText, conn, kind, deviceList) {
      const device = conn.deviceId ? deviceList.find((d) => d.id === conn.deviceId) : null;
      const count = device ? Number(device.channels) || 0 : 0;
      if (count <= 0) {
        return this._group(labelText, el('div', 'channel-hint', 'Select a device to see channels'));
      }
      const chips = el('div', 'channel-chips');
      const selected = new Set(conn.channels || []);
      for (let i = 0; i < count; i++) {
        const chip = el('button', 'channel-chip', `Ch ${i + 1}`);
        chip.type = 'button';
        chip.dataset.field = `ch-${i}`;
        chip.dataset.channel = String(i);
        const active = selected.has(i);
        chip.classList.toggle('active', active);
        chip.setAttribute('aria-pressed', active ? 'true' : 'false');
        chip.addEventListener('click', () => {
          const on = chip.classList.toggle('active');
          chip.setAttribute('aria-pressed', on ? 'true' : 'false');
          const channels = [...chips.querySelectorAll('.channel-chip.active')].map((c) => Number(c.dataset.channel));
          this._update(kind, conn.id, { channels });
        });
        chips.appendChild(chip);
      }
      return this._group(labelText, chips);
    },

    _adapterOptions() {
      return [{ value: '0.0.0.0', label: 'All Interfaces (0.0.0.0)' }]
        .concat(this.networkAdapters.map((a) => ({ value: a.ip, label: `${a.name} (${a.ip})` })));
    },

    buildConnectionCard(conn) {
      return this._buildCard(conn, 'audio', {
        groups: [
          this._textGroup('Name', conn, 'audio', 'name', 'Connection name'),
          this._dropdownGroup('Audio Device', 'deviceId', {
            placeholder: '-- No Device --',
            value: conn.deviceId || '',
            options: [{ value: '', label: '-- No Device --' }]
              .concat(this.devices.map((d) => ({ value: d.id, label: d.name }))),
            onChange: (deviceId) => this.updateConnection(conn.id, { deviceId }),
          }),
          this._chipsGroup('Channels', conn, 'audio', this.devices),
        ],
      });
    },

    buildOutputConnectionCard(conn) {
      const source = conn.sourceConnectionId
        ? this.connections.find((c) => c.id === conn.sourceConnectionId) : null;
      return this._buildCard(conn, 'output', {
        badge: source ? source.name : null,
        groups: [
          this._textGroup('Name', conn, 'output', 'name', 'Output name'),
          this._dropdownGroup('Source (Input Connection)', 'sourceConnectionId', {
            placeholder: '-- No Source --',
            value: conn.sourceConnectionId || '',
            options: [{ value: '', label: '-- No Source --' }]
              .concat(this.connections.map((c) => ({ value: c.id, label: c.name }))),
            onChange: (sourceConnectionId) => this.updateOutputConnection(conn.id, { sourceConnectionId }),
          }),
          this._dropdownGroup('Output Device', 'deviceId', {
            placeholder: '-- No Device --',
            value: conn.deviceId || '',
            options: [{ value: '', label: '-- No Device --' }]
              .concat(this.outputDevices.map((d) => ({ value: d.id, label: d.name }))),
            onChange: (deviceId) => this.updateOutputConnection(conn.id, { deviceId }),
          }),
          this._chipsGroup('Output Channels', conn, 'output', this.outputDevices),
        ],
      });
    },

    buildOscCard(conn) {
      return this._buildCard(conn, 'osc', {
        badge: `${conn.targetIp}:${conn.port}`,
        groups: [
          this._textGroup('Name', conn, 'osc', 'name', 'Connection name'),
          this._dropdownGroup('Network Adapter', 'adapter', {
            placeholder: 'All Interfaces (0.0.0.0)',
            value: conn.adapter || '0.0.0.0',
            options: this._adapterOptions(),
            onChange: (adapter) => this.updateOscConnection(conn.id, { adapter }),
          }),
          this._textGroup('Target IP', conn, 'osc', 'targetIp', '127.0.0.1'),
          this._numberGroup('Port', conn, 'osc', 'port', '8000'),
        ],
      });
    },

    buildDmxCard(conn) {
      const monitor = iconButton('chart', 'Monitor', 'dmx-monitor-btn');
      monitor.dataset.field = 'monitor';
      monitor.addEventListener('click', () => this.openDmxMonitor(conn));
      const numbers = el('div', 'audio-form-row');
      numbers.append(
        this._numberGroup('Net', conn, 'dmx', 'net'),
        this._numberGroup('Subnet', conn, 'dmx', 'subnet'),
        this._numberGroup('Universe', conn, 'dmx', 'universe'),
      );
      return this._buildCard(conn, 'dmx', {
        badge: dmxBadge(conn),
        extraButtons: [monitor],
        groups: [
          this._textGroup('Name', conn, 'dmx', 'name', 'Connection name'),
          this._dropdownGroup('Protocol', 'protocol', {
            placeholder: 'Select Protocol',
            value: conn.protocol || 'sacn',
            options: [{ value: 'sacn', label: 'sACN' }, { value: 'artnet', label: 'Art-Net' }],
            onChange: (protocol) => this.updateDmxConnection(conn.id, { protocol }),
          }),
          this._dropdownGroup('Network Adapter', 'adapter', {
            placeholder: 'All Interfaces (0.0.0.0)',
            value: conn.adapter || '0.0.0.0',
            options: this._adapterOptions(),
            onChange: (adapter) => this.updateDmxConnection(conn.id, { adapter }),
          }),
          numbers,
        ],
      });
    },

    buildMidiCard(conn) {
      return this._buildCard(conn, 'midi', {
        badge: conn.deviceName || 'No Device',
        groups: [
          this._textGroup('Name', conn, 'midi', 'name', 'Connection name'),
          this._dropdownGroup('MIDI Device', 'deviceName', {
            placeholder: '-- No Device --',
            value: conn.deviceName || '',
            options: [{ value: '', label: '-- No Device --' }]
              .concat(this.midiDevices.map((name) => ({ value: name, label: name }))),
            onChange: (deviceName) => this.updateMidiConnection(conn.id, { deviceName }),
          }),
        ],
      });
    },

    // ---- Add, update, delete ----

    addConnection() { return this._add('audio'); },
    updateConnection(id, data) { return this._update('audio', id, data); },
    deleteConnection(id) { return this._delete('audio', id); },
    addOutputConnection() { return this._add('output'); },
    updateOutputConnection(id, data) { return this._update('output', id, data); },
    deleteOutputConnection(id) { return this._delete('output', id); },
    addOscConnection() { return this._add('osc'); },
    updateOscConnection(id, data) { return this._update('osc', id, data); },
    deleteOscConnection(id) { return this._delete('osc', id); },
    addDmxConnection() { return this._add('dmx'); },
    updateDmxConnection(id, data) { return this._update('dmx', id, data); },
    deleteDmxConnection(id) { return this._delete('dmx', id); },
    addMidiConnection() { return this._add('midi'); },
    updateMidiConnection(id, data) { return this._update('midi', id, data); },
    deleteMidiConnection(id) { return this._delete('midi', id); },

    _track(promise) {
      this._pending.add(promise);
      const done = () => this._pending.delete(promise);
      promise.then(done, done);
      return promise;
    },

    async _add(kind) {
      const k = KINDS[kind];
      const name = `${k.prefix} ${this[k.list].length + 1}`;
      try {
        await this._track(API[k.create](name));
      } catch (e) {
        console.error(`[Settings] Failed to create ${k.noun}:`, e);
        return;
      }
      await this._afterChange(kind);
    },

    // After a failure the panel is left as the user made it.
    async _update(kind, id, data) {
      const k = KINDS[kind];
      try {
        await this._track(API[k.update](id, data));
      } catch (e) {
        console.error(`[Settings] Failed to update ${k.noun}:`, e);
        return;
      }
      await this._afterChange(kind);
    },

    async _delete(kind, id) {
      const k = KINDS[kind];
      const shell = API.shell;
      if (!shell) return;
      try {
        const confirmed = await shell.dialog.confirm(k.confirmMessage, { title: k.confirmTitle, kind: 'warning' });
        if (!confirmed) return;
        await this._track(API[k.remove](id));
      } catch (e) {
        console.error(`[Settings] Failed to delete ${k.noun}:`, e);
        return;
      }
      this._expandedConnections.delete(id);
      await this._afterChange(kind);
    },

    // The panel of that kind is read again; the item list too where its
    // cards offer these connections.
    async _afterChange(kind) {
      const k = KINDS[kind];
      await this[k.panel]();
      if (k.reloadsItems) Tracks.loadTracks();
      if (kind === 'audio') App.updateCaptureUI();
    },

    // ---- DMX monitor ----

    _parseColor(color) {
      if (typeof color === 'string' && color.startsWith('#')) {
        const rgb = {
          r: parseInt(color.slice(1, 3), 16),
          g: parseInt(color.slice(3, 5), 16),
          b: parseInt(color.slice(5, 7), 16),
        };
        if ([rgb.r, rgb.g, rgb.b].every(Number.isFinite)) return rgb;
      }
      return { ...DEFAULT_RGB };
    },

    openDmxMonitor(conn) {
      this.closeDmxMonitor();
      const { r, g, b } = this._parseColor(conn.color);

      const overlay = el('div', 'dmx-monitor-overlay');
      const modal = el('div', 'dmx-monitor-modal');
      modal.setAttribute('role', 'dialog');
      modal.setAttribute('aria-modal', 'true');
      const header = el('div', 'dmx-monitor-header');
      const title = el('div', 'dmx-monitor-title');
      const dot = el('span', 'audio-connection-dot');
      dot.style.background = conn.color || '';
      title.append(dot, el('span', 'dmx-monitor-name', conn.name), el('span', 'badge badge-warning', dmxBadge(conn)));
      const closeButton = iconButton('cross', 'Close', 'dmx-monitor-close');
      closeButton.addEventListener('click', () => this.closeDmxMonitor());
      header.append(title, closeButton);

      const grid = el('div', 'dmx-monitor-grid');
      const values = [];
      const cells = [];
      for (let slot = 1; slot <= DMX_SLOTS; slot++) {
        const cell = el('div', 'dmx-ch');
        const value = el('span', 'dmx-ch-val', '0');
        cell.append(el('span', 'dmx-ch-num', slot), value);
        grid.appendChild(cell);
        cells.push(cell);
        values.push(value);
      }
      const body = el('div', 'dmx-monitor-body');
      body.appendChild(grid);
      modal.append(header, body);
      overlay.appendChild(modal);

      let pressedOutside = false;
      overlay.addEventListener('pointerdown', (e) => { pressedOutside = e.target === overlay; });
      overlay.addEventListener('click', (e) => {
        if (e.target === overlay && pressedOutside) this.closeDmxMonitor();
        pressedOutside = false;
      });
      this._dmxMonitorKeyHandler = (e) => {
        if (e.key === 'Escape') this.closeDmxMonitor();
      };
      document.addEventListener('keydown', this._dmxMonitorKeyHandler);
      document.body.appendChild(overlay);
      this._dmxMonitorOverlay = overlay;

      // Every cell is painted by the first answer.
      const prev = new Array(DMX_SLOTS).fill(-1);
      this._dmxMonitorPrev = prev;
      const poll = async () => {
        let answer;
        try {
          answer = await API.getDmxUniverse(conn.id);
        } catch (e) {
          return;  // its notice has been shown
        }
        // A late answer of a monitor that has closed since paints nothing.
        if (this._dmxMonitorPrev !== prev || !Array.isArray(answer)) return;
        for (let i = 0; i < DMX_SLOTS; i++) {
          const v = Number(answer[i]) || 0;
          if (v === prev[i]) continue;
          prev[i] = v;
          values[i].textContent = String(v);
          cells[i].style.backgroundColor = v === 0 ? '' : `rgba(${r}, ${g}, ${b}, ${v / 255})`;
          cells[i].classList.toggle('dmx-ch-high', v >= 128);
        }
      };
      poll();
      this._dmxMonitorInterval = setInterval(poll, MONITOR_POLL_MS);
    },

    closeDmxMonitor() {
      if (this._dmxMonitorInterval !== null) clearInterval(this._dmxMonitorInterval);
      this._dmxMonitorInterval = null;
      this._dmxMonitorPrev = null;
      if (this._dmxMonitorOverlay) this._dmxMonitorOverlay.remove();
      this._dmxMonitorOverlay = null;
      if (this._dmxMonitorKeyHandler) document.removeEventListener('keydown', this._dmxMonitorKeyHandler);
      this._dmxMonitorKeyHandler = null;
    },
  };
})();
