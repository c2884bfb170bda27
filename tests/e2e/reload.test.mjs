// What a reload leaves behind, in the real application with the real speech
// programs: a right click shows no web view menu (a text field keeps its
// editing items), and a page that reloads, or whose web process dies, in the
// middle of a recording ends the recording and the live transcriber and
// leaves no recording file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { ROOT, SPEECH_MODEL, appWithBuiltSpeech, poll, startApp, until } from './harness.mjs';

let fakes;
let app;
// The page asks its service for the sample lists each time it starts: the
// one sign of a page load that a test sees without the driver.
let service;
let pageStarts = 0;

before(async () => {
  fakes = appWithBuiltSpeech();
  mkdirSync(join(fakes.dir, 'resources/whisper/models'), { recursive: true });
  execFileSync('python3', [join(ROOT, 'tests/support/make_empty_model.py'), join(fakes.dir, SPEECH_MODEL)]);
  service = createServer((req, res) => {
    if (req.url.endsWith('/tidal-drum-machines.json')) pageStarts += 1;
    res.writeHead(404).end();
  });
  await new Promise((r) => service.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${service.address().port}`;
  app = await startApp({ binary: fakes.binary, env: { MIRLO_API_URL: url } });
});

after(async () => {
  await app?.quit();
  service?.close();
  fakes?.cleanup();
});

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const visibleWindows = () => {
  try {
    return xdotool('search', '--onlyvisible', '--class', '.').split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 while nothing matches
  }
};
const $ = (css) => app.driver.findElement(By.css(css));
const recordState = async () => (await $('[data-testid=record]')).getAttribute('data-state');
const recordings = () => readdirSync(app.dataDir, { recursive: true }).filter((f) => String(f).endsWith('.wav'));

// The processes of this session (its data folder is in their environment)
// with that program name (the kernel keeps its first 15 bytes); a zombie,
// not yet reaped, counts.
function processesOf(program) {
  const name = program.slice(0, 15);
  const mine = `XDG_DATA_HOME=${app.dataHome}`;
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === name &&
        readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mine);
    } catch {
      return false; // gone meanwhile, or not ours
    }
  });
}

// Starts a recording; answers the recording files there were before it.
async function startRecording() {
  await poll(async () => (await recordState()) === 'idle', 20000, 'the music page');
  const before = recordings();
  await $('[data-testid=record]').click();
  await poll(async () => (await recordState()) === 'recording', 10000, 'recording');
  await poll(() => processesOf('whisper-stream').length === 1, 10000, 'the live transcriber');
  assert.equal(recordings().length, before.length + 1, 'the recording is being written');
  return before;
}

async function nothingLeft(what, before) {
  await poll(async () => (await recordState()) === 'idle', 20000, `the page back after ${what}`);
  await poll(() => processesOf('whisper-stream').length === 0, 10000, `the live transcriber to end after ${what}`)
    .catch(() => assert.fail(`a live transcriber outlived ${what}: ${processesOf('whisper-stream')}`));
  await poll(() => recordings().length === before.length, 10000, `the recording file to go after ${what}`)
    .catch(() => assert.fail(`${what} left ${recordings().filter((f) => !before.includes(f))}`));
}

// WebDriver's right click does not reach the web view's menu; the X server's
// does. A menu left open would take the next click to close itself, so the
// text field's menu opening after a right click elsewhere shows that that
// one opened none.
test('a right click shows no web view menu; a text field keeps its editing items', async () => {
  await app.driver.get('app://localhost/history');
  const field = await poll(async () => (await app.driver.findElements(By.css('input[placeholder="Search transcriptions..."]')))[0], 20000, 'the search field');
  const shown = visibleWindows();
  assert.equal(shown.length, 1, 'the application window alone');
  const at = Object.fromEntries(xdotool('getwindowgeometry', '--shell', shown[0]).split('\n').map((l) => l.split('=')));
  const rect = await field.getRect();
  const rightClick = (x, y) => xdotool('mousemove', '--sync', String(Number(at.X) + x), String(Number(at.Y) + y), 'click', '3');
  try {
    rightClick(rect.x + rect.width / 2, rect.y + rect.height + 150);
    rightClick(rect.x + 20, rect.y + rect.height / 2);
    const menus = await poll(() => {
      const added = visibleWindows().filter((w) => !shown.includes(w));
      return added.length ? added : null;
    }, 10000, "the text field's menu");
    assert.equal(menus.length, 1);
  } finally {
    xdotool('key', 'Escape');
    await poll(() => visibleWindows().length === 1, 10000, 'the menu to close');
    await app.driver.get('app://localhost/');
  }
});

test('a reload during a recording ends it and the live transcriber, and leaves no file', async () => {
  const before = await startRecording();
  await app.driver.executeScript('location.reload()').catch(() => {}); // the page may go before it answers
  await nothingLeft('the reload', before);

  // The next recording has the microphone and its own live transcriber.
  await startRecording();
  await $('[data-testid=record]').click();
  await poll(() => processesOf('whisper-stream').length === 0, 10000, 'the live transcriber to stop');
});

// The driver's session ends with the page's web process, so from the crash on
// the test looks from outside: processes, files and the page's requests.
test('a web process that dies during a recording takes the recording with it, and the page comes back', async () => {
  const before = await startRecording();
  const starts = pageStarts;
  const [web] = processesOf('WebKitWebProcess');
  assert.ok(web, 'the page has a web process');
  process.kill(Number(web), 'SIGKILL');
  await until(() => processesOf('whisper-stream').length === 0, 10000, 'the live transcriber to end after the crash')
    .catch(() => assert.fail(`a live transcriber outlived the crash: ${processesOf('whisper-stream')}`));
  await until(() => recordings().length === before.length, 10000, 'the recording file to go after the crash')
    .catch(() => assert.fail(`the crash left ${recordings().filter((f) => !before.includes(f))}`));
  await until(() => pageStarts > starts, 20000, 'the page to start again');
  assert.ok(!processesOf('WebKitWebProcess').includes(web));
  // The session cannot end the application any more.
  for (const pid of processesOf('mirlo')) process.kill(Number(pid), 'SIGTERM');
  await until(() => processesOf('mirlo').length === 0, 10000, 'the application to end');
});
