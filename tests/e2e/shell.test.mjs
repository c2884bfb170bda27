// Window commands and the device identifier in the real application.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { appForFile, until } from './harness.mjs';

const app = appForFile();

const windows = () => execFileSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);

test('focus_main_window brings a minimised main window back', async () => {
  const [id] = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Mirlo$'], { encoding: 'utf8' }).trim().split('\n');
  // No window manager runs under Xvfb: a minimised window is an unmapped one.
  execFileSync('xdotool', ['windowunmap', '--sync', id]);
  assert.deepEqual(await app.call('focus_main_window'), { ok: true, value: null });
  await until(() => /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' })), 10000, 'the window shown');
});

test('create_record_button_window answers null and makes no window', async () => {
  const before = windows();
  assert.deepEqual(await app.call('create_record_button_window'), { ok: true, value: null });
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(windows(), before);
});

test('get_device_fingerprint is stable and answered before a later asynchronous command', async () => {
  const order = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const post = (cmd, args) => window.webkit.messageHandlers.mirlo
      .postMessage(JSON.stringify({cmd, args: args || {}})).then(JSON.parse);
    const order = [];
    const a = post('get_device_fingerprint').then((r) => { order.push(['fp1', r]); });
    const b = post('get_transcription_count').then((r) => { order.push(['count', r]); });
    const c = post('get_device_fingerprint').then((r) => { order.push(['fp2', r]); });
    Promise.all([a, b, c]).then(() => done(order));`);
  const got = Object.fromEntries(order);
  assert.equal(order[0][0], 'fp1');
  assert.ok(order.findIndex(([n]) => n === 'fp1') < order.findIndex(([n]) => n === 'count'));
  assert.equal(got.fp1.ok, true);
  assert.match(got.fp1.value, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.equal(got.fp2.value, got.fp1.value);
});
