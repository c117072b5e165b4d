// Patch mode: tying a track parameter or a sub's fader to a DMX channel or a
// MIDI controller. The header buttons (and Tab) switch the mode; a click on a
// card's row opens the popup that creates, updates or removes the mapping; in
// MIDI mode the popup can learn the controller that moves. Patched rows are
// marked and locked at all times, whatever the mode.
// Names of tracks, subs and connections always reach the DOM as text.
const Patch = (() => {
  const SVG_NS = 'http://www.w3.org/2000/svg';

  // Default output range offered for a new mapping; others get 0 to 1.
  const PARAM_RANGES = {
    lowCutFreq: { min: 20, max: 20000 },
    highCutFreq: { min: 20, max: 20000 },
    gateThreshold: { min: 0, max: 1 },
    limiterThreshold: { min: 0, max: 1 },
    gain: { min: 0, max: 15 },
    smoothRise: { min: 0, max: 5 },
    smoothFall: { min: 0, max: 5 },
    value: { min: 0, max: 1 },
  };
  const DUAL_LABELS = {
    lowCutFreq: 'Low Cut',
    highCutFreq: 'High Cut',
    gateThreshold: 'Gate',
    limiterThreshold: 'Limit',
  };
  const DUAL_GROUP_LABELS = {
    lowCutFreq: 'Frequency',
    highCutFreq: 'Frequency',
    gateThreshold: 'Gate / Limit',
    limiterThreshold: 'Gate / Limit',
  };

  const LEARN_POLL_MS = 80;
  const LEARN_LIMIT_MS = 10000;
  const LEARN_SECONDS = 10;
  const CC_MAX = 127;

  const PATCHED_MARKS = '.track-param-row.patched-dmx, .track-param-row.patched-midi, '
    + '.sub-slider-section.patched-dmx, .sub-slider-section.patched-midi';
  const SELECTABLE = '.track-param-row, .sub-slider-section';

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function svg(tag, attrs) {
    const node = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
    return node;
  }

  // Ids are compared as data, never spliced into a selector.
  const findByData = (root, selector, key, value) =>
    [...root.querySelectorAll(selector)].find((node) => node.dataset[key] === value) || null;
  const trackCard = (id) => findByData(document, '.track-card', 'trackId', id);
  const subCard = (id) => findByData(document, '.sub-card', 'subId', id);

  // The core reads anything but "midi" as DMX; so does the page.
  const modeOf = (mapping) => (mapping && mapping.inputType === 'midi' ? 'midi' : 'dmx');
  const otherModeName = (mode) => (mode === 'dmx' ? 'MIDI' : 'DMX');

  // The whole-number part of a field's text, or `fallback` when unreadable.
  function wholeOr(text, fallback) {
    const n = Math.trunc(parseFloat(text));
    return Number.isFinite(n) ? n : fallback;
  }

  function numberOr(text, fallback) {
    const n = parseFloat(text);
    return Number.isFinite(n) ? n : fallback;
  }

  // A stored mapping's field, or `fallback` for a new mapping or a gap.
  const preset = (existing, key, fallback) => (existing && existing[key] != null ? existing[key] : fallback);

  // "smoothRise" gives "Smooth Rise". Page-wide as `Patch.formatParamName`
  // (each script adds one global object); it needs no `this`.
  function formatParamName(param) {
    const spaced = String(param).replace(/([a-z])([A-Z])/g, '$1 $2');
    return spaced.charAt(0).toUpperCase() + spaced.slice(1);
  }

  // A labelled field of the popup's form.
  function formGroup(label, control, wide) {
    const group = el('div', wide ? 'patch-form-group patch-form-group-wide' : 'patch-form-group');
    group.append(el('label', 'patch-form-label', label), control);
    return group;
  }

  function numberField(label, value, { min, max, step } = {}) {
    const input = el('input', 'patch-input');
    input.type = 'number';
    if (min !== undefined) input.min = String(min);
    if (max !== undefined) input.max = String(max);
    input.step = step === undefined ? '1' : String(step);
    input.value = String(value);
    input.setAttribute('aria-label', label);
    return input;
  }

  return {
    PARAM_RANGES,
    DUAL_LABELS,
    DUAL_GROUP_LABELS,
    LEARN_POLL_MS,
    LEARN_LIMIT_MS,

    activeMode: null,
    get active() {
      return this.activeMode !== null;
    },
    selectedTrackId: null,
    selectedParam: null,
    selectedParamSecondary: null,
    mappings: [],
    dmxConnections: [],
    midiConnections: [],
    learnActive: false,
    learnTimerId: null,
    learnCancelCallback: null,

    _loadSeq: 0,
    _overlay: null,
    _modal: null,
    _body: null,
    _title: null,

    formatParamName,

    init() {
      this._overlay = document.getElementById('patchOverlay');
      this._modal = this._overlay.querySelector('.patch-modal');
      this._body = document.getElementById('patchModalBody');
      this._title = document.getElementById('patchModalTitle');

      document.getElementById('dmxPatchBtn').addEventListener('click', () => this.toggleDmx());
      document.getElementById('midiPatchBtn').addEventListener('click', () => this.toggleMidi());
      document.getElementById('patchModalClose').addEventListener('click', () => this.closePopup());
      // Only a click that both starts and ends on the backdrop closes: a
      // text selection dragged out of a field does not.
      let pressedOnBackdrop = false;
      this._overlay.addEventListener('pointerdown', (e) => { pressedOnBackdrop = e.target === this._overlay; });
      this._overlay.addEventListener('click', (e) => {
        if (e.target === this._overlay && pressedOnBackdrop) this.closePopup();
        pressedOnBackdrop = false;
      });
      // Capture: an open menu of the popup sees Escape first and closes alone.
      document.addEventListener('keydown', (e) => this._onEscape(e), true);
      document.addEventListener('keydown', (e) => this._onTab(e));
    },

    _onEscape(e) {
      if (e.key !== 'Escape' || !this._overlay.classList.contains('active')) return;
      const menu = Dropdown._openInstance;
      if (menu && this._body.contains(menu.container)) return;
      e.preventDefault();
      this.closePopup();
    },

    // Tab steps the mode unless the focus is in a field or a dropdown, where
    // it keeps its usual meaning. Behind the unsaved-changes question it does
    // nothing: the mode must not change where the user cannot see it, and
    // the question is answered by its buttons alone.
    _onTab(e) {
      if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
      if (App.asking) {
        e.preventDefault();
        return;
      }
      const focused = document.activeElement;
      if (focused && focused !== document.body
        && (focused.matches('input, textarea, select') || focused.closest('.od, .od-menu'))) return;
      e.preventDefault();
      if (this.activeMode === null) this.activateMode('dmx');
      else if (this.activeMode === 'dmx') this.activateMode('midi');
      else this.deactivateMode();
    },

    // ---- Modes ----

    toggleDmx() {
      if (this.activeMode === 'dmx') this.deactivateMode();
      else this.activateMode('dmx');
    },

    toggleMidi() {
      if (this.activeMode === 'midi') this.deactivateMode();
      else this.activateMode('midi');
    },

    _modeButton(mode) {
      return document.getElementById(mode === 'dmx' ? 'dmxPatchBtn' : 'midiPatchBtn');
    },

    activateMode(mode) {
      const other = mode === 'dmx' ? 'midi' : 'dmx';
      if (this.activeMode === other) {
        document.body.classList.remove(`patch-mode-${other}`);
        this._modeButton(other).classList.remove('active');
      }
      this.activeMode = mode;
      document.body.classList.add(`patch-mode-${mode}`);
      this._modeButton(mode).classList.add('active');
      return this.loadMappings();
    },

    deactivateMode() {
      if (this.activeMode) {
        document.body.classList.remove(`patch-mode-${this.activeMode}`);
        this._modeButton(this.activeMode).classList.remove('active');
      }
      this.activeMode = null;
      this.selectedTrackId = null;
      this.selectedParam = null;
      this.selectedParamSecondary = null;
      this._clearSelected();
      this.closePopup();
    },

    // ---- Lists and indicators ----

    async loadMappings() {
      const seq = ++this._loadSeq;
      try {
        const [mappings, dmx, midi] = await Promise.all([
          API.listPatchMappings(), API.listDmxConnections(), API.listMidiConnections(),
        ]);
        // A slower, older load never overwrites a newer one.
        if (seq === this._loadSeq) {
          const asList = (v) => (Array.isArray(v) ? v : []);
          this.mappings = asList(mappings);
          this.dmxConnections = asList(dmx);
          this.midiConnections = asList(midi);
        }
      } catch (e) {
        console.error('[Patch] Failed to load mappings:', e);
      }
      this.updatePatchIndicators();
    },

    updatePatchIndicators() {
      for (const node of document.querySelectorAll(PATCHED_MARKS)) {
        const card = node.classList.contains('track-param-row') && node.closest('.track-card');
        if (card) {
          const { param, paramMin, paramMax } = node.dataset;
          for (const p of [param, paramMin, paramMax]) {
            if (p) Tracks.setParamPatched(card.dataset.trackId, p, null);
          }
        }
        node.classList.remove('patched-dmx', 'patched-midi');
        for (const slider of node.querySelectorAll('input[type="range"]')) slider.disabled = false;
      }

      for (const mapping of this.mappings) this._markMapping(mapping);
    },

    // The patch marks of one card built after the list (a long list builds
    // its cards as they come near the screen).
    markItem(id) {
      for (const mapping of this.mappings) {
        if (mapping && mapping.trackId === id) this._markMapping(mapping);
      }
    },

    _markMapping(mapping) {
      if (!mapping || typeof mapping.trackId !== 'string' || typeof mapping.parameter !== 'string') return;
      const mode = modeOf(mapping);
      const param = mapping.parameter;
      if (trackCard(mapping.trackId)) {
        // Does nothing for a parameter the card has no slider for.
        Tracks.setParamPatched(mapping.trackId, param, mode);
        return;
      }
      const sub = param === 'value' ? subCard(mapping.trackId) : null;
      const section = sub && sub.querySelector('.sub-slider-section');
      if (section) {
        section.classList.add(`patched-${mode}`);
        for (const slider of section.querySelectorAll('input[type="range"]')) slider.disabled = true;
      }
    },

    _mappingFor(trackId, param) {
      return this.mappings.find((m) => m && m.trackId === trackId && m.parameter === param) || null;
    },

    // ---- Selecting a target ----

    _isBlocked(trackId, param) {
      const existing = this._mappingFor(trackId, param);
      return existing !== null && modeOf(existing) !== this.activeMode;
    },

    _warnBlocked() {
      Toast.show(`Already patched via ${otherModeName(this.activeMode)} \u2014 remove first`, 'warning');
    },

    _clearSelected() {
      for (const node of document.querySelectorAll(`${SELECTABLE}`)) node.classList.remove('selected');
    },

    onParameterSelected(trackId, param) {
      if (!this.activeMode) return;
      if (this._isBlocked(trackId, param)) {
        this._warnBlocked();
        return;
      }
      this.selectedTrackId = trackId;
      this.selectedParam = param;
      this.selectedParamSecondary = null;
      this._clearSelected();
      const card = trackCard(trackId);
      let target = null;
      if (card) {
        target = findByData(card, '.track-param-row', 'param', param)
          || findByData(card, '.track-dual-range', 'paramMin', param)
          || findByData(card, '.track-dual-range', 'paramMax', param);
      } else {
        const sub = subCard(trackId);
        target = sub && sub.querySelector('.sub-slider-section');
      }
      if (target) target.classList.add('selected');
      this.showPatchControls(trackId, param);
    },

    onDualParameterSelected(trackId, paramMin, paramMax, initialParam) {
      if (!this.activeMode) return;
      if (this._isBlocked(trackId, paramMin) || this._isBlocked(trackId, paramMax)) {
        this._warnBlocked();
        return;
      }
      this.selectedTrackId = trackId;
      this.selectedParam = paramMin;
      this.selectedParamSecondary = paramMax;
      this._clearSelected();
      const card = trackCard(trackId);
      const row = card && findByData(card, '.track-dual-range', 'paramMin', paramMin);
      if (row) row.classList.add('selected');
      this.showDualPatchControls(trackId, paramMin, paramMax, initialParam === paramMax ? paramMax : paramMin);
    },

    getTrackName(id) {
      const named = (list) => {
        const record = Array.isArray(list) ? list.find((r) => r && r.id === id) : null;
        return record && typeof record.name === 'string' ? record.name : null;
      };
      return named(Tracks.tracks) ?? named(Tracks.subs) ?? id;
    },

    // ---- The popup ----

    openPopup(title) {
      this._title.textContent = title;
      this._modal.classList.remove('dmx', 'midi');
      if (this.activeMode) this._modal.classList.add(this.activeMode);
      this._overlay.classList.add('active');
    },

    closePopup() {
      this.stopLearn();
      // A menu of the popup's own dropdowns lives on the body: close it too.
      const menu = Dropdown._openInstance;
      if (menu && this._body.contains(menu.container)) menu.close();
      this._overlay.classList.remove('active');
      this._body.replaceChildren();
    },

    showPatchControls(trackId, param) {
      this._body.replaceChildren();
      const section = this.buildParamSection(trackId, param, this._mappingFor(trackId, param));
      const wrap = el('div', 'patch-single');
      wrap.append(section.element, this._buildActions(section));
      this._body.appendChild(wrap);
      this.openPopup(`${formatParamName(param)} on ${this.getTrackName(trackId)}`);
    },

    showDualPatchControls(trackId, paramMin, paramMax, firstParam) {
      this._body.replaceChildren();
      const sides = [paramMin, paramMax].map((param) => ({
        param,
        label: DUAL_LABELS[param] || formatParamName(param),
        existing: this._mappingFor(trackId, param),
      }));
      const diagram = this._buildDiagram(sides[0].label, sides[1].label);

      const tabs = el('div', 'patch-tabs');
      tabs.setAttribute('role', 'tablist');
      const panels = [];
      const tabButtons = [];
      const sections = [];
      for (const side of sides) {
        const tab = el('button', 'patch-tab');
        tab.type = 'button';
        tab.dataset.param = side.param;
        tab.setAttribute('role', 'tab');
        tab.append(el('span', `patch-tab-dot ${side.existing ? 'mapped' : 'unmapped'}`),
          el('span', 'patch-tab-label', side.label));
        tabs.appendChild(tab);
        tabButtons.push(tab);

        const section = this.buildParamSection(trackId, side.param, side.existing);
        const panel = el('div', 'patch-panel');
        panel.dataset.param = side.param;
        panel.setAttribute('role', 'tabpanel');
        panel.append(section.element, this._buildActions(section));
        panels.push(panel);
        sections.push(section);
      }

      const show = (index) => {
        tabButtons.forEach((t, i) => {
          t.classList.toggle('active', i === index);
          t.setAttribute('aria-selected', i === index ? 'true' : 'false');
        });
        panels.forEach((p, i) => p.classList.toggle('active', i === index));
        diagram.setActive(index);
      };
      tabButtons.forEach((tab, index) => {
        tab.addEventListener('click', () => {
          if (tab.classList.contains('active')) return;
          this.stopLearn();
          for (const section of sections) if (section.resetLearn) section.resetLearn();
          show(index);
        });
      });
      show(firstParam === paramMax ? 1 : 0);

      this._body.append(diagram.element, tabs, ...panels);
      const group = DUAL_GROUP_LABELS[paramMin] || `${formatParamName(paramMin)} & ${formatParamName(paramMax)}`;
      this.openPopup(`${group} on ${this.getTrackName(trackId)}`);
    },

    // The two-thumb picture: not the actual values, only which side is which.
    _buildDiagram(labelA, labelB) {
      const pic = svg('svg', { class: 'patch-diagram', viewBox: '0 0 320 50', 'aria-hidden': 'true' });
      pic.append(
        svg('rect', { class: 'patch-diagram-track', x: 30, y: 16, width: 260, height: 6, rx: 3 }),
        svg('rect', { class: 'patch-diagram-range', x: 90, y: 16, width: 140, height: 6, rx: 3 }),
      );
      const sides = [[82, 88, labelA], [226, 232, labelB]].map(([hx, lx, label]) => {
        const handle = svg('rect', { class: 'patch-diagram-handle', x: hx, y: 10, width: 12, height: 18, rx: 3 });
        const text = svg('text', { class: 'patch-diagram-label', x: lx, y: 43, 'text-anchor': 'middle' });
        text.textContent = label;
        pic.append(handle, text);
        return [handle, text];
      });
      return {
        element: pic,
        setActive(index) {
          sides.forEach((parts, i) => parts.forEach((p) => p.classList.toggle('active', i === index)));
        },
      };
    },

    // One parameter's form, in the mode active now. Answers the section:
    // its element and the fields Assign reads.
    buildParamSection(trackId, param, existing) {
      const mode = this.activeMode === 'midi' ? 'midi' : 'dmx';
      const element = el('div', 'patch-section');
      element.dataset.param = param;
      const section = { element, trackId, param, existing, mode, learning: false, busy: false };

      // Summary of the mapping as stored.
      const summary = el('div', 'patch-summary');
      const text = el('div', 'patch-summary-text');
      if (existing) {
        const midi = modeOf(existing) === 'midi';
        const list = midi ? this.midiConnections : this.dmxConnections;
        const connId = midi ? existing.midiConnectionId : existing.dmxConnectionId;
        const conn = list.find((c) => c && c.id === connId);
        const name = conn && typeof conn.name === 'string' ? conn.name : 'Unknown';
        summary.appendChild(el('span', `patch-summary-dot ${midi ? 'mapped-midi' : 'mapped'}`));
        text.append(
          el('div', 'patch-summary-title',
            midi ? `MIDI > ${name} > CC ${existing.midiCc}` : `DMX > ${name} > Ch ${existing.dmxAddress}`),
          el('div', 'patch-summary-range', `Range: ${existing.valueAtDmx0} \u2192 ${existing.valueAtDmx255}`));
      } else {
        summary.appendChild(el('span', 'patch-summary-dot unmapped'));
        text.appendChild(el('div', 'patch-summary-title patch-summary-none', 'Not Mapped'));
      }
      summary.appendChild(text);
      element.appendChild(summary);

      if (mode === 'midi') element.appendChild(this._buildLearn(section));

      // Connection rows of both kinds; the other mode's stays hidden but is sent.
      const picker = (kind, connections, value) => {
        const dropdown = Dropdown.create({
          variant: 'patch',
          accentContext: kind,
          placeholder: '-- Select Connection --',
          options: [{ value: '', label: '-- Select Connection --' },
            ...connections.filter((c) => c && typeof c.id === 'string').map((c) => ({ value: c.id, label: c.name }))],
          value: value || '',
        });
        dropdown.classList.add(`patch-${kind}-connection`);
        const trigger = dropdown.querySelector('.od-trigger');
        if (trigger) trigger.setAttribute('aria-label', 'Connection');
        return dropdown;
      };
      section.dmxSelect = picker('dmx', this.dmxConnections, existing && existing.dmxConnectionId);
      section.dmxChannel = numberField('Channel', preset(existing, 'dmxAddress', 1), { min: 1, max: 512 });
      section.dmxChannel.classList.add('patch-dmx-channel');
      section.midiSelect = picker('midi', this.midiConnections, existing && existing.midiConnectionId);
      section.midiCc = numberField('CC Number', preset(existing, 'midiCc', 1), { min: 0, max: CC_MAX });
      section.midiCc.classList.add('patch-midi-cc');
      const dmxRow = el('div', 'patch-form-row patch-dmx-fields');
      dmxRow.append(formGroup('Connection', section.dmxSelect, true), formGroup('Channel', section.dmxChannel));
      const midiRow = el('div', 'patch-form-row patch-midi-fields');
      midiRow.append(formGroup('Connection', section.midiSelect, true), formGroup('CC Number', section.midiCc));
      (mode === 'dmx' ? midiRow : dmxRow).classList.add('patch-hidden');
      element.append(dmxRow, midiRow);

      // Output range.
      const range = PARAM_RANGES[param] || { min: 0, max: 1 };
      const topLabel = mode === 'midi' ? 'MIDI at 127' : 'DMX at 255';
      const bottomLabel = mode === 'midi' ? 'MIDI at 0' : 'DMX at 0';
      section.at0 = numberField(bottomLabel, preset(existing, 'valueAtDmx0', range.min), { step: 0.01 });
      section.at0.classList.add('patch-at-0');
      section.atTop = numberField(topLabel, preset(existing, 'valueAtDmx255', range.max), { step: 0.01 });
      section.atTop.classList.add('patch-at-top');
      const rangeRow = el('div', 'patch-form-row');
      rangeRow.append(formGroup(bottomLabel, section.at0), formGroup(topLabel, section.atTop));
      element.append(rangeRow, el('div', 'patch-hint patch-range-hint', 'Maps controller range to parameter values'));
      return section;
    },

    _buildActions(section) {
      const footer = el('div', 'patch-actions');
      const apply = el('button', 'btn btn-primary patch-apply-btn', section.existing ? 'Update' : 'Assign');
      apply.type = 'button';
      apply.addEventListener('click', () => this.applyMapping(section));
      footer.appendChild(apply);
      section.buttons = [apply];
      if (section.existing) {
        const remove = el('button', 'btn btn-danger patch-remove-btn', 'Remove');
        remove.type = 'button';
        remove.addEventListener('click', () => this.removeMapping(section));
        footer.appendChild(remove);
        section.buttons.push(remove);
      }
      return footer;
    },

    // ---- Assign, Update, Remove ----

    // From the first press its buttons are off, and after a success they stay
    // off: a double click makes one mapping, not two.
    async _run(section, command, failureLog) {
      if (section.busy) return;
      section.busy = true;
      for (const b of section.buttons || []) b.disabled = true;
      try {
        await command();
      } catch (e) {
        console.error(failureLog, e);
        section.busy = false;
        for (const b of section.buttons || []) b.disabled = false;
        return;
      }
      await this.loadMappings();
      App.markDirty();
      // Only the popup this section belongs to closes.
      if (section.element.isConnected) this.closePopup();
    },

    applyMapping(section) {
      const fields = {
        dmxConnectionId: section.dmxSelect.value || '',
        dmxAddress: wholeOr(section.dmxChannel.value, 1) || 1,
        valueAtDmx0: numberOr(section.at0.value, 0),
        valueAtDmx255: numberOr(section.atTop.value, 1),
        inputType: section.mode,
        midiConnectionId: section.midiSelect.value || '',
        midiCc: wholeOr(section.midiCc.value, 0),
      };
      if (section.mode === 'dmx' && !fields.dmxConnectionId) return Promise.resolve();
      if (section.mode === 'midi' && !fields.midiConnectionId) return Promise.resolve();
      // The core keeps only the low seven bits of a controller number: 200
      // would quietly patch controller 72.
      if (section.mode === 'midi' && (fields.midiCc < 0 || fields.midiCc > CC_MAX)) {
        Toast.show(`CC number must be between 0 and ${CC_MAX}`, 'warning');
        return Promise.resolve();
      }
      const { existing } = section;
      return this._run(section, () => (existing
        ? API.updatePatchMapping(existing.id, fields)
        : API.createPatchMapping({ trackId: section.trackId, parameter: section.param, ...fields })),
      '[Patch] Failed to apply mapping:');
    },

    removeMapping(section) {
      if (!section.existing) return Promise.resolve();
      const id = section.existing.id;
      return this._run(section, () => API.deletePatchMapping(id), '[Patch] Failed to remove mapping:');
    },

    // ---- MIDI learn ----

    _buildLearn(section) {
      const box = el('div', 'patch-learn');
      const button = el('button', 'patch-learn-btn');
      button.type = 'button';
      const label = el('span', 'patch-learn-label', 'Learn');
      const countdown = el('span', 'patch-learn-countdown', '');
      button.append(label, countdown);
      box.append(button, el('div', 'patch-hint patch-learn-hint', 'Move a fader or knob to auto-detect'));

      let countdownTimer = null;
      const stopCountdown = () => {
        clearInterval(countdownTimer);
        countdownTimer = null;
        countdown.textContent = '';
      };
      section.resetLearn = () => {
        stopCountdown();
        label.textContent = 'Learn';
        button.classList.remove('learning');
      };

      button.addEventListener('click', async () => {
        if (section.learning) {
          section.cancelled = true;
          this.stopLearn();
          return;
        }
        section.learning = true;
        section.cancelled = false;
        label.textContent = 'Cancel';
        button.classList.add('learning');
        let left = LEARN_SECONDS;
        countdown.textContent = `${left}s`;
        countdownTimer = setInterval(() => {
          left -= 1;
          if (left > 0) {
            countdown.textContent = `${left}s`;
          } else {
            clearInterval(countdownTimer);
            countdownTimer = null;
            countdown.textContent = '';
          }
        }, 1000);

        const result = await this.startLearn();
        section.learning = false;
        section.resetLearn();
        if (!result) {
          if (!section.cancelled) Toast.show('No input detected', 'warning');
          return;
        }
        section.midiSelect.value = result.connectionId;
        section.midiCc.value = String(result.cc);
        Toast.show(`Learned: MIDI CC ${result.cc}`, 'info');
        await this.applyMapping(section);
      });
      return box;
    },

    // The first controller that moved since the snapshot: {connectionId, cc},
    // or null. A connection new since the snapshot counts from its first
    // value above 0.
    _movedController(snapshot, values) {
      if (!values || typeof values !== 'object') return null;
      for (const id of Object.keys(values)) {
        const now = values[id];
        if (!Array.isArray(now)) continue;
        const before = Object.prototype.hasOwnProperty.call(snapshot, id) && Array.isArray(snapshot[id])
          ? snapshot[id] : null;
        const count = Math.min(now.length, CC_MAX + 1);
        for (let cc = 0; cc < count; cc++) {
          if (before ? now[cc] !== before[cc] : now[cc] > 0) return { connectionId: id, cc };
        }
      }
      return null;
    },

    // Settles with the learned controller, or null when the learn ends
    // without one (time limit, stopLearn, failed snapshot, or a learn
    // already running).
    startLearn() {
      if (this.learnActive) return Promise.resolve(null);
      this.learnActive = true;
      return new Promise((resolve) => {
        let ended = false;
        const end = (result) => {
          if (ended) return;
          ended = true;
          clearInterval(this.learnTimerId);
          this.learnTimerId = null;
          this.learnCancelCallback = null;
          this.learnActive = false;
          resolve(result);
        };
        this.learnCancelCallback = () => end(null);

        API.getAllMidiValues().then((answer) => {
          if (ended) return;
          const snapshot = answer && typeof answer === 'object' ? answer : {};
          const startedAt = performance.now();
          // Every poll compares with the snapshot; answers may overlap, and
          // the first one that finds a change wins.
          this.learnTimerId = setInterval(() => {
            if (ended) return;
            if (performance.now() - startedAt > LEARN_LIMIT_MS) {
              end(null);
              return;
            }
            API.getAllMidiValues().then((values) => {
              if (ended) return;
              const found = this._movedController(snapshot, values);
              if (found) end(found);
            }, () => { /* a failed poll is skipped */ });
          }, LEARN_POLL_MS);
        }, (e) => {
          console.error('[Patch] Learn snapshot failed:', e);
          end(null);
        });
      });
    },

    stopLearn() {
      if (this.learnTimerId !== null) {
        clearInterval(this.learnTimerId);
        this.learnTimerId = null;
      }
      const cancel = this.learnCancelCallback;
      this.learnCancelCallback = null;
      if (cancel) cancel();
      this.learnActive = false;
    },
  };
})();
