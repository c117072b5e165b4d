// The item list and the track cards: loading the lists from the core, the
// list in item order, each track's card with its pickers, curve, colour,
// collapse, presets and parameter sliders, the value editor, the live level
// displays (meters, spectrum, response curve) and reordering by dragging.
//
// Hooks for the parts built on top of these cards:
//   - level displays: `_elementCache[trackId]` holds the card's output and
//     compact bars and values, both canvases with their 2D contexts (made at
//     the first drawing on screen) and the slider references;
//     `setSliderFromOutside(refs, param, value)` moves a slider from a
//     reported value without sending anything.
//   - patch marks: `setParamPatched(trackId, param, inputType)` marks one
//     parameter's row and locks its slider ("dmx", "midi", or null to clear).
//   - reordering: every card's grip comes from `_buildDragHandle(card)`, whose
//     press calls `_onDragHandleDown(event, card)`; list items carry
//     `data-order-id` and `data-order-type`.
//   - sub cards: `renderAll` builds them with `Subs._subCardRoot(sub)` and
//     `Subs._fillSubCard(card, sub)` (`Subs.buildSubCard(sub)` does both); a
//     card built after the list takes its patch marks from `Patch.markItem`.
// Names of tracks, connections and presets always reach the DOM as text.
const Tracks = (() => {
  const SVG_NS = 'http://www.w3.org/2000/svg';

  // Icons on a 24-unit square: [tag, attributes] pairs.
  const ICONS = {
    speaker: [
      ['path', { d: 'M4 9.5h3.5L12.5 5v14l-5-4.5H4z', fill: 'currentColor' }],
      ['path', { d: 'M16 9a4 4 0 0 1 0 6M18.5 6.5a7.5 7.5 0 0 1 0 11', fill: 'none', stroke: 'currentColor',
        'stroke-width': '1.8', 'stroke-linecap': 'round' }],
    ],
    grip: [[9, 6], [15, 6], [9, 12], [15, 12], [9, 18], [15, 18]]
      .map(([cx, cy]) => ['circle', { cx, cy, r: '1.7', fill: 'currentColor' }]),
    bookmark: [
      ['path', { d: 'M7 3.5h10a1 1 0 0 1 1 1V20.5l-6-4-6 4V4.5a1 1 0 0 1 1-1z', fill: 'none',
        stroke: 'currentColor', 'stroke-width': '2', 'stroke-linejoin': 'round' }],
    ],
    chevron: [
      ['path', { d: 'M6 9l6 6 6-6', fill: 'none', stroke: 'currentColor', 'stroke-width': '2.2',
        'stroke-linecap': 'round', 'stroke-linejoin': 'round' }],
    ],
    checkCircle: [
      ['circle', { cx: '12', cy: '12', r: '9.5', fill: 'currentColor' }],
      ['path', { d: 'M7.8 12.3l2.8 2.8 5.6-5.8', fill: 'none', stroke: '#ffffff', 'stroke-width': '2.2',
        'stroke-linecap': 'round', 'stroke-linejoin': 'round' }],
    ],
    emptyCircle: [
      ['circle', { cx: '12', cy: '12', r: '8.5', fill: 'none', stroke: 'currentColor', 'stroke-width': '2' }],
    ],
    cross: [
      ['path', { d: 'M6.5 6.5l11 11M17.5 6.5l-11 11', fill: 'none', stroke: 'currentColor', 'stroke-width': '2.2',
        'stroke-linecap': 'round' }],
    ],
  };

  function icon(name) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', `icon icon-${name}`);
    for (const [tag, attrs] of ICONS[name]) {
      const part = document.createElementNS(SVG_NS, tag);
      for (const [k, v] of Object.entries(attrs)) part.setAttribute(k, String(v));
      svg.appendChild(part);
    }
    return svg;
  }

  // An element with a class and, optionally, text (always as text).
  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function iconButton(className, tooltip, iconName) {
    const button = el('button', `track-action-btn ${className}`);
    button.type = 'button';
    button.dataset.tooltip = tooltip;
    button.setAttribute('aria-label', tooltip);
    button.appendChild(icon(iconName));
    return button;
  }

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

  return {
    SLIDER_RESOLUTION: 1000,
    FREQ_MIN: 20,
    FREQ_MAX: 20000,
    THROTTLE_MS: 33,
    NAME_DEBOUNCE_MS: 400,
    TICK_FREQ_HZ: [20, 100, 1000, 10000, 20000],
    TICK_LABELS: {
      gain: ['0', '5', '10', '15'],
      lowCutFreq: ['20', '100', '1k', '10k', '20k'],
      highCutFreq: ['20', '100', '1k', '10k', '20k'],
      gateThreshold: ['0', '.25', '.5', '.75', '1'],
      limiterThreshold: ['0', '.25', '.5', '.75', '1'],
      smoothRise: ['0', '1', '2', '3', '4', '5'],
      smoothFall: ['0', '1', '2', '3', '4', '5'],
    },
    COLORS: ['#ef4444', '#3b82f6', '#22c55e', '#f59e0b', '#8B5CF6'],
    CURVES: [['linear', 'Linear'], ['logarithmic', 'Log'], ['exponential', 'Exp'], ['s_curve', 'S']],

    // The page's copies of the core's lists; each load replaces them whole.
    tracks: [],
    subs: [],
    itemOrder: [],
    audioConnections: [],
    oscConnections: [],
    presets: [],
    // Latest level per track id, one record a track (see _keepLevel).
    trackLevels: {},

    _debounceTimers: {},
    _debounceSends: {},
    _inputThrottleTimers: {},
    // Per track id: the card's live parts (see the header comment).
    _elementCache: {},
    // Spectrum state per track id, dropped at every rebuild.
    _fftSmoothed: {},
    _fftPeaks: {},
    _fftPeakDecay: {},

    _openColorPicker: null,  // {picker, dot}
    _presetMenu: null,       // {menu, button, trackId}

    init() {
      this._buildColorLUT();
      this._drawSpectrumShadow();
      document.getElementById('addTrackBtn').addEventListener('click', () => this.addTrack());
      // Open colour pickers and the presets menu close on any click elsewhere.
      document.addEventListener('click', (e) => this._onDocumentClick(e));
      const shell = API.shell;
      if (shell) {
        shell.listen('track-levels', (levels) => this.onTrackLevels(levels))
          .catch((e) => console.error('[Tracks] Failed to listen for levels:', e));
      }
      this._initContainerDrag();
      this._initScrollKeys();
      this.loadTracks();
    },

    // ---- Loading and the list ----

    async loadTracks() {
      const calls = [
        ['list_audio_tracks', () => API.listAudioTracks()],
        ['list_subs', () => API.listSubs()],
        ['list_audio_connections', () => API.listAudioConnections()],
        ['list_osc_connections', () => API.listOscConnections()],
        ['list_presets', () => API.listPresets()],
        ['get_item_order', () => API.getItemOrder()],
      ];
      let lists;
      try {
        lists = await Promise.all(calls.map(([cmd, call]) => call().catch((error) => {
          throw { cmd, error };
        })));
      } catch (failure) {
        console.error('[Tracks] Failed to load tracks:', failure.error);
        // Outside the program (no bridge) commands fail quietly; so does this.
        if (API.shell) Toast.error(`Failed to load tracks: ${API.errorMessage(failure.error, failure.cmd)}`);
        return;
      }
      const asList = (v) => (Array.isArray(v) ? v : []);
      [this.tracks, this.subs, this.audioConnections, this.oscConnections, this.presets, this.itemOrder] =
        lists.map(asList);
      Subs.subs = this.subs;
      Subs.oscConnections = this.oscConnections;

      this.renderAll();
      try {
        await Patch.loadMappings();
      } catch (e) {
        console.error('[Tracks] Failed to load patch mappings:', e);
      }
    },

    // Stored order first, without stale entries; records it lacks follow,
    // tracks before subs, each in list order. Not sent back to the core.
    _effectiveOrder() {
      const trackIds = new Set(this.tracks.map((t) => t.id));
      const subIds = new Set(this.subs.map((s) => s.id));
      const seen = { track: new Set(), sub: new Set() };
      const order = [];
      for (const entry of this.itemOrder) {
        if (!entry) continue;
        const known = entry.itemType === 'track' ? trackIds : entry.itemType === 'sub' ? subIds : null;
        if (!known || !known.has(entry.id) || seen[entry.itemType].has(entry.id)) continue;
        seen[entry.itemType].add(entry.id);
        order.push({ id: entry.id, itemType: entry.itemType });
      }
      for (const t of this.tracks) {
        if (!seen.track.has(t.id)) order.push({ id: t.id, itemType: 'track' });
      }
      for (const s of this.subs) {
        if (!seen.sub.has(s.id)) order.push({ id: s.id, itemType: 'sub' });
      }
      return order;
    },

    renderAll() {
      const list = document.getElementById('itemsList');
      const main = list.closest('.main-content');
      // Where the user is in a long list: found again in the new one.
      const hold = this._filling ? this._takeAnchor(this._filling, { withNext: true }) : null;
      if (this._visibility) this._visibility.disconnect();
      this._stopFilling();
      this._elementCache = {};
      Subs._parts = {};
      this._fftSmoothed = {};
      this._fftPeaks = {};
      this._fftPeakDecay = {};
      this._openColorPicker = null;

      const order = this._effectiveOrder();
      if (order.length === 0) {
        list.replaceChildren(this._buildEmptyState());
        return;
      }
      const tracks = new Map(this.tracks.map((t) => [t.id, t]));
      const subs = new Map(this.subs.map((s) => [s.id, s]));
      const items = order.map((entry) => ({ entry, filled: false, card: null,
        record: entry.itemType === 'track' ? tracks.get(entry.id) : subs.get(entry.id) }));
      const lazy = items.length > this.FILL_AT_ONCE && !!main && typeof IntersectionObserver === 'function'
        && typeof ResizeObserver === 'function';
      const inSight = lazy ? this._itemsInSight(list, main, items, hold) : null;
      const cards = document.createDocumentFragment();
      items.forEach((item, i) => {
        const { entry, record } = item;
        const card = entry.itemType === 'track' ? this._trackCardRoot(record) : Subs._subCardRoot(record);
        if (record.collapsed === true) card.classList.add('collapsed');
        card.dataset.orderId = entry.id;
        card.dataset.orderType = entry.itemType;
        item.card = card;
        if (!lazy || inSight.has(i)) {
          this._fillCard(item);
        } else {
          card.style.height = this._frameHeight(item);
          // Off screen nobody sees the entry, and the engine sorts running
          // animations by their elements' order in the page: one per card
          // of a long list costs more than the square of its length. Set
          // here, not by :empty as its transitions are, so that a card built
          // later does not slide in then.
          card.style.animationName = 'none';
        }
        cards.appendChild(card);
      });
      if (lazy) this._applyFrameHeights(list);
      list.replaceChildren(cards);
      const f = lazy ? this._startFilling(main, list, items) : null;
      if (hold) this._restoreAnchor(f || { main, list }, hold);
      else if (f) f.anchor = this._takeAnchor(f);
    },

    // ---- Filling long lists ----
    //
    // A list of more than FILL_AT_ONCE items gets every card's frame (its
    // root, with the classes and data of the card) at once, and the frame's
    // content only near the screen: the cards in sight are built with the
    // list, a card coming within FILL_MARGIN_PX of the screen is built by the
    // next short slice, and one going beyond it is emptied again. So a
    // rebuild takes out and builds only the cards near the screen (taking
    // the old cards' boxes out is most of its cost), and a show of thousands
    // of tracks holds what the screen shows.
    //
    // None of this may show: the list must look and scroll as if every card
    // were built.
    //   - An empty frame stands at the height its card has at the list's
    //     width, learned per kind of card (track or sub, open or collapsed)
    //     from the built cards, and measured again whenever the width
    //     changes. The frames take it from one custom property per kind on
    //     the list, so a new height resizes them all in one step.
    //   - Whatever changes heights (a card built or emptied, a height learned,
    //     a new width, a card collapsed or expanded, a rebuild) keeps the
    //     place: the card the user works in if it is on screen, else the
    //     card at the top of the view, stays where it stood on screen.
    //   - Home, End, Page Up, Page Down and Space scroll by the page's own
    //     animation, which follows such corrections: the engine's would stop
    //     at the first one, short of where a fully built list goes.

    FILL_AT_ONCE: 24,
    FILL_MARGIN_PX: 1200,
    FILL_SLICE_MS: 4,
    // Heights of the cards in a 1000 px window, until the list has shown its own.
    CARD_HEIGHTS: { 'track|open': 416, 'track|collapsed': 76, 'sub|open': 127, 'sub|collapsed': 76 },
    LIST_GAP_PX: 8,

    // Learned heights by kind, for the list width `_heightsWidth`.
    _heights: {},
    _heightsWidth: 0,
    // {main, list, items, byCard, observer, sizes, soon, frame, anchor}
    _filling: null,

    _heightKey(type, collapsed) {
      return `${type}|${collapsed ? 'collapsed' : 'open'}`;
    },

    _kindOf(item) {
      return this._heightKey(item.entry.itemType, item.card.classList.contains('collapsed'));
    },

    // A card's height as the list last showed it, else the 1000 px window's.
    _cardHeight(type, collapsed) {
      const key = this._heightKey(type, collapsed);
      return this._heights[key] || this.CARD_HEIGHTS[key];
    },

    // An empty frame's height: its kind's property on the list.
    _frameHeight(item) {
      return `var(--frame-${this._kindOf(item).replace('|', '-')})`;
    },

    _applyFrameHeights(list) {
      for (const key of Object.keys(this.CARD_HEIGHTS)) {
        const [type, state] = key.split('|');
        list.style.setProperty(`--frame-${type}-${state}`, `${this._cardHeight(type, state === 'collapsed')}px`);
      }
    },

    // The items whose cards will stand on screen (and a little beyond),
    // from the cards' heights and where the old list stood: the held card
    // at its place, else the list's top where it was. Read before the old
    // list goes, so no layout is forced.
    _itemsInSight(list, main, items, hold) {
      const inSight = new Set();
      const low = -200;
      const high = main.clientHeight + 200;
      const gap = this.LIST_GAP_PX;
      const height = (item) => this._cardHeight(item.entry.itemType, item.record.collapsed === true);
      let index = hold ? this._heldIndex(items, hold) : -1;
      let y = hold ? hold.offset : 0;
      if (index < 0) {
        index = 0;
        y = list.getBoundingClientRect().top - main.getBoundingClientRect().top;
      }
      for (let i = index, top = y; i < items.length && top <= high; i++) {
        const h = height(items[i]);
        if (top + h >= low) inSight.add(i);
        top += h + gap;
      }
      for (let i = index - 1, top = y; i >= 0; i--) {
        const h = height(items[i]);
        top -= h + gap;
        if (top + h < low) break;
        if (top <= high) inSight.add(i);
      }
      return inSight;
    },

    // The held item's index in a new list: itself, or the first of the
    // items that followed it when it has gone.
    _heldIndex(items, hold) {
      for (const [id, type] of [[hold.id, hold.type], ...(hold.next || [])]) {
        const i = items.findIndex((item) => item.entry.id === id && item.entry.itemType === type);
        if (i >= 0) return i;
      }
      return -1;
    },

    _fillCard(item) {
      const { card, record } = item;
      if (item.entry.itemType === 'track') this._fillTrackCard(card, record);
      else Subs._fillSubCard(card, record);
      card.style.removeProperty('height');
      item.filled = true;
      if (this._filling && this._filling.sizes) this._filling.sizes.observe(card);
    },

    // Back to the bare frame: the card's elements and caches go; what the
    // user is working in (focus, the dragged card, an open colour picker)
    // stays.
    _emptyCard(item) {
      const { card, entry } = item;
      if (card.contains(document.activeElement) || card.classList.contains('dragging')
        || (this._openColorPicker && card.contains(this._openColorPicker.dot))) return false;
      if (entry.itemType === 'track') {
        const cached = this._elementCache[entry.id];
        if (cached && this._visibility) {
          this._visibility.unobserve(card);
          if (cached.fftCanvas) this._visibility.unobserve(cached.fftCanvas.closest('.track-fft-wrap'));
        }
        if (cached) this._releaseCanvases(cached);
        delete this._elementCache[entry.id];
        delete this._fftSmoothed[entry.id];
        delete this._fftPeaks[entry.id];
        delete this._fftPeakDecay[entry.id];
      } else {
        delete Subs._parts[entry.id];
      }
      if (this._filling && this._filling.sizes) this._filling.sizes.unobserve(card);
      card.replaceChildren();
      card.style.height = this._frameHeight(item);
      item.filled = false;
      item.learnedKind = null;
      return true;
    },

    _stopFilling() {
      const f = this._filling;
      if (!f) return;
      this._filling = null;
      f.observer.disconnect();
      f.sizes.disconnect();
      cancelAnimationFrame(f.frame);
    },

    _startFilling(main, list, items) {
      const f = { main, list, items, byCard: new Map(items.map((item) => [item.card, item])),
        observer: null, sizes: null, soon: [], frame: 0, anchor: null };
      this._filling = f;
      // Cards that came near the screen but are not on it: the next slice
      // builds them. Built at once, they would land in the frames that first
      // lay out and paint the new list, or in the frame a scroll finds them.
      const slice = () => {
        f.frame = 0;
        if (this._filling !== f) return;
        const end = performance.now() + this.FILL_SLICE_MS;
        this._keepingPlace(f, () => {
          while (f.soon.length && performance.now() < end) {
            const item = f.soon.shift();
            if (item.near && !item.filled) this._fillLate(item);
          }
        });
        if (f.soon.length) f.frame = requestAnimationFrame(slice);
      };
      f.observer = new IntersectionObserver((entries) => {
        if (this._filling !== f) return;
        this._keepingPlace(f, () => {
          for (const e of entries) {
            const item = f.byCard.get(e.target);
            if (!item) continue;
            item.near = e.isIntersecting;
            if (!e.isIntersecting) {
              if (item.filled) this._emptyCard(item);
            } else if (!item.filled) {
              if (this._onScreen(e)) {
                this._fillLate(item);
              } else {
                f.soon.push(item);
                if (!f.frame) f.frame = requestAnimationFrame(slice);
              }
            }
          }
        });
      }, { root: main, rootMargin: `${this.FILL_MARGIN_PX}px 0px` });
      // Sizes are reported after layout and before the frame is painted, so
      // a new width or a card that changed its height is made good unseen.
      f.sizes = new ResizeObserver((entries) => this._onSizes(f, entries));
      f.sizes.observe(list);
      for (const item of items) {
        f.observer.observe(item.card);
        if (item.filled) f.sizes.observe(item.card);
      }
      return f;
    },

    // Built cards report their heights: a card newly built, or of another
    // kind since it was last measured (collapsed or expanded), teaches its
    // kind's height; a new width measures every kind again. Frames take the
    // new heights, and the place is kept.
    _onSizes(f, entries) {
      if (this._filling !== f) return;
      let learned = false;
      for (const e of entries) {
        const item = f.byCard.get(e.target);
        if (!item || !item.filled || item.card.classList.contains('dragging')) continue;
        const kind = this._kindOf(item);
        if (item.learnedKind === kind) continue;
        const box = e.borderBoxSize && e.borderBoxSize[0];
        const height = box ? box.blockSize : e.target.getBoundingClientRect().height;
        if (height <= 0) continue;
        item.learnedKind = kind;
        learned = this._learnHeight(kind, height) || learned;
      }
      const width = f.list.clientWidth;
      if (width !== this._heightsWidth) {
        this._heightsWidth = width;
        learned = this._measureKinds(f) || learned;
      }
      if (learned) this._applyFrameHeights(f.list);
      this._restoreAnchor(f, f.anchor);
    },

    _learnHeight(kind, height) {
      if (this._heights[kind] === height) return false;
      this._heights[kind] = height;
      return true;
    },

    // Every kind of card the list holds, measured at the list's width: on a
    // built card where there is one, else on one card built for the measure
    // and emptied again before anything is painted.
    _measureKinds(f) {
      const built = new Map();
      const waiting = new Map();
      for (const item of f.items) {
        const kind = this._kindOf(item);
        if (item.filled) {
          if (!built.has(kind) && !item.card.classList.contains('dragging')) built.set(kind, item);
        } else if (!waiting.has(kind)) {
          waiting.set(kind, item);
        }
      }
      let learned = false;
      for (const [kind, item] of built) {
        learned = this._learnHeight(kind, item.card.getBoundingClientRect().height) || learned;
        item.learnedKind = kind;
      }
      for (const [kind, item] of waiting) {
        if (built.has(kind)) continue;
        this._fillCard(item);
        const height = item.card.getBoundingClientRect().height;
        this._emptyCard(item);
        if (height > 0) learned = this._learnHeight(kind, height) || learned;
      }
      return learned;
    },

    // Runs `change` (cards built or emptied) and keeps the place.
    _keepingPlace(f, change) {
      // After a new width that the sizes have not reported yet, the place
      // is where it was before it.
      const anchor = f.list.clientWidth === this._heightsWidth ? this._takeAnchor(f) : f.anchor;
      change();
      this._restoreAnchor(f, anchor);
    },

    // The card that holds the place, and its offset from the top of the
    // scrolling area: the card the focus is in if it is on screen, else the
    // first card whose bottom is below the sticky header (the dragged card,
    // standing at no height, never). With `withNext`, also the cards after it,
    // which take its place in a new list that lacks it.
    _takeAnchor({ main, list }, { withNext = false } = {}) {
      const area = main.getBoundingClientRect();
      const header = main.querySelector('.tracks-header');
      const top = header ? Math.max(area.top, header.getBoundingClientRect().bottom) : area.top;
      const usable = (c) => c && c.parentElement === list && c.dataset.orderId && !c.classList.contains('dragging');
      let card = null;
      const focus = document.activeElement;
      const focused = focus && focus !== document.body && focus.closest ? focus.closest('[data-order-id]') : null;
      if (usable(focused)) {
        const r = focused.getBoundingClientRect();
        if (r.bottom > top && r.top < area.bottom) card = focused;
      }
      if (!card) {
        // The list's children stand in screen order: the first one whose
        // bottom is below the top, by halving.
        const kids = list.children;
        let lo = 0;
        let hi = kids.length;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (kids[mid].getBoundingClientRect().bottom > top) hi = mid;
          else lo = mid + 1;
        }
        for (let i = lo; i < kids.length && !card; i++) if (usable(kids[i])) card = kids[i];
      }
      if (!card) return null;
      const anchor = { card, id: card.dataset.orderId, type: card.dataset.orderType,
        offset: this._offsetOf(main, card) };
      if (withNext) {
        anchor.next = [];
        for (let c = card.nextElementSibling; c && anchor.next.length < 8; c = c.nextElementSibling) {
          if (c.dataset.orderId) anchor.next.push([c.dataset.orderId, c.dataset.orderType]);
        }
      }
      return anchor;
    },

    // A card's top below the scrolling area's top, where it stands in the
    // layout: without the slide of its entry animation.
    _offsetOf(main, card) {
      const t = getComputedStyle(card).transform;
      const slide = t && t !== 'none' ? new DOMMatrixReadOnly(t).m42 : 0;
      return card.getBoundingClientRect().top - slide - main.getBoundingClientRect().top;
    },

    // Scrolls so that the anchor's card (in a new list: the card with its
    // id, or the first that followed it) stands where it stood; then the
    // place is taken afresh.
    _restoreAnchor(f, anchor) {
      const { main, list } = f;
      if (anchor) {
        let card = anchor.card.parentElement === list ? anchor.card : null;
        for (const [id, type] of card ? [] : [[anchor.id, anchor.type], ...(anchor.next || [])]) {
          const match = `[data-order-id="${CSS.escape(id)}"][data-order-type="${CSS.escape(type)}"]`;
          card = list.querySelector(`:scope > ${match}`);
          if (card) break;
        }
        if (card) {
          const shift = this._offsetOf(main, card) - anchor.offset;
          if (Math.abs(shift) >= 0.5) this._shiftScroll(main, shift);
        }
      }
      if (this._filling === f) f.anchor = this._takeAnchor(f);
    },

    // The place as it stands now, after a change that moves cards as in a
    // fully built list (dragging) or that the user made (scrolling).
    _notePlace() {
      const f = this._filling;
      if (f && f.list.clientWidth === this._heightsWidth) f.anchor = this._takeAnchor(f);
    },

    // Whether an intersection entry's card stands in the scrolling area
    // itself, not only in the margin around it.
    _onScreen(entry) {
      const area = entry.rootBounds;
      if (!area) return true;
      const box = entry.boundingClientRect;
      return box.bottom > area.top + this.FILL_MARGIN_PX && box.top < area.bottom - this.FILL_MARGIN_PX;
    },

    // A card built after the list: it takes the patch marks the list's cards
    // took, and draws from the next frame.
    _fillLate(item) {
      this._fillCard(item);
      Patch.markItem(item.entry.id);
      this._requestFrame();
    },

    // ---- Scrolling keys on a long list ----
    //
    // Home, End, Page Up, Page Down and Space (Shift+Space upwards) scroll
    // the list as the engine would, as far (a page is PAGE_FRACTION of the
    // visible height, rounded, as the engine pages) and about as fast, but by
    // an animation of the page's own: a height made good on the way shifts
    // its start and end with the list, and Home and End go on to the very
    // edge.

    KEY_SCROLL_MS: 120,
    PAGE_FRACTION: 0.8,
    _keyScroll: null,  // {main, from, to ('top', 'bottom' or px), start, frame, still}
    _pressedIn: null,  // where the last pointer press landed

    _initScrollKeys() {
      const main = document.querySelector('.main-content');
      if (!main) return;
      document.addEventListener('pointerdown', (e) => { this._pressedIn = e.target; }, true);
      document.addEventListener('keydown', (e) => this._onScrollKey(e, main));
      main.addEventListener('scroll', () => this._notePlace(), { passive: true });
      main.addEventListener('focusin', () => this._notePlace());
      // The user takes the list over: the keys' animation stops.
      main.addEventListener('wheel', () => this._stopKeyScroll(), { passive: true });
      main.addEventListener('pointerdown', () => this._stopKeyScroll());
    },

    _onScrollKey(e, main) {
      if (!this._filling || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
      const pageStep = () => Math.max(1, Math.round(main.clientHeight * this.PAGE_FRACTION));
      let to;
      switch (e.key) {
        case 'Home': to = 'top'; break;
        case 'End': to = 'bottom'; break;
        case 'PageUp': to = -pageStep(); break;
        case 'PageDown': to = pageStep(); break;
        case ' ': to = e.shiftKey ? -pageStep() : pageStep(); break;
        default: return;
      }
      if (e.shiftKey && e.key !== ' ') return;
      // Only where the engine would scroll the list: not in a field, a
      // slider, a dropdown or (for Space) on a button, not in a dialog.
      const t = e.target;
      if (t === document.body || t === document.documentElement) {
        if (!this._pressedIn || !main.contains(this._pressedIn)) return;
      } else if (!main.contains(t) || t.closest('input, textarea, select, [contenteditable], .od')
        || (e.key === ' ' && t.closest('button, [role="button"]'))) {
        return;
      }
      e.preventDefault();
      this._scrollByKey(main, to);
    },

    _scrollByKey(main, to) {
      const running = this._keyScroll;
      if (running) cancelAnimationFrame(running.frame);
      const max = main.scrollHeight - main.clientHeight;
      let target = to;
      if (typeof to === 'number') {
        // A key pressed while the last one still scrolls goes on from where that one goes.
        const base = running ? this._keyScrollEnd(running) : main.scrollTop;
        target = clamp(base + to, 0, max);
      }
      const reduced = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
      const anim = { main, from: main.scrollTop, to: target, start: performance.now(), frame: 0, still: 0,
        duration: reduced ? 0 : this.KEY_SCROLL_MS };
      this._keyScroll = anim;
      const tick = (now) => {
        if (this._keyScroll !== anim) return;
        const end = this._keyScrollEnd(anim);
        const t = anim.duration ? clamp((now - anim.start) / anim.duration, 0, 1) : 1;
        const eased = 1 - (1 - t) ** 3;
        main.scrollTop = t < 1 ? anim.from + (end - anim.from) * eased : end;
        if (t >= 1) {
          // The edges are held a few frames more, while the cards built
          // there settle.
          const settled = Math.abs(main.scrollTop - this._keyScrollEnd(anim)) < 1;
          if (typeof anim.to === 'number' || (settled && ++anim.still >= 3)) {
            this._keyScroll = null;
            return;
          }
          if (!settled) anim.still = 0;
        }
        anim.frame = requestAnimationFrame(tick);
      };
      anim.frame = requestAnimationFrame(tick);
    },

    _keyScrollEnd(anim) {
      if (anim.to === 'top') return 0;
      const max = anim.main.scrollHeight - anim.main.clientHeight;
      return anim.to === 'bottom' ? max : clamp(anim.to, 0, max);
    },

    _stopKeyScroll() {
      if (!this._keyScroll) return;
      cancelAnimationFrame(this._keyScroll.frame);
      this._keyScroll = null;
    },

    // Moves the list by `shift` px to keep the place; a running key scroll
    // moves with it.
    _shiftScroll(main, shift) {
      main.scrollTop += shift;
      const anim = this._keyScroll;
      if (anim && anim.main === main) {
        anim.from += shift;
        if (typeof anim.to === 'number') anim.to += shift;
      }
    },

    _buildEmptyState() {
      const box = el('div', 'tracks-empty-state');
      const art = el('div', 'tracks-empty-icon');
      art.appendChild(icon('speaker'));
      box.append(art, el('div', 'tracks-empty-title', 'No tracks yet'),
        el('div', 'tracks-empty-hint', 'Click \u201c+ Add Track\u201d or \u201c+ Add Sub\u201d to get started.'));
      return box;
    },

    _buildDragHandle(card) {
      const handle = el('div', 'drag-handle');
      handle.appendChild(icon('grip'));
      handle.addEventListener('pointerdown', (e) => this._onDragHandleDown(e, card));
      return handle;
    },

    // ---- Commands ----

    _track(id) {
      return this.tracks.find((t) => t.id === id);
    },

    async addTrack() {
      try {
        await API.createAudioTrack(`Track ${this.tracks.length + 1}`);
      } catch (e) {
        console.error('[Tracks] Failed to add track:', e);
        return;
      }
      await this.loadTracks();
      App.markDirty();
    },

    // Sends the fields of `data`; merges them into the copy on success.
    // On failure the card's controls show the copy again (see _restoreControls).
    async updateTrack(trackId, data) {
      try {
        await API.updateAudioTrack(trackId, data);
      } catch (e) {
        console.error('[Tracks] Failed to update track:', e);
        this._restoreControls(trackId, data);
        return false;
      }
      this._mergeIntoCopy(trackId, data);
      App.markDirty();
      return true;
    },

    async updateTrackAndReload(trackId, data) {
      if (!(await this.updateTrack(trackId, data))) return false;
      await this.loadTracks();
      return true;
    },

    _mergeIntoCopy(trackId, data) {
      const copy = this._track(trackId);
      if (!copy) return;
      for (const [key, value] of Object.entries(data)) {
        if (key !== 'skipHistory' && value !== undefined && value !== null) copy[key] = value;
      }
    },

    // A native warning question; no when there is no shell or it fails.
    async _confirm(message, title, logPrefix) {
      const shell = API.shell;
      if (!shell) return false;
      try {
        return await shell.dialog.confirm(message, { title, kind: 'warning' });
      } catch (e) {
        console.error(`${logPrefix} Confirmation failed:`, e);
        return false;
      }
    },

    async deleteTrack(trackId) {
      if (!(await this._confirm('Are you sure you want to delete this track?', 'Delete Track', '[Tracks]'))) return;
      try {
        await API.deleteAudioTrack(trackId);
      } catch (e) {
        console.error('[Tracks] Failed to delete track:', e);
        return;
      }
      await this.loadTracks();
      App.markDirty();
    },

    // After a refused update the controls go back to the page's copy, which
    // the failure left unchanged. A slider still held by the pointer, or a
    // field still being typed in, is put back once that gesture has ended.
    _restoreControls(trackId, data) {
      const cached = this._elementCache[trackId];
      const copy = this._track(trackId);
      if (!cached || !copy) return;
      const c = cached.controls;
      const whenIdle = (field, fn) => {
        if (document.activeElement === field) field.addEventListener('blur', fn, { once: true });
        else fn();
      };
      for (const key of Object.keys(data)) {
        const ref = cached.sliderRefs[key];
        if (ref) {
          if (ref.dragging) ref.pendingRestore = true;
          else this._restoreSlider(ref);
          continue;
        }
        switch (key) {
          case 'name':
            whenIdle(c.nameInput, () => { c.nameInput.value = copy.name || ''; });
            break;
          case 'audioConnectionId':
            c.audioSelect.value = copy.audioConnectionId || '';
            break;
          case 'oscConnectionId':
            c.oscSelect.value = copy.oscConnectionId || '';
            break;
          case 'oscAddress':
            whenIdle(c.oscAddress, () => {
              c.oscAddress.value = copy.oscAddress || '';
              c.compactOsc.textContent = copy.oscAddress || '/osc/address';
            });
            break;
          case 'oscMin':
          case 'oscMax': {
            const field = key === 'oscMin' ? c.minInput : c.maxInput;
            whenIdle(field, () => { field.value = String(this._rangeValue(copy, key)); });
            break;
          }
          case 'responseCurve':
            this._markCurve(c.curveButtons, copy.responseCurve);
            break;
          case 'collapsed':
            c.card.classList.toggle('collapsed', copy.collapsed === true);
            break;
          default:
            break;  // on/off and colour wait for a reload and never changed
        }
      }
    },

    _restoreSlider(ref) {
      ref.pendingRestore = false;
      const copy = this._track(ref.trackId);
      if (copy) this._showValue(ref, this._paramValue(copy, ref.param));
    },

    _rangeValue(track, key) {
      const v = track[key];
      return isNumber(v) ? v : key === 'oscMax' ? 1 : 0;
    },

    // The value a slider row starts from; absent values take the defaults.
    _paramValue(track, param) {
      const v = track[param];
      switch (param) {
        case 'gain':
        case 'limiterThreshold':
          return isNumber(v) ? v : 1;
        case 'highCutFreq':
          return isNumber(v) && v !== 0 ? v : this.FREQ_MAX;
        default:
          return isNumber(v) ? v : 0;
      }
    },

    // ---- The track card ----

    buildTrackCard(track) {
      const card = this._trackCardRoot(track);
      this._fillTrackCard(card, track);
      return card;
    },

    _trackCardRoot(track) {
      const card = el('div', 'track-card');
      card.dataset.trackId = track.id;
      if (track.enabled === false) card.classList.add('disabled');
      if (track.color) {
        card.classList.add('has-color');
        card.style.setProperty('--track-color', track.color);
      }
      return card;
    },

    _fillTrackCard(card, track) {
      const cached = { sliderRefs: {}, controls: { card } };
      this._elementCache[track.id] = cached;

      card.append(this._buildTopRow(track, card, cached), this._buildCompactRow(track, cached),
        this._buildBodyRow(track, cached));
      this._watchVisibility(card, card.querySelector('.track-fft-wrap'), cached);
      // A new card shows the newest level at once, not only from the next frame.
      const level = this.trackLevels[track.id];
      if (level) this._showMeter(cached, level, track);
    },

    _buildTopRow(track, card, cached) {
      const id = track.id;
      const row = el('div', 'track-top-row');
      const dot = this._buildColorDot(track.color, (color) => this.updateTrackAndReload(id, { color }));
      const name = this._buildNameInput(this, id, track.name, 'Track name',
        (text) => this.updateTrackAndReload(id, { name: text }));

      const audio = Dropdown.create({
        variant: 'track',
        className: 'track-select',
        placeholder: '-- Audio --',
        options: [{ value: '', label: '-- Audio --' },
          ...this.audioConnections.map((c) => ({ value: c.id, label: c.name }))],
        value: track.audioConnectionId || '',
      });
      audio.classList.add('track-audio-select');
      audio.addEventListener('change', () => this.updateTrackAndReload(id, { audioConnectionId: audio.value }));

      const actions = el('div', 'track-top-actions');
      const presets = iconButton('track-presets-btn', 'Presets', 'bookmark');
      presets.addEventListener('click', () => this.showPresetMenu(this._track(id) || track, presets));
      actions.append(presets, ...this._buildCardActions(track.enabled !== false, {
        collapse: () => this._toggleCollapse(id, card),
        toggle: (enabled) => {
          const copy = this._track(id);
          this.updateTrackAndReload(id, { enabled: !(copy ? copy.enabled !== false : enabled) });
        },
        remove: () => this.deleteTrack(id),
      }));

      row.append(this._buildDragHandle(card), dot, name, audio, actions);
      this._collapseOnDoubleClick(row, () => this._toggleCollapse(id, card));
      Object.assign(cached.controls, { nameInput: name, audioSelect: audio, colorDot: dot });
      return row;
    },

    // ---- Parts the track and sub cards share ----

    // The colour dot: a click opens the colour picker, a second one closes it.
    _buildColorDot(color, onPick) {
      const dot = el('span', 'track-color-dot');
      dot.setAttribute('role', 'button');
      dot.setAttribute('aria-label', 'Colour');
      if (color) dot.style.setProperty('--dot-color', color);
      else dot.classList.add('empty');
      dot.addEventListener('click', (e) => {
        const open = this._openColorPicker;
        if (open && open.picker.contains(e.target)) return;
        if (open && open.dot === dot) {
          this._closeColorPicker();
          return;
        }
        this._openColorPickerFor(dot, onPick);
      });
      return dot;
    },

    // The name field: sent the owner's NAME_DEBOUNCE_MS after the last commit.
    // The timer and the waiting send live in the owner, keyed by id, so they
    // outlive a rebuild and flushPending() can send early.
    _buildNameInput(owner, id, value, label, commit) {
      const name = el('input', 'track-name-input');
      name.type = 'text';
      name.value = value || '';
      name.spellcheck = false;
      name.setAttribute('aria-label', label);
      name.addEventListener('change', () => {
        const text = name.value;
        const key = `name-${id}`;
        const send = () => {
          clearTimeout(owner._debounceTimers[key]);
          delete owner._debounceTimers[key];
          delete owner._debounceSends[key];
          commit(text);
        };
        clearTimeout(owner._debounceTimers[key]);
        owner._debounceSends[key] = send;
        owner._debounceTimers[key] = setTimeout(send, owner.NAME_DEBOUNCE_MS);
      });
      name.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') name.blur();
      });
      return name;
    },

    // Collapse, On/Off and Delete; `toggle` gets the state the card shows.
    _buildCardActions(enabled, { collapse, toggle, remove }) {
      const collapseBtn = iconButton('track-collapse-btn', 'Collapse', 'chevron');
      collapseBtn.addEventListener('click', collapse);
      const toggleBtn = iconButton(`track-toggle-btn${enabled ? ' track-enabled' : ''}`, enabled ? 'On' : 'Off',
        enabled ? 'checkCircle' : 'emptyCircle');
      toggleBtn.addEventListener('click', () => toggle(enabled));
      const del = iconButton('track-delete-btn', 'Delete', 'cross');
      del.addEventListener('click', remove);
      return [collapseBtn, toggleBtn, del];
    },

    // A double-click on the row's free space (not on its controls) collapses.
    _collapseOnDoubleClick(row, collapse) {
      row.addEventListener('dblclick', (e) => {
        if (e.target.closest('input, select, button')) return;
        collapse();
      });
    },

    // The OSC row: the address field, shown in the compact row as typed, and
    // the picker of `connections`.
    _buildOscRow(item, connections, compactOsc, send) {
      const oscRow = el('div', 'track-osc-row');
      const address = el('input', 'track-osc-address');
      address.type = 'text';
      address.spellcheck = false;
      address.placeholder = '/osc/address';
      address.value = item.oscAddress || '';
      address.setAttribute('aria-label', 'OSC address');
      address.addEventListener('change', () => {
        compactOsc().textContent = address.value || '/osc/address';
        send({ oscAddress: address.value });
      });
      address.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') address.blur();
      });
      const osc = Dropdown.create({
        variant: 'track',
        className: 'track-select',
        placeholder: '-- OSC --',
        options: [{ value: '', label: '-- OSC --' },
          ...connections.map((c) => ({ value: c.id, label: c.name }))],
        value: item.oscConnectionId || '',
      });
      osc.classList.add('track-osc-select');
      osc.addEventListener('change', () => send({ oscConnectionId: osc.value }));
      oscRow.append(address, osc);
      return { oscRow, address, osc };
    },

    _toggleCollapse(trackId, card) {
      const collapsed = card.classList.toggle('collapsed');
      this.updateTrack(trackId, { collapsed });
    },

    _buildCompactRow(track, cached) {
      const row = el('div', 'track-compact-row');
      const osc = el('span', 'compact-osc', track.oscAddress || '/osc/address');
      const bar = el('div', 'compact-output-bar');
      const fill = el('div', 'compact-output-bar-fill');
      bar.appendChild(fill);
      const { box, value } = this._buildMeterValue('compact-output-value', cached);
      row.append(el('span', 'compact-type-label', 'Track'), osc, bar, box);
      cached.compactBar = fill;
      cached.compactValue = value;
      cached.controls.compactOsc = osc;
      return row;
    },

    _buildBodyRow(track, cached) {
      const body = el('div', 'track-body-row');

      // Visual column: spectrum above the response curve.
      const visual = el('div', 'track-fft-wrap');
      const fftBox = el('div', 'track-fft-container');
      const fft = el('canvas', 'track-fft-canvas');
      const curveBox = el('div', 'track-curve-container');
      const curve = el('canvas', 'track-curve-canvas');
      for (const canvas of [fft, curve]) {
        canvas.width = this.FFT_CANVAS_WIDTH;
        canvas.height = this.FFT_CANVAS_HEIGHT;
      }
      fftBox.appendChild(fft);
      curveBox.appendChild(curve);
      visual.append(fftBox, curveBox);
      // The drawing contexts come with the first drawing on screen (`_context`).
      Object.assign(cached, { fftCanvas: fft, fftCtx: null, curveCanvas: curve, curveCtx: null });

      const sliders = el('div', 'track-sliders');
      const refs = cached.sliderRefs;
      const v = (p) => this._paramValue(track, p);
      sliders.append(
        this.buildSliderRow(track, 'gain', 'Gain', 0, 15, v('gain'), '', false, refs),
        this.buildDualRangeRow(track, 'lowCutFreq', 'highCutFreq', 'Frequency', this.FREQ_MIN, this.FREQ_MAX,
          v('lowCutFreq'), v('highCutFreq'), 'Hz', true, refs),
        this.buildDualRangeRow(track, 'gateThreshold', 'limiterThreshold', 'Gate / Limit', 0, 1,
          v('gateThreshold'), v('limiterThreshold'), '', false, refs),
        this.buildSliderRow(track, 'smoothRise', 'Attack', 0, 5, v('smoothRise'), 's', false, refs),
        this.buildSliderRow(track, 'smoothFall', 'Release', 0, 5, v('smoothFall'), 's', false, refs),
        this._buildCurveRow(track, cached),
        this._buildOutputSection(track, cached),
      );
      body.append(visual, sliders);
      return body;
    },

    _buildCurveRow(track, cached) {
      const id = track.id;
      const row = el('div', 'track-param-row track-curve-row');
      const seg = el('div', 'segmented-control segmented-control-sm track-curve-buttons');
      const buttons = this.CURVES.map(([value, label]) => {
        const b = el('button', 'segmented-btn', label);
        b.type = 'button';
        b.dataset.value = value;
        b.addEventListener('click', () => {
          this._markCurve(buttons, value);
          this.updateTrack(id, { responseCurve: value });
        });
        return b;
      });
      this._markCurve(buttons, track.responseCurve);
      seg.append(...buttons);

      const range = el('div', 'osc-range-inline');
      const field = (key, label) => {
        const group = el('label', 'osc-range-inline-group');
        const input = el('input', 'osc-range-inline-input');
        input.type = 'number';
        input.step = '0.01';
        input.value = String(this._rangeValue(track, key));
        input.setAttribute('aria-label', `Output ${label}`);
        const number = () => {
          const n = input.value.trim() === '' ? NaN : Number(input.value);
          return Number.isFinite(n) ? n : null;
        };
        // One visit of the field is one undo step.
        input.addEventListener('focus', () => {
          API.pushHistorySnapshot().catch((e) => console.error('[Tracks] Failed to push history snapshot:', e));
        });
        input.addEventListener('input', () => {
          const n = number();
          if (n !== null) this.throttledUpdateTrack(id, key, n);
        });
        input.addEventListener('change', () => {
          const n = number();
          if (n !== null) this.updateTrack(id, { [key]: n, skipHistory: true });
        });
        group.append(el('span', 'osc-range-inline-label', label), input);
        return [group, input];
      };
      const [minGroup, minInput] = field('oscMin', 'Min');
      const [maxGroup, maxInput] = field('oscMax', 'Max');
      range.append(minGroup, maxGroup);

      row.append(el('span', 'track-param-label', 'Curve'), seg, el('span', 'track-curve-spacer'), range);
      Object.assign(cached.controls, { curveButtons: buttons, minInput, maxInput });
      return row;
    },

    _markCurve(buttons, curve) {
      for (const b of buttons) b.classList.toggle('active', b.dataset.value === curve);
    },

    // A meter's number changes every frame. It stands in a box as wide as
    // the widest reading of the track's range (one of its two ends), held
    // by hidden copies of both, so a new number is laid out and painted in
    // that box alone and never moves the bar beside it.
    _buildMeterValue(className, cached) {
      const box = el('span', `meter-value-box ${className}-box`);
      const value = el('span', `${className} meter-value`, '0.00');
      const sizers = [el('span', 'meter-value-sizer', '0.00'), el('span', 'meter-value-sizer', '1.00')];
      sizers[0].setAttribute('aria-hidden', 'true');
      sizers[1].setAttribute('aria-hidden', 'true');
      box.append(value, ...sizers);
      (cached.valueSizers || (cached.valueSizers = [])).push(sizers);
      return { box, value };
    },

    _buildOutputSection(track, cached) {
      const id = track.id;
      const section = el('div', 'track-output-section');
      const barBox = el('div', 'track-output-bar-container');
      const bar = el('div', 'track-output-bar');
      barBox.appendChild(bar);
      const { box, value } = this._buildMeterValue('track-output-value', cached);

      const { oscRow, address, osc } = this._buildOscRow(track, this.oscConnections,
        () => cached.controls.compactOsc, (data) => this.updateTrack(id, data));

      section.append(barBox, box, oscRow);
      cached.outputBar = bar;
      cached.outputValue = value;
      Object.assign(cached.controls, { oscAddress: address, oscSelect: osc });
      return section;
    },

    // ---- Colour picker ----

    // `onPick(color)` carries the choice to the core ("" for no colour).
    _openColorPickerFor(dot, onPick) {
      this._closeColorPicker();
      const picker = el('div', 'track-color-picker');
      const swatch = (color, className, label) => {
        const b = el('button', className);
        b.type = 'button';
        b.setAttribute('aria-label', label);
        if (color) {
          b.style.background = color;
          b.dataset.color = color;
        }
        b.addEventListener('click', (e) => {
          e.stopPropagation();
          this._closeColorPicker();
          onPick(color);
        });
        return b;
      };
      for (const color of this.COLORS) picker.appendChild(swatch(color, 'track-color-swatch', color));
      picker.appendChild(swatch('', 'track-color-swatch track-color-none', 'No colour'));
      dot.appendChild(picker);
      this._openColorPicker = { picker, dot };
    },

    _closeColorPicker() {
      if (!this._openColorPicker) return;
      this._openColorPicker.picker.remove();
      this._openColorPicker = null;
    },

    _onDocumentClick(e) {
      const picker = this._openColorPicker;
      if (picker && !picker.dot.contains(e.target)) this._closeColorPicker();
      const menu = this._presetMenu;
      if (menu && !menu.menu.contains(e.target) && !menu.button.contains(e.target)) this._closePresetMenu();
    },

    // ---- Presets menu ----

    showPresetMenu(track, anchorEl) {
      if (this._presetMenu) {
        this._closePresetMenu();
        return;
      }
      const trackId = track.id;
      const menu = el('div', 'preset-dropdown');
      menu.setAttribute('role', 'menu');
      const rect = anchorEl.getBoundingClientRect();
      menu.style.top = `${rect.bottom + 4}px`;
      menu.style.right = `${document.documentElement.clientWidth - rect.right}px`;

      const save = el('div', 'preset-dropdown-item preset-save', 'Save as Preset...');
      save.setAttribute('role', 'menuitem');
      save.addEventListener('click', () => {
        if (save.querySelector('input')) return;
        const input = el('input', 'preset-name-input');
        input.type = 'text';
        input.placeholder = 'Preset name...';
        input.spellcheck = false;
        save.replaceChildren(input);
        input.focus();
        input.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            const name = input.value.trim();
            if (name) this._savePreset(trackId, name);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            this._closePresetMenu();
          }
        });
      });
      menu.appendChild(save);

      if (this.presets.length > 0) {
        menu.appendChild(el('div', 'preset-dropdown-sep'));
        for (const preset of this.presets) menu.appendChild(this._buildPresetItem(preset, trackId));
      }
      document.body.appendChild(menu);
      this._presetMenu = { menu, button: anchorEl, trackId };
    },

    _buildPresetItem(preset, trackId) {
      const item = el('div', 'preset-dropdown-item preset-item');
      item.setAttribute('role', 'menuitem');
      item.dataset.presetId = preset.id;
      const del = el('button', 'preset-delete-btn', '\u00d7');
      del.type = 'button';
      del.setAttribute('aria-label', 'Delete preset');
      item.append(el('span', 'preset-item-name', preset.name || ''), del);
      item.addEventListener('click', () => {
        this._closePresetMenu();
        this._applyPreset(preset, trackId);
      });
      del.addEventListener('click', (e) => {
        e.stopPropagation();
        this._deletePreset(preset, item);
      });
      return item;
    },

    _closePresetMenu() {
      if (!this._presetMenu) return;
      this._presetMenu.menu.remove();
      this._presetMenu = null;
    },

    async _reloadPresets() {
      try {
        const list = await API.listPresets();
        this.presets = Array.isArray(list) ? list : [];
      } catch (e) {
        console.error('[Tracks] Failed to load presets:', e);
      }
    },

    async _savePreset(trackId, name) {
      this._closePresetMenu();
      try {
        await API.savePresetFromTrack(trackId, name);
      } catch (e) {
        console.error('[Tracks] Failed to save preset:', e);
        return;
      }
      await this._reloadPresets();
      Toast.success(`Preset "${name}" saved`);
    },

    async _applyPreset(preset, trackId) {
      try {
        await API.applyPresetToTrack(preset.id, trackId);
      } catch (e) {
        console.error('[Tracks] Failed to apply preset:', e);
        return;
      }
      await this.loadTracks();
      App.markDirty();
      Toast.success(`Preset "${preset.name}" applied`);
    },

    // Removing a preset deletes its file: the user confirms first.
    async _deletePreset(preset, item) {
      if (!(await this._confirm(`Are you sure you want to delete the preset "${preset.name}"?`, 'Delete Preset',
        '[Tracks]'))) return;
      try {
        await API.deletePreset(preset.id);
      } catch (e) {
        console.error('[Tracks] Failed to delete preset:', e);
        return;
      }
      await this._reloadPresets();
      App.markDirty();
      const menu = item.parentNode;
      item.remove();
      if (menu && !menu.querySelector('.preset-item')) {
        const sep = menu.querySelector('.preset-dropdown-sep');
        if (sep) sep.remove();
      }
    },

    // ---- Slider mappings and format ----

    sliderToFreq(sliderVal) {
      if (!(sliderVal > 0)) return 0;
      const lo = Math.log10(this.FREQ_MIN);
      const hi = Math.log10(this.FREQ_MAX);
      return Math.round(10 ** (lo + (sliderVal / this.SLIDER_RESOLUTION) * (hi - lo)));
    },

    freqToSlider(freq) {
      if (!(freq > 0)) return 0;
      const lo = Math.log10(this.FREQ_MIN);
      const hi = Math.log10(this.FREQ_MAX);
      return Math.round(((Math.log10(Math.max(freq, this.FREQ_MIN)) - lo) / (hi - lo)) * this.SLIDER_RESOLUTION);
    },

    formatParamValue(value, unit, isFreq) {
      if (isFreq) {
        if (!(value > 0)) return '0 Hz';
        if (value >= 1000) return `${(value / 1000).toFixed(1)} kHz`;
        return `${Math.round(value)} Hz`;
      }
      const text = Number(value).toFixed(2);
      return unit ? `${text} ${unit}` : text;
    },

    // Whole positions 0..1000 for a value of the row.
    _positionFor(ref, value) {
      const pos = ref.isFreq ? this.freqToSlider(value)
        : Math.round(((value - ref.min) / (ref.max - ref.min)) * this.SLIDER_RESOLUTION);
      return clamp(Number.isFinite(pos) ? pos : 0, 0, this.SLIDER_RESOLUTION);
    },

    _valueAt(ref, pos) {
      if (ref.isFreq) return this.sliderToFreq(pos);
      return ref.min + (pos * (ref.max - ref.min)) / this.SLIDER_RESOLUTION;
    },

    // ---- Slider rows ----

    buildSliderRow(track, param, label, min, max, value, unit, isFreq, sliderRefs) {
      const row = el('div', 'track-param-row');
      row.dataset.param = param;
      const slider = this._rangeInput('track-param-slider', label);
      const wrapper = el('div', 'slider-wrapper');
      wrapper.append(slider, this.buildTickLabels(param, isFreq));
      const valueEl = el('span', 'track-param-value');
      row.append(el('span', 'track-param-label', label), wrapper, valueEl);

      const ref = { kind: 'single', param, trackId: track.id, slider, valueEl, min, max, isFreq, unit, row };
      sliderRefs[param] = ref;
      this._showValue(ref, value);
      this._wireSlider(ref);
      this._makeValueEditable(valueEl, { ref });

      // Patch mode takes clicks anywhere on the row.
      this._holdPressInPatchMode(row);
      row.addEventListener('click', (e) => {
        if (!Patch.active) return;
        e.stopPropagation();
        e.preventDefault();
        Patch.onParameterSelected(track.id, param);
      }, true);
      return row;
    },

    buildDualRangeRow(track, paramMin, paramMax, label, min, max, valueMin, valueMax, unit, isFreq, sliderRefs) {
      const row = el('div', 'track-param-row track-dual-range');
      row.dataset.paramMin = paramMin;
      row.dataset.paramMax = paramMax;
      const container = el('div', 'dual-range-container');
      const highlight = el('div', 'dual-range-track');
      const lower = this._rangeInput('dual-range-min', `${label} low`);
      const upper = this._rangeInput('dual-range-max', `${label} high`);
      container.append(el('div', 'dual-range-bg'), highlight, lower, upper);
      const wrapper = el('div', 'slider-wrapper');
      wrapper.append(container, this.buildTickLabels(paramMin, isFreq));
      const values = el('div', 'track-dual-values');
      const lowerValue = el('span', 'track-param-value');
      const upperValue = el('span', 'track-param-value');
      values.append(lowerValue, upperValue);
      row.append(el('span', 'track-param-label', label), wrapper, values);

      const updateHighlight = () => {
        const a = Number(lower.value);
        const b = Number(upper.value);
        highlight.style.left = `${Math.min(a, b) / 10}%`;
        highlight.style.width = `${Math.abs(b - a) / 10}%`;
      };
      const common = { kind: 'dual', trackId: track.id, min, max, isFreq, unit, row, updateHighlight };
      const lowRef = { ...common, param: paramMin, side: 'min', slider: lower, valueEl: lowerValue };
      const highRef = { ...common, param: paramMax, side: 'max', slider: upper, valueEl: upperValue };
      lowRef.partner = highRef;
      highRef.partner = lowRef;
      sliderRefs[paramMin] = lowRef;
      sliderRefs[paramMax] = highRef;
      lower.value = String(this._positionFor(lowRef, valueMin));
      upper.value = String(this._positionFor(highRef, valueMax));
      lowerValue.textContent = this.formatParamValue(valueMin, unit, isFreq);
      upperValue.textContent = this.formatParamValue(valueMax, unit, isFreq);
      updateHighlight();
      for (const ref of [lowRef, highRef]) {
        this._wireSlider(ref);
        this._makeValueEditable(ref.valueEl, { ref });
      }

      // Patch mode: a thumb picks its side, the label or background the pair.
      this._holdPressInPatchMode(row);
      row.addEventListener('click', (e) => {
        if (!Patch.active) return;
        e.stopPropagation();
        e.preventDefault();
        if (e.target === lower) Patch.onDualParameterSelected(track.id, paramMin, paramMax, paramMin);
        else if (e.target === upper) Patch.onDualParameterSelected(track.id, paramMin, paramMax, paramMax);
        else Patch.onDualParameterSelected(track.id, paramMin, paramMax);
      }, true);
      return row;
    },

    // In patch mode a press on a row moves no slider; its click selects.
    _holdPressInPatchMode(row) {
      const hold = (e) => {
        if (!Patch.active) return;
        e.preventDefault();
        e.stopPropagation();
      };
      row.addEventListener('pointerdown', hold, true);
      row.addEventListener('mousedown', hold, true);
    },

    _rangeInput(className, label) {
      const input = el('input', className);
      input.type = 'range';
      input.min = '0';
      input.max = String(this.SLIDER_RESOLUTION);
      input.step = '1';
      input.setAttribute('aria-label', label);
      return input;
    },

    buildTickLabels(param, isFreq) {
      const strip = el('div', isFreq ? 'slider-ticks slider-ticks-freq' : 'slider-ticks');
      const labels = this.TICK_LABELS[param] || [];
      labels.forEach((text, i) => {
        const tick = el('span', 'slider-tick', text);
        if (isFreq) {
          const hz = this.TICK_FREQ_HZ[i];
          const at = ((Math.log10(hz) - Math.log10(this.FREQ_MIN)) / 3) * 100;
          if (i === 0) tick.classList.add('slider-tick-start');
          else if (i === labels.length - 1) tick.classList.add('slider-tick-end');
          else tick.style.left = `${at.toFixed(3)}%`;
        }
        strip.appendChild(tick);
      });
      return strip;
    },

    // Puts a row's slider, label and fill on `value` (nothing is sent).
    _showValue(ref, value) {
      ref.slider.value = String(this._positionFor(ref, value));
      if (!ref.editing) ref.valueEl.textContent = this.formatParamValue(value, ref.unit, ref.isFreq);
      this._refreshFill(ref);
    },

    _refreshFill(ref) {
      if (ref.kind === 'dual') ref.updateHighlight();
      else ref.slider.style.setProperty('--slider-progress', `${Number(ref.slider.value) / 10}%`);
    },

    // Moves a slider to a value from outside (a patch mapping reported by the
    // core). Only cached elements are touched; nothing is sent and the copy
    // of the track stays as it is.
    // Called every frame for each patched parameter: a slider that already
    // shows the value is left alone (compared with what is on screen, so a
    // restored or edited control is never left stale).
    setSliderFromOutside(sliderRefs, param, value) {
      const ref = sliderRefs && sliderRefs[param];
      if (!ref || !isNumber(value)) return;
      const shown = ref.editing || ref.valueEl.textContent === this.formatParamValue(value, ref.unit, ref.isFreq);
      if (shown && ref.slider.value === String(this._positionFor(ref, value))) return;
      this._showValue(ref, value);
    },

    // Marks a parameter patched ("dmx" or "midi") or clears the mark (null):
    // the row gets the patched look and that parameter's slider is locked;
    // on a dual row only its own side.
    setParamPatched(trackId, param, inputType) {
      const cached = this._elementCache[trackId];
      const ref = cached && cached.sliderRefs[param];
      if (!ref) return;
      const mark = inputType === 'midi' ? 'patched-midi' : inputType ? 'patched-dmx' : null;
      ref.patched = mark;
      const rowMarks = ref.kind === 'dual' ? [ref.patched, ref.partner.patched].filter(Boolean) : [mark];
      ref.row.classList.toggle('patched-dmx', rowMarks.includes('patched-dmx'));
      ref.row.classList.toggle('patched-midi', rowMarks.includes('patched-midi'));
      ref.slider.disabled = mark !== null;
    },

    // Row input: the order rule of a dual row, the label and the fill.
    // Answers the value at the (possibly corrected) position.
    _onSliderInput(ref) {
      let pos = Number(ref.slider.value);
      if (ref.kind === 'dual') {
        const other = Number(ref.partner.slider.value);
        if (ref.side === 'min' && pos > other) pos = other;
        if (ref.side === 'max' && pos < other) pos = other;
        ref.slider.value = String(pos);
      }
      const value = this._valueAt(ref, pos);
      if (!ref.editing) ref.valueEl.textContent = this.formatParamValue(value, ref.unit, ref.isFreq);
      this._refreshFill(ref);
      return value;
    },

    _wireSlider(ref) {
      const { slider } = ref;
      // A press starts one undo step for the whole drag.
      slider.addEventListener('pointerdown', (e) => {
        if (Patch.active || e.button !== 0 || slider.disabled) return;
        ref.dragging = true;
        const release = () => {
          window.removeEventListener('pointerup', release, true);
          window.removeEventListener('pointercancel', release, true);
          // After the control's own change event, which sends the last value.
          setTimeout(() => {
            ref.dragging = false;
            if (ref.pendingRestore) this._restoreSlider(ref);
          }, 0);
        };
        window.addEventListener('pointerup', release, true);
        window.addEventListener('pointercancel', release, true);
        API.pushHistorySnapshot().catch((err) => console.error('[Tracks] Failed to push history snapshot:', err));
      });
      slider.addEventListener('input', () => {
        this.throttledUpdateTrack(ref.trackId, ref.param, this._onSliderInput(ref));
      });
      slider.addEventListener('change', () => {
        const value = this._valueAt(ref, Number(slider.value));
        this.updateTrack(ref.trackId, { [ref.param]: value, skipHistory: true });
      });
      this._addSliderKeyboard(slider, () => this._onSliderInput(ref), (value) => {
        this.updateTrack(ref.trackId, { [ref.param]: value });
      });
    },

    // Arrow keys step 10 positions (100 with Shift), each press one undo step.
    _addSliderKeyboard(slider, onInput, onChange) {
      const steps = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1 };
      slider.addEventListener('keydown', (e) => {
        const dir = steps[e.key];
        if (!dir) return;
        e.preventDefault();
        if (slider.disabled) return;
        const max = Number(slider.max);
        slider.value = String(clamp(Number(slider.value) + dir * (e.shiftKey ? 100 : 10), 0, max));
        onChange(onInput());
      });
    },

    // Per track and parameter at most one send per 33 ms, always the newest
    // value; the first goes out 33 ms after the first change.
    throttledUpdateTrack(trackId, param, value) {
      const key = `${trackId}:${param}`;
      this._inputThrottleTimers[`${key}:val`] = value;
      if (this._inputThrottleTimers[key]) return;
      this._inputThrottleTimers[key] = setTimeout(() => this._sendThrottled(key), this.THROTTLE_MS);
    },

    // Sends the newest value waiting under a throttle key now.
    _sendThrottled(key) {
      clearTimeout(this._inputThrottleTimers[key]);
      delete this._inputThrottleTimers[key];
      const newest = this._inputThrottleTimers[`${key}:val`];
      delete this._inputThrottleTimers[`${key}:val`];
      const cut = key.lastIndexOf(':');  // parameter names hold no colon
      this.updateTrack(key.slice(0, cut), { [key.slice(cut + 1)]: newest, skipHistory: true });
    },

    // Sends at once every edit still waiting for its timer: the names of
    // tracks and subs and the newest throttled values. Before the show is
    // saved, replaced or closed, so nothing typed or dragged stays behind.
    flushPending() {
      for (const owner of [this, Subs]) {
        for (const send of Object.values(owner._debounceSends)) send();
      }
      for (const key of Object.keys(this._inputThrottleTimers)) {
        if (!key.endsWith(':val')) this._sendThrottled(key);
      }
    },

    // ---- Value editor ----

    _makeValueEditable(valSpan, opts) {
      valSpan.title = 'Click to type a value';
      valSpan.addEventListener('click', (e) => {
        if (Patch.active || opts.ref.editing) return;
        e.stopPropagation();
        this._openValueEditor(valSpan, opts);
      });
    },

    _openValueEditor(label, opts) {
      const { ref } = opts;
      const former = label.textContent;
      const input = el('input', 'track-param-value-input');
      input.type = 'text';
      input.spellcheck = false;
      input.value = this.formatParamValue(this._valueAt(ref, Number(ref.slider.value)), ref.unit, ref.isFreq);
      label.replaceWith(input);
      ref.editing = true;
      ref.valueEl = input;
      input.focus();
      input.select();

      let done = false;
      const finish = (text) => {
        done = true;
        const back = el('span', 'track-param-value', text);
        ref.editing = false;
        ref.valueEl = back;
        this._makeValueEditable(back, opts);
        input.replaceWith(back);
      };
      const commit = () => {
        if (done) return;
        if (!input.isConnected) {  // the card was rebuilt: discard
          done = true;
          return;
        }
        const parsed = this._parseInputValue(input.value, ref.isFreq);
        if (parsed === null) {
          finish(former);
          return;
        }
        const value = ref.isFreq ? clamp(parsed, 0, this.FREQ_MAX) : clamp(parsed, ref.min, ref.max);
        ref.slider.value = String(this._positionFor(ref, value));
        this._refreshFill(ref);
        this.updateTrack(ref.trackId, { [ref.param]: value });
        finish(this.formatParamValue(value, ref.unit, ref.isFreq));
      };
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          e.stopPropagation();
          commit();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          if (!done) finish(former);
        }
      });
      input.addEventListener('blur', () => setTimeout(commit, 0));
    },

    // "2.5k" and "2.5 kHz" give 2500 on frequency rows; a trailing "Hz" or
    // (elsewhere) "s" is dropped; then the leading number. null: unreadable.
    _parseInputValue(text, isFreq) {
      let s = String(text).trim();
      if (s === '') return null;
      if (isFreq) {
        const kilo = /^(\d+\.?\d*|\.\d+)\s*k(?:hz)?$/i.exec(s);
        if (kilo) return parseFloat(kilo[1]) * 1000;
        s = s.replace(/\s*hz$/i, '');
      } else {
        s = s.replace(/\s*s$/i, '');
      }
      const n = parseFloat(s);
      return Number.isFinite(n) ? n : null;
    },

    // ---- Live levels: meters, spectrum, response curve ----
    //
    // "track-levels" arrives at the processing rate; the newest level per
    // track is kept and drawn once per animation frame. Drawing reads only
    // cached elements. Canvases of cards scrolled out of sight or collapsed
    // are not painted and hold no pictures (their spectrum state still
    // advances), so a long list costs what its visible cards cost.

    FFT_CANVAS_WIDTH: 160,
    FFT_CANVAS_HEIGHT: 160,
    FFT_LOW_HZ: 60,
    FFT_HIGH_HZ: 16000,
    FFT_ATTACK_S: 0.02,
    FFT_RELEASE_S: 0.12,
    FFT_PEAK_HOLD_S: 1.2,
    FFT_PEAK_FALL_S: 0.3,
    // Parameters with a slider on the card: a patch mapping moves these.
    PATCHED_SLIDER_PARAMS: new Set(['gain', 'lowCutFreq', 'highCutFreq', 'gateThreshold', 'limiterThreshold',
      'smoothRise', 'smoothFall']),

    _colorLUT: null,

    // The spectrum frame's inner shadow (inset 0 1px 3px at 30 % black, in
    // the 158 px box inside its border, corners of 7 px), drawn once into an
    // image that the spectrum canvas shows as its background. As a box
    // shadow the engine blurred it again on every repaint of the spectrum,
    // every frame: a quarter of the live cards' frame time.
    SPECTRUM_BOX_PX: 158,
    SPECTRUM_INNER_RADIUS_PX: 7,

    _drawSpectrumShadow() {
      const size = this.SPECTRUM_BOX_PX;
      const radius = this.SPECTRUM_INNER_RADIUS_PX;
      const scale = window.devicePixelRatio || 1;
      const canvas = Object.assign(document.createElement('canvas'),
        { width: Math.round(size * scale), height: Math.round(size * scale) });
      const ctx = canvas.getContext('2d');
      ctx.scale(scale, scale);
      ctx.beginPath();
      ctx.roundRect(0, 0, size, size, radius);
      ctx.clip();
      // Everything outside the box casts the shadow inwards. The shape itself
      // is drawn far off the canvas and its shadow brought back, so no edge
      // of the shape shows.
      const away = 4 * size;
      ctx.shadowColor = 'rgba(0, 0, 0, 0.3)';
      ctx.shadowBlur = 3;
      ctx.shadowOffsetX = -away;
      ctx.shadowOffsetY = 1;
      ctx.beginPath();
      ctx.rect(away - size, -size, 3 * size, 3 * size);
      ctx.roundRect(away, 0, size, size, radius);
      ctx.fillStyle = '#000';
      ctx.fill('evenodd');
      document.documentElement.style.setProperty('--spectrum-inner-shadow', `url("${canvas.toDataURL()}")`);
    },

    _rafPending: false,
    _lastFrameTime: 0,
    _visibility: null,  // IntersectionObserver of the cards and their visual columns

    // 101 colours from green (0 %) through yellow (50 %) to red (100 %).
    _buildColorLUT() {
      const lut = new Array(101);
      for (let p = 0; p <= 100; p++) {
        const v = p / 100;
        let rgb;
        if (v < 0.5) {
          const t = v / 0.5;
          rgb = [34 + 200 * t, 197 - 18 * t, 94 - 86 * t];
        } else {
          const t = (v - 0.5) / 0.5;
          rgb = [234 + 5 * t, 179 - 179 * t, 8 - 8 * t];
        }
        lut[p] = `rgb(${rgb.map((c) => Math.floor(c)).join(',')})`;
      }
      this._colorLUT = lut;
      return lut;
    },

    onTrackLevels(levels) {
      if (!Array.isArray(levels)) return;
      for (const level of levels) {
        if (level && typeof level === 'object' && typeof level.trackId === 'string') this._keepLevel(level);
      }
      this._requestFrame();
    },

    LEVEL_NUMBERS: ['value', 'smoothedX', 'rms', 'inputRms', 'rawValue'],

    // The newest level is copied into a record the track keeps for good, and
    // the event itself is dropped. An event kept until the next one would be
    // alive at every young collection of the JavaScript engine, moved to its
    // old generation and freed only by a full collection, which a page busy
    // drawing may not get for an hour: the page grew all show long.
    _keepLevel(level) {
      let kept = this.trackLevels[level.trackId];
      if (!kept) {
        kept = { trackId: level.trackId, fftBands: [], patchedParams: {} };
        this.trackLevels[level.trackId] = kept;
      }
      for (const key of this.LEVEL_NUMBERS) kept[key] = level[key];
      const bands = Array.isArray(level.fftBands) ? level.fftBands : [];
      const keptBands = kept.fftBands;
      if (keptBands.length !== bands.length) keptBands.length = bands.length;
      for (let i = 0; i < bands.length; i++) keptBands[i] = bands[i];
      const patched = level.patchedParams && typeof level.patchedParams === 'object' ? level.patchedParams : {};
      const keptPatched = kept.patchedParams;
      for (const param in keptPatched) {
        if (!Object.prototype.hasOwnProperty.call(patched, param)) delete keptPatched[param];
      }
      for (const param in patched) {
        if (Object.prototype.hasOwnProperty.call(patched, param)) keptPatched[param] = patched[param];
      }
    },

    _requestFrame() {
      if (this._rafPending) return;
      this._rafPending = true;
      requestAnimationFrame(() => {
        this._rafPending = false;
        this.updateVisuals();
      });
    },

    updateVisuals() {
      const now = performance.now();
      const dt = this._lastFrameTime ? (now - this._lastFrameTime) / 1000 : 0.033;
      this._lastFrameTime = now;
      for (const track of this.tracks) {
        const level = this.trackLevels[track.id];
        const cached = this._elementCache[track.id];
        if (!level || !cached) continue;
        if (cached.onScreen !== false) this._showMeter(cached, level, track);
        this.drawFFT(cached, level.fftBands, track, dt);
        if (cached.visualOnScreen === true) this.drawCurve(cached, level, track);
        const patched = level.patchedParams;
        if (patched && typeof patched === 'object') {
          for (const param of Object.keys(patched)) {
            if (!this.PATCHED_SLIDER_PARAMS.has(param)) continue;
            this.setSliderFromOutside(cached.sliderRefs, param, patched[param]);
          }
        }
      }
    },

    _range(track) {
      const oscMin = isNumber(track.oscMin) ? track.oscMin : 0;
      const oscMax = isNumber(track.oscMax) ? track.oscMax : 1;
      return { oscMin, oscMax, inverted: oscMin > oscMax };
    },

    // Both meters and both values; the number is what goes out as OSC.
    _showMeter(cached, level, track) {
      const { oscMin, oscMax, inverted } = this._range(track);
      const value = isNumber(level.value) ? level.value : 0;
      const width = `${(inverted ? 1 - value : value) * 100}%`;
      const text = (oscMin + value * (oscMax - oscMin)).toFixed(2);
      const ends = [oscMin.toFixed(2), oscMax.toFixed(2)];
      const range = ends.join(' ');
      if (cached.shownRange !== range && cached.valueSizers) {
        cached.shownRange = range;
        for (const sizers of cached.valueSizers) {
          sizers[0].textContent = ends[0];
          sizers[1].textContent = ends[1];
        }
      }
      if (cached.shownWidth !== width) {
        cached.shownWidth = width;
        if (cached.outputBar) cached.outputBar.style.width = width;
        if (cached.compactBar) cached.compactBar.style.width = width;
      }
      if (cached.shownText !== text) {
        cached.shownText = text;
        if (cached.outputValue) cached.outputValue.textContent = text;
        if (cached.compactValue) cached.compactValue.textContent = text;
      }
    },

    // A canvas's drawing context, and with it its backing store, is made when
    // the canvas is first drawn on screen; a canvas released off screen gets
    // its size back here, blank.
    _context(cached, which) {
      const canvas = cached[`${which}Canvas`];
      if (!canvas) return null;
      if (canvas.width === 0) {
        canvas.width = this.FFT_CANVAS_WIDTH;
        canvas.height = this.FFT_CANVAS_HEIGHT;
      }
      const key = `${which}Ctx`;
      if (!cached[key]) cached[key] = canvas.getContext('2d');
      return cached[key];
    },

    // Off screen a card keeps no pictures: a canvas of size 0 holds no
    // backing store. The next frame on screen draws them again from the
    // level store and the spectrum state.
    _releaseCanvases(cached) {
      for (const canvas of [cached.fftCanvas, cached.curveCanvas, cached.curveLayer]) {
        if (canvas && canvas.width !== 0) {
          canvas.width = 0;
          canvas.height = 0;
        }
      }
      cached.curveLayer = null;
      cached.curveLayerKey = null;
      cached.curveFrame = null;
      cached.fftBlank = undefined;
      cached.fftReleased = true;
    },

    // Spectrum: 20 ms attack, 120 ms release, peaks held 1.2 s then falling
    // with 300 ms, and the track's filter band as two lines. Without band
    // values the canvas keeps its last picture.
    drawFFT(cached, bands, track, frameDt) {
      if (!cached.fftCanvas) return;
      const id = track.id;
      if (!Array.isArray(bands) || bands.length === 0) {
        // The last picture, released off screen, is drawn again from the
        // state it was drawn from.
        const kept = this._fftSmoothed[id];
        if (kept && cached.fftReleased && cached.visualOnScreen === true) {
          this._paintFFT(cached, track, kept, this._fftPeaks[id]);
        }
        return;
      }
      const n = bands.length;
      let smoothed = this._fftSmoothed[id];
      if (!smoothed || smoothed.length !== n) {
        smoothed = new Float32Array(n);
        this._fftSmoothed[id] = smoothed;
        this._fftPeaks[id] = new Float32Array(n);
        this._fftPeakDecay[id] = new Float32Array(n);
      }
      const peaks = this._fftPeaks[id];
      const hold = this._fftPeakDecay[id];
      const attack = 1 - Math.exp(-frameDt / this.FFT_ATTACK_S);
      const release = 1 - Math.exp(-frameDt / this.FFT_RELEASE_S);
      const fall = 1 - Math.exp(-frameDt / this.FFT_PEAK_FALL_S);
      for (let i = 0; i < n; i++) {
        const band = bands[i];
        const target = Math.min(isNumber(band) ? band : 0, 1);
        const s = smoothed[i];
        smoothed[i] = s + (target > s ? attack : release) * (target - s);
        if (smoothed[i] >= peaks[i]) {
          peaks[i] = smoothed[i];
          hold[i] = this.FFT_PEAK_HOLD_S;
        } else {
          hold[i] -= frameDt;
          if (hold[i] < 0) peaks[i] += (smoothed[i] - peaks[i]) * fall;
        }
      }
      // Painted only on screen, once the card has been seen there.
      if (cached.visualOnScreen !== true) return;
      this._paintFFT(cached, track, smoothed, peaks);
    },

    _paintFFT(cached, track, smoothed, peaks) {
      const W = this.FFT_CANVAS_WIDTH;
      const H = this.FFT_CANVAS_HEIGHT;
      const n = smoothed.length;
      const barW = Math.max(1, Math.floor(W / n) - 1);
      const pitch = barW + 1;
      const visible = Math.min(n, Math.floor(W / pitch));
      const span = visible * pitch;
      const lnLow = Math.log(this.FFT_LOW_HZ);
      const lnSpan = Math.log(this.FFT_HIGH_HZ) - lnLow;
      const xOf = (f) => (f <= this.FFT_LOW_HZ ? 0 : f >= this.FFT_HIGH_HZ ? span
        : ((Math.log(f) - lnLow) / lnSpan) * n * pitch);
      const low = isNumber(track.lowCutFreq) ? track.lowCutFreq : 0;
      const high = isNumber(track.highCutFreq) ? track.highCutFreq : 0;
      const lines = [];
      if (low >= this.FFT_LOW_HZ) lines.push(xOf(low));
      if (high >= this.FFT_LOW_HZ && high < 20000) lines.push(xOf(high));

      // A silent spectrum already on the canvas is not drawn again: silent
      // cards cost no painting.
      let silent = true;
      for (let i = 0; i < visible && silent; i++) silent = smoothed[i] < 0.005 && peaks[i] < 0.01;
      const blank = silent ? `${n}|${lines.join()}` : null;
      if (blank !== null && cached.fftBlank === blank) return;
      cached.fftBlank = blank;
      cached.fftReleased = false;

      const ctx = this._context(cached, 'fft');
      const lut = this._colorLUT || this._buildColorLUT();
      ctx.clearRect(0, 0, W, H);
      for (let i = 0; i < visible; i++) {
        const v = Math.min(smoothed[i], 1);
        if (!(v >= 0.005)) continue;
        const h = v * H;
        const top = lut[Math.min(Math.floor(100 * v), 100)];
        if (h > 2) {
          const gradient = ctx.createLinearGradient(0, H, 0, H - h);
          gradient.addColorStop(0, lut[Math.min(Math.floor(40 * v), 100)]);
          gradient.addColorStop(1, top);
          ctx.fillStyle = gradient;
        } else {
          ctx.fillStyle = top;
        }
        ctx.fillRect(i * pitch, H - h, barW, h);
      }
      ctx.fillStyle = 'rgba(255,255,255,0.5)';
      for (let i = 0; i < visible; i++) {
        const p = Math.min(peaks[i], 1);
        if (p >= 0.01) ctx.fillRect(i * pitch, H - H * p, barW, 2);
      }

      if (lines.length) {
        ctx.strokeStyle = 'rgba(0,229,255,0.4)';
        ctx.lineWidth = 1.5;
        ctx.beginPath();
        for (const x of lines) {
          ctx.moveTo(x, 0);
          ctx.lineTo(x, H);
        }
        ctx.stroke();
      }
    },

    _applyCurve(x, curve) {
      const v = clamp(x, 0, 1);
      switch (curve) {
        case 'logarithmic': return Math.log10(1 + 9 * v);
        case 'exponential': return v * v;
        case 's_curve': return v * v * (3 - 2 * v);
        default: return v;
      }
    },

    _applyCurveWithRange(x, curve, gate, limiter) {
      if (gate >= limiter) return x >= limiter ? 1 : 0;
      if (x <= gate) return 0;
      if (x >= limiter) return 1;
      return this._applyCurve((x - gate) / (limiter - gate), curve);
    },

    // Response curve with the live operating point. Grid, diagonal, curve
    // and threshold lines depend only on the track's stored values: they are
    // drawn once into a layer of the card and copied each frame.
    drawCurve(cached, level, track) {
      if (!cached.curveCanvas) return;
      const W = this.FFT_CANVAS_WIDTH;
      const H = this.FFT_CANVAS_HEIGHT;
      const curve = track.responseCurve || 'linear';
      const gate = isNumber(track.gateThreshold) ? track.gateThreshold : 0;
      const limiter = isNumber(track.limiterThreshold) ? track.limiterThreshold : 1;
      const { inverted } = this._range(track);
      const yOf = (f) => (inverted ? f * H : H - f * H);
      const sx = isNumber(level.smoothedX) ? level.smoothedX : 0;
      const value = isNumber(level.value) ? level.value : 0;

      const key = `${curve}|${gate}|${limiter}|${inverted}`;
      const live = sx > 0.001 || value > 0.001;
      const frame = `${key}|${live ? `${sx}|${value}` : ''}`;
      if (cached.curveFrame === frame) return;  // the picture is already this one
      cached.curveFrame = frame;
      const ctx = this._context(cached, 'curve');

      if (!cached.curveLayer) {
        cached.curveLayer = Object.assign(document.createElement('canvas'), { width: W, height: H });
      }
      if (cached.curveLayerKey !== key) {
        cached.curveLayerKey = key;
        this._drawCurveLayer(cached.curveLayer.getContext('2d'), curve, gate, limiter, yOf);
      }
      ctx.clearRect(0, 0, W, H);
      ctx.drawImage(cached.curveLayer, 0, 0);

      if (live) {
        const px = sx * W;
        const py = yOf(value);
        ctx.lineWidth = 1;
        ctx.setLineDash([3, 3]);
        ctx.strokeStyle = 'rgba(255,255,255,0.2)';
        ctx.beginPath();
        ctx.moveTo(px, inverted ? 0 : H);
        ctx.lineTo(px, py);
        ctx.stroke();
        ctx.strokeStyle = 'rgba(0,229,255,0.3)';
        ctx.beginPath();
        ctx.moveTo(px, py);
        ctx.lineTo(0, py);
        ctx.stroke();
        ctx.setLineDash([]);
        ctx.fillStyle = '#00e5ff';
        ctx.shadowColor = '#00e5ff';
        ctx.shadowBlur = 8;
        ctx.beginPath();
        ctx.arc(px, py, 4, 0, Math.PI * 2);
        ctx.fill();
        ctx.shadowBlur = 0;
        ctx.shadowColor = 'transparent';
      }

      ctx.fillStyle = 'rgba(255,255,255,0.25)';
      ctx.font = '9px JetBrains Mono, SF Mono, monospace';
      ctx.textAlign = 'left';
      ctx.textBaseline = 'bottom';
      ctx.fillText(inverted ? '1' : '0', 3, H - 3);
      ctx.textAlign = 'right';
      ctx.textBaseline = 'top';
      ctx.fillText(inverted ? '0' : '1', W - 3, 3);
    },

    _drawCurveLayer(ctx, curve, gate, limiter, yOf) {
      const W = this.FFT_CANVAS_WIDTH;
      const H = this.FFT_CANVAS_HEIGHT;
      ctx.clearRect(0, 0, W, H);
      ctx.strokeStyle = 'rgba(255,255,255,0.05)';
      ctx.lineWidth = 1;
      ctx.beginPath();
      for (const q of [0.25, 0.5, 0.75]) {
        ctx.moveTo(q * W, 0);
        ctx.lineTo(q * W, H);
        ctx.moveTo(0, q * H);
        ctx.lineTo(W, q * H);
      }
      ctx.stroke();

      ctx.strokeStyle = 'rgba(255,255,255,0.15)';
      ctx.beginPath();
      ctx.moveTo(0, yOf(0));
      ctx.lineTo(W, yOf(1));
      ctx.stroke();

      ctx.strokeStyle = 'rgba(255,255,255,0.6)';
      ctx.lineWidth = 2;
      ctx.beginPath();
      for (let px = 0; px <= W; px++) {
        const y = yOf(this._applyCurveWithRange(px / W, curve, gate, limiter));
        if (px === 0) ctx.moveTo(px, y);
        else ctx.lineTo(px, y);
      }
      ctx.stroke();

      const thresholds = [];
      if (gate > 0.01) thresholds.push(gate * W);
      if (limiter < 0.99) thresholds.push(limiter * W);
      if (thresholds.length) {
        ctx.strokeStyle = 'rgba(255,255,255,0.15)';
        ctx.lineWidth = 1.5;
        ctx.beginPath();
        for (const x of thresholds) {
          ctx.moveTo(x, 0);
          ctx.lineTo(x, H);
        }
        ctx.stroke();
      }
    },

    // Cards and visual columns report whether they are on screen; one that
    // comes into sight is drawn in the next frame.
    _watchVisibility(card, visual, cached) {
      if (typeof IntersectionObserver !== 'function') {
        cached.visualOnScreen = true;
        return;
      }
      if (!this._visibility) {
        this._targets = new WeakMap();
        this._visibility = new IntersectionObserver((entries) => {
          let shown = false;
          for (const entry of entries) {
            const seen = this._targets.get(entry.target);
            if (!seen) continue;
            seen.cached[seen.key] = entry.isIntersecting;
            if (entry.isIntersecting) {
              seen.cached.curveFrame = null;
              shown = true;
            } else if (seen.key === 'visualOnScreen') {
              this._releaseCanvases(seen.cached);
            }
          }
          if (shown) this._requestFrame();
        }, { rootMargin: '120px 0px' });
      }
      this._targets.set(card, { cached, key: 'onScreen' });
      this._targets.set(visual, { cached, key: 'visualOnScreen' });
      this._visibility.observe(card);
      this._visibility.observe(visual);
    },

    // ---- Reordering cards by dragging ----
    //
    // Pointer events, not the web view's own drag and drop: a press on a
    // card's grip is remembered; the first move of 5 px or more lifts a copy
    // of the card (the ghost) that follows the pointer, while a line shows
    // where the card will land. The release glides the ghost into place,
    // moves the card and sends the whole screen order once.

    DRAG_DEAD_ZONE: 5,
    DRAG_EDGE_ZONE: 60,
    DRAG_MAX_SCROLL: 12,
    DRAG_INSERT_AT: 0.35,
    DROP_FALLBACK_MS: 250,

    _dragPending: null,   // {card, x, y}
    _drag: null,          // {card, ghost, list, placeholder, offsetX, offsetY, before}
    _autoScrollRAF: null,
    _autoScrollSpeed: 0,

    _onDragHandleDown(e, card) {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      if (Dropdown._openInstance) Dropdown._openInstance.close();
      if (this._drag || this._dragPending) return;
      this._dragPending = { card, x: e.clientX, y: e.clientY };
    },

    _initContainerDrag() {
      document.addEventListener('pointermove', (e) => this._onDragMove(e));
      document.addEventListener('pointerup', (e) => this._onDragEnd(e));
      document.addEventListener('pointercancel', (e) => this._onDragEnd(e));
    },

    _onDragMove(e) {
      const pending = this._dragPending;
      if (pending) {
        if (Math.hypot(e.clientX - pending.x, e.clientY - pending.y) < this.DRAG_DEAD_ZONE) return;
        this._dragPending = null;
        if (!this._startDrag(pending)) return;
      }
      const drag = this._drag;
      if (!drag) return;
      e.preventDefault();
      drag.ghost.style.left = `${e.clientX - drag.offsetX}px`;
      drag.ghost.style.top = `${e.clientY - drag.offsetY}px`;

      let before = null;
      for (const item of drag.list.children) {
        if (item === drag.card || !item.dataset.orderId) continue;
        const r = item.getBoundingClientRect();
        if (r.top + r.height * this.DRAG_INSERT_AT > e.clientY) {
          before = item;
          break;
        }
      }
      drag.before = before;
      const { placeholder, list } = drag;
      if (before ? placeholder.nextElementSibling !== before : list.lastElementChild !== placeholder) {
        list.insertBefore(placeholder, before);
        this._notePlace();
      }
      this._autoScroll(e.clientY);
    },

    _startDrag(pending) {
      const { card } = pending;
      const list = card.parentElement;
      if (!list || !card.isConnected) return false;
      const rect = card.getBoundingClientRect();
      const ghost = this._makeGhost(card);
      Object.assign(ghost.style, {
        position: 'fixed',
        left: `${rect.left}px`,
        top: `${rect.top}px`,
        width: `${rect.width}px`,
        zIndex: '9999',
        pointerEvents: 'none',
        margin: '0',
      });
      document.body.appendChild(ghost);
      document.body.classList.add('reordering');
      card.classList.add('dragging');
      const placeholder = document.createElement('div');
      placeholder.className = 'drag-placeholder';
      card.after(placeholder);
      this._drag = {
        card, ghost, list, placeholder,
        offsetX: pending.x - rect.left,
        offsetY: pending.y - rect.top,
        before: placeholder.nextElementSibling,
      };
      this._notePlace();
      return true;
    },

    // A deep copy of the card that shows what the card shows: its canvases'
    // pictures, without ids (the sub cards are found by id) and without a
    // place in the item order.
    _makeGhost(card) {
      const ghost = card.cloneNode(true);
      ghost.classList.add('drag-ghost');
      ghost.removeAttribute('data-order-id');
      ghost.removeAttribute('data-order-type');
      for (const node of ghost.querySelectorAll('[id]')) node.removeAttribute('id');
      const from = card.querySelectorAll('canvas');
      const to = ghost.querySelectorAll('canvas');
      from.forEach((canvas, i) => {
        const ctx = to[i] && to[i].getContext('2d');
        if (ctx && canvas.width > 0 && canvas.height > 0) ctx.drawImage(canvas, 0, 0);
      });
      return ghost;
    },

    // Scrolls the list while the pointer is within 60 px of its top or
    // bottom edge: up to 12 px per frame at the edge, more beyond it.
    _autoScroll(pointerY) {
      const drag = this._drag;
      if (this._autoScrollRAF) cancelAnimationFrame(this._autoScrollRAF);
      this._autoScrollRAF = null;
      if (!drag) return;
      const area = drag.list.closest('.main-content') || drag.list;
      const r = area.getBoundingClientRect();
      const zone = this.DRAG_EDGE_ZONE;
      let speed = 0;
      if (pointerY - r.top < zone) speed = (-this.DRAG_MAX_SCROLL * (zone - (pointerY - r.top))) / zone;
      else if (r.bottom - pointerY < zone) speed = (this.DRAG_MAX_SCROLL * (zone - (r.bottom - pointerY))) / zone;
      this._autoScrollSpeed = speed;
      if (speed === 0) return;
      const step = () => {
        if (!this._drag) {
          this._autoScrollRAF = null;
          return;
        }
        area.scrollTop += speed;
        this._autoScrollRAF = requestAnimationFrame(step);
      };
      this._autoScrollRAF = requestAnimationFrame(step);
    },

    _stopAutoScroll() {
      if (this._autoScrollRAF) cancelAnimationFrame(this._autoScrollRAF);
      this._autoScrollRAF = null;
      this._autoScrollSpeed = 0;
    },

    _onDragEnd() {
      if (this._dragPending) {
        this._dragPending = null;
        return;
      }
      const drag = this._drag;
      if (!drag) return;
      this._drag = null;
      this._stopAutoScroll();
      const { ghost, placeholder } = drag;
      const target = placeholder.getBoundingClientRect();
      const width = ghost.getBoundingClientRect().width;
      ghost.classList.add('dropping');
      ghost.style.left = `${target.left + (target.width - width) / 2}px`;
      ghost.style.top = `${target.top}px`;

      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        this._finishDrop(drag);
      };
      const timer = setTimeout(() => {
        if (ghost.isConnected) finish();
      }, this.DROP_FALLBACK_MS);
      ghost.addEventListener('transitionend', (e) => {
        if (e.target === ghost) finish();
      });
    },

    _finishDrop({ card, ghost, list, placeholder, before }) {
      ghost.remove();
      placeholder.remove();
      document.body.classList.remove('reordering');
      card.classList.remove('dragging');
      // The list was rebuilt meanwhile: its new cards show the core's order.
      if (!card.isConnected || card.parentElement !== list) return;
      // A moved card does not enter again.
      card.style.animation = 'none';
      const anchor = before && before.parentElement === list ? before : null;
      list.insertBefore(card, anchor);
      this._notePlace();
      this._commitNewOrder();
    },

    async _commitNewOrder() {
      const list = document.getElementById('itemsList');
      const order = [...list.children]
        .filter((item) => item.dataset.orderId)
        .map((item) => ({ id: item.dataset.orderId, itemType: item.dataset.orderType }));
      this.itemOrder = order;
      try {
        await API.reorderItems(order);
      } catch (e) {
        console.error('[Tracks] Failed to reorder items:', e);
        return;
      }
      App.markDirty();
    },
  };
})();
