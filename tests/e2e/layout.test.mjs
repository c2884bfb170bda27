// The music page at the window's sizes, from the smallest it allows up, in
// each of the four themes, with a song playing and an error box full of long
// sentences (four sounds nobody loaded, one a name with no place to break):
//
// - the play button is inside the window and a click at its centre reaches it,
//   and it stands where it stood when the error box is empty;
// - the code keeps room for a readable line;
// - no control, panel or text overlaps another, nothing runs out of its
//   region, and nothing scrolls sideways;
// - "[viewing history]" on an older version is wholly in view;
// - in a window too narrow for the side panels, each opens over the page from
//   its toggle, by pointer and by keyboard, and closes again.
//
// With MIRLO_SCREENSHOT_DIR set, the window is photographed at every size in
// every theme, and with a side panel open.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { appForFile, poll, until } from './harness.mjs';
import { pageOf, screenshot } from './page.mjs';

// The smallest window, a small laptop's half screen, either side of the two
// widths where the side panels move beside the code (880) and take their
// full width (1000), the size the first reports came from, and a roomy one.
const SIZES = [
  [550, 420],
  [700, 500],
  [879, 600],
  [880, 600],
  [900, 600],
  [999, 700],
  [1000, 700],
  [1280, 800],
];
// Below this width the side panels are drawers.
const DRAWERS_BELOW = 880;
const THEMES = ['nexus', 'light', 'dark', 'vampire'];
// Fewer characters a line than this and code stops reading as code.
const READABLE_CHARACTERS = 40;

const UNBROKEN = `a_sound_name_with_no_place_to_break_${'x'.repeat(60)}`;
const TITLE = 'A bright tune with a title long enough to be cut short in a narrow header';
const OLD_CODE = 'note("c3 e3 g3").s("triangle")';
const CODE = [
  '// a steady triangle under four sounds nobody loaded',
  'setcps(0.5)',
  '$: note("c3 e3 g3 b3").s("triangle").gain(0.3).lpf(sine.range(400, 2000).slow(4))',
  `$: s("missing_one missing_two, missing_three*2, ${UNBROKEN}")`,
].join('\n');

const app = appForFile({
  composer: true,
  setUp: async () => {
    const made = await app.call('create_song', { input: { title: TITLE, code: OLD_CODE } });
    assert.equal(made.ok, true, JSON.stringify(made));
    const updated = await app.call('update_song', {
      id: made.value.id,
      input: { code: CODE, title: TITLE, instruction: 'add four sounds', explanation: 'Four more sounds' },
    });
    assert.equal(updated.ok, true, JSON.stringify(updated));
  },
});
const { $, $$, status, errorBox: errorText, resize, songRow, useTheme } = pageOf(app);

/** Loads the page in the theme, selects the song and plays it until the error box names every missing sound. */
async function playInTheme(theme) {
  await useTheme(theme);
  // The list is always reachable: docked, or in its drawer.
  await poll(async () => (await $$('[data-testid=record]')).length === 1, 20000, 'the music page');
  if ((await $$('main aside')).length === 0) await $('[title="Show tracks"]').click();
  await (await songRow('A bright tune')).click();
  if ((await $$('[data-testid=drawer-backdrop]')).length === 1) await $('[data-testid=drawer-backdrop]').click();
  await until(async () => (await $$('.cm-line')).length === CODE.split('\n').length, 10000, 'the code shown');
  await $('[data-testid=play]').click();
  await until(async () => (await status()) === 'PLAYING', 20000, 'PLAYING');
  await until(async () => (await errorText()).includes(UNBROKEN), 15000, 'every missing sound in the error box');
}

// Runs in the page: what the checks need, measured in the layout as it is.
function measure(readable) {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const name = (el) => el.dataset.testid || el.getAttribute('title') || el.getAttribute('aria-label') || el.tagName.toLowerCase();
  // What of a box is on screen: cut by the element it belongs to and every
  // ancestor, as far as they clip.
  const visible = (el, rect) => {
    let r = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    for (let a = el; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      r = { left: Math.max(r.left, c.left), top: Math.max(r.top, c.top), right: Math.min(r.right, c.right), bottom: Math.min(r.bottom, c.bottom) };
    }
    r.width = r.right - r.left;
    r.height = r.bottom - r.top;
    return r;
  };
  const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  const problems = [];

  // The regions side by side: the navigation rail, the side panels, and the
  // centre column that holds the record panel.
  const centre = document.querySelector('[data-testid=record]').parentElement.parentElement;
  const regions = [
    ['rail', document.querySelector('nav')],
    ...[...document.querySelectorAll('main aside')].map((el) => [el.textContent.includes('HISTORY') ? 'history' : 'tracks', el]),
    ['centre', centre],
  ];
  for (const [n, el] of regions) if (!inside(box(el), view)) problems.push(`${n} region runs out of the window`);
  for (let i = 0; i < regions.length; i++)
    for (let j = i + 1; j < regions.length; j++)
      if (overlap(box(regions[i][1]), box(regions[j][1]))) problems.push(`${regions[i][0]} overlaps ${regions[j][0]}`);

  // The pieces of the centre that must each stand clear of the others.
  const pieces = [
    '[title$=" tracks"]',
    '[data-testid=song-title] > span',
    '[data-testid=viewing-history]',
    '[data-testid=status]',
    '[title$=" history"]',
    '[data-testid=record]',
    '[data-testid=record] + div',
    '[data-testid=error]',
    '[data-testid=play]',
    '[data-testid=play] + div',
    '[data-testid=mute]',
    'input[aria-label=Volume]',
    '[data-testid=copy]',
    '.cm-editor',
    'canvas',
  ]
    .flatMap((css) => [...centre.querySelectorAll(css)])
    .map((el) => ({ n: name(el), r: visible(el, box(el)), el }))
    .filter((p) => p.r.width > 0.5 && p.r.height > 0.5);
  for (let i = 0; i < pieces.length; i++)
    for (let j = i + 1; j < pieces.length; j++)
      if (!pieces[i].el.contains(pieces[j].el) && overlap(pieces[i].r, pieces[j].r)) problems.push(`${pieces[i].n} overlaps ${pieces[j].n}`);

  // Every piece of text in the centre stays in it, as far as it shows.
  const centreBox = box(centre);
  const walker = document.createTreeWalker(centre, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.textContent.trim() === '') continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) {
      const shown = visible(node.parentElement, rect);
      if (shown.width <= 0.5 || shown.height <= 0.5) continue;
      if (!inside(shown, centreBox)) {
        problems.push(`the text "${node.textContent.trim().slice(0, 40)}" runs out of the centre`);
        break;
      }
    }
  }

  // Nothing scrolls sideways.
  for (const el of [document.scrollingElement, document.querySelector('main'), centre])
    if (el.scrollWidth > el.clientWidth + 1) problems.push(`${name(el)} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);

  // The play button: in the window, and what a click at its centre meets.
  const play = document.querySelector('[data-testid=play]');
  const p = box(play);
  const hit = document.elementFromPoint((p.left + p.right) / 2, (p.top + p.bottom) / 2);
  if (!inside(p, view)) problems.push(`the play button lies outside the window (top ${p.top}, bottom ${p.bottom})`);
  else if (!hit || !play.contains(hit)) problems.push(`a click on the play button meets ${hit ? name(hit) : 'nothing'}`);

  // The code: how many characters of its own font fit on a line.
  const content = document.querySelector('.cm-content');
  const probe = document.createElement('canvas').getContext('2d');
  const cs = getComputedStyle(content);
  probe.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  const characters = Math.floor(content.clientWidth / probe.measureText('x').width);
  if (characters < readable) problems.push(`the code has room for ${characters} characters a line`);

  // "[viewing history]", when shown, in full.
  const note = document.querySelector('[data-testid=viewing-history]');
  if (note) {
    const r = box(note);
    const shown = visible(note, r);
    if (shown.width < r.width - 0.5 || !inside(r, view)) problems.push('"[viewing history]" is cut off');
  }

  const error = document.querySelector('[data-testid=error]');
  return { problems, characters, error: error ? { height: box(error).height, scrolls: error.scrollHeight > error.clientHeight } : null };
}

const measured = (readable = READABLE_CHARACTERS) => app.driver.executeScript(`return (${measure})(arguments[0])`, readable);
const playPlace = () =>
  app.driver.executeScript(
    'const r = document.querySelector("[data-testid=play]").getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }',
  );

for (const theme of THEMES) {
  test(`the music page at every size in the ${theme} theme: play reachable, code readable, nothing overlapping`, async () => {
    await resize(1280, 800);
    await playInTheme(theme);
    const placeWithError = new Map();
    for (const [width, height] of SIZES) {
      await resize(width, height);
      const { problems, characters, error } = await measured();
      screenshot(`layout-${theme}-${width}x${height}`);
      console.log(`# ${theme} ${width}x${height}: ${characters} characters a line, error box ${error && Math.round(error.height)} px${error?.scrolls ? ', scrolls' : ''}`);
      assert.ok(error, `the error box is shown at ${width}x${height}`);
      assert.deepEqual(problems, [], `${theme} at ${width}x${height}`);
      placeWithError.set(`${width}x${height}`, await playPlace());
    }

    // The real click at the smallest size stops the sound, and Stop puts the
    // message away: Play/Stop stands where it stood above a full box.
    await resize(550, 420);
    await $('[data-testid=play]').click();
    await until(async () => (await status()) === 'IDLE', 5000, 'IDLE after Stop');
    await until(async () => (await errorText()) === '', 5000, 'the error box empty after Stop');
    for (const [width, height] of SIZES) {
      await resize(width, height);
      assert.equal(await errorText(), '', `no message at ${width}x${height}`);
      assert.deepEqual(await playPlace(), placeWithError.get(`${width}x${height}`), `Play/Stop at ${width}x${height} with and without a message`);
    }

    // An older version, at the width of the first reports: the note is read in full.
    await resize(900, 600);
    const showHistory = await $$('[title="Show history"]');
    if (showHistory.length === 1) await showHistory[0].click();
    const entries = await until(async () => {
      const found = await $$('[data-testid=history-entry]');
      return found.length === 2 && found;
    }, 10000, 'both versions listed');
    await entries[0].click();
    if ((await $$('[data-testid=drawer-backdrop]')).length === 1) await $('[data-testid=drawer-backdrop]').click();
    await until(async () => (await $$('[data-testid=viewing-history]')).length === 1, 5000, '[viewing history]');
    for (const [width, height] of SIZES) {
      await resize(width, height);
      assert.deepEqual((await measured()).problems.filter((p) => p.includes('viewing history')), [], `${theme} at ${width}x${height}`);
    }
    screenshot(`layout-${theme}-older-version`);
  });
}

test('in a narrow window each side panel opens over the page from its toggle, by pointer and by keyboard', async () => {
  for (const theme of [...THEMES.slice(1), THEMES[0]]) {
    await app.driver.executeScript('localStorage.setItem("pipit-theme", arguments[0])', theme);
    await app.driver.navigate().refresh();
    await poll(async () => (await $$('[data-testid=record]')).length === 1, 20000, 'the music page');
    for (const [width, height] of SIZES.filter(([w]) => w < DRAWERS_BELOW)) {
      await resize(width, height);
      assert.equal((await $$('[data-testid=tracks-panel]')).length, 0, `no panel until asked for at ${width}x${height}`);
      for (const [side, toggle] of [['tracks', 'Show tracks'], ['history', 'Show history']]) {
        await $(`[title="${toggle}"]`).click();
        const panel = await $(`[data-testid=${side}-panel]`);
        screenshot(`layout-${theme}-${side}-drawer-${width}x${height}`);
        const where = await app.driver.executeScript(
          `const p = arguments[0].getBoundingClientRect();
           const t = document.querySelector(arguments[1]).getBoundingClientRect();
           const hit = document.elementFromPoint((t.left + t.right) / 2, (t.top + t.bottom) / 2);
           return { inWindow: p.left >= 0 && p.top >= 0 && p.right <= innerWidth && p.bottom <= innerHeight,
                    toggleReachable: !!hit && !!hit.closest(arguments[1]) };`,
          panel,
          `[title="Hide ${side}"]`,
        );
        assert.deepEqual(where, { inWindow: true, toggleReachable: true }, `${side} at ${width}x${height}`);
        await $(`[title="Hide ${side}"]`).click();
        await until(async () => (await $$(`[data-testid=${side}-panel]`)).length === 0, 5000, `${side} closed`);
      }
    }
  }

  // By keyboard at the smallest size: Tab reaches the toggle, Enter opens
  // the panel with the focus in it, Tab goes on to a track and Enter chooses
  // it, Escape closes the panel and the focus is back on the toggle.
  await resize(550, 420);
  await app.driver.executeScript('document.activeElement?.blur()');
  const focused = () => app.driver.executeScript('const a = document.activeElement; return a && (a.dataset.testid || a.getAttribute("title") || a.tagName)');
  const press = (key) => app.driver.actions().sendKeys(key).perform();
  let seen = [];
  for (let i = 0; i < 12 && !seen.includes('Show tracks'); i++) {
    await press(Key.TAB);
    seen.push(await focused());
  }
  assert.ok(seen.includes('Show tracks'), `Tab reaches the tracks toggle: ${seen.join(', ')}`);
  await press(Key.ENTER);
  await until(async () => (await focused()) === 'tracks-panel', 5000, 'the focus in the open panel');
  screenshot('layout-keyboard-drawer-550x420');
  seen = [];
  for (let i = 0; i < 4 && !seen.includes('song-row'); i++) {
    await press(Key.TAB);
    seen.push(await focused());
  }
  assert.ok(seen.includes('song-row'), `Tab goes on to a track: ${seen.join(', ')}`);
  await press(Key.ENTER);
  await until(async () => (await $$('.cm-line')).length === CODE.split('\n').length, 10000, 'the chosen track shown');
  await press(Key.ESCAPE);
  await until(async () => (await $$('[data-testid=tracks-panel]')).length === 0, 5000, 'the panel closed');
  assert.equal(await focused(), 'Show tracks');

  // And on through the page: every control of the play bar is reached.
  seen = [];
  for (let i = 0; i < 20 && !seen.includes('copy'); i++) {
    await press(Key.TAB);
    seen.push(await focused());
    if (seen.at(-1) === 'play') screenshot('layout-keyboard-play-550x420');
  }
  for (const control of ['record', 'play', 'mute', 'copy']) assert.ok(seen.includes(control), `Tab reaches ${control}: ${seen.join(', ')}`);
});
