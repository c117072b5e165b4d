// The help window in the real program: opened from the native menu, its table
// of contents, search, collapsing, scroll tracking, theme, keys, and the
// numbers the guide states checked against the program itself.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch, waitFor, sleep, xdo, Key, pressAndSettle } from './harness.mjs';

let app;
before(async () => { app = await launch('help'); });
after(() => app?.close());
beforeEach(() => app.reset());

const GUIDE = [
  ['sec-introduction', 'Introduction', [
    ['sec-what-is-orvi', 'What is ORVI?', ['Key Features', 'Signal Flow']],
    ['sec-system-requirements', 'System Requirements', []],
    ['sec-installation', 'Installation', ['Linux']],
    ['sec-quick-start', 'Quick Start', []],
  ]],
  ['sec-core-concepts', 'Core Concepts', [
    ['sec-architecture', 'Architecture Overview', ['Signal Flow', 'Core Components', 'DSP Chain']],
    ['sec-connections', 'Connections', []],
    ['sec-tracks-and-subs', 'Tracks and Subs', ['Organization']],
    ['sec-patch-mapping', 'Patch Mapping', ['How to Map', 'Mappable Parameters', 'Examples']],
  ]],
  ['sec-tracks', 'Tracks', [
    ['sec-creating-tracks', 'Creating Tracks', ['Quick Create', 'Parameters', 'Management']],
    ['sec-dsp-overview', 'DSP Overview', ['Full Processing Chain', 'Why This Order?', 'Gate/Limiter Behavior', 'Response Curves']],
  ]],
  ['sec-subs', 'Subs', [
    ['sec-creating-subs', 'Creating Subs', ['Control Methods', 'External Control', 'Common Patterns']],
  ]],
  ['sec-output', 'Output Protocols', [
    ['sec-osc-connections', 'OSC', ['Creating a Connection', 'Address Format', 'Naming Strategies', 'Testing']],
    ['sec-audio-monitoring', 'Audio Monitoring', ['Setup', 'Use Cases', 'Behavior']],
  ]],
];
const ALL_SECTIONS = GUIDE.map(([id]) => id);
const ALL_ARTICLES = GUIDE.flatMap(([, , articles]) => articles.map(([id]) => id));

const BG_PRIMARY = { light: 'rgb(255, 255, 255)', dark: 'rgb(26, 23, 48)', black: 'rgb(0, 0, 0)' };
const BG_SECONDARY = { light: 'rgb(248, 247, 252)', dark: 'rgb(34, 31, 58)', black: 'rgb(10, 10, 18)' };

const handles = () => app.driver.getAllWindowHandles();

// Opens the help window from the main window, switches the driver to it and
// gives it the keyboard; answers its handle once its contents are built.
async function openHelp() {
  await app.driver.switchTo().window(app.mainHandle);
  const handle = await app.openHelp({ enter: true });
  // A window manager would give the new window the focus; here nothing does.
  await xdo(app.display.name, 'windowfocus', '--sync', await helpWindow());
  await waitFor(() => app.page(() => document.querySelectorAll('#helpToc .toc-section').length > 0), { what: 'the table of contents' });
  return handle;
}

const toMain = () => app.driver.switchTo().window(app.mainHandle);

// The help window's own X window.
const helpWindow = () => app.findWindow('^ORVI Help$');

// What shows: sections, articles, table-of-contents blocks and links.
const shown = () => app.page(() => {
  const drawn = (el) => getComputedStyle(el).display !== 'none';
  return {
    sections: [...document.querySelectorAll('#helpContent > section')].filter(drawn).map((s) => s.id),
    articles: [...document.querySelectorAll('#helpContent > section > article')].filter((a) => drawn(a) && drawn(a.parentElement)).map((a) => a.id),
    blocks: [...document.querySelectorAll('.toc-section')].filter(drawn).map((b) => b.dataset.sectionId),
    links: [...document.querySelectorAll('.toc-article-link')].filter((l) => drawn(l) && drawn(l.closest('.toc-section'))).map((l) => l.dataset.target),
  };
});

// Replaces the search text by typing, as a user does.
async function search(text) {
  await app.click('#helpSearch');
  await app.chord([Key.CONTROL], 'a');
  await app.keys(Key.BACK_SPACE);
  if (text) await app.keys(text);
  await waitFor(async () => (await app.page(() => document.getElementById('helpSearch').value)) === text, { what: `search "${text}"` });
}

test('the table of contents lists the guide\'s five sections and thirteen articles, and follows the reading', async () => {
  await openHelp();
  assert.equal(await app.title(await helpWindow()), 'ORVI Help');

  const toc = await app.page(() => [...document.querySelectorAll('#helpToc > .toc-section')].map((block) => {
    const title = block.querySelector(':scope > .toc-section-title');
    return {
      id: block.dataset.sectionId,
      target: title.dataset.target,
      chevron: title.querySelector('.chevron').textContent,
      title: title.textContent.replace(title.querySelector('.chevron').textContent, ''),
      links: [...block.querySelectorAll(':scope > .toc-articles > .toc-article-link')].map((l) => [l.dataset.target, l.textContent, l.title]),
    };
  }));
  assert.deepEqual(toc, GUIDE.map(([id, title, articles]) => ({
    id, target: id, chevron: '\u25BC', title, links: articles.map(([aid, atitle]) => [aid, atitle, atitle]),
  })));

  // The guide itself: headings as the contents name them, the third-level
  // headings of each article in order.
  const content = await app.page(() => [...document.querySelectorAll('#helpContent > section')].map((s) => ({
    id: s.id,
    h1: s.querySelector('h1').textContent,
    articles: [...s.querySelectorAll(':scope > article')].map((a) => ({
      id: a.id, h2: a.querySelector('h2').textContent, h3: [...a.querySelectorAll('h3')].map((h) => h.textContent),
    })),
  })));
  assert.deepEqual(content, GUIDE.map(([id, title, articles]) => ({
    id, h1: title, articles: articles.map(([aid, atitle, h3]) => ({ id: aid, h2: atitle, h3 })),
  })));

  // At the top, the first article is the one being read.
  const active = () => app.page(() => [...document.querySelectorAll('#helpToc .active')].map((el) => el.dataset.target));
  await waitFor(async () => (await active()).join() === 'sec-introduction,sec-what-is-orvi', { what: 'the first article marked' });

  // A link scrolls its article to the top, and the marks follow.
  await app.click('.toc-article-link[data-target="sec-osc-connections"]');
  await waitFor(async () => (await active()).join() === 'sec-output,sec-osc-connections', { what: 'OSC marked' });
  const offset = await waitFor(() => app.page(() => {
    const content = document.getElementById('helpContent');
    const d = document.getElementById('sec-osc-connections').getBoundingClientRect().top - content.getBoundingClientRect().top;
    return Math.abs(d) <= 2 ? { d } : null;
  }), { what: 'the OSC article at the top' });
  assert.ok(offset);

  // Scrolling by hand moves the mark too, with no click.
  await app.page(() => {
    const content = document.getElementById('helpContent');
    const target = document.getElementById('sec-dsp-overview');
    content.scrollTop += target.getBoundingClientRect().top - content.getBoundingClientRect().top;
  });
  await waitFor(async () => (await active()).join() === 'sec-tracks,sec-dsp-overview', { what: 'DSP Overview marked' });
  await app.settled();
  await app.screenshot('dark-scrolled');
});

test('search filters sections, articles, blocks and links, in any letter case', async () => {
  await openHelp();

  // Sections and articles that speak of the gate; the others go, with their
  // entries in the contents.
  const gate = {
    sections: ['sec-introduction', 'sec-core-concepts', 'sec-tracks'],
    articles: ['sec-what-is-orvi', 'sec-quick-start', 'sec-architecture', 'sec-tracks-and-subs', 'sec-patch-mapping',
      'sec-creating-tracks', 'sec-dsp-overview'],
  };
  for (const text of ['  gate ', '  GATE ', 'Gate']) {
    await search(text);
    assert.deepEqual(await shown(), {
      sections: gate.sections, articles: gate.articles, blocks: gate.sections, links: gate.articles,
    }, JSON.stringify(text));
  }
  const mentions = await app.page((ids) => ids.map((id) => /gate/i.test(document.getElementById(id).innerText)), gate.articles);
  assert.ok(mentions.every(Boolean), 'every article shown mentions the gate');
  await app.settled();
  await app.screenshot('dark-search-gate');

  // A section's own title: the section stays, none of its articles does.
  for (const text of ['output protocols', 'OUTPUT Protocols']) {
    await search(text);
    assert.deepEqual(await shown(), { sections: ['sec-output'], articles: [], blocks: ['sec-output'], links: [] }, text);
    assert.equal(await app.text('#sec-output > h1'), 'Output Protocols');
  }

  // Only blanks, or nothing: everything again.
  const everything = { sections: ALL_SECTIONS, articles: ALL_ARTICLES, blocks: ALL_SECTIONS, links: ALL_ARTICLES };
  await search('   ');
  assert.deepEqual(await shown(), everything);
  await search('monitoring');
  assert.notDeepEqual(await shown(), everything);
  await search('');
  assert.deepEqual(await shown(), everything);
});

test('collapsing and expanding a section during a search keeps its hidden links hidden', async () => {
  await openHelp();
  const list = (id) => app.page((id) => {
    const block = document.querySelector(`.toc-section[data-section-id="${id}"]`);
    const articles = block.querySelector('.toc-articles');
    const title = block.querySelector('.toc-section-title');
    return {
      collapsed: articles.classList.contains('collapsed') && title.classList.contains('collapsed'),
      height: Math.round(articles.getBoundingClientRect().height),
      full: articles.scrollHeight,
      limit: articles.style.maxHeight,
      chevron: getComputedStyle(title.querySelector('.chevron')).transform,
      links: [...articles.children].filter((l) => getComputedStyle(l).display !== 'none').map((l) => l.dataset.target),
    };
  }, id);
  const toggle = (id) => app.click(`.toc-section[data-section-id="${id}"] .toc-section-title`);
  const settled = (id, collapsed) => waitFor(async () => {
    const l = await list(id);
    return l.collapsed === collapsed && (collapsed ? l.height === 0 : l.limit === '' && l.height === l.full) && l;
  }, { what: `${id} ${collapsed ? 'collapsed' : 'expanded'}` });

  await search('gate');
  const before = await list('sec-core-concepts');
  assert.deepEqual(before.links, ['sec-architecture', 'sec-tracks-and-subs', 'sec-patch-mapping']);

  await toggle('sec-core-concepts');
  const closed = await settled('sec-core-concepts', true);
  assert.deepEqual(matrix(closed.chevron), [0, -1, 1, 0, 0, 0]);  // turned by -90 degrees
  await app.settled();
  await app.screenshot('dark-collapsed');

  await toggle('sec-core-concepts');
  const open = await settled('sec-core-concepts', false);
  assert.equal(open.chevron, 'none');
  assert.deepEqual(open.links, before.links);
  assert.equal(open.height, before.height);

  // Every link of a section hidden, collapsed and expanded: clearing the
  // search later shows them all, uncut.
  await search('output protocols');
  assert.deepEqual((await list('sec-output')).links, []);
  await toggle('sec-output');
  await settled('sec-output', true);
  await toggle('sec-output');
  await settled('sec-output', false);
  await search('');
  const output = await settled('sec-output', false);
  assert.deepEqual(output.links, ['sec-osc-connections', 'sec-audio-monitoring']);
  assert.ok(output.height > 0);
  const core = await settled('sec-core-concepts', false);
  assert.equal(core.links.length, 4);
});

test('the theme follows the main window while open, and a later window starts in it', async () => {
  const help = await openHelp();
  const look = () => app.page(() => ({
    classes: document.body.className,
    background: getComputedStyle(document.body).backgroundColor,
    sidebar: getComputedStyle(document.querySelector('.help-sidebar')).backgroundColor,
    loaded: window.__loaded || null,
  }));
  await app.page(() => { window.__loaded = performance.timeOrigin; });
  const first = await look();
  assert.deepEqual({ ...first, loaded: null }, { classes: 'dark-mode', background: BG_PRIMARY.dark, sidebar: BG_SECONDARY.dark, loaded: null });
  await app.settled();
  await app.screenshot('dark');

  // The settings modal's way: the page's theme at once, then the core.
  const choose = async (theme) => {
    await toMain();
    await app.page((theme) => { Theme.apply(theme); return API.updateTheme(theme); }, theme);
    await app.driver.switchTo().window(help);
  };
  for (const [theme, classes] of [['light', ''], ['black', 'black-mode'], ['dark', 'dark-mode'], ['light', '']]) {
    await choose(theme);
    const now = await waitFor(async () => {
      const l = await look();
      return l.classes === classes && l.background === BG_PRIMARY[theme] && l;
    }, { what: `the help window in ${theme}` });
    assert.deepEqual(now, { classes, background: BG_PRIMARY[theme], sidebar: BG_SECONDARY[theme], loaded: first.loaded }, theme);
    if (theme === 'light') {
      await app.settled();
      await app.screenshot('light');
    }
  }
  assert.equal((await app.core('get_settings')).theme, 'light');

  // Closed, the theme changed, opened again: the new one from the start.
  await app.page(() => { setTimeout(() => window.__SHELL__.window.close(), 50); });
  await toMain();
  await waitFor(async () => (await handles()).length === 1, { what: 'the help window closed' });
  await app.page(() => { Theme.apply('black'); return API.updateTheme('black'); });
  await openHelp();
  const later = await look();
  assert.deepEqual({ classes: later.classes, background: later.background, sidebar: later.sidebar },
    { classes: 'black-mode', background: BG_PRIMARY.black, sidebar: BG_SECONDARY.black });
  await app.settled();
  await app.screenshot('black');
});

test('Escape closes the help window, from the search field too', async () => {
  // A real key press into the help window: WebDriver's key actions now and
  // then never reached a window opened again right after one closed. The
  // key closes the window, so the press may report its loss.
  const pressEscape = async () => app.nativeKeys('Escape', await helpWindow()).catch(() => {});

  await openHelp();
  await app.click('#helpSearch');
  await app.keys('osc');
  assert.equal(await app.page(() => document.activeElement.id), 'helpSearch');
  await pressEscape();
  await toMain();
  await waitFor(async () => (await handles()).length === 1, { what: 'the help window closed' });
  assert.deepEqual(await app.windows('^ORVI Help$'), []);

  await openHelp();
  await app.click('#sec-what-is-orvi h2');
  await pressEscape();
  await toMain();
  await waitFor(async () => (await handles()).length === 1, { what: 'the help window closed again' });
  // The main window stays.
  assert.deepEqual(await app.windows('^ORVI$'), [app.mainWindow]);
});

test('Ctrl+F focuses and selects the search field; Ctrl+Shift+F does not', async () => {
  await openHelp();
  const win = await helpWindow();
  await search('kick');
  await app.click('#sec-what-is-orvi h2');
  const focus = () => app.page(() => {
    const field = document.getElementById('helpSearch');
    return { focused: document.activeElement === field, start: field.selectionStart, end: field.selectionEnd, value: field.value };
  });
  assert.equal((await focus()).focused, false);

  // The page has had the key before it is found to do nothing.
  await pressAndSettle(app, 'ctrl+shift+f', win);
  await sleep(300);
  assert.equal((await focus()).focused, false);

  await app.nativeKeys('ctrl+f', win);
  assert.deepEqual(await waitFor(async () => { const f = await focus(); return f.focused && f; }, { what: 'the search field focused' }),
    { focused: true, start: 0, end: 4, value: 'kick' });

  // Typing now replaces the selected text.
  await app.keys('gate');
  assert.equal((await focus()).value, 'gate');
});

test('outside the program the guide works and Escape closes nothing', async () => {
  // A frame of the main page gets no page bridge.
  const frame = await app.page(async () => {
    const f = document.createElement('iframe');
    f.id = 'helpFrame';
    f.style.cssText = 'position:fixed;left:0;top:0;width:900px;height:600px;border:0;z-index:20000';
    const loaded = new Promise((resolve) => f.addEventListener('load', resolve, { once: true }));
    f.src = 'help.html';
    document.body.appendChild(f);
    await loaded;
    return { bridge: !!f.contentWindow.__SHELL__, blocks: f.contentDocument.querySelectorAll('.toc-section').length };
  });
  assert.deepEqual(frame, { bridge: false, blocks: 5 });

  await app.driver.switchTo().frame(await app.$('#helpFrame'));
  await app.page(() => { window.__errors = []; window.addEventListener('error', (e) => window.__errors.push(e.message)); });
  await app.click('#helpSearch');
  await app.keys('blackout', Key.ESCAPE);
  await app.page(() => Help.scrollTo('no-such-article'));
  assert.deepEqual(await app.page(() => ({ errors: window.__errors, value: document.getElementById('helpSearch').value })),
    { errors: [], value: 'blackout' });
  assert.deepEqual(await shown(), {
    sections: ['sec-core-concepts'], articles: ['sec-patch-mapping'], blocks: ['sec-core-concepts'], links: ['sec-patch-mapping'],
  });
  await app.driver.switchTo().defaultContent();
  assert.deepEqual(await handles(), [app.mainHandle]);
  assert.deepEqual(await app.windows('^ORVI$'), [app.mainWindow]);
});

// A computed transform as whole numbers: rotations come with rounding noise.
function matrix(transform) {
  return transform.match(/matrix\(([^)]+)\)/)[1].split(',').map((v) => Math.round(Number(v)) || 0);
}

// Numbers read out of a cell: "20 Hz to 20 kHz" gives [20, 20000].
function numbers(text) {
  return [...text.matchAll(/(\d+(?:\.\d+)?)\s*(kHz)?/g)].map(([, n, k]) => Number(n) * (k ? 1000 : 1));
}

test('the numbers the guide states are the program\'s', async () => {
  // What a new track, sub and OSC connection hold, and the rates offered.
  const track = await app.core('create_audio_track', { name: 'Probe' });
  const sub = await app.core('create_sub', { name: 'Probe' });
  const osc = await app.core('create_osc_connection', { name: 'Probe' });
  const settings = await app.core('get_settings');
  const rates = await app.page(() => [...document.querySelectorAll('.rate-btn')].map((b) => Number(b.dataset.rate)));
  for (const rate of rates) assert.equal((await app.invoke('update_processing_rate', { rate })).ok, true, `rate ${rate}`);
  for (const [dmxAddress, ok] of [[1, true], [512, true], [0, false], [513, false]]) {
    const r = await app.invoke('create_patch_mapping', { trackId: track.id, parameter: 'gain', valueAtDmx0: 0, valueAtDmx255: 1, dmxAddress });
    assert.equal(r.ok, ok, `DMX channel ${dmxAddress}`);
  }

  await openHelp();
  // A table's body rows by the bold label of their first cell.
  const cells = (tableCss) => app.page((css) => Object.fromEntries([...document.querySelectorAll(`${css} tbody tr`)]
    .map((tr) => {
      const [first, ...rest] = [...tr.cells];
      return [first.querySelector('strong').textContent, rest.map((td) => td.textContent.replace(/\s+/g, ' ').trim())];
    })), tableCss);
  const text = (id) => app.page((id) => document.getElementById(id).textContent.replace(/\s+/g, ' '), id);

  // Each row: the guide's label, the range of the track card's slider row,
  // and the field of a new track that the guide's default must equal.
  const ROWS = [
    ['Gain', [0, 15], 'gain'],
    ['Low cut', [20, 20000], 'lowCutFreq'],
    ['High cut', [20, 20000], 'highCutFreq'],
    ['Gate', [0, 1], 'gateThreshold'],
    ['Limiter', [0, 1], 'limiterThreshold'],
    ['Attack', [0, 5], 'smoothRise'],
    ['Release', [0, 5], 'smoothFall'],
    ['OSC minimum', null, 'oscMin'],
    ['OSC maximum', null, 'oscMax'],
  ];
  const parameters = await cells('#sec-creating-tracks table#trackParameters');
  const mappable = await cells('#sec-patch-mapping table');
  for (const [label, range, field] of ROWS) {
    const [rangeText, defaultText] = parameters[label] ?? assert.fail(`no row ${label}`);
    assert.deepEqual(numbers(defaultText), [track[field]], `${label}: new track`);
    if (!range) continue;
    assert.deepEqual(numbers(rangeText), range, `${label}: range`);
    assert.deepEqual(numbers(mappable[label][1]), range, `${label}: patch range`);
  }
  assert.deepEqual(numbers(mappable['Sub value'][1]), [0, 1]);
  assert.equal(parameters['Response curve'][1].toLowerCase(), track.responseCurve);
  assert.equal(parameters['OSC address'][1], track.oscAddress);

  // The loop's rates and pauses, and the default.
  const loop = (await cells('#sec-architecture table'))['Processing loop'][0];
  for (const rate of rates) assert.match(loop, new RegExp(`${Math.floor(1000 / rate)} ms at ${rate} Hz`), `rate ${rate}`);
  assert.match(loop, new RegExp(`${settings.processingRate} Hz \\(the default\\)`));

  // Defaults of subs and OSC connections where the guide names them.
  const subs = await text('sec-creating-subs');
  assert.ok(subs.includes(`stands at ${sub.value}`) && subs.includes(`sends to ${sub.oscAddress} with the range ${sub.oscMin} to ${sub.oscMax}`), subs);
  for (const id of ['sec-quick-start', 'sec-connections', 'sec-osc-connections']) {
    assert.ok((await text(id)).includes(`${osc.targetIp}:${osc.port}`), id);
  }
  assert.match(await text('sec-osc-connections'), new RegExp(`configured OSC range, ${sub.oscMin.toFixed(1)} to ${sub.oscMax.toFixed(1)} by default`));
  assert.match(await text('sec-patch-mapping'), /Channel, 1 to 512/);

  // The monitoring delay is the route buffer's length at 48 kHz.
  const monitoring = await text('sec-audio-monitoring');
  assert.ok(monitoring.includes(`newest 4096 samples`) && monitoring.includes(`${Math.floor(4096 / 48)} ms of delay at 48 kHz`), monitoring);

  // The curve examples follow the formulas the guide gives.
  const curves = { Linear: (x) => x, Log: (x) => Math.log10(1 + 9 * x), Exp: (x) => x * x, S: (x) => x * x * (3 - 2 * x) };
  const dsp = await text('sec-dsp-overview');
  const x = (0.5 - 0.25) / (0.75 - 0.25);
  for (const [name, f] of Object.entries(curves)) {
    assert.ok(dsp.includes(`${Number(f(x).toFixed(2))} on ${name}`), name);
  }
  assert.ok(dsp.includes(`0.1 gives ${f2(curves.Log(0.1))}`) && dsp.includes(`0.5 gives ${f2(curves.Exp(0.5))}`));
});

function f2(v) { return Number(v.toFixed(2)); }

test('narrow window: the sidebar and the content make room', async () => {
  const help = await openHelp();
  await xdo(app.display.name, 'windowsize', await helpWindow(), '600', '700');
  const box = await waitFor(() => app.page(() => {
    if (window.innerWidth > 700) return null;
    const sidebar = document.querySelector('.help-sidebar');
    const content = getComputedStyle(document.getElementById('helpContent'));
    const article = getComputedStyle(document.querySelector('article'));
    return {
      width: window.innerWidth,
      sidebar: Math.round(sidebar.getBoundingClientRect().width),
      content: [content.paddingTop, content.paddingRight, content.paddingBottom, content.paddingLeft],
      article: [article.paddingTop, article.paddingLeft],
    };
  }), { what: 'the narrow layout' });
  assert.equal(box.width, 600);
  assert.deepEqual({ sidebar: box.sidebar, content: box.content, article: box.article },
    { sidebar: 200, content: ['24px', '20px', '60px', '20px'], article: ['14px', '16px'] });
  await app.settled();
  await app.screenshot('dark-600');
  // Nothing pushes the guide sideways, and every table fits its article.
  assert.deepEqual(await app.page(() => {
    const content = document.getElementById('helpContent');
    const wide = [...content.querySelectorAll('table')].filter((t) => t.scrollWidth > t.clientWidth);
    return [content.scrollWidth - content.clientWidth, wide.map((t) => t.closest('article').id)];
  }), [0, []]);
  for (const id of ['sec-connections', 'sec-dsp-overview']) {
    await app.click(`.toc-article-link[data-target="${id}"]`);
    await waitFor(() => app.page((id) => document.querySelector(`.toc-article-link[data-target="${id}"]`).classList.contains('active')
      && Math.abs(document.getElementById(id).getBoundingClientRect().top - document.getElementById('helpContent').getBoundingClientRect().top) <= 2, id),
    { what: `${id} at the top` });
    await app.settled();
    await app.screenshot(`dark-600-${id.slice(4)}`);
  }
  assert.equal(help, await app.driver.getWindowHandle());
});
