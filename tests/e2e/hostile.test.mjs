// Hostile messages from the page: a message nested far deeper than any the
// interface sends is refused with an error answer before anything parses or
// copies it, and the application stays up and answers the next command.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.quit();
});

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

for (const c of cases) {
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
