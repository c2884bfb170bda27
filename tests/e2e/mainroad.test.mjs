// The main road, as a person travels it, in the real application: open the
// music page, press record, speak into the microphone, see "REC" and the live
// text, press again, watch the composition arrive with its changes marked,
// play it and hear it on the speaker, look at the song's first version, find
// the sentence on the history page, export the history, and delete the song
// after confirming. Checked in the page, in the database, on the clipboard
// and on the sound server's output.
//
// Run twice: once with a stand-in whisper-cli that hears a known sentence,
// once with the real speech programs and a model without weights, which hear
// nothing: the empty transcription is stored and listed, the clipboard keeps
// what the user had copied, the page says that nothing was heard, and nothing
// is composed from it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { ROOT, SPEECH_BIN, SPEECH_MODEL, appWithBuiltSpeech, appWithResources, micInUse, poll, sinkLevelWhen, startApp, startComposer, until } from './harness.mjs';

const SENTENCE = 'make a bright happy song';
const BIN = SPEECH_BIN;
const MODEL = SPEECH_MODEL;
const work = mkdtempSync(join(tmpdir(), 'mirlo-mainroad-'));
const speech = join(work, 'speech.wav');

let composer;

before(async () => {
  composer = await startComposer();
  execFileSync('espeak-ng', ['-w', speech, SENTENCE]);
});

after(() => {
  composer?.kill();
  rmSync(work, { recursive: true, force: true });
});

// A copy of the application with stand-in speech programs: whisper-cli hears
// the sentence, whisper-stream prints two growing lines of live text.
function standInSpeech() {
  return appWithResources({
    [`${BIN}/whisper-cli`]: [`#!/bin/sh\necho '  ${SENTENCE}  '\n`, 0o755],
    [`${BIN}/whisper-stream`]: [
      "#!/bin/sh\necho 'make a'\nsleep 0.3\necho 'make a bright happy'\nexec sleep 600\n",
      0o755,
    ],
    [MODEL]: ['not a real model', 0o644],
  });
}

// A copy of the application with the real speech programs and a model file
// that has the tiny model's shape and no weights.
function realSpeech() {
  const fakes = appWithBuiltSpeech();
  mkdirSync(join(fakes.dir, 'resources/whisper/models'), { recursive: true });
  execFileSync('python3', [join(ROOT, 'tests/support/make_empty_model.py'), join(fakes.dir, MODEL)]);
  return fakes;
}


const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const visibleWindows = () => xdotool('search', '--onlyvisible', '--class', '.').split('\n').filter(Boolean);
const namedWindow = (name) => {
  try {
    return xdotool('search', '--onlyvisible', '--name', `^${name}$`).split('\n')[0];
  } catch {
    return null; // xdotool exits 1 while nothing matches
  }
};

for (const road of [
  { name: 'a spoken sentence', heard: SENTENCE, speech: standInSpeech },
  { name: 'silence heard by the real speech programs', heard: '', speech: realSpeech },
]) {
  test(`the main road with ${road.name}`, async () => {
    const fakes = road.speech();
    const app = await startApp({ binary: fakes.binary, env: composer.env });
    try {
      await travel(app, road.heard);
    } catch (error) {
      if (process.env.MIRLO_SCREENSHOT_DIR) {
        execFileSync('import', ['-window', 'root', join(process.env.MIRLO_SCREENSHOT_DIR, `mainroad-${road.heard ? 'words' : 'silence'}.png`)]);
      }
      throw error;
    } finally {
      await app.quit();
      fakes.cleanup();
    }
  });
}

// On the clipboard before the recording: a recording of no words leaves it.
const EARLIER_COPY = 'copied before the recording';

// What the page says when a recording is transcribed to no words.
const NOTHING_HEARD = 'Nothing was heard. Try speaking louder or closer to the microphone.';

// Reading the page and the database of one session.
function pageOf(app) {
  const { driver } = app;
  const $ = (css) => driver.findElement(By.css(css));
  const $$ = (css) => driver.findElements(By.css(css));
  const js = (body, ...args) => driver.executeScript(body, ...args);
  const text = async (css) => (await $(css).getText()).trim();
  const status = async () => (await text('[data-testid=status]')).toUpperCase();
  const recordState = async () => (await $('[data-testid=record]')).getAttribute('data-state');
  const { sql } = app;
  return { driver, $, $$, js, text, status, recordState, sql };
}

async function travel(app, heard) {
  const { driver, $, $$, js, text, status, recordState, sql } = pageOf(app);

  // The music page, no song yet.
  await poll(async () => (await recordState()) === 'idle', 20000, 'the music page');
  assert.equal((await $('[data-testid=song-title]').getAttribute('textContent')).trim().toUpperCase(), 'NO TRACK SELECTED');

  // The live text reaches the page as events; no page shows it, so the test
  // keeps what the page is given.
  await js(`
    window.__e2eLive = [];
    const deliver = window.__mirloDeliver;
    window.__mirloDeliver = (h, m) => {
      const e = JSON.parse(m);
      if (e.event === 'whisper-stream-chunk') window.__e2eLive.push(e.payload.accumulated);
      return deliver(h, m);
    };`);

  // xclip keeps serving the selection in the background until another
  // program takes it.
  execFileSync('xclip', ['-i', '-selection', 'clipboard'], { input: EARLIER_COPY, stdio: ['pipe', 'ignore', 'ignore'] });

  // Record: the first press makes a song "Untitled" and starts recording.
  await $('[data-testid=record]').click();
  await poll(async () => (await recordState()) === 'recording', 10000, 'recording');
  await poll(async () => (await status()) === 'REC', 5000, '"REC"');
  assert.match(await driver.findElement(By.css('body')).getText(), /RECORDING\.\.\./);
  await micInUse();
  execFileSync('paplay', ['-d', 'micfeed', speech]);
  if (heard) {
    await poll(async () => (await js('return window.__e2eLive.at(-1)')) === 'make a bright happy', 10000, 'the live text');
  }
  await $('[data-testid=record]').click();

  if (heard) await composedAndPlayed(app, heard);
  else await nothingHeard(app);

  // Stored: the transcription; the clipboard holds what was heard, or what
  // it held before when nothing was.
  assert.equal(sql('SELECT text, source FROM transcriptions'), `${heard}|microphone`);
  assert.equal(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' }), heard || EARLIER_COPY);

  // The history page: the transcription, found by a search when it has words.
  await driver.get('app://localhost/history');
  const rowTexts = () => js(`return [...document.querySelectorAll('[data-testid=transcription-row] p')].map((p) => p.textContent)`);
  await poll(async () => (await rowTexts()).length === 1, 15000, 'the history row');
  if (heard) {
    const input = await $('input[placeholder="Search transcriptions..."]');
    await input.sendKeys('BRIGHT');
    await poll(async () => (await js(`return [...document.querySelectorAll('[data-testid=transcription-row] mark')].map((m) => m.textContent).join()`)) === 'bright', 10000, 'the highlighted match');
    assert.deepEqual(await rowTexts(), [heard]);
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await input.sendKeys('no such words');
    await poll(async () => (await rowTexts()).length === 0, 10000, 'no match');
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await poll(async () => (await rowTexts()).length === 1, 10000, 'the row again');
  }

  // Export the history to a file chosen in the save dialog.
  const target = join(work, `history-${heard ? 'words' : 'silence'}.csv`);
  await driver.findElement(By.xpath('//button[normalize-space()="Export CSV"]')).click();
  const chooser = await until(() => namedWindow('Export Transcription History'), 15000, 'the save dialog');
  xdotool('windowfocus', '--sync', chooser);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', '20', target);
  xdotool('key', '--clearmodifiers', 'Return');
  const outcome = () => text('[data-testid=export-outcome]').catch(() => null);
  await poll(async () => (await outcome()) === 'Exported 1 transcription', 15000, 'the export outcome')
    .catch(async (e) => assert.fail(`${e.message}: ${await outcome()}`));
  const csv = readFileSync(target, 'utf8').split('\n');
  assert.equal(csv.length, 3, 'header, one row and a final line feed');
  assert.ok(csv[1].includes(`,${heard},`), csv[1]);

  // Back on the music page: delete the song, after confirming.
  await driver.get('app://localhost/');
  const row = await poll(async () => (await $$('[data-testid=song-row]'))[0], 15000, 'the song in the list');
  const shown = visibleWindows();
  await driver.actions().move({ origin: row }).perform();
  await row.findElement(By.css('button[aria-label="Delete track"]')).click();
  const dialog = await until(() => visibleWindows().find((w) => !shown.includes(w)), 15000, 'the confirmation');
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', '--clearmodifiers', 'Tab', 'Return');
  await poll(async () => (await $$('[data-testid=song-row]')).length === 0, 10000, 'the song to go');
  assert.equal(sql('SELECT COUNT(*) FROM songs'), '0');
  assert.equal(sql('SELECT COUNT(*) FROM song_history'), '0');
  assert.equal(sql('SELECT COUNT(*) FROM transcriptions'), '1', 'the transcription stays');
}

// A spoken instruction: the composition streams in, the page announces the
// change and marks it, the song gets its second version and is heard.
async function composedAndPlayed(app, heard) {
  const { driver, $, $$, text, status, recordState, sql } = pageOf(app);

  await poll(async () => /CHANGES APPLIED/i.test(await text('[data-testid=change-toast]')), 40000, '"CHANGES APPLIED"');
  await poll(async () => (await recordState()) === 'idle', 10000, 'idle again');
  const lines = await Promise.all((await $$('.cm-line')).map((l) => l.getText()));
  assert.deepEqual(lines, ['setcpm(30)', '$: note("c4 e4 g4 b4").s("sine")']);
  assert.equal((await $$('.cm-line.cm-line-added')).length, 2);
  assert.match(await text('[data-testid=change-toast]'), new RegExp(`from “${heard}”`));

  // Stored: the song and its two versions.
  const songId = sql('SELECT id FROM songs');
  assert.ok(songId, 'one song');
  const versions = sql(`SELECT coalesce(instruction, '-'), explanation, json_array_length(diff_json, '$.lines') FROM song_history WHERE song_id = '${songId}' ORDER BY id`).split('\n');
  assert.equal(versions.length, 2);
  assert.equal(versions[0], '-|Initial creation|');
  assert.equal(versions[1], `${heard}|Changed: melody — from “${heard}”|2`);

  // Play: the song is heard on the speaker; stop: silence.
  await $('[data-testid=play]').click();
  await poll(async () => (await status()) === 'PLAYING', 20000, 'playback');
  const playing = sinkLevelWhen((l) => l > 0.01, 2);
  assert.ok(playing > 0.01, `sound while playing (RMS ${playing})`);
  await $('[data-testid=play]').click();
  await poll(async () => (await status()) === 'IDLE', 10000, 'stopped');
  console.log(`# figure: RMS on the sink while playing ${playing.toFixed(4)}`);

  // The song's first version: the empty "Untitled" it started as.
  const entries = await $$('[data-testid=history-entry]');
  assert.equal(entries.length, 2);
  await entries[0].click();
  await poll(async () => /\[viewing history\]/.test(await $('[data-testid=song-title]').getAttribute('textContent')), 5000, 'the first version');
  await poll(async () => (await $$('.cm-editor')).length === 0 && (await driver.getPageSource()).includes('AWAITING INPUT'), 5000, 'the empty first version');
}

// Silence: the page says nothing was heard, and the song stays the empty
// "Untitled" it was made as, with no version composed from no words.
async function nothingHeard(app) {
  const { $$, recordState, sql } = pageOf(app);

  const errorBox = async () => ((await $$('[data-testid=error]'))[0]?.getAttribute('textContent')) ?? null;
  await poll(async () => (await errorBox()) === `ERROR${NOTHING_HEARD}`, 40000, 'the page to say nothing was heard')
    .catch(async (e) => assert.fail(`${e.message}: ${await errorBox()}`));
  assert.equal(await recordState(), 'idle');
  assert.equal((await $$('[data-testid=change-toast]')).length, 0);
  assert.equal(sql("SELECT title, code FROM songs"), 'Untitled|');
  assert.equal(sql("SELECT coalesce(instruction, '-'), explanation FROM song_history"), '-|Initial creation');
  assert.equal((await $$('[data-testid=history-entry]')).length, 1);
}
