// Hostile messages from the page: a message nested far deeper than any the
// interface sends, or larger than the size limit, is refused with an error
// answer before anything parses or copies it; an object of many keys is
// read in time linear in its size; a NUL inside a message is part of it, so what follows the NUL
// is judged too; a flood of exports opens one save dialog, not one each; a
// flood of large messages is refused past what a page may have in flight,
// and an emit past what it may carry. The
// application stays up and answers the next command.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { basename } from 'node:path';
import { test } from 'node:test';
import { appForFile, until } from './harness.mjs';

const app = appForFile();

// Sends raw text over the page's own channel, as the page's bridge does.
async function send(text) {
  const answer = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.mirlo.postMessage(arguments[0])
       .then(done, (e) => done(JSON.stringify({ok: false, error: 'transport: ' + String(e && e.message || e)})));`,
    text,
  );
  return JSON.parse(answer);
}

const nest = (depth) => '['.repeat(depth) + ']'.repeat(depth);
const DEEP = 70000;
const TOO_DEEP = 'message refused: arrays and objects nested deeper than 128 levels';

const cases = [
  { what: 'deep arguments of a command', text: `{"cmd":"get_songs","args":{"a":${nest(DEEP)}}}`, error: TOO_DEEP },
  { what: 'deep payload of an event', text: `{"cmd":"plugin:event|emit","args":{"event":"x","payload":${nest(DEEP)}}}`, error: TOO_DEEP },
  { what: 'deep objects', text: `{"cmd":"get_songs","args":${'{"a":'.repeat(DEEP)}1${'}'.repeat(DEEP)}}`, error: TOO_DEEP },
  { what: 'deep but unterminated', text: `{"cmd":"get_songs","args":${'['.repeat(DEEP)}`, error: TOO_DEEP },
];

const NOT_A_MESSAGE = 'IPC message must be an object with a command name';

// A NUL does not end the message: read up to it, each of these would be a
// valid call of get_songs.
const nulCases = [
  { what: 'a command followed by a NUL and more', text: '{"cmd":"get_songs"}\u0000{"more":1}', error: NOT_A_MESSAGE },
  { what: 'a deep message behind a NUL', text: `{"cmd":"get_songs"}\u0000${nest(DEEP)}`, error: TOO_DEEP },
  { what: 'a raw NUL inside a string', text: '{"cmd":"get_songs","args":{"a":"x\u0000y"}}', error: NOT_A_MESSAGE },
  // An escaped NUL is valid JSON; it reaches the name match whole and comes back whole.
  { what: 'an escaped NUL in the command name', text: '{"cmd":"get_songs\\u0000"}', error: 'Command get_songs\u0000 not found' },
];

for (const c of [...cases, ...nulCases]) {
  test(`${c.what} is refused and the application answers the next command`, async () => {
    assert.deepEqual(await send(c.text), { ok: false, error: c.error });
    const songs = await app.call('get_songs');
    assert.equal(songs.ok, true, JSON.stringify(songs));
  });
}

test('a message nested just within the limit still reaches its command', async () => {
  const answer = await send(`{"cmd":"plugin:event|emit","args":{"event":"x","payload":${nest(126)}}}`);
  assert.deepEqual(answer, { ok: true, value: null });
});

// Builds a message in the page from `build` (a function's source taking one
// argument) and posts it; answers the host's answer and the milliseconds it
// took. The text never crosses the driver.
async function sendBuilt(build, arg) {
  const answer = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const text = (${build})(arguments[0]);
     const start = performance.now();
     window.webkit.messageHandlers.mirlo.postMessage(text).then(
       (a) => done(JSON.stringify({ answer: JSON.parse(a), ms: performance.now() - start, length: text.length })),
       (e) => done(JSON.stringify({ answer: { ok: false, error: 'transport: ' + String(e && e.message || e) } })));`,
    arg,
  );
  return JSON.parse(answer);
}

const LIMIT = 8 * 1024 * 1024;

test('a message over the size limit is refused by its size, and the next command is answered', async () => {
  const over = await sendBuilt(
    `(size) => {
       const head = '{"cmd":"get_songs","args":{"a":"', tail = '"}}';
       return head + 'x'.repeat(size - head.length - tail.length) + tail;
     }`,
    LIMIT + 1,
  );
  assert.deepEqual(over.answer, {
    ok: false,
    error: `message refused: ${LIMIT + 1} bytes, more than the 8 MiB a message may hold`,
  });
  console.log(`figure: a message of ${over.length} bytes refused in ${over.ms.toFixed(1)} ms`);
  const songs = await app.call('get_songs');
  assert.equal(songs.ok, true, JSON.stringify(songs));
});

test('an object of 80,000 keys reaches its command', async () => {
  const wide = await sendBuilt(
    `(keys) => '{"cmd":"get_songs","args":{' + Array.from({ length: keys }, (_, i) => '"k' + i + '":' + i).join(',') + '}}'`,
    80000,
  );
  assert.equal(wide.answer.ok, true, JSON.stringify(wide.answer).slice(0, 200));
  console.log(`figure: a message of 80,000 keys (${wide.length} bytes) answered in ${wide.ms.toFixed(1)} ms`);
});

// A flood of the largest messages, sent without waiting: the page may have
// two of them and a MiB more on their way, the rest are refused at once in
// words, and a cheap command sent after them is answered.
test('a flood of large messages is refused past what a page may have in flight', async () => {
  const result = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [n, size] = [arguments[0], arguments[1]];
     const head = '{"cmd":"get_songs","args":{"pad":[0';
     const text = head + ',0'.repeat((size - head.length - 4) / 2) + ']}}';
     const post = (t) => window.webkit.messageHandlers.mirlo.postMessage(t).then(
       (a) => JSON.parse(a), (e) => ({ok: false, error: 'transport: ' + String(e && e.message || e)}));
     const flood = Array.from({length: n}, () => post(text));
     const start = performance.now();
     post('{"cmd":"get_songs"}').then((cheap) => {
       const ms = performance.now() - start;
       Promise.all(flood).then((answers) => done(JSON.stringify({cheap, ms, answers, length: text.length})));
     });`,
    64,
    LIMIT - 2,
  );
  const { cheap, ms, answers, length } = JSON.parse(result);
  assert.ok(length <= LIMIT && length > LIMIT - 8, String(length));
  assert.equal(cheap.ok, true, JSON.stringify(cheap));
  // Which are taken depends on how soon the first are answered; some are.
  const refused = answers.filter((a) => !a.ok);
  assert.ok(answers.length - refused.length >= 2, JSON.stringify(refused[0]));
  assert.ok(refused.length >= 1, 'none of the flood was refused');
  for (const a of refused) {
    assert.match(a.error, /^message refused: the page's messages and answers on their way would hold \d+ bytes/);
  }
  console.log(`figure: 64 messages of ${length} bytes at once: ${refused.length} refused, a cheap command answered in ${ms.toFixed(1)} ms`);
});

test('an emit of 7 MiB to 256 listeners is refused in words', async () => {
  const result = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const post = (cmd, args) => window.webkit.messageHandlers.mirlo.postMessage(JSON.stringify({cmd, args}))
       .then((a) => JSON.parse(a));
     (async () => {
       const ids = [];
       for (let i = 0; i < 200; i++) ids.push(await post('plugin:event|listen', {event: 'hostile-many', handler: 1}));
       const emitted = await post('plugin:event|emit', {event: 'hostile-many', payload: 'x'.repeat(7 * 1024 * 1024)});
       for (const id of ids) if (id.ok) await post('plugin:event|unlisten', {event: 'hostile-many', eventId: id.value});
       done(JSON.stringify({emitted, listening: ids.filter((i) => i.ok).length}));
     })();`,
  );
  const { emitted, listening } = JSON.parse(result);
  assert.equal(listening, 200);
  assert.deepEqual(emitted, { ok: false, error: "emit refused: the event's payload is larger than the 6356992 bytes an emit may carry" });
  const songs = await app.call('get_songs');
  assert.equal(songs.ok, true, JSON.stringify(songs));
});

// The application's own process (not the driver's or the web process'), by
// its data folder.
function appPid() {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (basename(readlinkSync(`/proc/${name}/exe`)) !== 'mirlo') continue;
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (env.includes(`XDG_DATA_HOME=${app.dataHome}`)) return Number(name);
    } catch {
      // gone, or not ours to read
    }
  }
  throw new Error('the application process was not found');
}

function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(status)[1]);
  const pss = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  return { threads: field('Threads'), rssMiB: field('VmRSS') / 1024, pssMiB: pss / 1024 };
}

const EXPORT_BUSY = 'An export is already in progress: finish or close its save dialog first';

// Runs last: the one export that gets its turn keeps its dialog open.
test('a hundred exports at once open one save dialog; the others are refused at once', async () => {
  const added = await app.call('add_transcription', {
    transcription: { id: 'flood', text: 'one take', created_at: 1, is_favorite: false },
  });
  assert.equal(added.ok, true, JSON.stringify(added));
  const pid = appPid();
  const before = usage(pid);
  const N = 100;
  await app.driver.executeScript(
    `window.__exports = [];
     for (let i = 0; i < arguments[0]; i++) {
       window.webkit.messageHandlers.mirlo.postMessage(JSON.stringify({cmd: 'export_transcriptions_csv', args: {}}))
         .then((a) => window.__exports.push(JSON.parse(a)), (e) => window.__exports.push({ok: false, error: 'transport: ' + e}));
     }`,
    N,
  );
  const answered = () => app.driver.executeScript('return window.__exports.length');
  let waited = null;
  await until(async () => (await answered()) >= N - 1, 20000, 'the refused exports').catch((e) => (waited = e));
  const after = usage(pid);
  console.log(
    `figure: ${N} exports at once: threads ${before.threads} -> ${after.threads}, ` +
      `VmRSS ${before.rssMiB.toFixed(1)} -> ${after.rssMiB.toFixed(1)} MiB, PSS ${before.pssMiB.toFixed(1)} -> ${after.pssMiB.toFixed(1)} MiB, ` +
      `${await answered()} answered`,
  );
  if (waited) throw waited;
  const answers = await app.driver.executeScript('return window.__exports');
  assert.equal(answers.length, N - 1);
  for (const a of answers) assert.deepEqual(a, { ok: false, error: EXPORT_BUSY });
  const songs = await app.call('get_songs');
  assert.equal(songs.ok, true, JSON.stringify(songs));
});
