// The transcription history and the four settings pages at the window's
// sizes, from the smallest it allows up, in the nexus theme (its own fonts
// and size scale) and the light one (the layout the other three share):
//
// - every control lies inside the window, or comes inside it when its
//   scrolling area is scrolled, and a click at its centre reaches it;
// - no text runs out of its control or out of the window;
// - nothing scrolls sideways;
// - the history shows at least one whole row as it opens, and its last row
//   can be scrolled into view whole, clear of the search box and the pager.
//
// With MIRLO_SCREENSHOT_DIR set, each page is photographed at 550x420 in
// every theme.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { appForFile, poll } from './harness.mjs';
import { pageOf, screenshot, shots } from './page.mjs';

const SIZES = [
  [550, 420],
  [700, 500],
  [880, 600],
  [1280, 800],
];
const LAYOUT_THEMES = ['nexus', 'light'];
const ALL_THEMES = ['nexus', 'light', 'dark', 'vampire'];
const ROWS = 103;
// A shortcut as long as real ones get, and the permissions as this desktop reports them.
const LONG_SHORTCUT = 'CmdOrCtrl+Alt+Shift+ARROWDOWN';

const PAGES = [
  { path: '/history', ready: 'return document.querySelectorAll("[data-testid=transcription-row]").length === 100' },
  { path: '/settings/appearance', ready: 'return !!document.querySelector("[data-testid=active-theme]")' },
  {
    path: '/settings/keyboard',
    ready: `return [...document.querySelectorAll('button')].some((b) => b.textContent === '${LONG_SHORTCUT}')`,
  },
  {
    path: '/settings/permissions',
    ready: 'return [...document.querySelectorAll("[data-testid=permission-status]")].every((s) => s.textContent !== "UNKNOWN") || document.querySelectorAll("[data-testid=permission-status]").length === 2',
  },
  { path: '/settings/about', ready: 'const v = document.querySelector("[data-testid=app-version]"); return !!v && v.textContent !== "V..."' },
];

const app = appForFile({
  setUp: async () => {
    // Rows of a sentence or two, as speech gives them.
    const rows = Array.from({ length: ROWS }, (_, i) => ({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      text: `Take ${i}: a slow bass line with a bright arpeggio on top, and the hats a little quieter than before`,
      created_at: 1_700_000_000_000 + i * 60_000,
      audio_duration: 4.2,
      is_favorite: false,
    }));
    const failures = await app.callEach([
      ...rows.map((transcription) => ['add_transcription', { transcription }]),
      ['set_keybind', { name: 'micRecord', accelerator: LONG_SHORTCUT }],
    ]);
    assert.deepEqual(failures, []);
  },
});
const { frames, resize, useTheme } = pageOf(app);

/** A page change inside the interface, without reloading it. */
async function open(page) {
  await app.driver.executeScript(
    `window.history.pushState({}, '', arguments[0]); window.dispatchEvent(new PopStateEvent('popstate'))`,
    page.path,
  );
  await poll(() => app.driver.executeScript(page.ready), 15000, `the page ${page.path}`);
  await frames();
}

// Runs in the page: what the checks need, measured in the layout as it is.
// Scrolls areas on the way and back to their top at the end.
function measure(isHistory) {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const problems = [];
  const name = (el) =>
    el.dataset?.testid || el.getAttribute?.('aria-label') || el.getAttribute?.('title') || (el.textContent || '').trim().slice(0, 30) || el.tagName?.toLowerCase();
  const rect = (el) => el.getBoundingClientRect();
  // What of a box is on screen: cut by every ancestor that clips.
  const visible = (el, r) => {
    let v = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let a = el.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      v = { left: Math.max(v.left, c.left), top: Math.max(v.top, c.top), right: Math.min(v.right, c.right), bottom: Math.min(v.bottom, c.bottom) };
    }
    return v;
  };
  const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  const view = { left: 0, top: 0, right: W, bottom: H };
  // A box is readable when it is whole on screen and nothing lies over it:
  // a point near each corner and the centre meets the box itself.
  const clear = (el) => {
    const r = rect(el);
    if (!inside(r, view) || !inside(r, visible(el, r))) return false;
    const inset = Math.min(3, r.width / 4, r.height / 4);
    const points = [
      [r.left + inset, r.top + inset],
      [r.right - inset, r.top + inset],
      [r.left + inset, r.bottom - inset],
      [r.right - inset, r.bottom - inset],
      [(r.left + r.right) / 2, (r.top + r.bottom) / 2],
    ];
    // A disabled button lets the pointer through to what holds it.
    const target = getComputedStyle(el).pointerEvents === 'none' ? el.parentElement : el;
    return points.every(([x, y]) => {
      const hit = document.elementFromPoint(x, y);
      return hit && (target === hit || target.contains(hit));
    });
  };
  const scrollers = [document.scrollingElement, ...document.querySelectorAll('*')].filter((el) => {
    const s = getComputedStyle(el);
    return el === document.scrollingElement || ['auto', 'scroll'].includes(s.overflowX) || ['auto', 'scroll'].includes(s.overflowY);
  });

  // Nothing scrolls sideways.
  for (const el of scrollers)
    if (el.scrollWidth > el.clientWidth + 1) problems.push(`${name(el)} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);

  // Every text stays inside the window, as far as it shows.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.textContent.trim() === '') continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) {
      const v = visible(node.parentElement, r);
      if (v.right - v.left <= 0.5 || v.bottom - v.top <= 0.5) continue;
      if (r.left < -0.5 || r.right > W + 0.5) {
        problems.push(`the text "${node.textContent.trim().slice(0, 40)}" runs out of the window`);
        break;
      }
    }
  }

  // The rows: one whole as the page opens.
  const rows = [...document.querySelectorAll('[data-testid=transcription-row]')];
  let wholeRows = 0;
  if (isHistory) {
    wholeRows = rows.filter(clear).length;
    if (wholeRows === 0) problems.push('no whole row of transcriptions shows as the page opens');
  }

  // Every control: in reach, its text inside it, and a click at its centre
  // reaches it. Of the rows, the first and the last stand for all.
  const controls = [...document.querySelectorAll('button, a[href], input, select, textarea, [role=button]')].filter((el) => {
    if (el.getClientRects().length === 0) return false;
    const row = el.closest('[data-testid=transcription-row]');
    return !row || row === rows[0] || row === rows.at(-1);
  });
  for (const el of controls) {
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = rect(el);
    if (r.left < -0.5 || r.right > W + 0.5) problems.push(`${name(el)} lies past the window's side (${Math.round(r.left)}..${Math.round(r.right)} of ${W})`);
    else if (!clear(el)) problems.push(`${name(el)} cannot be reached whole: ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`);
    const range = document.createRange();
    range.selectNodeContents(el);
    for (const t of range.getClientRects()) {
      if (t.width > 0.5 && !inside(t, r)) {
        problems.push(`the text of ${name(el)} spills out of its box`);
        break;
      }
    }
  }

  // The last row, scrolled to, is whole and clear of the search box and the pager.
  if (isHistory && rows.length > 0) {
    rows.at(-1).scrollIntoView({ block: 'nearest' });
    if (!clear(rows.at(-1))) problems.push('the last row cannot be scrolled into view whole');
  }
  for (const el of scrollers) {
    el.scrollTop = 0;
    el.scrollLeft = 0;
  }
  return { problems, wholeRows };
}

const measured = (isHistory) => app.driver.executeScript(`return (${measure})(arguments[0])`, isHistory);

for (const theme of LAYOUT_THEMES) {
  test(`the history and settings pages at every size in the ${theme} theme: every control in reach, rows readable`, async () => {
    await resize(1280, 800);
    await useTheme(theme);
    for (const [width, height] of SIZES) {
      await resize(width, height);
      for (const page of PAGES) {
        await open(page);
        const { problems, wholeRows } = await measured(page.path === '/history');
        if (page.path === '/history') console.log(`# ${theme} ${width}x${height}: ${wholeRows} whole rows as the history opens`);
        assert.deepEqual(problems, [], `${page.path} in ${theme} at ${width}x${height}`);
      }
    }
  });
}

test('screenshots of each page at the smallest size in every theme', { skip: !shots }, async () => {
  await resize(550, 420);
  for (const theme of ALL_THEMES) {
    await useTheme(theme);
    for (const page of PAGES) {
      await open(page);
      screenshot(`pages-${theme}${page.path.replaceAll('/', '-')}-550x420`, [550, 420]);
    }
  }
  // A search the store stopped, as the page says it: texts of a megabyte
  // and a pattern that makes each match slow.
  // Texts this long come only from another program (or a store of before
  // the bounds), so they are written beside the application.
  await useTheme('nexus');
  app.sql(`INSERT INTO transcriptions (id, text, created_at, is_favorite)
           SELECT 'big-' || value, replace(hex(zeroblob(3670016)), '0', 'a'), value, 0 FROM generate_series(1, 3)`);
  await open(PAGES[0]);
  await app.driver.executeScript(
    `const input = document.querySelector('input[placeholder="Search transcriptions..."]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    'a_'.repeat(248) + 'b',
  );
  await poll(async () => (await app.driver.findElements(By.css('[data-testid=list-failure]'))).length === 1, 30000, 'the stopped search');
  await frames();
  screenshot('pages-nexus-history-stopped-550x420', [550, 420]);
});
