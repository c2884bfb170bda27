// One request end to end in the real application: a recording from the
// virtual microphone, transcribed by a stand-in whisper-cli, stored, copied to
// the clipboard, composed by the stand-in service and stored as a new version
// of the song; live text from a stand-in whisper-stream reaches the page.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { ROOT, appWithResources, micInUse, startApp, startComposer, until } from './harness.mjs';

const SENTENCE = 'make a bright happy song';
const BIN = 'resources/whisper/bin/linux-x64';
const work = mkdtempSync(join(tmpdir(), 'mirlo-workflow-'));
const argsLog = join(work, 'whisper-cli.args');
const silence = join(work, 'silence');

const fakes = appWithResources({
  // Prints what whisper-cli prints for silence while the file `silence` exists.
  [`${BIN}/whisper-cli`]: [
    `#!/bin/sh\nprintf '%s\\n' "$@" > '${argsLog}'\nif [ -e '${silence}' ]; then printf '\\n [BLANK_AUDIO]\\n'; else echo '  ${SENTENCE}  '; fi\n`,
    0o755,
  ],
  [`${BIN}/whisper-stream`]: [
    "#!/bin/sh\necho 'make a'\nsleep 0.3\necho 'make a bright happy'\nexec sleep 600\n",
    0o755,
  ],
  'resources/whisper/models/ggml-tiny.en-q5_0.bin': ['not a real model', 0o644],
});

let composer;
let app;
const sql = (q) => app.sql(q);

before(async () => {
  composer = await startComposer();
  execFileSync('espeak-ng', ['-w', join(work, 'speech.wav'), SENTENCE]);
  app = await startApp({ binary: fakes.binary, env: composer.env });
});

after(async () => {
  await app?.quit();
  composer?.kill();
  fakes.cleanup();
  rmSync(work, { recursive: true, force: true });
});

test('speech resources are reported from the resource folder', async () => {
  assert.deepEqual(await app.call('check_whisper_available'), { ok: true, value: true });
  const info = await app.call('get_model_info');
  assert.deepEqual(info.value, {
    name: 'ggml-tiny.en-q5_0',
    path: join(fakes.dir, 'resources/whisper/models/ggml-tiny.en-q5_0.bin'),
    size: 16,
    available: true,
  });
});

test('a spoken instruction becomes a transcription, a clipboard text and a new song version', async () => {
  const { driver } = app;
  const state = async () => {
    const [record] = await driver.findElements(By.css('[data-testid=record]'));
    return record ? (await record.getAttribute('data-state')).trim() : '';
  };
  const chunks = [];
  await driver.executeScript(`
    window.__e2eChunks = [];
    const deliver = window.__mirloDeliver;
    window.__mirloDeliver = (h, m) => {
      const e = JSON.parse(m);
      // Kept as text: the driver does not keep key order in what it returns.
      if (e.event === 'whisper-stream-chunk') window.__e2eChunks.push(JSON.stringify(e.payload));
      return deliver(h, m);
    };`);

  await until(async () => (await state()) === 'idle', 15000, 'the page to be ready');
  await driver.findElement(By.css('[data-testid=record]')).click();
  await until(async () => (await state()) === 'recording', 10000, 'recording');
  // Once the recorder listens, speak into the microphone.
  await micInUse();
  execFileSync('paplay', ['-d', 'micfeed', join(work, 'speech.wav')]);
  await until(async () => (await driver.executeScript('return window.__e2eChunks.length')) >= 2, 10000, 'live text');
  chunks.push(...(await driver.executeScript('return window.__e2eChunks')).map((c) => JSON.parse(c)));
  await driver.findElement(By.css('[data-testid=record]')).click();

  await until(async () => sql('SELECT COUNT(*) FROM song_history') === '2', 30000, 'the composed version');
  await until(async () => (await state()) === 'idle', 10000, 'idle again');

  // Live text: cleaned lines, merged without repeating the overlap.
  assert.deepEqual(chunks.map((c) => Object.keys(c)), [
    ['text', 'accumulated', 'latest_words'],
    ['text', 'accumulated', 'latest_words'],
  ]);
  assert.equal(chunks[1].accumulated, 'make a bright happy');

  // The transcription: trimmed text, the recording's file, the fixed labels.
  const row = sql("SELECT text, model, source, language, is_favorite, audio_file_path FROM transcriptions").split('|');
  assert.deepEqual(row.slice(0, 5), [SENTENCE, 'whisper-tiny-en', 'microphone', 'en', '0']);
  const wav = row[5];
  assert.ok(wav.startsWith(app.dataDir) && existsSync(wav), `recording kept in the data folder: ${wav}`);
  const header = readFileSync(wav).subarray(0, 44);
  assert.equal(header.toString('ascii', 0, 4), 'RIFF');
  assert.equal(header.readUInt16LE(22), 1, 'mono');
  assert.equal(header.readUInt32LE(24), 16000, '16 kHz');
  assert.ok(header.readUInt32LE(40) > 16000, 'more than half a second of sound');
  const args = readFileSync(argsLog, 'utf8').trim().split('\n');
  assert.deepEqual(args, ['-m', join(fakes.dir, 'resources/whisper/models/ggml-tiny.en-q5_0.bin'), '-f', wav,
    '-bs', '1', '-bo', '1', '-nf', '-l', 'en', '-nt']);

  // The clipboard holds the text.
  assert.equal(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' }), SENTENCE);

  // The song: made as "Untitled", then a composed version with the instruction.
  const versions = sql("SELECT coalesce(instruction, '-'), explanation = 'Initial creation', length(code) > 0, diff_json IS NOT NULL FROM song_history ORDER BY id").split('\n');
  assert.deepEqual(versions, ['-|1|0|0', `${SENTENCE}|0|1|1`]);
  assert.equal(sql('SELECT COUNT(*) FROM songs'), '1');
  assert.equal(sql('SELECT code = (SELECT code FROM song_history ORDER BY id DESC LIMIT 1) FROM songs'), '1');
});

test('cancel, by "(CANCEL)" and by Escape, throws the recording away; the keyboard stays on the record button', async () => {
  const { driver } = app;
  const record = () => driver.findElement(By.css('[data-testid=record]'));
  const state = async () => (await (await record()).getAttribute('data-state')).trim();
  const onRecord = async () => driver.executeScript('return document.activeElement === arguments[0]', await record());
  const press = (key) => driver.actions().sendKeys(key).perform();
  const recordings = () => readdirSync(app.dataDir).filter((f) => f.endsWith('.wav')).sort();
  const counts = () => sql('SELECT (SELECT COUNT(*) FROM transcriptions) || (SELECT COUNT(*) FROM song_history) || (SELECT COUNT(*) FROM songs)');
  const requests = async () => (await (await fetch(`${composer.url}/__requests`)).json()).length;
  await until(async () => (await state()) === 'idle', 10000, 'idle');

  const kept = { files: recordings(), counts: counts(), requests: await requests() };
  // xclip stays behind to serve the selection: nothing of it is waited for.
  execFileSync('xclip', ['-selection', 'clipboard'], { input: 'left alone', stdio: ['pipe', 'ignore', 'ignore'] });
  await driver.executeScript('arguments[0].focus()', await record());
  for (const how of ['Escape', '(CANCEL)']) {
    await press(Key.ENTER);
    await until(async () => (await state()) === 'recording', 10000, `recording before ${how}`);
    await until(async () => recordings().length > kept.files.length, 10000, 'the recording file');
    if (how === 'Escape') await press(Key.ESCAPE);
    else {
      await press(Key.TAB);
      const cancel = await driver.findElement(By.css('[data-testid=cancel-recording]'));
      assert.ok(await driver.executeScript('return document.activeElement === arguments[0]', cancel), 'Tab reaches "(CANCEL)"');
      await press(Key.ENTER);
    }
    await until(async () => (await state()) === 'idle', 10000, `idle after ${how}`);
    assert.deepEqual(recordings(), kept.files, `${how}: the recording's file is deleted`);
    assert.equal(counts(), kept.counts, `${how}: nothing stored`);
    assert.equal(await requests(), kept.requests, `${how}: nothing composed`);
    assert.equal(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' }), 'left alone', `${how}: nothing copied`);
    assert.ok(await onRecord(), `${how}: the focus is on the record button`);
  }

  // A whole composition from the keyboard ends with the focus where it began.
  await press(Key.ENTER);
  await until(async () => (await state()) === 'recording', 10000, 'recording');
  await micInUse();
  await press(Key.ENTER);
  await until(async () => (await requests()) > kept.requests, 30000, 'the composition');
  await until(async () => (await state()) === 'idle' && sql('SELECT COUNT(*) FROM song_history') === '3', 30000, 'the composed version');
  await until(onRecord, 5000, 'the focus back on the record button');
});

test('silence transcribed as "[BLANK_AUDIO]" is stored as nothing heard, leaves the clipboard as it was, and composes nothing', async () => {
  const { driver } = app;
  const record = () => driver.findElement(By.css('[data-testid=record]'));
  const state = async () => (await (await record()).getAttribute('data-state')).trim();
  const requests = async () => (await (await fetch(`${composer.url}/__requests`)).json()).length;
  const errorBox = async () => ((await driver.findElements(By.css('[data-testid=error]')))[0]?.getAttribute('textContent')) ?? null;
  writeFileSync(silence, '');
  try {
    await until(async () => (await state()) === 'idle', 10000, 'idle');
    const clipboard = () => execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
    const before = { rows: sql('SELECT COUNT(*) FROM transcriptions'), versions: sql('SELECT COUNT(*) FROM song_history'), requests: await requests(), clipboard: clipboard() };
    assert.notEqual(before.clipboard, '', 'the last sentence is on the clipboard');
    await (await record()).click();
    await until(async () => (await state()) === 'recording', 10000, 'recording');
    await micInUse();
    await (await record()).click();
    await until(async () => (await state()) === 'idle' && (await errorBox()) !== null, 20000, 'the notice');
    assert.equal(await errorBox(), 'ERRORNothing was heard. Try speaking louder or closer to the microphone.');
    assert.equal(sql('SELECT COUNT(*) FROM transcriptions'), String(Number(before.rows) + 1));
    assert.equal(sql('SELECT text FROM transcriptions ORDER BY created_at DESC LIMIT 1'), '');
    assert.equal(clipboard(), before.clipboard);
    assert.equal(sql('SELECT COUNT(*) FROM song_history'), before.versions);
    assert.equal(await requests(), before.requests);
  } finally {
    rmSync(silence, { force: true });
  }
});
