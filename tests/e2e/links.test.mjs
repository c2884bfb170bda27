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

// Each link starts the browser at most once a second; a test that wants a
// link started again waits until a second has passed since the browser last
// had it (which is after the application started it).
const lastOpened = {};
async function aSecondSince(link) {
  const since = lastOpened[link];
  if (since !== undefined) await new Promise((r) => setTimeout(r, Math.max(0, since + 1100 - Date.now())));
}
function noteOpened() {
  for (const link of openedLines()) lastOpened[link] = Date.now();
}

test('the About page opens the privacy policy and the terms of service in the browser', async () => {
  await app.driver.get('app://localhost/settings/about');
  for (const label of ['Privacy Policy', 'Terms of Service']) {
    const link = await poll(() => app.driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`)), 10000, label);
    await link.click();
  }
  await until(async () => openedLines().length >= 2, 15000, 'the browser to be asked for both links');
  noteOpened();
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
  await aSecondSince(`${base}/terms`);
  assert.deepEqual(await app.call('plugin:shell|open', { path: `${base.replace('http:', 'HTTP:')}/terms` }), { ok: true, value: null });
  await until(async () => openedLines().length > before, 15000, 'the browser to be asked for the last link');
  noteOpened();
  assert.deepEqual(openedLines().slice(before), [`${base}/terms`]);
  console.log(`figure: shell open: ${refused.length} other addresses refused, 0 handed to the browser`);
});

// Song code can ask for a link without end: 200 opens at once used to start
// the browser 200 times. Each is answered as the one start was, and the
// browser is started at most once for each second the burst lasts.
test('a burst of opens of one link starts the browser once a second at most', async () => {
  const link = `${base}/privacy`;
  await aSecondSince(link);
  const before = openedLines().length;
  const N = 200;
  const { answers, ms } = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const started = performance.now();
     const calls = [];
     for (let i = 0; i < arguments[1]; i++) {
       calls.push(window.webkit.messageHandlers.mirlo.postMessage(
         JSON.stringify({cmd: 'plugin:shell|open', args: {path: arguments[0]}})).then(JSON.parse));
     }
     Promise.all(calls).then((answers) => done({answers, ms: performance.now() - started}),
                             (e) => done({answers: [String(e)], ms: 0}));`,
    link,
    N,
  );
  assert.equal(answers.length, N);
  for (const a of answers) assert.deepEqual(a, { ok: true, value: null });
  await until(async () => openedLines().length > before, 15000, 'the browser to be asked for the link');
  // Every start of the burst has been handed to the browser once the browser
  // has had a link asked for a second later.
  await aSecondSince(`${base}/terms`);
  assert.deepEqual(await app.call('plugin:shell|open', { path: `${base}/terms` }), { ok: true, value: null });
  await until(async () => openedLines().slice(before).includes(`${base}/terms`), 15000, 'the browser to be asked for the last link');
  noteOpened();
  const after = openedLines().slice(before);
  const starts = after.filter((l) => l === link);
  assert.deepEqual(after.filter((l) => l !== link), [`${base}/terms`]);
  assert.ok(starts.length >= 1 && starts.length <= Math.floor(ms / 1000) + 1, `${starts.length} starts in ${ms} ms`);
  console.log(`figure: shell open: ${N} opens of one link in ${Math.round(ms)} ms started the browser ${starts.length} time(s)`);
});
