// Short notices stacked in the window's top-left corner; each leaves by itself
// after 4 s. The message is shown as plain text, never as markup.
const Toast = {
  LIFETIME_MS: 4000,
  EXIT_MS: 300,

  container: null,

  _getContainer() {
    if (!this.container) {
      this.container = document.createElement('div');
      this.container.className = 'toast-container';
      document.body.appendChild(this.container);
    }
    return this.container;
  },

  show(message, type) {
    const kind = type || 'info';
    const toast = document.createElement('div');
    toast.className = `toast toast-${kind}`;
    toast.setAttribute('role', kind === 'error' || kind === 'warning' ? 'alert' : 'status');
    toast.textContent = String(message);
    this._getContainer().appendChild(toast);

    requestAnimationFrame(() => {
      void toast.offsetWidth;  // commit the hidden state, so the entrance animates
      toast.classList.add('toast-visible');
    });

    setTimeout(() => {
      let removed = false;
      const remove = () => {
        if (removed) return;
        removed = true;
        toast.remove();
      };
      toast.addEventListener('transitionend', remove, { once: true });
      toast.classList.remove('toast-visible');
      setTimeout(remove, this.EXIT_MS);
    }, this.LIFETIME_MS);
  },

  error(message) {
    this.show(message, 'error');
  },

  success(message) {
    this.show(message, 'success');
  },

  info(message) {
    this.show(message, 'info');
  },
};
