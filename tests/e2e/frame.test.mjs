// The interface's frame in the real window: the rail and the redirects, the
// theme carried from one start to the next without a light first frame, and
// fonts that come from the application itself.
//
// MIRLO_SHOTS_DIR=dir keeps a screenshot of each theme there.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { startApp, until } from './harness.mjs';

const BACKGROUNDS = {
  light: [255, 255, 255],
  dark: [17, 24, 39],
  vampire: [13, 13, 13],
  nexus: [0, 0, 0],
};

const dataDir = mkdtempSync(join(tmpdir(), 'mirlo-frame-'));
let app;

const path = async () => new URL(await app.driver.getCurrentUrl()).pathname;
const script = (text, ...args) => app.driver.executeScript(text, ...args);

async function railReady() {
  await until(async () => (await app.driver.findElements(By.css('nav a[title]'))).length === 2, 15000, 'the rail');
}

// The colour of one pixel of the whole screen, as [r, g, b].
async function screenPixel(x, y) {
  const { stdout } = await promisify(execFile)(
    'import',
    ['-silent', '-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'],
    { encoding: 'utf8' },
  );
  const m = stdout.match(/\((\d+),(\d+),(\d+)/);
  return m ? m.slice(1, 4).map(Number) : null;
}

// Where the page's own pixels are on the screen: a point in the content area.
async function contentPoint() {
  const rect = await app.driver.manage().window().getRect();
  const inner = await script('return [window.innerWidth, window.innerHeight, window.outerHeight - window.innerHeight]');
  return { x: rect.x + Math.round(inner[0] * 0.6), y: rect.y + inner[2] + Math.round(inner[1] * 0.85) };
}

before(async () => {
  app = await startApp({ dataDir });
});
after(async () => {
  await app?.quit();
  rmSync(dataDir, { recursive: true, force: true });
});

test('the window opens on the music page with the rail of two links', async () => {
  await railReady();
  assert.equal(await path(), '/music');
  const links = await app.driver.findElements(By.css('nav a[title]'));
  const rail = [];
  for (const a of links) rail.push([await a.getAttribute('title'), new URL(await a.getAttribute('href')).pathname]);
  assert.deepEqual(rail, [
    ['Music', '/music'],
    ['Settings', '/settings'],
  ]);
  assert.equal(await links[0].getAttribute('aria-current'), 'page');
  // The music page is its own chunk and may still be loading.
  await until(async () => (await app.driver.findElements(By.css('[data-testid=record]'))).length === 1, 15000, 'the record button');
});

test('Settings lands on appearance; Back returns to music, not to the redirect', async () => {
  await app.driver.findElement(By.css('nav a[title=Settings]')).click();
  await until(async () => (await path()) === '/settings/appearance', 5000, 'the appearance page');
  const panel = await app.driver.findElements(By.css('aside a'));
  const labels = [];
  for (const a of panel) labels.push(await a.getText());
  assert.deepEqual(labels, ['APPEARANCE', 'KEYBOARD', 'PERMISSIONS', 'ABOUT']);
  await app.driver.navigate().back();
  await until(async () => (await path()) === '/music', 5000, 'the music page again');
});

test('the history route shows its page with no rail link active', async () => {
  await script("history.pushState(null, '', '/history'); dispatchEvent(new PopStateEvent('popstate'))");
  await until(async () => (await path()) === '/history', 5000, 'the history page');
  await until(async () => (await app.driver.findElements(By.css('nav a[aria-current=page]'))).length === 0, 5000, 'no active link');
  assert.equal((await app.driver.findElements(By.css('a[href="/history"]'))).length, 0);
});

test('the fonts are the application\'s own files', async () => {
  await script("history.pushState(null, '', '/settings/appearance'); dispatchEvent(new PopStateEvent('popstate'))");
  const loaded = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    document.fonts.ready.then(() => done([...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, ''))));`);
  assert.ok(loaded.includes('JetBrains Mono'), `loaded: ${loaded}`);
  assert.ok(loaded.includes('Orbitron'), `loaded: ${loaded}`);

  // Every font-face source and every font request is under app://localhost.
  const sources = await script(`
    const urls = [];
    for (const sheet of document.styleSheets)
      for (const rule of sheet.cssRules)
        if (rule instanceof CSSFontFaceRule)
          for (const m of rule.style.getPropertyValue('src').matchAll(/url\\("?([^")]+)"?\\)/g))
            urls.push(new URL(m[1], sheet.href || location.href).href);
    return urls;`);
  assert.ok(sources.length > 0);
  // The build inlines the smallest files as data: addresses.
  const own = (u) => u.startsWith('app://localhost/') || u.startsWith('data:font/');
  assert.deepEqual(sources.filter((u) => !own(u)).map((u) => u.slice(0, 80)), []);
  assert.ok(sources.some((u) => /^app:\/\/localhost\/assets\/orbitron-.*\.woff2$/.test(u)));
  assert.ok(sources.some((u) => /^app:\/\/localhost\/assets\/jetbrains-mono-.*\.woff2$/.test(u)));
  const requested = await script(
    "return performance.getEntriesByType('resource').map((e) => e.name).filter((n) => /\\.(woff2?|ttf|otf)$|font/i.test(n))",
  );
  assert.deepEqual(requested.filter((u) => !own(u)), []);
  assert.equal((await script("return document.querySelectorAll('link[href*=\"fonts.\"]').length")), 0);
});

test('a theme chosen on one start wears its colours from the first frame of the next', async () => {
  let point = await contentPoint();
  for (const theme of ['vampire', 'light', 'dark', 'nexus']) {
    await script('localStorage.setItem("pipit-theme", arguments[0])', theme);
    await app.quit();

    // Sample the page area from before the window maps until the page is up:
    // no sample may show another theme's background. Black is also the empty
    // screen's colour and white the web view's own before the page's first
    // paint, so those two are not told apart here; that the page itself never
    // paints the stylesheet's light defaults is what the head order shows.
    // (With the defaults made magenta for a trial, magenta shows without the
    // start-up script and never with it.)
    const samples = [];
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        try {
          samples.push(await screenPixel(point.x, point.y));
        } catch {
          // the screen is not readable for a moment; try again
        }
      }
    })();
    app = await startApp({ dataDir });
    await railReady();
    sampling = false;
    await sampler;
    point = await contentPoint();
    const { x, y } = point;

    const state = await script(`return [document.documentElement.dataset.theme,
      getComputedStyle(document.body).backgroundColor,
      [...document.head.children].findIndex((e) => e.tagName === 'SCRIPT' && !e.type && e.src.endsWith('/assets/theme-boot.js')),
      [...document.head.children].findIndex((e) => e.tagName === 'LINK')]`);
    assert.equal(state[0], theme);
    assert.equal(state[1], `rgb(${BACKGROUNDS[theme].join(', ')})`);
    // The theme is set by a blocking script that runs before the stylesheet and the body.
    assert.ok(state[2] >= 0 && state[2] < state[3], `head order ${state}`);

    const others = Object.entries(BACKGROUNDS)
      .filter(([name]) => name !== theme && name !== 'nexus' && name !== 'light')
      .map(([, rgb]) => rgb.join(','));
    const wrong = samples.filter((s) => s && others.includes(s.join(',')));
    assert.deepEqual(wrong, [], `${theme}: ${JSON.stringify(samples)}`);
    console.log(`# ${theme}: ${samples.length} samples, distinct ${[...new Set(samples.map(String))].join(' ')}`);
    // The music page's panels lay a faint tint over the background where the
    // point may fall, so allow a few steps in each channel.
    const painted = await screenPixel(x, y);
    assert.ok(painted.every((c, i) => Math.abs(c - BACKGROUNDS[theme][i]) <= 6), `${theme}: painted ${painted}`);

    if (process.env.MIRLO_SHOTS_DIR) {
      await script("history.pushState(null, '', '/settings/appearance'); dispatchEvent(new PopStateEvent('popstate'))");
      await until(() => script('return !!document.querySelector("[data-testid=active-theme]")'), 10000, 'the appearance page');
      // Two frames: React renders the page, then it is painted.
      await app.driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()))');
      execFileSync('import', ['-silent', '-window', 'root', join(process.env.MIRLO_SHOTS_DIR, `${theme}.png`)]);
    }
  }
});

