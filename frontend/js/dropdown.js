// The page's selection list: a trigger button showing the chosen label and a
// floating menu appended to the body while open. At most one menu is open.
// Labels and values are held as text and always reach the DOM as text.
const Dropdown = (() => {
  const SVG_NS = 'http://www.w3.org/2000/svg';

  function dropdownIcon(className, pathData) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', className);
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', pathData);
    svg.appendChild(path);
    return svg;
  }

  class DropdownInstance {
    constructor(opts) {
      this.variant = opts.variant || 'settings';
      this.placeholder = opts.placeholder == null ? '' : String(opts.placeholder);
      this.accent = opts.accentContext || null;
      this.options = [];
      this.value = opts.value == null ? '' : String(opts.value);
      this.focusIndex = -1;
      this.typeahead = '';
      this.typeaheadTimer = null;
      this.isOpen = false;
      this.isDisabled = false;

      this.container = document.createElement('div');
      this.container.className = `od od-${this.variant}`;
      if (opts.className) this.container.classList.add(opts.className);
      if (this.accent) this.container.dataset.accent = this.accent;

      this.trigger = document.createElement('button');
      this.trigger.type = 'button';
      this.trigger.className = 'od-trigger';
      this.trigger.setAttribute('aria-haspopup', 'listbox');
      this.trigger.setAttribute('aria-expanded', 'false');
      this.triggerText = document.createElement('span');
      this.triggerText.className = 'od-trigger-text';
      this.trigger.appendChild(this.triggerText);
      this.trigger.appendChild(dropdownIcon('od-chevron', 'M6 9l6 6 6-6'));
      this.container.appendChild(this.trigger);

      this.menu = document.createElement('div');
      this.menu.className = 'od-menu';
      this.menu.setAttribute('role', 'listbox');
      if (this.accent) this.menu.dataset.accent = this.accent;

      this.trigger.addEventListener('click', () => (this.isOpen ? this.close() : this.open()));
      this.trigger.addEventListener('keydown', (e) => this.onKeyDown(e));

      this.setOptions(opts.options || []);
      this.exposeOn(this.container);
    }

    // The container is what callers hold: it carries the public surface.
    exposeOn(el) {
      const self = this;
      Object.defineProperty(el, 'value', {
        get() { return self.value; },
        set(v) {
          self.value = v == null ? '' : String(v);
          self.renderTrigger();
          self.renderMenu();
        },
      });
      Object.defineProperty(el, 'disabled', {
        get() { return self.isDisabled; },
        set(v) {
          self.isDisabled = !!v;
          self.trigger.disabled = self.isDisabled;
          if (self.isDisabled) self.close();
        },
      });
      el.setOptions = (list) => self.setOptions(list);
      el.focus = () => self.trigger.focus();
    }

    setOptions(list) {
      this.options = (list || []).map((o) => ({
        value: o.value == null ? '' : String(o.value),
        label: o.label == null ? '' : String(o.label),
      }));
      if (this.focusIndex >= this.options.length) this.focusIndex = this.options.length - 1;
      this.renderMenu();
      this.renderTrigger();
    }

    selectedIndex() {
      return this.options.findIndex((o) => o.value === this.value);
    }

    renderTrigger() {
      const index = this.selectedIndex();
      const placeholder = index < 0;
      this.triggerText.textContent = placeholder ? this.placeholder : this.options[index].label;
      this.triggerText.classList.toggle('od-placeholder', placeholder);
    }

    renderMenu() {
      const items = this.options.map((option, index) => {
        const item = document.createElement('div');
        item.className = 'od-option';
        item.setAttribute('role', 'option');
        const selected = option.value === this.value;
        if (selected) item.classList.add('selected');
        if (index === this.focusIndex) item.classList.add('focused');
        item.setAttribute('aria-selected', selected ? 'true' : 'false');
        item.appendChild(dropdownIcon('od-check', 'M20 6L9 17l-5-5'));
        const label = document.createElement('span');
        label.textContent = option.label;
        item.appendChild(label);
        // Keep the keyboard focus on the trigger.
        item.addEventListener('mousedown', (e) => e.preventDefault());
        item.addEventListener('click', () => this.pick(index));
        item.addEventListener('mouseenter', () => this.setFocusIndex(index));
        return item;
      });
      this.menu.replaceChildren(...items);
    }

    open() {
      if (this.isDisabled || this.isOpen) return;
      if (Dropdown._openInstance && Dropdown._openInstance !== this) Dropdown._openInstance.close();
      this.isOpen = true;
      this.container.classList.add('open');
      this.trigger.setAttribute('aria-expanded', 'true');
      document.body.appendChild(this.menu);
      this.position();
      void this.menu.offsetHeight;  // start the entrance from the hidden state
      this.menu.classList.add('visible');
      Dropdown._openInstance = this;
      const index = this.selectedIndex();
      this.setFocusIndex(index >= 0 ? index : 0);
    }

    close() {
      if (!this.isOpen) return;
      this.isOpen = false;
      this.container.classList.remove('open');
      this.trigger.setAttribute('aria-expanded', 'false');
      this.menu.classList.remove('visible', 'flip');
      const menu = this.menu;
      let done = false;
      const detach = () => {
        if (done) return;
        done = true;
        menu.removeEventListener('transitionend', detach);
        if (!this.isOpen) menu.remove();
      };
      menu.addEventListener('transitionend', detach);
      setTimeout(detach, Dropdown.CLOSE_FALLBACK_MS);
      if (Dropdown._openInstance === this) Dropdown._openInstance = null;
      this.setFocusIndex(-1);
    }

    position() {
      const rect = this.trigger.getBoundingClientRect();
      const estimated = Math.min(Dropdown.MENU_MAX_HEIGHT, this.options.length * Dropdown.OPTION_HEIGHT + 8);
      const below = window.innerHeight - rect.bottom - Dropdown.EDGE_GAP;
      const above = rect.top - Dropdown.EDGE_GAP;
      const upwards = below < estimated && above > below;
      const style = this.menu.style;
      const width = Math.max(rect.width, Dropdown.MENU_MIN_WIDTH);
      // In line with the trigger, unless that would cut the menu off at the
      // window's right edge: then shifted left just enough to stay inside.
      const room = document.documentElement.clientWidth - width;
      style.left = `${Math.max(0, Math.min(rect.left, room))}px`;
      style.width = `${width}px`;
      if (upwards) {
        style.top = '';
        style.bottom = `${window.innerHeight - rect.top + Dropdown.MENU_OFFSET}px`;
        this.menu.classList.add('flip');
      } else {
        style.top = `${rect.bottom + Dropdown.MENU_OFFSET}px`;
        style.bottom = '';
        this.menu.classList.remove('flip');
      }
    }

    pick(index) {
      const option = this.options[index];
      if (!option) return;
      const previous = this.value;
      this.value = option.value;
      this.renderTrigger();
      this.renderMenu();
      this.close();
      if (this.value !== previous) {
        this.container.dispatchEvent(new Event('change', { bubbles: true }));
      }
    }

    setFocusIndex(index) {
      this.focusIndex = index;
      const items = this.menu.children;
      for (let i = 0; i < items.length; i++) items[i].classList.toggle('focused', i === index);
      const focused = items[index];
      if (focused && this.isOpen) focused.scrollIntoView({ block: 'nearest' });
    }

    onKeyDown(e) {
      if (this.isDisabled) return;
      switch (e.key) {
        case 'Enter':
          e.preventDefault();
          if (!this.isOpen) this.open();
          else if (this.focusIndex >= 0) this.pick(this.focusIndex);
          return;
        case ' ':
          e.preventDefault();
          if (!this.isOpen) this.open();
          return;
        case 'ArrowDown':
          e.preventDefault();
          if (!this.isOpen) this.open();
          else this.setFocusIndex(Math.min(this.focusIndex + 1, this.options.length - 1));
          return;
        case 'ArrowUp':
          e.preventDefault();
          if (!this.isOpen) this.open();
          else this.setFocusIndex(Math.max(this.focusIndex - 1, 0));
          return;
        case 'Escape':
          e.preventDefault();
          this.close();
          return;
        default:
          if (this.isOpen && e.key.length === 1) this.typeAhead(e.key);
      }
    }

    typeAhead(key) {
      clearTimeout(this.typeaheadTimer);
      this.typeahead += key.toLowerCase();
      this.typeaheadTimer = setTimeout(() => { this.typeahead = ''; }, Dropdown.TYPEAHEAD_MS);
      const match = this.options.findIndex((o) => o.label.toLowerCase().startsWith(this.typeahead));
      if (match >= 0) this.setFocusIndex(match);
    }
  }

  return {
    MENU_MAX_HEIGHT: 240,
    OPTION_HEIGHT: 32,
    MENU_MIN_WIDTH: 180,
    EDGE_GAP: 8,
    MENU_OFFSET: 4,
    TYPEAHEAD_MS: 500,
    CLOSE_FALLBACK_MS: 200,

    // The instance whose menu is open, or null.
    _openInstance: null,
    _initialized: false,

    // One page-wide set of listeners. Only the open dropdown reacts to them, so
    // dropdowns of rebuilt cards need no clean-up.
    init() {
      if (this._initialized) return;
      this._initialized = true;
      document.addEventListener('pointerdown', (e) => {
        const open = this._openInstance;
        if (open && !open.container.contains(e.target) && !open.menu.contains(e.target)) open.close();
      }, true);
      const follow = () => {
        const open = this._openInstance;
        if (!open) return;
        if (!open.container.isConnected) open.close();
        else open.position();
      };
      window.addEventListener('scroll', follow, true);
      window.addEventListener('resize', follow);
    },

    create(opts = {}) {
      return new DropdownInstance(opts).container;
    },
  };
})();

Dropdown.init();
