// The page's look in the real window: themes from local storage and the
// core's settings, the theme buttons, the built-in fonts and assets, reduced
// motion, and screenshots of the empty page in each theme.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor } from './harness.mjs';

let app;
before(async () => { app = await launch('theme'); });
after(() => app?.close());
beforeEach(() => app.reset());

const BG_PRIMARY = { light: 'rgb(255, 255, 255)', dark: 'rgb(26, 23, 48)', black: 'rgb(0, 0, 0)' };

// The body's classes and the page container's background, once a theme
// change has finished animating.
async function look() {
  await app.settled();
  return app.page(() => ({
    classes: document.body.className,
    background: getComputedStyle(document.querySelector('.app-container')).backgroundColor,
    stored: localStorage.getItem('orvi-theme'),
  }));
}

// Loads index.html into a frame of the page. Frames get no page bridge, so
// this is the page outside the shell. With `startOnly`, every script but the
// inline start-of-body one is cut out, so what shows is that script's choice.
function loadFrame({ startOnly }) {
  return app.page(async (startOnly) => {
    document.getElementById('probe')?.remove();
    const frame = document.createElement('iframe');
    frame.id = 'probe';
    frame.style.cssText = 'position:fixed;left:0;top:0;width:800px;height:500px;border:0;visibility:hidden';
    const loaded = () => new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
    if (startOnly) {
      // Written into the frame's empty document, which shares the page's
      // address and storage.
      const html = await (await fetch('index.html')).text();
      const blank = loaded();
      document.body.appendChild(frame);
      await blank;
      const written = loaded();
      frame.contentDocument.open();
      frame.contentDocument.write(html.replace(/<script src=[^>]*><\/script>/g, ''));
      frame.contentDocument.close();
      await written;
    } else {
      const page = loaded();
      frame.src = 'index.html';
      document.body.appendChild(frame);
      await page;
    }
    const w = frame.contentWindow;
    if (!startOnly) await w.eval('App.ready');
    return {
      bridge: !!w.__SHELL__,
      classes: w.document.body.className.split(/\s+/).filter((c) => c && c !== 'theme-transitioning').join(' '),
      background: w.getComputedStyle(w.document.querySelector('.app-container')).backgroundColor,
      stored: w.localStorage.getItem('orvi-theme'),
      notices: w.document.querySelectorAll('.toast').length,
    };
  }, startOnly);
}

const setStored = (value) => app.page((value) => {
  if (value === null) localStorage.removeItem('orvi-theme');
  else localStorage.setItem('orvi-theme', value);
}, value);

test('with nothing stored the page starts dark and stays dark with the default settings', async () => {
  assert.deepEqual(await look(), { classes: 'dark-mode', background: BG_PRIMARY.dark, stored: 'dark' });
  assert.equal((await app.core('get_settings')).theme, 'dark');

  await setStored(null);
  const first = await loadFrame({ startOnly: true });
  assert.equal(first.bridge, false);
  assert.deepEqual({ classes: first.classes, background: first.background }, { classes: 'dark-mode', background: BG_PRIMARY.dark });
});

test("the start-of-body script's own choice, before any script or setting", async () => {
  const cases = [
    [null, 'dark-mode', BG_PRIMARY.dark],
    ['', 'dark-mode', BG_PRIMARY.dark],
    ['dark', 'dark-mode', BG_PRIMARY.dark],
    ['black', 'black-mode', BG_PRIMARY.black],
    ['light', '', BG_PRIMARY.light],
    ['sepia', '', BG_PRIMARY.light],
  ];
  for (const [stored, classes, background] of cases) {
    await setStored(stored);
    const r = await loadFrame({ startOnly: true });
    assert.deepEqual({ classes: r.classes, background: r.background }, { classes, background }, `stored ${stored}`);
    assert.equal(r.stored, stored, 'the script writes nothing');
  }
});

test('"black" stored and "light" in the core: the core wins and is remembered', async () => {
  await app.core('update_theme', { theme: 'light' });
  await setStored('black');

  // Where no settings arrive (the page outside the shell) it stays black.
  const outside = await loadFrame({ startOnly: false });
  assert.deepEqual(outside, {
    bridge: false, classes: 'black-mode', background: BG_PRIMARY.black, stored: 'black', notices: 0,
  });

  await app.reload();
  assert.deepEqual(await look(), { classes: '', background: BG_PRIMARY.light, stored: 'light' });
  assert.equal(await app.page(() => Theme.current), 'light');
  await app.screenshot('light');
});

test('a theme change animates colours for 0.3 s, then the class goes', async () => {
  const during = await app.page(() => {
    Theme.apply('black');
    const cs = getComputedStyle(document.querySelector('.icon-btn'));
    return {
      transitioning: document.body.classList.contains('theme-transitioning'),
      property: cs.transitionProperty,
      duration: cs.transitionDuration,
    };
  });
  assert.equal(during.transitioning, true);
  assert.equal(during.property, 'background-color, color, border-color, box-shadow');
  assert.equal(during.duration, '0.3s, 0.3s, 0.3s, 0.3s');
  await waitFor(() => app.page(() => !document.body.classList.contains('theme-transitioning')),
    { what: 'the transition class to go' });
  // The icon button's own transition is back.
  assert.equal(await app.style('.icon-btn', 'transition-duration'), '0.2s');
  assert.deepEqual(await look(), { classes: 'black-mode', background: BG_PRIMARY.black, stored: 'black' });
});

test('Theme keeps the theme buttons in step', async () => {
  const active = () => app.page(() => [...document.querySelectorAll('.theme-btn[data-theme].active')]
    .map((b) => b.dataset.theme));
  assert.deepEqual(await active(), ['dark']);
  for (const theme of ['light', 'black', 'dark']) {
    await app.page((theme) => Theme.apply(theme), theme);
    assert.deepEqual(await active(), [theme]);
    assert.equal((await look()).stored, theme);
  }
  assert.equal((await look()).classes, 'dark-mode');

  // An unknown name: the light look, no button, stored as given; read back
  // as the light look by the next start.
  await app.page(() => Theme.apply('sepia'));
  assert.deepEqual(await active(), []);
  assert.deepEqual(await look(), { classes: '', background: BG_PRIMARY.light, stored: 'sepia' });
  await app.page(() => { Theme.apply('dark'); Theme.init(); });  // init reads without writing
  assert.deepEqual(await active(), ['dark']);
  await setStored('sepia');
  await app.page(() => Theme.init());
  assert.deepEqual(await active(), []);
  assert.equal((await look()).classes, '');
  assert.equal((await look()).stored, 'sepia');
});

test('the typefaces come from the built-in files, not from the system', async () => {
  const faces = await app.page(async () => {
    const out = [];
    for (const face of document.fonts) {
      await face.load().catch(() => {});
      out.push({ family: face.family.replace(/["']/g, ''), weight: face.weight, style: face.style,
        display: face.display, status: face.status });
    }
    return out;
  });
  // fonts.css comes twice (linked, and imported by base.css): the same faces.
  const key = (f) => `${f.family} ${f.weight}`;
  assert.deepEqual([...new Set(faces.map(key))].sort(), [
    'Inter 400', 'Inter 500', 'Inter 600', 'Inter 700', 'JetBrains Mono 400', 'JetBrains Mono 500']);
  for (const f of faces) {
    assert.deepEqual({ style: f.style, display: f.display, status: f.status },
      { style: 'normal', display: 'swap', status: 'loaded' }, key(f));
  }

  // The same family from a file that is not there fails, whatever fonts the
  // system has: "loaded" above came from the files.
  const missing = await app.page(async () => {
    const face = new FontFace('Inter', 'url(fonts/not-there.woff2)', { weight: '400' });
    await face.load().catch(() => {});
    return face.status;
  });
  assert.equal(missing, 'error');

  assert.match(await app.style('body', 'font-family'), /^Inter, /);
  assert.match(await app.page(() => getComputedStyle(document.documentElement).getPropertyValue('--font-mono')),
    /^\s*["']JetBrains Mono["'], /);
});

test('every built-in asset answers 200 with its type and its content', async () => {
  const keys = [
    'index.html', 'help.html',
    'css/fonts.css', 'css/variables.css', 'css/base.css', 'css/layout.css', 'css/components.css',
    'css/dropdown.css', 'css/visualizer.css', 'css/help.css',
    'js/toast.js', 'js/dropdown.js', 'js/api.js', 'js/theme.js', 'js/settings.js', 'js/tracks.js',
    'js/subs.js', 'js/patch.js', 'js/app.js', 'js/help.js',
    'fonts/inter-regular.woff2', 'fonts/inter-medium.woff2', 'fonts/inter-semibold.woff2',
    'fonts/inter-bold.woff2', 'fonts/jetbrains-mono-regular.woff2', 'fonts/jetbrains-mono-medium.woff2',
  ];
  const answers = await app.page(async (keys) => {
    const out = {};
    for (const key of keys) {
      const res = await fetch(`/${key}`);
      const bytes = new Uint8Array(await res.arrayBuffer());
      let hex = '';
      for (const b of bytes) hex += b.toString(16).padStart(2, '0');
      out[key] = { status: res.status, type: res.headers.get('content-type'), hex };
    }
    return out;
  }, keys);
  const types = { html: 'text/html; charset=utf-8', css: 'text/css; charset=utf-8',
    js: 'text/javascript; charset=utf-8', woff2: 'font/woff2' };
  const source = path.join(process.env.ORVI_SOURCE_DIR, 'frontend');
  for (const key of keys) {
    const a = answers[key];
    assert.equal(a.status, 200, key);
    assert.equal(a.type, types[key.split('.').pop()], key);
    const file = path.join(source, key);
    assert.equal(a.hex, fs.readFileSync(file).toString('hex'), `${key} differs from ${file}`);
  }
});

test('tooltips show on hover and never take the pointer', async () => {
  await app.hover('#settingsBtn');
  await waitFor(async () => (await app.style('#settingsBtn', 'opacity', '::after')) === '1', { what: 'tooltip shown' });
  assert.equal(await app.style('#settingsBtn', 'content', '::after'), '"Settings"');
  assert.equal(await app.style('#settingsBtn', 'pointer-events', '::after'), 'none');
  await app.screenshot('tooltip');
  await app.hover({ x: 400, y: 400 });
});

test('screenshots of the empty page in each theme', async () => {
  for (const theme of ['dark', 'light', 'black']) {
    await app.core('update_theme', { theme });
    await app.reload();
    assert.equal((await look()).background, BG_PRIMARY[theme]);
    await app.screenshot(`empty-${theme}`);
  }
});

test('with reduced motion asked for by the system, animations and transitions are instant', async () => {
  const gtk = path.join(app.sandbox.dir, 'config', 'gtk-3.0');
  fs.mkdirSync(gtk, { recursive: true });
  fs.writeFileSync(path.join(gtk, 'settings.ini'), '[Settings]\ngtk-enable-animations=0\n');
  try {
    await app.restart();
    const r = await app.page(() => {
      const card = document.createElement('div');
      card.style.animation = 'slideInTrack 0.2s ease-out';
      document.getElementById('itemsList').appendChild(card);
      const idle = getComputedStyle(document.querySelector('.icon-btn')).transitionDuration;
      Theme.apply('light');
      const during = getComputedStyle(document.querySelector('.icon-btn')).transitionDuration;
      return {
        reduce: matchMedia('(prefers-reduced-motion: reduce)').matches,
        idle,
        during,
        animation: getComputedStyle(card).animationDuration,
      };
    });
    const all = (list) => [...new Set(list.split(', '))].join();
    assert.deepEqual({ ...r, during: all(r.during) },
      { reduce: true, idle: '0.00001s', during: '0.00001s', animation: '0.00001s' });
  } finally {
    fs.rmSync(gtk, { recursive: true, force: true });
    await app.restart();
  }
});
