// A first start as a first-time user meets it, in the real application: the
// real speech programs with no speech model in the resource folder, no
// composition service, and only the keyboard. Before anything is recorded the
// record panel says the model is missing and where it belongs, and a press
// records nothing; a song made from the keyboard is deleted from it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { SPEECH_MODEL, poll, speechAppForFile, until } from './harness.mjs';
import { pageOf } from './page.mjs';

const MODEL = SPEECH_MODEL;

// The built speech programs beside a copy of the application; the models
// folder is not there at all.
const app = speechAppForFile();
const { $, $$, recordState } = pageOf(app);
const js = (body, ...args) => app.driver.executeScript(body, ...args);
const sql = (q) => app.sql(q);
const press = (...keys) => app.driver.actions().sendKeys(...keys).perform();
const focused = (el) => js('return document.activeElement === arguments[0]', el);
const shown = (el) => js("const s = getComputedStyle(arguments[0]); return s.visibility !== 'hidden' && s.opacity !== '0'", el);

/** Presses Tab (Shift+Tab with `back`) until `el` has the focus. */
async function tabTo(el, what, back = false) {
  for (let i = 0; i < 60 && !(await focused(el)); i++) {
    if (back) await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    else await press(Key.TAB);
  }
  assert.ok(await focused(el), `the keyboard reaches ${what}`);
}

const visibleWindows = () =>
  execFileSync('xdotool', ['search', '--onlyvisible', '--class', '.'], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);

test('before anything is recorded, the record panel says the speech model is missing and where it belongs', async () => {
  await poll(async () => (await recordState()) === 'idle', 20000, 'the music page');
  const notice = await poll(async () => (await $$('[data-testid=speech-missing]'))[0], 10000, 'the notice');
  assert.equal(
    await notice.getAttribute('textContent'),
    'NO SPEECH MODEL' +
      'Recordings cannot be transcribed until the speech model is installed. ' +
      `The file ggml-tiny.en-q5_0.bin belongs at ${join(app.appDir, MODEL)}. ` +
      'Get it with "make model" in the source folder, or copy the file there by hand.',
  );

  // A press asks again and, the model still missing, records nothing and
  // makes no song; the notice stays.
  const record = await $('[data-testid=record]');
  await tabTo(record, 'the record button');
  await press(Key.ENTER);
  execFileSync('paplay', ['-d', 'micfeed', app.speech]);
  assert.equal(await recordState(), 'idle');
  assert.ok(await focused(record), 'the focus stays on the record button');
  assert.equal((await $$('[data-testid=speech-missing]')).length, 1);
  assert.equal(sql('SELECT COUNT(*) FROM songs'), '0');
  assert.equal(sql('SELECT COUNT(*) FROM transcriptions'), '0');
  assert.deepEqual(readdirSync(app.dataDir).filter((f) => f.endsWith('.wav')), []);
});

test("a song's delete button is reached and shown from the keyboard", async () => {
  const create = await poll(async () => (await app.driver.findElements(By.xpath("//button[normalize-space()='NEW TRACK']")))[0], 10000, 'NEW TRACK');
  await tabTo(create, 'NEW TRACK');
  await press(Key.ENTER);
  const row = await poll(async () => (await $$('[data-testid=song-row]'))[0], 10000, 'the song in the list');
  const remove = await row.findElement(By.css('button[aria-label="Delete track"]'));
  await js('document.activeElement?.blur()');
  await app.driver.actions().move({ x: 0, y: 0 }).perform();
  assert.equal(await shown(remove), false, 'hidden without pointer or focus');

  await tabTo(row, 'the song row');
  assert.equal(await shown(remove), true, 'shown while its row has the focus');
  await press(Key.TAB);
  assert.ok(await focused(remove), 'the next Tab reaches the delete button');
  assert.equal(await shown(remove), true, 'shown while it has the focus');
  // Backwards from what follows, it is reached before its row.
  await press(Key.TAB);
  await tabTo(remove, 'the delete button, backwards', true);
  assert.equal(await shown(remove), true);

  const windows = visibleWindows();
  await press(Key.ENTER);
  const dialog = await until(() => visibleWindows().find((w) => !windows.includes(w)), 15000, 'the confirmation');
  execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
  execFileSync('xdotool', ['key', '--clearmodifiers', 'Tab', 'Return']);
  await poll(async () => (await $$('[data-testid=song-row]')).length === 0, 10000, 'the song to go');
  assert.equal(sql('SELECT COUNT(*) FROM songs'), '0');
});
