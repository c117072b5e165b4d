// The settings modal: general panel, connection panels and the DMX monitor.
const Settings = {
  init() {},
};
