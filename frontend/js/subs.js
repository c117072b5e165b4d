// The sub cards: manual faders whose value the core sends as OSC. A card
// stands in the item list beside the track cards (the list, its loading and
// its order belong to Tracks) and follows "sub-levels", so a fader driven by
// a patch mapping moves on screen while the others stay where the user put
// them.
//
// Markup that patch mode relies on: the card root `sub-card` with
// `data-sub-id`; the fader section `sub-slider-section` with `data-param`
// "value", which patch mode marks `selected`, `patched-dmx` or
// `patched-midi` and whose fader it disables. The fader, its value display
// and the compact bar and value carry ids built from the sub id.
// Names of subs and connections always reach the DOM as text.
const Subs = (() => {
  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

  return {
    SLIDER_RESOLUTION: 1000,
    NAME_DEBOUNCE_MS: 400,

    // Handed over by every load of the item list.
    subs: [],
    oscConnections: [],
    _debounceTimers: {},
    _debounceSends: {},
    // Per sub id: the live parts of its card, replaced at every rebuild of the list.
    _parts: {},

    init() {
      document.getElementById('addSubBtn').addEventListener('click', () => this.addSub());
      const shell = API.shell;
      if (shell) {
        shell.listen('sub-levels', (levels) => this.onSubLevels(levels))
          .catch((e) => console.error('[Subs] Failed to listen for levels:', e));
      }
    },

    _sub(id) {
      return this.subs.find((s) => s.id === id);
    },

    _range(sub) {
      return {
        oscMin: isNumber(sub.oscMin) ? sub.oscMin : 0,
        oscMax: isNumber(sub.oscMax) ? sub.oscMax : 1,
      };
    },

    // The number the core sends for `value`, as the card shows it.
    _mapped(sub, value) {
      const { oscMin, oscMax } = this._range(sub);
      return (oscMin + value * (oscMax - oscMin)).toFixed(2);
    },

    // ---- Commands ----

    async addSub() {
      try {
        await API.createSub(`Sub ${this.subs.length + 1}`);
      } catch (e) {
        console.error('[Subs] Failed to add sub:', e);
        return;
      }
      await Tracks.loadTracks();
      App.markDirty();
    },

    async updateSub(subId, data) {
      try {
        await API.updateSub(subId, data);
      } catch (e) {
        console.error('[Subs] Failed to update sub:', e);
        return false;
      }
      this._mergeIntoCopy(subId, data);
      App.markDirty();
      return true;
    },

    async updateSubAndReload(subId, data) {
      if (!(await this.updateSub(subId, data))) return false;
      await Tracks.loadTracks();
      return true;
    },

    _mergeIntoCopy(subId, data) {
      const copy = this._sub(subId);
      if (!copy) return;
      for (const [key, value] of Object.entries(data)) {
        if (value !== undefined && value !== null) copy[key] = value;
      }
    },

    async deleteSub(subId) {
      if (!(await Tracks._confirm('Are you sure you want to delete this sub?', 'Delete Sub', '[Subs]'))) return;
      try {
        await API.deleteSub(subId);
      } catch (e) {
        console.error('[Subs] Failed to delete sub:', e);
        return;
      }
      await Tracks.loadTracks();
      App.markDirty();
    },

    // ---- Levels from the core ----

    // A patched sub's fader follows the mapping; any other fader stays where
    // the user put it. Every display follows the core's value.
    onSubLevels(levels) {
      if (!Array.isArray(levels)) return;
      for (const level of levels) {
        if (!level || typeof level !== 'object') continue;
        const sub = this._sub(level.subId);
        if (!sub || !isNumber(level.value)) continue;
        const { value } = level;
        const patched = level.patchedParams && typeof level.patchedParams === 'object'
          && Object.prototype.hasOwnProperty.call(level.patchedParams, 'value');
        if (patched) sub.value = value;
        const parts = this._parts[sub.id];
        if (!parts) continue;
        if (patched) this._setFader(parts.slider, value);
        const text = this._mapped(sub, value);
        if (parts.display.textContent !== text) parts.display.textContent = text;
        if (parts.compactValue.textContent !== text) parts.compactValue.textContent = text;
        const width = `${value * 100}%`;
        if (parts.compactBar.style.width !== width) parts.compactBar.style.width = width;
      }
    },

    _setFader(slider, value) {
      const pos = Math.round(value * this.SLIDER_RESOLUTION);
      if (slider.value !== String(pos)) slider.value = String(pos);
      slider.style.setProperty('--slider-progress', `${value * 100}%`);
    },

    // ---- The card ----

    buildSubCard(sub) {
      const card = this._subCardRoot(sub);
      this._fillSubCard(card, sub);
      return card;
    },

    // The card's frame; a long list builds the content when it comes near
    // the screen (`Tracks._fillCard`).
    _subCardRoot(sub) {
      const card = el('div', 'sub-card');
      card.dataset.subId = sub.id;
      if (sub.enabled === false) card.classList.add('disabled');
      if (sub.color) {
        card.classList.add('has-color');
        card.style.setProperty('--track-color', sub.color);
      }
      return card;
    },

    _fillSubCard(card, sub) {
      const parts = { card };
      card.append(this._buildTopRow(sub, parts), this._buildCompactRow(sub, parts), this._buildBody(sub, parts));
      this._parts[sub.id] = parts;
    },

    _buildTopRow(sub, parts) {
      const id = sub.id;
      const { card } = parts;
      const row = el('div', 'track-top-row');
      const dot = Tracks._buildColorDot(sub.color, (color) => this.updateSubAndReload(id, { color }));
      const name = Tracks._buildNameInput(this, id, sub.name, 'Sub name',
        (text) => this.updateSubAndReload(id, { name: text }));

      const actions = el('div', 'track-top-actions');
      actions.append(...Tracks._buildCardActions(sub.enabled !== false, {
        collapse: () => this._toggleCollapse(id, card),
        toggle: (enabled) => {
          const copy = this._sub(id);
          this.updateSubAndReload(id, { enabled: !(copy ? copy.enabled !== false : enabled) });
        },
        remove: () => this.deleteSub(id),
      }));

      row.append(Tracks._buildDragHandle(card), dot, name, actions);
      Tracks._collapseOnDoubleClick(row, () => this._toggleCollapse(id, card));
      return row;
    },

    _toggleCollapse(subId, card) {
      const collapsed = card.classList.toggle('collapsed');
      this.updateSub(subId, { collapsed });
    },

    _buildCompactRow(sub, parts) {
      const value = isNumber(sub.value) ? sub.value : 0;
      const row = el('div', 'track-compact-row');
      const osc = el('span', 'compact-osc', sub.oscAddress || '/osc/address');
      const bar = el('div', 'compact-output-bar');
      const fill = el('div', 'compact-output-bar-fill');
      fill.id = `sub-compact-bar-${sub.id}`;
      fill.style.width = `${value * 100}%`;
      bar.appendChild(fill);
      const shown = el('span', 'compact-output-value', this._mapped(sub, value));
      shown.id = `sub-compact-value-${sub.id}`;
      row.append(el('span', 'compact-type-label', 'Sub'), osc, bar, shown);
      parts.compactOsc = osc;
      parts.compactBar = fill;
      parts.compactValue = shown;
      return row;
    },

    _buildBody(sub, parts) {
      const body = el('div', 'sub-body');
      body.append(this._buildFader(sub, parts), this._buildOutputSection(sub, parts));
      return body;
    },

    _buildFader(sub, parts) {
      const id = sub.id;
      const section = el('div', 'sub-slider-section');
      section.dataset.param = 'value';
      const slider = el('input', 'track-param-slider sub-main-slider');
      slider.type = 'range';
      slider.min = '0';
      slider.max = String(this.SLIDER_RESOLUTION);
      slider.step = '1';
      slider.id = `sub-slider-${id}`;
      slider.setAttribute('aria-label', 'Sub value');
      this._setFader(slider, isNumber(sub.value) ? sub.value : 0);
      const display = el('span', 'track-param-value sub-value-display',
        this._mapped(sub, isNumber(sub.value) ? sub.value : 0));
      display.id = `sub-value-${id}`;
      section.append(slider, display);

      // Patch mode takes the section: a press moves nothing, a click selects.
      const inPatchMode = (e) => {
        if (!Patch.active) return false;
        e.preventDefault();
        e.stopPropagation();
        return true;
      };
      section.addEventListener('pointerdown', inPatchMode, true);
      section.addEventListener('mousedown', inPatchMode, true);
      section.addEventListener('click', (e) => {
        if (inPatchMode(e)) Patch.onParameterSelected(id, 'value');
      }, true);

      // One undo step per press: the value-only updates that follow record none.
      slider.addEventListener('pointerdown', (e) => {
        if (Patch.active || e.button !== 0 || slider.disabled) return;
        API.pushHistorySnapshot().catch((err) => console.error('[Subs] Failed to push history snapshot:', err));
      });
      // Every position goes out at once: a fader is played live.
      slider.addEventListener('input', () => {
        const value = Number(slider.value) / this.SLIDER_RESOLUTION;
        slider.style.setProperty('--slider-progress', `${value * 100}%`);
        const copy = this._sub(id) || sub;
        display.textContent = this._mapped(copy, value);
        this.updateSub(id, { value });
      });
      parts.slider = slider;
      parts.display = display;
      return section;
    },

    _buildOutputSection(sub, parts) {
      const id = sub.id;
      const section = el('div', 'track-output-section sub-output-section');

      const range = el('div', 'osc-range-inline');
      const field = (key, label) => {
        const group = el('label', 'osc-range-inline-group');
        const input = el('input', 'osc-range-inline-input');
        input.type = 'number';
        input.step = '0.01';
        input.value = String(this._range(sub)[key]);
        input.setAttribute('aria-label', `Output ${label}`);
        // An empty or unreadable field sends 0; each commit is one undo step.
        input.addEventListener('change', async () => {
          const n = input.value.trim() === '' ? NaN : Number(input.value);
          const number = Number.isFinite(n) ? n : 0;
          if (await this.updateSub(id, { [key]: number })) this._refreshDisplays(id, parts);
        });
        group.append(el('span', 'osc-range-inline-label', label), input);
        return group;
      };
      range.append(field('oscMin', 'Min'), field('oscMax', 'Max'));

      const { oscRow } = Tracks._buildOscRow(sub, this.oscConnections, () => parts.compactOsc,
        (data) => this.updateSub(id, data));

      section.append(range, oscRow);
      return section;
    },

    // After a range change: the displays read the fader through the new range.
    _refreshDisplays(subId, parts) {
      const copy = this._sub(subId);
      if (!copy) return;
      const text = this._mapped(copy, Number(parts.slider.value) / this.SLIDER_RESOLUTION);
      parts.display.textContent = text;
      parts.compactValue.textContent = text;
    },
  };
})();
