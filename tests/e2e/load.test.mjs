// Load through the real web view: twenty commands issued at once and ten
// thousand in a row from the page. Every call is answered exactly once with
// its own answer, and the resident memory of the application and of its web
// process stays flat.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { APP, appForFile } from './harness.mjs';

const app = appForFile();

// The application started for this session (by its data folder), and its
// web process.
function processes() {
  const pids = readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  const read = (pid, file) => {
    try {
      return readFileSync(`/proc/${pid}/${file}`, 'utf8');
    } catch {
      return '';
    }
  };
  const main = pids.find((pid) => read(pid, 'cmdline').split('\0')[0] === APP &&
    read(pid, 'environ').split('\0').includes(`XDG_DATA_HOME=${app.dataHome}`));
  assert.ok(main, 'the application process');
  const web = pids.find((pid) => read(pid, 'stat').match(/^\d+ \((.*)\) \S (\d+)/)?.[2] === main &&
    read(pid, 'comm').startsWith('WebKitWebProces'));
  assert.ok(web, 'the web process');
  const rss = (pid) => Number(read(pid, 'status').match(/VmRSS:\s+(\d+) kB/)[1]) / 1024;
  return { app: rss(main), web: rss(web) };
}

// Runs in the page: calls `count` commands from `from` on, one after the
// other; call i asks for song (i % 20) + 1 (whose title is given) when i is even and sends a wrong
// argument naming i when odd. Answers how many answers matched their call and
// the first mismatch.
const IN_A_ROW = `
  const [from, count, titles, done] = arguments;
  const h = window.webkit.messageHandlers.mirlo;
  (async () => {
    let matched = 0, mismatch = null;
    for (let i = from; i < from + count; i++) {
      const even = i % 2 === 0;
      const r = JSON.parse(await h.postMessage(JSON.stringify(even
        ? {cmd: 'get_song', args: {id: (i % 20) + 1}}
        : {cmd: 'get_song', args: {id: 'call-' + i}})));
      const ok = even ? r.ok && r.value && r.value.title === titles[(i % 20) + 1]
                      : !r.ok && r.error.includes('"call-' + i + '"');
      if (ok) matched++; else if (!mismatch) mismatch = {i, r};
    }
    return {matched, mismatch};
  })().then(done, (e) => done({matched: -1, mismatch: String(e)}));`;

test('twenty commands at once are each answered once with their own answer', async () => {
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.mirlo;
    Promise.all(Array.from({length: 20}, (_, i) =>
      h.postMessage(JSON.stringify({cmd: 'create_song', args: {input: {title: 'load-' + (i + 1), code: String(i)}}}))
        .then((r) => JSON.parse(r))))
      .then((answers) => done(answers.map((a, i) => a.ok && a.value.title === 'load-' + (i + 1) && a.value.code === String(i))),
            (e) => done(String(e)));`);
  assert.deepEqual(result, Array(20).fill(true));
  const songs = await app.call('get_songs');
  assert.equal(songs.value.length, 20);
  assert.equal(new Set(songs.value.map((s) => s.id)).size, 20);
  // Ids follow the titles' order of arrival, not necessarily the calls'.
  console.log('figure: load: 20 concurrent calls, 20 answered once each with their own answer');
});

test('ten thousand commands in a row are each answered with their own answer, memory flat', async () => {
  await app.driver.manage().setTimeouts({ script: 120000 });
  const titles = {};
  for (const s of (await app.call('get_songs')).value) titles[s.id] = s.title;
  const rss = [processes()];
  let matched = 0;
  for (let from = 0; from < 10000; from += 1000) {
    const r = await app.driver.executeAsyncScript(IN_A_ROW, from, 1000, titles);
    assert.equal(r.mismatch, null, JSON.stringify(r.mismatch));
    matched += r.matched;
    if (from + 1000 === 5000 || from + 1000 === 10000) rss.push(processes());
  }
  assert.equal(matched, 10000);
  const mb = (x) => x.toFixed(1);
  console.log(`figure: load: 10000 calls in a row, ${matched} matched; RSS app ${rss.map((r) => mb(r.app)).join(' / ')} MB, ` +
    `web process ${rss.map((r) => mb(r.web)).join(' / ')} MB at 0 / 5000 / 10000 calls`);
  // Flat: the second five thousand calls add little beyond the first.
  assert.ok(rss[2].app - rss[1].app < 16, `application grew ${mb(rss[2].app - rss[1].app)} MB`);
  assert.ok(rss[2].web - rss[1].web < 32, `web process grew ${mb(rss[2].web - rss[1].web)} MB`);
});
