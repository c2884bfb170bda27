// The update notice against a manifest served from this computer: a package
// signed with the test key is downloaded with progress, verified and put in
// place of a copy of the application, which a restart then starts; one signed
// with another key, or signed for another version, is refused and the copy
// stays as it was.
//
// MIRLO_SHOTS_DIR=dir keeps a screenshot of each notice there.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { APP, appWithResources, startApp, until } from './harness.mjs';

const keys = mkdtempSync(join(tmpdir(), 'mirlo-update-keys-'));
const minisign = (...args) => execFileSync('minisign', args, { cwd: keys, stdio: ['ignore', 'pipe', 'pipe'] });

// The new "application": a script that leaves a mark when started, padded so
// that it arrives in several chunks.
const marker = join(keys, 'started');
const pkg = Buffer.from(
  `#!/bin/sh\necho "mirlo 9.0.0" > "$MIRLO_E2E_MARKER"\nexit 0\n` + `# ${'x'.repeat(77)}\n`.repeat(4000),
);

let server;
let port;
// The manifest the server offers at /latest.json, by name.
const manifests = {};
let offered = 'good';

before(async () => {
  minisign('-G', '-W', '-p', 'test.pub', '-s', 'test.sec');
  minisign('-G', '-W', '-p', 'other.pub', '-s', 'other.sec');
  writeFileSync(join(keys, 'mirlo-9.0.0'), pkg);
  const signature = (key, comment = 'mirlo 9.0.0') => {
    minisign('-S', '-s', key, '-m', 'mirlo-9.0.0', '-t', comment);
    return readFileSync(join(keys, 'mirlo-9.0.0.minisig'), 'utf8');
  };
  const good = signature('test.sec');
  const other = signature('other.sec');
  // A package signed for an older release, offered as the new one.
  const old = signature('test.sec', 'mirlo 1.2.0');

  server = createServer((req, res) => {
    if (req.url === '/download/latest') {
      res.writeHead(302, { Location: '/mirlo-9.0.0' });
      return res.end();
    }
    if (req.url === '/mirlo-9.0.0') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': pkg.length });
      return res.end(pkg);
    }
    const body = req.url === '/latest.json' ? manifests[offered] : undefined;
    if (body === undefined) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  const manifest = (version, sig, path = '/mirlo-9.0.0') => ({
    version,
    notes: 'Faster and kinder',
    pub_date: '2026-12-01T10:00:00Z',
    platforms: { 'linux-x86_64': { url: `http://127.0.0.1:${port}${path}`, signature: sig } },
  });
  // The signature as the .minisig text itself and as its base64: both are
  // accepted. The good package is reached through a redirect.
  manifests.good = manifest('9.0.0', Buffer.from(good).toString('base64'), '/download/latest');
  manifests.other = manifest('9.0.0', other);
  manifests.old = manifest('9.0.0', old);
  manifests.same = manifest('1.1.5', good);
  manifests.older = manifest('1.1.5-rc.1', good);
  manifests.broken = '{"version": "9.0.0", "platforms": ';
});

after(() => {
  server?.close();
  rmSync(keys, { recursive: true, force: true });
});

async function startCopy(manifest) {
  offered = manifest;
  const copy = appWithResources({});
  const app = await startApp({
    binary: copy.binary,
    env: {
      MIRLO_UPDATE_ENDPOINT: `http://127.0.0.1:${port}/latest.json`,
      MIRLO_UPDATE_PUBKEY: Buffer.from(readFileSync(join(keys, 'test.pub'))).toString('base64'),
      MIRLO_E2E_MARKER: marker,
    },
  });
  // Records every message the host sends to the page's channels.
  await app.driver.executeScript(`
    const deliver = window.__mirloDeliver;
    window.__channelMessages = [];
    window.__mirloDeliver = (id, message) => { window.__channelMessages.push(JSON.parse(message)); deliver(id, message); };`);
  return { app, copy };
}

const noticeText = async (app) => {
  const cards = await app.driver.findElements(By.css('[data-testid=update-notice]'));
  return cards.length ? await cards[0].getText() : '';
};

function shot(name) {
  if (process.env.MIRLO_SHOTS_DIR) {
    execFileSync('import', ['-silent', '-window', 'root', join(process.env.MIRLO_SHOTS_DIR, `update-${name}.png`)]);
  }
}

// The temporary file an install writes beside the executable before renaming it.
const leftovers = (dir) => readdirSync(dir).filter((n) => n.startsWith('.') || n.includes('.update-'));

test('an update signed with the key is downloaded, installed and started by Restart', async () => {
  const { app, copy } = await startCopy('good');
  try {
    await until(async () => /Update available/.test(await noticeText(app)), 20000, 'the update notice');
    assert.match(await noticeText(app), /Version 9\.0\.0/);
    shot('available');
    const mode = statSync(copy.binary).mode & 0o7777;

    await app.driver.findElement(By.xpath("//button[normalize-space()='Update']")).click();
    await until(async () => /Update installed/.test(await noticeText(app)), 20000, 'the installed notice');
    shot('installed');

    const messages = await app.driver.executeScript('return window.__channelMessages');
    const events = messages.filter((m) => ['Started', 'Progress', 'Finished'].includes(m.event));
    assert.deepEqual(events[0], { event: 'Started', data: { contentLength: pkg.length } });
    assert.equal(events.at(-1).event, 'Finished');
    const chunks = events.slice(1, -1);
    assert.ok(chunks.every((m) => m.event === 'Progress' && m.data.chunkLength > 0));
    assert.equal(chunks.reduce((n, m) => n + m.data.chunkLength, 0), pkg.length);
    console.log(`installed ${pkg.length} bytes in ${chunks.length} progress messages`);

    assert.ok(readFileSync(copy.binary).equals(pkg), 'the copy holds the new package');
    assert.equal(statSync(copy.binary).mode & 0o7777, mode);
    assert.deepEqual(leftovers(copy.dir), []);

    // Checks by hand against manifests that offer nothing newer or nothing readable.
    for (const [name, expected] of [
      ['same', { ok: true, value: null }],
      ['older', { ok: true, value: null }],
    ]) {
      offered = name;
      assert.deepEqual(await app.call('plugin:updater|check'), expected, name);
    }
    offered = 'broken';
    const broken = await app.call('plugin:updater|check');
    assert.equal(broken.ok, false);
    assert.match(broken.error, /^Update check failed: the update manifest is not a JSON object/);
    offered = 'good';

    // The application leaves while the click is being answered.
    await app.driver
      .findElement(By.xpath("//button[normalize-space()='Restart']"))
      .click()
      .catch(() => {});
    await until(() => existsSync(marker), 15000, 'the new application to start');
    assert.equal(readFileSync(marker, 'utf8'), 'mirlo 9.0.0\n');
  } finally {
    await app.quit();
    copy.cleanup();
  }
});

for (const [what, offered, refusal] of [
  ['signed with another key', 'other', /^Update refused: signed with another key \(key id [0-9A-F]+, expected [0-9A-F]+\)$/],
  [
    'signed for an older version',
    'old',
    /^Update refused: the signature's trusted comment is "mirlo 1\.2\.0", but version 9\.0\.0 needs "mirlo 9\.0\.0"$/,
  ],
]) {
  test(`an update ${what} is refused and the application stays as it was`, async () => {
    const { app, copy } = await startCopy(offered);
    try {
      await until(async () => /Update available/.test(await noticeText(app)), 20000, 'the update notice');
      await app.driver.findElement(By.xpath("//button[normalize-space()='Update']")).click();
      await until(async () => /Update failed/.test(await noticeText(app)), 20000, 'the failure notice');
      shot(`failed-${offered}`);
      const text = await app.driver.findElement(By.css('[data-testid=update-notice] p + p')).getText();
      assert.match(text, refusal);
      console.log(`refused: ${text}`);
      assert.ok(readFileSync(copy.binary).equals(readFileSync(APP)), 'the copy is unchanged');
      assert.deepEqual(leftovers(copy.dir), []);
    } finally {
      await app.quit();
      copy.cleanup();
    }
  });
}
