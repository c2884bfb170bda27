// A speech model file that is there but is no model (a download cut short
// after its first bytes), in the real application with the real speech
// programs: a recording cannot be transcribed. The page says which file to
// replace and how, and the press leaves nothing behind: no recording file,
// no transcription, no empty track.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { SPEECH_MODEL, poll, speechAppForFile } from './harness.mjs';
import { pageOf } from './page.mjs';

const MODEL = SPEECH_MODEL;

// The model's magic number, then nothing but zeros.
const app = speechAppForFile({ [MODEL]: [Buffer.concat([Buffer.from('lmgg'), Buffer.alloc(5000)])] });
const { $, $$, recordState } = pageOf(app);
const sql = (q) => app.sql(q);
const recordings = () => readdirSync(app.dataDir, { recursive: true }).filter((f) => String(f).endsWith('.wav'));

test('a recording with a damaged speech model is said in words and leaves nothing behind', async () => {
  await poll(async () => (await recordState()) === 'idle', 20000, 'the music page');
  assert.equal((await $$('[data-testid=speech-missing]')).length, 0, 'the model file is there');

  await $('[data-testid=record]').click();
  await poll(async () => (await recordState()) === 'recording', 10000, 'recording');
  execFileSync('paplay', ['-d', 'micfeed', app.speech]);
  await $('[data-testid=record]').click();

  const errorBox = async () => ((await $$('[data-testid=error]'))[0]?.getAttribute('textContent')) ?? null;
  const said = await poll(async () => {
    const text = await errorBox();
    return text && text.startsWith('ERRORThe speech model') ? text : null;
  }, 30000, 'the page to say the model could not be loaded').catch(async (e) => assert.fail(`${e.message}: ${await errorBox()}`));
  const lines = said.slice('ERROR'.length).split('\n');
  assert.equal(
    lines[0],
    `The speech model at ${join(app.appDir, MODEL)} could not be loaded: the file is damaged or incomplete. ` +
      'Delete it and get it again with "make model" in the source folder, ' +
      'or copy a good ggml-tiny.en-q5_0.bin there by hand.',
  );
  assert.equal(lines.length, 4, 'the sentence and the program\u2019s last three lines');
  assert.equal(lines.at(-1), 'error: failed to initialize whisper context');

  await poll(async () => (await $('[data-testid=song-title]').getAttribute('textContent')).trim() === 'NO TRACK SELECTED', 10000, 'the empty track to go');
  assert.equal(await recordState(), 'idle');
  assert.equal(sql('SELECT COUNT(*) FROM songs'), '0');
  assert.equal(sql('SELECT COUNT(*) FROM transcriptions'), '0');
  assert.deepEqual(recordings(), []);
});
