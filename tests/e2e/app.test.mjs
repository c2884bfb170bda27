// The application starts, serves its page and answers over its channel.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { appForFile } from './harness.mjs';

const app = appForFile();

test('the window opens with the title Mirlo on the embedded page', async () => {
  assert.equal(await app.driver.getTitle(), 'Mirlo');
  assert.match(await app.driver.getCurrentUrl(), /^app:\/\/localhost\//);
});

test('invoke round-trips results and error texts', async () => {
  const cases = [
    ['update_tray_icon', { isRecording: true }, { ok: true, value: null }],
    ['get_son', {}, { ok: false, error: 'Command get_son not found' }],
    [
      'update_tray_icon',
      { isRecording: 'true' },
      {
        ok: false,
        error: 'invalid args `isRecording` for command `update_tray_icon`: invalid type: string "true", expected a boolean',
      },
    ],
    ['plugin:app|version', {}, { ok: true, value: '1.1.5' }],
  ];
  for (const [cmd, args, expected] of cases) {
    assert.deepEqual(await app.call(cmd, args), expected, cmd);
  }
});

test('the capability refuses plugin commands it does not list', async () => {
  for (const cmd of ['plugin:window|set_title', 'plugin:global-shortcut|register', 'plugin:window|close']) {
    const r = await app.call(cmd, { title: 'x' });
    assert.equal(r.ok, false, cmd);
    assert.match(r.error, /not allowed/);
  }
  const unsupported = await app.call('plugin:fs|exists', { path: '/' });
  assert.equal(unsupported.ok, false);
  assert.match(unsupported.error, /not supported/);
});

test('shell open refuses a local file', async () => {
  const r = await app.call('plugin:shell|open', { path: 'file:///etc/passwd' });
  assert.equal(r.ok, false);
  assert.match(r.error, /refused/);
});

test('events reach every listener with their payload as data', async () => {
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const post = (cmd, args) => window.webkit.messageHandlers.mirlo
      .postMessage(JSON.stringify({cmd, args})).then(JSON.parse);
    const seen = [];
    const prev = window.__mirloDeliver;
    // Events arrive in the order they were emitted: once a mark emitted
    // after them is in, so is every delivery they made.
    let marks = 0;
    window.__mirloDeliver = (handler, message) => {
      const m = JSON.parse(message);
      if (m.event === 'e2e-mark') marks += 1;
      else seen.push([handler, m]);
    };
    const delivered = async () => {
      const want = marks + 1;
      await post('plugin:event|emit', {event: 'e2e-mark', payload: want});
      while (marks < want) await new Promise((r) => setTimeout(r, 10));
    };
    (async () => {
      const mark = await post('plugin:event|listen', {event: 'e2e-mark', target: {kind: 'Any'}, handler: 900});
      const a = await post('plugin:event|listen', {event: 'e2e-ping', target: {kind: 'Any'}, handler: 901});
      const b = await post('plugin:event|listen', {event: 'e2e-ping', target: {kind: 'Any'}, handler: 902});
      await post('plugin:event|emit', {event: 'e2e-ping', payload: {text: "');alert(1);//", n: 2}});
      await delivered();
      await post('plugin:event|unlisten', {event: 'e2e-ping', eventId: a.value});
      await post('plugin:event|unlisten', {event: 'e2e-ping', eventId: b.value});
      await post('plugin:event|emit', {event: 'e2e-ping', payload: 3});
      await delivered();
      await post('plugin:event|unlisten', {event: 'e2e-mark', eventId: mark.value});
      window.__mirloDeliver = prev;
      done(seen);
    })();
  `);
  // One delivery for the page: both handlers, their listener ids in the
  // same order, the payload once.
  assert.equal(got.length, 1, JSON.stringify(got));
  const [[handlers, message]] = got;
  assert.deepEqual(handlers, [901, 902]);
  assert.equal(message.event, 'e2e-ping');
  assert.equal(message.ids.length, 2);
  assert.notEqual(message.ids[0], message.ids[1]);
  assert.deepEqual(message.payload, { text: "');alert(1);//", n: 2 });
});

test('the database file exists with three tables and four indexes', async () => {
  const db = join(app.dataDir, 'pipit.db');
  assert.ok(existsSync(db));
  const rows = execFileSync('sqlite3', [db, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name"])
    .toString()
    .trim()
    .split('\n');
  assert.deepEqual(rows, [
    'index|idx_song_history_song_id',
    'index|idx_songs_updated_at',
    'index|idx_transcriptions_created_at',
    'index|idx_transcriptions_favorite',
    'table|song_history',
    'table|songs',
    'table|transcriptions',
  ]);
});

test('a page of another origin cannot be shown or invoke anything', async () => {
  const server = createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end('<title>other</title><script>window.loadedOther = true</script>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const other = `http://127.0.0.1:${server.address().port}/`;
  try {
    await app.driver.manage().setTimeouts({ pageLoad: 2000 });
    await app.driver.get(other).catch(() => {});
    assert.match(await app.driver.getCurrentUrl(), /^app:\/\/localhost\//, 'navigation away is refused');
    // A frame of another origin is refused by the page's policy and by navigation.
    const framed = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const f = document.createElement('iframe');
      f.src = arguments[0];
      document.body.appendChild(f);
      setTimeout(() => {
        let reached = false;
        try { reached = !!(f.contentWindow && f.contentWindow.loadedOther); } catch (e) { reached = 'cross-origin'; }
        f.remove();
        done(String(reached));
      }, 800);
    `, other);
    assert.notEqual(framed, 'true');
    assert.notEqual(framed, 'cross-origin', 'the other origin was loaded into a frame');
  } finally {
    server.close();
  }
});
