// Foreign content and hostile messages against the real application: a page
// of another origin, sub-frames and navigation attempts invoke nothing, and
// malformed messages from the page's own origin get an error answer while the
// application stays up.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { freePort, poll, startApp } from './harness.mjs';

let app;
let server;
let origin;
const hits = [];

// A page that tries a write through the channel and reports what happened.
const EVIL = `<!doctype html><script>
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirlo;
const report = (what) => fetch('/report?' + encodeURIComponent(what)).catch(() => {});
if (!h) report('no channel');
else h.postMessage(JSON.stringify({cmd: 'create_song', args: {input: {title: 'foreign', code: ''}}}))
  .then((r) => report('answered ' + r), (e) => report('refused ' + e));
</script>`;

before(async () => {
  const port = await freePort();
  origin = `http://127.0.0.1:${port}`;
  server = createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(req.url.startsWith('/evil') ? EVIL : '');
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  app = await startApp();
});
after(async () => {
  await app?.quit();
  server?.close();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function foreignSongs() {
  const songs = await app.call('get_songs');
  assert.equal(songs.ok, true, JSON.stringify(songs));
  return songs.value.filter((s) => s.title.startsWith('foreign')).length;
}

// Runs script in the page and answers what it resolves (a string).
async function inPage(script) {
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((v) => done(String(v)), (e) => done('threw ' + e));`,
  );
}

test('navigation to another origin is refused and invokes nothing', async () => {
  const start = await app.driver.getCurrentUrl();
  assert.match(start, /^app:\/\/localhost\//);
  // The refused load never finishes: wait for it briefly only.
  await app.driver.manage().setTimeouts({ pageLoad: 2000 });
  await app.driver.get(`${origin}/evil-driver.html`).catch(() => {});
  await inPage(`location.href = '${origin}/evil-location.html'; return 'ok';`);
  await inPage(`window.open('${origin}/evil-window.html'); return 'ok';`);
  await inPage(`location.href = 'data:text/html,' + encodeURIComponent(${JSON.stringify(EVIL)}); return 'ok';`);
  await sleep(1500);
  assert.match(await app.driver.getCurrentUrl(), /^app:\/\/localhost\//);
  assert.deepEqual(hits.filter((h) => h.startsWith('/evil') || h.startsWith('/report')), []);
  assert.equal(await foreignSongs(), 0);
  console.log(`figure: foreign navigation: 4 attempts, ${hits.length} requests reached the other origin`);
});

test('sub-frames invoke nothing', async () => {
  const cases = [
    // A frame of another origin: the page's policy keeps it from loading.
    ['other-origin frame', `const f = document.createElement('iframe'); f.src = '${origin}/evil-frame.html';
      document.body.append(f); await new Promise((r) => setTimeout(r, 1500)); f.remove(); return 'loaded';`],
    // A sandboxed frame (an opaque origin) written by the page itself.
    ['sandboxed frame', `const f = document.createElement('iframe'); f.sandbox = 'allow-scripts';
      f.srcdoc = ${JSON.stringify(EVIL)}; document.body.append(f);
      await new Promise((r) => setTimeout(r, 1500)); f.remove(); return 'loaded';`],
  ];
  // A frame of the page's own origin is the page's own code: it reaches the
  // top frame's channel through `parent` whatever its own does, so its
  // outcome is shown, not judged.
  const sameOrigin = [
    ['same-origin frame', `const f = document.createElement('iframe'); document.body.append(f);
      const h = f.contentWindow.webkit && f.contentWindow.webkit.messageHandlers.mirlo;
      if (!h) { f.remove(); return 'no channel'; }
      try {
        const r = await h.postMessage(JSON.stringify({cmd: 'create_song', args: {input: {title: 'foreign-frame', code: ''}}}));
        return 'answered ' + r;
      } catch (e) { return 'refused ' + e; } finally { f.remove(); }`],
  ];
  const outcomes = [];
  for (const [name, script] of cases) {
    const outcome = await inPage(script);
    outcomes.push(`${name}: ${outcome}`);
    assert.doesNotMatch(outcome, /"ok":true/, name);
  }
  assert.equal(await foreignSongs(), 0, outcomes.join('; '));
  for (const [name, script] of sameOrigin) outcomes.push(`${name}: ${(await inPage(script)).slice(0, 60)}`);
  assert.deepEqual(hits.filter((h) => h.startsWith('/evil') || h.startsWith('/report?answered')), []);
  console.log(`figure: foreign frames: ${cases.length} frames, 0 commands run (${outcomes.join('; ')})`);
});

// Sub-frames may hold about:blank and about:srcdoc; the top frame stays on
// the application's own pages, whoever sends it away (a blank window would
// need a restart).
test('about:blank and about:srcdoc load in sub-frames, and the top frame comes back to the application', async () => {
  // A frame's load, listened for before it can happen.
  const loaded = `const loaded = (f) => new Promise((r) => f.addEventListener('load', r, {once: true}));`;
  const frames = [
    ['a frame of about:blank', `const f = document.createElement('iframe'); f.src = 'about:blank';
      const l = loaded(f); document.body.append(f); await l;
      const at = f.contentWindow.location.href; f.remove(); return at;`, 'about:blank'],
    ['a frame of source text', `const f = document.createElement('iframe'); f.srcdoc = '<p id=x>written</p>';
      const l = loaded(f); document.body.append(f); await l;
      const at = f.contentWindow.location.href + ' ' + f.contentDocument.getElementById('x').textContent; f.remove(); return at;`,
      'about:srcdoc written'],
    ['a frame sent to about:blank', `const f = document.createElement('iframe'); f.srcdoc = '<p>first</p>';
      let l = loaded(f); document.body.append(f); await l;
      l = loaded(f); f.contentWindow.location.href = 'about:blank'; await l;
      const at = f.contentWindow.location.href; f.remove(); return at;`, 'about:blank'],
  ];
  for (const [name, script, expected] of frames) assert.equal(await inPage(loaded + script), expected, name);

  // Each runs after the script has answered, so the driver is not waiting on
  // a page that goes away.
  const tops = [
    ['location to about:blank', `location.href = 'about:blank'`],
    ['location replaced by about:srcdoc', `location.replace('about:srcdoc')`],
    ['a window opened in its place', `window.open('about:blank', '_self')`],
    ['a link to the top', `const a = document.createElement('a'); a.href = 'about:blank'; a.target = '_top';
      document.body.append(a); a.click()`],
    ['a link in a frame aimed at the top', `const f = document.createElement('iframe');
      f.srcdoc = '<a id=a href="about:blank" target="_top">x</a>';
      f.addEventListener('load', () => f.contentDocument.getElementById('a').click(), {once: true});
      document.body.append(f)`],
  ];
  const seen = [];
  for (const [name, navigate] of tops) {
    await app.driver.executeScript(`window.__mirloLeft = true; setTimeout(() => { ${navigate}; }, 50);`);
    // Away and back: the old document with its mark is gone, the new one is the application's.
    await poll(
      async () => {
        const url = await app.driver.getCurrentUrl();
        const fresh = await app.driver.executeScript('return document.readyState === "complete" && !window.__mirloLeft');
        return url.startsWith('app://localhost/') && fresh;
      },
      15000,
      `the application's page after ${name}`,
    );
    assert.equal((await app.call('get_songs')).ok, true, `the channel answers after ${name}`);
    seen.push(name);
  }
  console.log(`figure: top-frame navigations away: ${seen.length} tried, ${seen.length} back on the application's page`);
});

test('malformed messages from the page get an error answer and the application stays up', async () => {
  const big = 64 * 1024 * 1024;
  const cases = [
    ['not JSON', `'{cmd: get_songs'`],
    ['not a string', `({cmd: 'get_songs'})`],
    ['no cmd', `JSON.stringify({args: {}})`],
    ['cmd not a string', `JSON.stringify({cmd: 7})`],
    ['array', `JSON.stringify(['get_songs'])`],
    ['unknown command', `JSON.stringify({cmd: 'no_such_command'})`],
    ['args of the wrong type', `JSON.stringify({cmd: 'get_song', args: {id: 'one'}})`],
    ['64 MB', `'{"cmd":"get_song","args":{"id":"' + 'x'.repeat(${big}) + '"}}'`],
  ];
  const answers = await sendAll(cases);
  console.log(`figure: malformed messages: ${cases.length} answered with an error, application up\n  ${answers.join('\n  ')}`);
});

test('a deeply nested message gets an error answer', async () => {
  const answers = await sendAll([
    ['deeply nested', `'{"cmd":"get_songs","args":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}'`],
  ]);
  console.log(`figure: deeply nested message: ${answers.join('; ')}`);
});

async function sendAll(cases) {
  const answers = [];
  for (const [name, message] of cases) {
    console.log(`# message: ${name}`);
    const text = await inPage(`
      try {
        const r = await window.webkit.messageHandlers.mirlo.postMessage(${message});
        const a = JSON.parse(r);
        return JSON.stringify({ok: a.ok, error: typeof a.error === 'string' ? a.error.slice(0, 200) : a.error, length: r.length});
      } catch (e) { return 'transport ' + e; }`);
    let answer;
    try {
      answer = JSON.parse(text);
    } catch {
      answer = { raw: text };
    }
    answers.push(`${name}: ${(answer.error ?? JSON.stringify(answer)).slice(0, 80)} (${answer.length} bytes)`);
    assert.equal(answer.ok, false, `${name}: ${text}`);
    assert.equal(typeof answer.error, 'string', name);
    // Still up and answering.
    assert.equal((await app.call('get_songs')).ok, true, `after ${name}`);
  }
  return answers;
}
