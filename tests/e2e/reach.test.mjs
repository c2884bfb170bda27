// Song code runs in the page, and the page's engine connects on its own where
// the content policy has no say: a preconnect hint opened a connection to any
// address (20 origins, 20 connections), and a host name was looked up first.
// The page reaches the network only at the composition service's origins;
// listeners on other loopback ports see no connection, no name is looked up
// ahead, and the service still answers.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { after, before, test } from 'node:test';
import { startApp, startComposer, until } from './harness.mjs';

let app;
let composer;
const listeners = [];
let connections = 0;

before(async () => {
  composer = await startComposer();
  for (let i = 0; i < 20; i++) {
    const server = createServer((socket) => {
      connections++;
      socket.destroy();
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    listeners.push(server);
  }
  app = await startApp({ env: composer.env });
});
after(async () => {
  await app?.quit();
  for (const server of listeners) server.close();
  composer?.kill();
});

const REFUSED = 'network access refused: the page may reach only the addresses the application uses, not ';
const refusedInLog = (origin) => app.logs.join('').includes(`${REFUSED}${origin}\n`);

test('preconnect hints reach no address but the service', async () => {
  // Loopback addresses and a name that is looked up before anything is sent,
  // as song code would write them.
  const origins = listeners.map((server, i) => {
    const { port } = server.address();
    if (i < 14) return `https://127.0.0.1:${port}`;
    if (i < 17) return `https://localhost:${port}`;
    return `http://127.0.0.1:${port}`;
  });
  await app.driver.executeScript(
    `for (const href of arguments[0]) {
       for (const rel of ['preconnect', 'dns-prefetch']) {
         const link = document.createElement('link');
         link.rel = rel;
         link.href = href;
         document.head.appendChild(link);
       }
     }`,
    origins,
  );
  // A secure origin's preconnect asks for a tunnel; the application answers
  // each by refusing it. Without that, the listeners see the connections.
  const tunnels = origins.filter((o) => o.startsWith('https:'));
  await until(
    async () => connections >= origins.length || tunnels.every(refusedInLog),
    20000,
    'each preconnect to be refused or to connect',
  );
  console.log(`figure: page network reach: ${origins.length} preconnects to other origins, ${connections} connections seen`);
  assert.equal(connections, 0);
});

// The engine looked a dns-prefetch hint's name up from its network process
// before it had learnt that its connections go through the proxy (one run in
// three, every name of the hint). The page has no such hint to give.
test('the page cannot ask for a name to be looked up ahead', async () => {
  const supported = await app.driver.executeScript(
    `const rel = document.createElement('link').relList;
     return {dnsPrefetch: rel.supports('dns-prefetch'), preconnect: rel.supports('preconnect')};`,
  );
  assert.deepEqual(supported, { dnsPrefetch: false, preconnect: true });
});

test('the service, its samples and its soundfonts are still reached', async () => {
  const answer = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const base = arguments[0];
     Promise.all([
       fetch(base + '/samples/piano.json').then((r) => r.json()).then((j) => Object.keys(j).join(',')),
       fetch(base + '/samples/piano/C4.wav').then((r) => r.arrayBuffer()).then((b) => b.byteLength),
     ]).then(done, (e) => done('failed: ' + e));`,
    composer.url,
  );
  assert.ok(Array.isArray(answer), String(answer));
  assert.match(answer[0], /piano/);
  assert.ok(answer[1] > 44, `a WAV of ${answer[1]} bytes`);
  assert.equal(connections, 0);
});
