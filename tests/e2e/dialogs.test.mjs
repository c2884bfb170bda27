// Message and confirmation dialogs take their title and text from the page,
// where song code runs: a hundred requests used to open a hundred windows
// that could pass for the system's own. One is shown at a time; the others
// are refused at once, and once it is answered the next one opens.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { appForFile, until } from './harness.mjs';

const app = appForFile();

const BUSY = 'A dialog is already open: answer it before another one can open';
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const visibleWindows = () => xdotool('search', '--onlyvisible', '--class', '.').split('\n').filter(Boolean);

test('a hundred dialogs at once show one window; the others are refused at once', async () => {
  const shown = visibleWindows();
  const N = 100;
  await app.driver.executeScript(
    `window.__dialogs = [];
     for (let i = 0; i < arguments[0]; i++) {
       const cmd = ['plugin:dialog|message', 'plugin:dialog|confirm', 'plugin:dialog|ask'][i % 3];
       window.webkit.messageHandlers.mirlo.postMessage(JSON.stringify({cmd, args: {title: 'System authentication required', message: 'Enter your password'}}))
         .then((a) => window.__dialogs.push(JSON.parse(a)), (e) => window.__dialogs.push({ok: false, error: 'transport: ' + e}));
     }`,
    N,
  );
  const answers = () => app.driver.executeScript('return window.__dialogs');
  await until(async () => (await answers()).length >= N - 1, 20000, 'the refused dialogs');
  for (const a of await answers()) assert.deepEqual(a, { ok: false, error: BUSY });
  const dialog = await until(() => visibleWindows().find((w) => !shown.includes(w)), 15000, 'the one dialog');
  const windows = visibleWindows().filter((w) => !shown.includes(w));
  console.log(`figure: ${N} dialogs asked at once: ${windows.length} window(s) shown, ${N - 1} refused`);
  assert.equal(windows.length, 1);

  // Answered, it closes, its request gets its answer, and a dialog may open again.
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', '--clearmodifiers', 'Return');
  await until(async () => (await answers()).length === N, 10000, 'the first dialog to be answered');
  assert.deepEqual((await answers()).at(-1), { ok: true, value: null });
  await until(() => !visibleWindows().includes(dialog), 10000, 'the dialog to close');
  const again = app.call('plugin:dialog|confirm', { message: 'Delete this track?' });
  const next = await until(() => visibleWindows().find((w) => !shown.includes(w)), 15000, 'the next dialog');
  xdotool('windowfocus', '--sync', next);
  xdotool('key', '--clearmodifiers', 'Return');
  // A confirmation opens with Cancel focused.
  assert.deepEqual(await again, { ok: true, value: false });
});
