// The transcription history page in the real application: seeded rows, the
// search with its highlight, paging, deletion after the native confirmation,
// and the CSV export to a file chosen in the native save dialog. Under Xvfb
// there is no one to answer the dialogs, so the test types the answers into
// them with xdotool, as a user would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { poll, startApp, until } from './harness.mjs';

const ROWS = 103;
const NEEDLES = new Map([
  [7, 'Play the Needle drop again'],
  [42, 'a NEEDLE in the bass'],
  [99, 'needle sharp hats'],
]);
const NEWEST = 1_700_000_000_000;
const work = mkdtempSync(join(tmpdir(), 'mirlo-history-'));

let app;

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const sql = (q) => app.sql(q);

// Row i (0 = oldest) is one minute older than row i + 1.
const textOf = (i) => NEEDLES.get(i) ?? `take number ${i}`;
const idOf = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;

before(async () => {
  app = await startApp();
  const rows = Array.from({ length: ROWS }, (_, i) => ({
    id: idOf(i),
    text: textOf(i),
    created_at: NEWEST - (ROWS - 1 - i) * 60_000,
    audio_duration: 2.5,
    is_favorite: false,
  }));
  const failures = await app.callEach(rows.map((transcription) => ['add_transcription', { transcription }]));
  assert.deepEqual(failures, []);
  await app.driver.get('app://localhost/history');
});

after(async () => {
  await app?.quit();
  rmSync(work, { recursive: true, force: true });
});

const rowTexts = () =>
  app.driver.executeScript(
    `return [...document.querySelectorAll('[data-testid=transcription-row] p')].map((p) => p.textContent)`,
  );
const pagerText = () =>
  app.driver.executeScript(
    `const s = [...document.querySelectorAll('span')].find((e) => /^Page \\d+ of \\d+$/.test(e.textContent));
     return s ? s.textContent : null`,
  );
const button = (text) => app.driver.findElement(By.xpath(`//button[normalize-space()="${text}"]`));
const statusText = () =>
  app.driver.executeScript(`const s = document.querySelector('[data-testid=export-outcome]'); return s ? s.textContent : null`);

// Typed as a user types: the page reads the field's input events.
async function search(text) {
  const input = await app.driver.findElement(By.css('input[placeholder="Search transcriptions..."]'));
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text) await input.sendKeys(text);
}

// The windows a dialog adds to the screen; GTK dialogs here carry no title
// of their own, so they are found as the visible windows that were not there.
const visibleWindows = () => xdotool('search', '--onlyvisible', '--class', '.').split('\n').filter(Boolean);

async function newWindow(shown, what) {
  return until(() => visibleWindows().find((w) => !shown.includes(w)), 15000, what);
}

const SAVE_TITLE = 'Export Transcription History';
const saveDialog = () =>
  until(
    () => {
      try {
        return xdotool('search', '--onlyvisible', '--name', `^${SAVE_TITLE}$`).split('\n')[0];
      } catch {
        return null; // xdotool exits 1 while nothing matches
      }
    },
    15000,
    'the save dialog',
  );

// The delete button shows while the pointer is over its row.
async function deleteRow(index) {
  const rows = await app.driver.findElements(By.css('[data-testid=transcription-row]'));
  await app.driver.actions().move({ origin: rows[index] }).perform();
  await rows[index].findElement(By.css('button[aria-label=Delete]')).click();
}

test('one page of the newest rows, paged with "Page X of Y"', async () => {
  await poll(async () => (await pagerText()) === 'Page 1 of 2', 15000, 'the first page');
  const first = await rowTexts();
  assert.equal(first.length, 100);
  assert.equal(first[0], textOf(ROWS - 1));
  assert.equal(first[99], textOf(ROWS - 100));

  await button('Next').click();
  await poll(async () => (await pagerText()) === 'Page 2 of 2', 10000, 'the second page');
  await poll(async () => (await rowTexts()).length === 3, 10000, 'three rows');
  assert.deepEqual(await rowTexts(), [textOf(2), textOf(1), textOf(0)]);
  assert.equal(await button('Next').isEnabled(), false);
});

test('a search returns to the first page and highlights the stored letter case', async () => {
  await search('NEEDLE');
  await poll(async () => (await rowTexts()).length === 3, 10000, 'the matches');
  assert.deepEqual(await rowTexts(), [textOf(99), textOf(42), textOf(7)]);
  const marks = await app.driver.executeScript(
    `return [...document.querySelectorAll('[data-testid=transcription-row] mark')].map((m) => m.textContent)`,
  );
  assert.deepEqual(marks, ['needle', 'NEEDLE', 'Needle']);
  assert.equal(await pagerText(), null);

  await search('no such words');
  await poll(async () => (await rowTexts()).length === 0, 10000, 'no matches');
  const body = await app.driver.findElement(By.css('body')).getText();
  assert.match(body, /No transcriptions found/);
  assert.match(body, /Try a different search term/);

  await search('');
  await poll(async () => (await pagerText()) === 'Page 1 of 2', 10000, 'the first page again');
});

test('a row is deleted only after the dialog is confirmed', async () => {
  const newestId = idOf(ROWS - 1);
  await poll(async () => (await rowTexts())[0] === textOf(ROWS - 1), 10000, 'the newest row on top');

  // Cancel: the dialog opens with Cancel focused.
  let shown = visibleWindows();
  await deleteRow(0);
  let dialog = await newWindow(shown, 'the confirmation dialog');
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', '--clearmodifiers', 'Return');
  await until(() => !visibleWindows().includes(dialog), 10000, 'the dialog to close');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(sql(`SELECT COUNT(*) FROM transcriptions WHERE id = '${newestId}'`), '1');
  assert.equal((await rowTexts())[0], textOf(ROWS - 1));

  // Confirm: move to OK and press it.
  shown = visibleWindows();
  await deleteRow(0);
  dialog = await newWindow(shown, 'the confirmation dialog');
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', '--clearmodifiers', 'Tab', 'Return');
  await poll(async () => (await rowTexts())[0] === textOf(ROWS - 2), 10000, 'the row to go');
  assert.equal(sql(`SELECT COUNT(*) FROM transcriptions WHERE id = '${newestId}'`), '0');
  assert.equal(sql('SELECT COUNT(*) FROM transcriptions'), String(ROWS - 1));
  assert.equal((await rowTexts()).length, 99);
});

test('Export CSV writes the file chosen in the save dialog and says so', async () => {
  const target = join(work, 'history.csv');

  // Dismissed: no file and no message.
  await button('Export CSV').click();
  let chooser = await saveDialog();
  xdotool('windowfocus', '--sync', chooser);
  xdotool('key', '--clearmodifiers', 'Escape');
  await until(() => !visibleWindows().includes(chooser), 10000, 'the save dialog to close');
  await poll(async () => button('Export CSV').then((b) => b.isEnabled()).catch(() => false), 10000, 'the export to end');
  assert.equal(await statusText(), null);

  // Chosen: the file is written and the count shown.
  await button('Export CSV').click();
  await poll(async () => (await app.driver.findElements(By.xpath('//button[normalize-space()="Exporting..."]'))).length === 1, 5000, 'Exporting...');
  chooser = await saveDialog();
  xdotool('windowfocus', '--sync', chooser);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', '20', target);
  xdotool('key', '--clearmodifiers', 'Return');
  await poll(async () => (await statusText()) === `Exported ${ROWS - 1} transcriptions`, 15000, 'the outcome');
  assert.ok(existsSync(target));
  const lines = readFileSync(target, 'utf8').split('\n');
  assert.equal(lines[0], 'ID,Text,Date Created,Duration (seconds),Model,Source,Language,Confidence,Favorite');
  assert.equal(lines.length, ROWS - 1 + 2, 'header, rows and a final line feed');
  assert.ok(lines[1].startsWith(`${idOf(ROWS - 2)},${textOf(ROWS - 2)},`));
});
