// The code view's colours in the real window, in each of the four themes:
// every piece of text in the code (each token class of the highlighter, the
// plain text between) and every line number is read with its computed
// colour and set against what lies behind the editor, down to the page
// background. Code and line numbers must be readable: a contrast of at
// least 4.5, comments and line numbers (meant to step back) at least 3.
//
// With MIRLO_SCREENSHOT_DIR set, the window is photographed in each theme.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { appForFile, until } from './harness.mjs';
import { pageOf, screenshot } from './page.mjs';

// Every colour of the highlighter: comment, keyword, definition, variable,
// function name, string, number, property, function property, punctuation,
// bracket, operator, bool, atom-like literals, and the "$:" label.
const CODE = [
  '// a slow bass under a bright lead',
  'setcps(0.5)',
  'const lead = note("c4 e4 g4").s("sawtooth").gain(0.4)',
  'let on = true, none = null',
  '$: stack(lead, s("bd*2").bank(Math.PI > 3 ? "RolandTR808" : "x")) // the drums',
].join('\n');

const app = appForFile({
  composer: true,
  setUp: async () => {
    const made = await app.call('create_song', { input: { title: 'Colours', code: CODE } });
    assert.equal(made.ok, true, JSON.stringify(made));
  },
});
const { $$, songRow, useTheme } = pageOf(app);

/** Loads the page in the theme and selects the song. */
async function showInTheme(theme) {
  await useTheme(theme);
  await (await songRow('Colours')).click();
  await until(async () => (await $$('.cm-line')).length === CODE.split('\n').length, 10000, 'the code shown');
}

// Runs in the page: every text of the code and the gutter with its colour,
// the colour behind the editor (its ancestors' backgrounds laid over each
// other) and the page background, each as [r, g, b, a] with r, g, b 0..255.
function readColours() {
  const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  // The canvas turns any CSS colour (rgb(), color(srgb ...), color-mix
  // results) into sRGB bytes.
  const rgba = (css) => {
    probe.clearRect(0, 0, 1, 1);
    probe.fillStyle = '#000';
    probe.fillStyle = css;
    probe.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const editor = document.querySelector('.cm-editor');
  const chain = [];
  for (let el = editor; el; el = el.parentElement) chain.unshift(getComputedStyle(el).backgroundColor);
  const texts = [];
  const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    if (text === '') continue;
    const el = node.parentElement;
    // The gutter's hidden spacer, which only sizes the column.
    if (getComputedStyle(el).visibility === 'hidden') continue;
    const where = el.closest('.cm-gutterElement') ? 'line number' : text.startsWith('//') ? 'comment' : 'code';
    texts.push({ text, where, colour: rgba(getComputedStyle(el).color) });
  }
  return {
    backdrop: chain.map(rgba),
    page: rgba(getComputedStyle(document.documentElement).getPropertyValue('--color-background').trim()),
    texts,
  };
}

const over = (top, bottom) => {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
};
const luminance = ([r, g, b]) => {
  const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

for (const theme of ['light', 'dark', 'vampire', 'nexus']) {
  test(`the code and its line numbers are readable in the ${theme} theme`, async () => {
    await showInTheme(theme);
    screenshot(`code-${theme}`);
    const { backdrop, page, texts } = await app.driver.executeScript(`return (${readColours})()`);
    const behind = backdrop.reduce((below, layer) => over(layer, below), [255, 255, 255, 1]);
    const numbers = texts.filter((t) => t.where === 'line number');
    assert.equal(numbers.length, CODE.split('\n').length, 'a number on every line');
    assert.ok(texts.some((t) => t.where === 'comment'));
    // One line per colour that falls short, naming the first text in it.
    const low = new Map();
    for (const { text, where, colour } of texts) {
      const least = where === 'code' ? 4.5 : 3;
      for (const [against, ground] of [['the page', page], ['the backdrop', behind]]) {
        const ratio = contrast(over(colour, ground), ground);
        const key = `${where} ${colour} ${against}`;
        if (ratio < least && !low.has(key)) low.set(key, `${where} "${text}" ${ratio.toFixed(2)} against ${against}`);
      }
    }
    assert.deepEqual([...low.values()], [], `contrast below the floor in the ${theme} theme`);
  });
}
