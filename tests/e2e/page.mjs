// What the tests of the page read and do through the driver, for an
// application of harness.mjs (the session is looked up at each call, so
// `pageOf(appForFile())` may be called before the application starts).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { poll, until } from './harness.mjs';

// With MIRLO_SCREENSHOT_DIR set, screenshot() photographs the screen there.
export const shots = process.env.MIRLO_SCREENSHOT_DIR;
if (shots) mkdirSync(shots, { recursive: true });

/** The screen, or its top left `crop` ([width, height]), as name.png in MIRLO_SCREENSHOT_DIR, if set. */
export function screenshot(name, crop) {
  if (!shots) return;
  const area = crop ? ['-crop', `${crop[0]}x${crop[1]}+0+0`] : [];
  execFileSync('import', ['-window', 'root', ...area, join(shots, `${name}.png`)]);
}

export function pageOf(app) {
  const $ = (css) => app.driver.findElement(By.css(css));
  const $$ = (css) => app.driver.findElements(By.css(css));
  const script = (body, ...args) => app.driver.executeScript(body, ...args);

  /** Two frames: React answers a change, then the layout settles. */
  const frames = () =>
    app.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()))',
    );

  return {
    $,
    $$,
    frames,
    /** The play bar's status, in upper case. */
    status: async () => (await $('[data-testid=status]').getText()).trim().toUpperCase(),
    /** The error box's text; '' when there is none. */
    errorBox: async () => {
      const boxes = await $$('[data-testid=error]');
      return boxes.length === 0 ? '' : (await boxes[0].getAttribute('textContent')).trim();
    },
    recordState: async () => (await $('[data-testid=record]')).getAttribute('data-state'),

    /** Makes a song through the store and loads the page again: the song list reads the store when the page loads. */
    async addSong(title, code) {
      const made = await app.call('create_song', { input: { title, code } });
      assert.equal(made.ok, true, JSON.stringify(made));
      await app.driver.navigate().refresh();
      return made.value;
    },

    /** The row of the song whose title holds `title`, once the list shows it. */
    songRow: (title, ms = 20000) =>
      until(async () => {
        for (const r of await $$('[data-testid=song-row]')) if ((await r.getAttribute('textContent')).includes(title)) return r;
        return null;
      }, ms, `${title} in the song list`),

    /** Loads the page again in the theme. */
    async useTheme(theme) {
      await script('localStorage.setItem("pipit-theme", arguments[0])', theme);
      await app.driver.navigate().refresh();
      await until(async () => (await script('return document.documentElement.dataset.theme')) === theme, 10000, `the ${theme} theme`);
    },

    /** Sets the window's outer size and waits until the page has been laid out at it. */
    async resize(width, height) {
      await app.driver.manage().window().setRect({ x: 0, y: 0, width, height });
      await poll(async () => {
        const [w, h] = await script('return [window.innerWidth, window.innerHeight]');
        return w === width && h === height;
      }, 10000, `the window at ${width}x${height}`);
      await frames();
    },
  };
}
