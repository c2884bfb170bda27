// The music page in the real application: a spoken instruction recorded from
// the virtual microphone (transcribed by a stand-in whisper-cli), composed by
// the stand-in service, shown with its changes marked, and played; the sound
// is measured where it leaves the application, on the null sink's monitor.
//
// With MIRLO_SCREENSHOT_DIR set, the window is also photographed at the
// interesting moments (empty track, code with marks, a later version).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { appForFile, appWithResources, micInUse, poll, sinkLevelWhen, until } from './harness.mjs';
import { pageOf, screenshot } from './page.mjs';

const BIN = 'resources/whisper/bin/linux-x64';
const work = mkdtempSync(join(tmpdir(), 'mirlo-music-'));
// What the stand-in whisper-cli "hears": the test writes the next sentence here.
const heard = join(work, 'heard.txt');

const fakes = appWithResources({
  [`${BIN}/whisper-cli`]: [`#!/bin/sh\ncat '${heard}'\n`, 0o755],
  'resources/whisper/models/ggml-tiny.en-q5_0.bin': ['not a real model', 0o644],
});

// The stand-in composer takes a free port; the application is pointed at it.
const app = appForFile({ composer: true, options: { binary: fakes.binary } });
const { $, $$, recordState, addSong, songRow } = pageOf(app);

before(() => {
  execFileSync('espeak-ng', ['-w', join(work, 'speech.wav'), 'make a bright happy song']);
});

after(() => {
  fakes.cleanup();
  rmSync(work, { recursive: true, force: true });
});

const text = async (css) => (await $(css).getText()).trim();
// The title is cut with an ellipsis in a narrow window (the driver then reads
// no visible text) and upper-cased by the stylesheet: read its text content
// and compare in upper case.
const title = async () => (await $('[data-testid=song-title]').getAttribute('textContent')).trim().toUpperCase();

/** Presses the play button and waits until the status reads `status`. */
async function pressPlay(status) {
  await $('[data-testid=play]').click();
  await until(async () => (await text('[data-testid=status]')).toUpperCase() === status, 20000, `the status ${status}`);
}

/** One spoken instruction: press record, speak, press again, wait until the page is idle. */
async function say(sentence) {
  writeFileSync(heard, `  ${sentence}  \n`);
  await $('[data-testid=record]').click();
  await until(async () => (await recordState()) === 'recording', 10000, 'recording');
  await micInUse();
  execFileSync('paplay', ['-d', 'micfeed', join(work, 'speech.wav')]);
  await $('[data-testid=record]').click();
  await until(async () => (await recordState()) === 'idle', 30000, 'the composition to finish');
}

test('record, compose, see the changes marked, play, and a new version while playing', async () => {
  await until(async () => (await $$('[data-testid=record]')).length === 1, 20000, 'the music page');
  assert.equal(await title(), 'NO TRACK SELECTED');
  screenshot('1-no-track');

  // A fresh track: the code view invites the user to speak.
  // The song list renders again once the script has taken over the first
  // frame and the songs are in, replacing the button: find and press it again
  // until a press has made the track.
  await poll(async () => {
    if ((await title()) === 'UNTITLED') return true;
    await app.driver
      .findElement(By.xpath("//button[normalize-space()='NEW TRACK' and ancestor::*[contains(@class,'overflow-auto')]]"))
      .click();
    return until(async () => (await title()) === 'UNTITLED', 1500, 'the new track').catch(() => false);
  }, 10000, 'the new track');
  await until(async () => (await $$('.cm-editor')).length === 0 && (await app.driver.getPageSource()).includes('AWAITING INPUT'), 5000, 'the empty state');
  screenshot('2-empty-track');

  // First instruction: every line of the new code is marked as added.
  await say('make a bright happy song');
  await until(async () => (await title()) === 'BRIGHT HAPPY SONG', 10000, 'the composed title');
  const lines = await Promise.all((await $$('.cm-line')).map((l) => l.getText()));
  assert.deepEqual(lines, ['setcpm(30)', '$: note("c4 e4 g4 b4").s("sine")']);
  assert.equal((await $$('.cm-line.cm-line-added')).length, 2);
  assert.equal(await text('[data-testid=line-count]'), '2 lines');
  assert.match(await text('[data-testid=change-toast]'), /CHANGES APPLIED/i);
  screenshot('3-code-with-marks');

  // Play.
  await pressPlay('PLAYING');

  // A second instruction while the music plays: the tempo line is marked as
  // modified, the changed digit as added, and the new code keeps playing.
  await say('make it faster');
  await until(async () => (await $$('.cm-line-modified')).length === 1, 10000, 'the modified line');
  assert.equal(await (await $('.cm-line-modified')).getText(), 'setcpm(40)');
  assert.equal(await (await $('.cm-char-added')).getText(), '4');
  assert.equal((await $$('[data-testid=history-entry]')).length, 3);
  assert.equal((await text('[data-testid=status]')).toUpperCase(), 'PLAYING');
  const reloaded = sinkLevelWhen((l) => l > 0.01, 1.5);
  assert.ok(reloaded > 0.01, `the new version sounds (RMS ${reloaded})`);
  screenshot('4-second-version');

  await pressPlay('IDLE');
});

test('the song is heard while playing and silent after stop', async () => {
  // Once notes already scheduled when the first test stopped have died away.
  const before = sinkLevelWhen((l) => l < 0.001, 1);
  assert.ok(before < 0.001, `silence before playing (RMS ${before})`);
  await pressPlay('PLAYING');
  const playing = sinkLevelWhen((l) => l > 0.01, 2);
  assert.ok(playing > 0.01, `sound while playing (RMS ${playing})`);

  await pressPlay('IDLE');
  const stopped = sinkLevelWhen((l) => l < 0.001, 1.5);
  assert.ok(stopped < 0.001, `silence after stop (RMS ${stopped})`);
});

test('a song of the engine\'s worklet oscillators and effects sounds', async () => {
  await addSong('Worklets', 'note("c3 e3 g3").s("supersaw").crush(6)');
  await (await songRow('Worklets')).click();
  await until(async () => (await title()) === 'WORKLETS', 10000, 'the song selected');
  await pressPlay('PLAYING');
  const playing = sinkLevelWhen((l) => l > 0.01, 2);
  assert.ok(playing > 0.01, `sound while playing (RMS ${playing})`);
  await pressPlay('IDLE');
});
