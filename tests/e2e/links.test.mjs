// The About page's links open in the desktop's browser, and shell open starts
// nothing else: song code runs in the page and could otherwise hand the
// browser an address that carries the user's data away. The browser here is a
// stand-in registered as the default handler that notes each address.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { freePort, poll, startApp, until } from './harness.mjs';

let app;
let work;
let opened;
let base;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'mirlo-links-'));
  opened = join(work, 'opened');
  const browser = join(work, 'browser');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(browser, 0o755);
  const dataHome = join(work, 'data');
  mkdirSync(join(dataHome, 'applications'), { recursive: true });
  writeFileSync(
    join(dataHome, 'applications', 'mirlo-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n',
  );
  const configHome = join(work, 'config');
  mkdirSync(configHome);
  writeFileSync(
    join(configHome, 'mimeapps.list'),
    '[Default Applications]\n' +
      ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}=mirlo-test-browser.desktop\n`).join(''),
  );
  // The website moves with the composition service's address; nothing needs
  // to listen there.
  const api = `http://127.0.0.1:${await freePort()}`;
  base = `${api}/site`;
  app = await startApp({ dataDir: dataHome, env: { MIRLO_API_URL: api, XDG_CONFIG_HOME: configHome } });
});
after(async () => {
  await app?.quit();
  if (work) rmSync(work, { recursive: true, force: true });
});

const openedLines = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

test('the About page opens the privacy policy and the terms of service in the browser', async () => {
  await app.driver.get('app://localhost/settings/about');
  for (const label of ['Privacy Policy', 'Terms of Service']) {
    const link = await poll(() => app.driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`)), 10000, label);
    await link.click();
  }
  await until(async () => openedLines().length >= 2, 15000, 'the browser to be asked for both links');
  assert.deepEqual(openedLines(), [`${base}/privacy`, `${base}/terms`]);
});

test('shell open starts nothing for any other address', async () => {
  const before = openedLines().length;
  const refused = [
    ['another path', `${base}/privacy/../../leak`],
    ['another host', `https://collector.example/site/privacy`],
    ['the stored transcriptions in a query', `${base}/privacy?t=${encodeURIComponent('every transcription')}`],
    ['a fragment', `${base}/terms#x`],
    ['user info', base.replace('http://', 'http://user:pass@') + '/privacy'],
    ['mailto with an attachment', 'mailto:someone@example.com?body=x&attach=/etc/passwd'],
    ['a printer admin page', 'http://localhost:631/admin'],
    ['a line break', `${base}/privacy\nhttps://collector.example/`],
    ['the built-in website, not the moved one', 'http://127.0.0.1:8787/site/privacy'],
    ['a local file', 'file:///etc/passwd'],
  ];
  for (const [what, path] of refused) {
    assert.deepEqual(
      await app.call('plugin:shell|open', { path }),
      { ok: false, error: 'shell open refused: only the Privacy Policy and Terms of Service links are opened' },
      what,
    );
  }
  // Spelled otherwise, still one of the links: the configured address opens.
  assert.deepEqual(await app.call('plugin:shell|open', { path: `${base.replace('http:', 'HTTP:')}/terms` }), { ok: true, value: null });
  await until(async () => openedLines().length > before, 15000, 'the browser to be asked for the last link');
  assert.deepEqual(openedLines().slice(before), [`${base}/terms`]);
  console.log(`figure: shell open: ${refused.length} other addresses refused, 0 handed to the browser`);
});
