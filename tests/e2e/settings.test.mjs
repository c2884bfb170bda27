// The settings pages in the real application: the theme choice and its
// survival of a reload, the version on the About page, and a shortcut
// recorded from real key presses into the keybinds file.
import assert from 'node:assert/strict';
import { accessSync, constants, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { appForFile, poll, startApp, until } from './harness.mjs';

const app = appForFile();

const bodyText = () => app.driver.findElement(By.css('body')).getText();
const button = (text) => app.driver.findElement(By.xpath(`//button[normalize-space()="${text}"]`));
const theme = () =>
  app.driver.executeScript(`return {
    id: document.documentElement.getAttribute('data-theme'),
    dark: document.documentElement.classList.contains('dark'),
    stored: localStorage.getItem('pipit-theme'),
    background: getComputedStyle(document.body).backgroundColor,
  }`);
const activeTheme = () => app.driver.findElement(By.css('[data-testid=active-theme]')).getText();
const keybinds = () => {
  const file = join(app.dataDir, 'keybinds.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
};

// A page change inside the interface, without reloading it.
const goInside = (path) =>
  app.driver.executeScript(
    `window.history.pushState({}, '', arguments[0]); window.dispatchEvent(new PopStateEvent('popstate'));`,
    path,
  );

test('the appearance page switches the theme, and the choice survives a reload', async () => {
  await app.driver.get('app://localhost/settings');
  await poll(async () => (await app.driver.getCurrentUrl()).endsWith('/settings/appearance'), 10000, 'the redirect');
  await poll(async () => (await activeTheme()) === 'System (Nexus)', 10000, 'the active theme');
  assert.deepEqual(await theme(), { id: 'nexus', dark: true, stored: null, background: 'rgb(0, 0, 0)' });

  await button('LIGHT').click();
  await poll(async () => (await activeTheme()) === 'Light', 5000, 'Light');
  assert.deepEqual(await theme(), { id: 'light', dark: false, stored: 'light', background: 'rgb(255, 255, 255)' });
  assert.equal(await button('LIGHT').getAttribute('aria-pressed'), 'true');
  assert.equal(await button('SYSTEM').getAttribute('aria-pressed'), 'false');

  await app.driver.navigate().refresh();
  await poll(async () => (await activeTheme().catch(() => '')) === 'Light', 10000, 'Light after the reload');
  assert.equal((await theme()).id, 'light');

  await button('VAMPIRE').click();
  await poll(async () => (await theme()).id === 'vampire', 5000, 'vampire');
  assert.equal(await activeTheme(), 'Vampire');
  assert.equal((await theme()).background, 'rgb(13, 13, 13)');
});

test('the About page shows the version "V1.1.5"', async () => {
  await app.driver.get('app://localhost/settings/about');
  const version = () => app.driver.findElement(By.css('[data-testid=app-version]')).getText().catch(() => '');
  await poll(async () => (await version()) !== 'V...' && (await version()) !== '', 10000, 'the version');
  assert.equal(await version(), 'V1.1.5');
  assert.match(await bodyText(), /Strudel \+ Whisper/);
});

test('a shortcut recorded from key presses lands in the keybinds file', async () => {
  await app.driver.get('app://localhost/settings/keyboard');
  const record = () => app.driver.findElement(By.css('button[aria-label="Record shortcut"]'));
  await poll(async () => (await record().then((b) => b.getText()).catch(() => '')) === 'Alt+M', 10000, 'the stored shortcut');

  await (await record()).click();
  assert.equal(await (await record()).getText(), 'PRESS KEYS...');
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('y').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  await poll(async () => (await (await record()).getText()) === 'CmdOrCtrl+Shift+Y', 5000, 'the new shortcut');
  await until(() => keybinds()?.micRecord === 'CmdOrCtrl+Shift+Y', 5000, 'the keybinds file');
  assert.equal(keybinds().quit, 'CmdOrCtrl+Q');
});

test('leaving the keyboard page mid-recording leaves no key listener behind', async () => {
  await app.driver.get('app://localhost/settings/keyboard');
  const quit = () => app.driver.findElement(By.css('button[aria-label="Quit shortcut"]'));
  await poll(async () => (await quit().then((b) => b.getText()).catch(() => '')) === 'CmdOrCtrl+Q', 10000, 'the page');
  const before = keybinds();

  await (await quit()).click();
  assert.equal(await (await quit()).getText(), 'PRESS KEYS...');
  await goInside('/history');
  const input = await poll(
    async () => (await app.driver.findElements(By.css('input[placeholder="Search transcriptions..."]')))[0],
    10000,
    'the history page',
  );
  await input.sendKeys('drums');
  assert.equal(await input.getAttribute('value'), 'drums');
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(keybinds(), before);
});

test('OPEN SETTINGS and the About page\'s links say beside the button when nothing opened', async () => {
  // A desktop with no settings program on the path and no browser for web
  // addresses.
  const work = mkdtempSync(join(tmpdir(), 'mirlo-nothing-opens-'));
  const runnable = (dir) => {
    try {
      accessSync(join(dir, 'gnome-control-center'), constants.X_OK);
      return true;
    } catch {
      return false;
    }
  };
  const path = (process.env.PATH || '').split(delimiter).filter((dir) => dir && !runnable(dir)).join(delimiter);
  const bare = await startApp({ env: { PATH: path, XDG_CONFIG_HOME: work } });
  try {
    const alertIn = (css) =>
      bare.driver
        .findElements(By.css(`${css} [role=alert]`))
        .then((found) => (found[0] ? found[0].getText() : ''));
    await bare.driver.get('app://localhost/settings/permissions');
    const open = await poll(
      () => bare.driver.findElement(By.xpath('//*[@data-testid="permission-microphone"]//button[normalize-space()="OPEN SETTINGS"]')),
      10000,
      'OPEN SETTINGS',
    );
    await open.click();
    const said = await poll(async () => (await alertIn('[data-testid=permission-microphone]')) || null, 10000, 'the failure');
    assert.match(said, /^The system's sound settings could not be opened\./);
    assert.match(said, /gnome-control-center/);

    await bare.driver.get('app://localhost/settings/about');
    const link = await poll(() => bare.driver.findElement(By.xpath('//button[normalize-space()="Privacy Policy"]')), 10000, 'the link');
    await link.click();
    const linkSaid = await poll(async () => (await alertIn('section[aria-label=LINKS]')) || null, 10000, 'the link failure');
    assert.match(linkSaid, /^No browser opened this link\. You can visit the address yourself: http\S+\/privacy/);
  } finally {
    await bare.quit();
    rmSync(work, { recursive: true, force: true });
  }
});
