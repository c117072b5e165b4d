// The sub cards.
const Subs = {
  init() {},
};
