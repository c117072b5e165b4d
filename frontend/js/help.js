// The help window: a table of contents built from the guide's own sections,
// the entry being read marked as the guide scrolls, a search that filters
// sections and articles, the theme of the main window, and Escape to close.
const Help = {
  THEME_KEY: 'orvi-theme',

  content: null,
  toc: null,
  search: null,

  init() {
    this.content = document.getElementById('helpContent');
    this.toc = document.getElementById('helpToc');
    this.search = document.getElementById('helpSearch');

    this.applyTheme(this.storedTheme());
    // Both windows show built-in pages of one origin and so share local
    // storage: the main window's theme choice arrives here as a storage event
    // (a cleared storage has no key at all and counts as a removed theme).
    window.addEventListener('storage', (e) => {
      if (e.storageArea && e.storageArea !== this.storage()) return;
      if (e.key === this.THEME_KEY || e.key === null) this.applyTheme(this.storedTheme());
    });

    this.buildToc();
    this.trackScrolling();
    this.search.addEventListener('input', () => this.filter(this.search.value));
    document.addEventListener('keydown', (e) => this.onKeyDown(e));
  },

  // ---- Theme ----

  storage() {
    try {
      return window.localStorage;
    } catch (e) {
      return null;
    }
  },

  storedTheme() {
    try {
      return this.storage()?.getItem(this.THEME_KEY) || 'dark';
    } catch (e) {
      return 'dark';
    }
  },

  applyTheme(theme) {
    const classes = document.body.classList;
    classes.remove('dark-mode', 'black-mode');
    if (theme === 'dark') classes.add('dark-mode');
    else if (theme === 'black') classes.add('black-mode');
  },

  // ---- Table of contents ----

  sections() {
    return Array.from(this.content.children).filter((el) => el.tagName === 'SECTION');
  },

  articlesOf(section) {
    return Array.from(section.children).filter((el) => el.tagName === 'ARTICLE');
  },

  titleOf(el, heading) {
    if (el.dataset.title) return el.dataset.title;
    const h = el.querySelector(heading);
    const text = h ? h.textContent.trim() : '';
    return text || 'Untitled';
  },

  buildToc() {
    this.toc.textContent = '';
    for (const section of this.sections()) {
      const block = document.createElement('div');
      block.className = 'toc-section';
      block.dataset.sectionId = section.id;

      const title = document.createElement('div');
      title.className = 'toc-section-title';
      title.dataset.target = section.id;
      const chevron = document.createElement('span');
      chevron.className = 'chevron';
      chevron.textContent = '\u25BC';
      const label = document.createElement('span');
      label.textContent = this.titleOf(section, 'h1');
      title.append(chevron, label);
      block.appendChild(title);

      const articles = this.articlesOf(section);
      let list = null;
      if (articles.length) {
        list = document.createElement('div');
        list.className = 'toc-articles';
        for (const article of articles) {
          const link = document.createElement('div');
          link.className = 'toc-article-link';
          link.dataset.target = article.id;
          const text = this.titleOf(article, 'h2');
          link.textContent = text;
          link.title = text;
          link.addEventListener('click', () => this.scrollTo(article.id));
          list.appendChild(link);
        }
        block.appendChild(list);
      }
      title.addEventListener('click', () => {
        if (list) this.toggleSection(title, list);
        else this.scrollTo(section.id);
      });
      this.toc.appendChild(block);
    }
  },

  // The list's height is animated through its height limit, which can only
  // animate between lengths: fixed to the real height first, then to 0, and
  // back. Once expanded the limit goes again, so that links shown later by
  // a search are never cut off.
  toggleSection(title, list) {
    if (!list.classList.contains('collapsed')) {
      list.style.maxHeight = `${list.scrollHeight}px`;
      void list.offsetHeight;
      list.classList.add('collapsed');
      title.classList.add('collapsed');
      list.style.maxHeight = '0px';
      return;
    }
    list.classList.remove('collapsed');
    title.classList.remove('collapsed');
    const full = list.scrollHeight;
    if (full === 0) {
      // Nothing to animate (every link hidden by a search): no transition
      // would end to lift the limit.
      list.style.maxHeight = '';
      return;
    }
    list.style.maxHeight = `${full}px`;
    const done = (e) => {
      if (e.target !== list || e.propertyName !== 'max-height') return;
      list.removeEventListener('transitionend', done);
      if (!list.classList.contains('collapsed')) list.style.maxHeight = '';
    };
    list.addEventListener('transitionend', done);
  },

  scrollTo(id) {
    const target = document.getElementById(id);
    if (!target || !this.content.contains(target)) return;
    const top = target.getBoundingClientRect().top - this.content.getBoundingClientRect().top + this.content.scrollTop;
    this.content.scrollTo({ top, behavior: 'smooth' });
  },

  // ---- Scroll tracking ----

  // A band 10 % of the content's height, starting 10 % below its top: what
  // crosses it is what is being read.
  trackScrolling() {
    if (typeof IntersectionObserver !== 'function') return;
    const observer = new IntersectionObserver((entries) => {
      let current = null;
      for (const entry of entries) {
        if (entry.isIntersecting) current = entry.target.id;
      }
      if (current) this.markActive(current);
    }, { root: this.content, rootMargin: '-10% 0px -80% 0px', threshold: 0 });
    for (const section of this.sections()) {
      observer.observe(section);
      for (const article of this.articlesOf(section)) observer.observe(article);
    }
  },

  markActive(id) {
    for (const el of this.toc.querySelectorAll('.active')) el.classList.remove('active');
    const entry = Array.from(this.toc.querySelectorAll('[data-target]')).find((el) => el.dataset.target === id);
    if (!entry) return;
    entry.classList.add('active');
    if (entry.classList.contains('toc-article-link')) {
      entry.closest('.toc-section')?.querySelector('.toc-section-title')?.classList.add('active');
    }
  },

  // ---- Search ----

  filter(text) {
    const q = text.trim().toLowerCase();
    const blocks = Array.from(this.toc.querySelectorAll('.toc-section'));
    this.sections().forEach((section, i) => {
      const block = blocks[i];
      const links = block ? Array.from(block.querySelectorAll('.toc-article-link')) : [];
      const articles = this.articlesOf(section);
      // Whole text, hidden parts included: what a search finds must not
      // depend on what the previous search hid.
      const found = !q || section.textContent.toLowerCase().includes(q);
      section.classList.toggle('hidden', !found);
      if (block) block.style.display = found ? '' : 'none';
      if (!found) return;
      articles.forEach((article, j) => {
        const shown = !q || article.textContent.toLowerCase().includes(q);
        article.classList.toggle('hidden', !shown);
        if (links[j]) links[j].style.display = shown ? '' : 'none';
      });
    });
  },

  // ---- Keys ----

  onKeyDown(e) {
    if (e.key === 'Escape') {
      this.closeWindow();
      return;
    }
    // A lower-case "f" only: with Shift held the key reads "F" and is left alone.
    if ((e.ctrlKey || e.metaKey) && e.key === 'f') {
      e.preventDefault();
      this.search.focus();
      this.search.select();
    }
  },

  // The help page loads no command wrapper, so this is its one use of the
  // shell's page bridge. Outside the program there is no window to close.
  closeWindow() {
    const shell = window.__SHELL__;
    if (!shell || !shell.window) return;
    Promise.resolve(shell.window.close()).catch((e) => console.error('[Help] Failed to close the window:', e));
  },
};

Help.init();
