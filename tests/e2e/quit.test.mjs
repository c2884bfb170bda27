// No child process outlives the application: closing the window or a SIGTERM
// stops the live transcriber the page started.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, test } from 'node:test';
import { appWithResources, startApp, until } from './harness.mjs';

const BIN = 'resources/whisper/bin/linux-x64';
const fakes = appWithResources({
  // Python keeps the program's own path in its command line while it waits.
  [`${BIN}/whisper-stream`]: ["#!/usr/bin/env python3\nimport time\nprint('hello there', flush=True)\ntime.sleep(600)\n", 0o755],
  'resources/whisper/models/ggml-tiny.en-q5_0.bin': ['model', 0o644],
});
after(() => fakes.cleanup());

// Processes whose command line names the fake program's folder.
const children = () => {
  try {
    return execFileSync('pgrep', ['-f', fakes.dir], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
};
const app = () => children().filter((pid) => /mirlo$/.test(execFileSync('ps', ['-o', 'args=', '-p', pid], { encoding: 'utf8' }).trim()));

for (const how of ['closing the window', 'SIGTERM']) {
  test(`the live transcriber stops when the application ends by ${how}`, async () => {
    const session = await startApp({ binary: fakes.binary });
    assert.deepEqual(await session.call('start_live_stream'), { ok: true, value: null });
    const stream = children().filter((pid) => !app().includes(pid));
    assert.ok(stream.length > 0, 'whisper-stream runs');
    if (how === 'SIGTERM') {
      for (const pid of app()) process.kill(Number(pid), 'SIGTERM');
      await until(async () => app().length === 0, 10000, 'the application to end');
    }
    await session.quit();
    await until(async () => children().length === 0, 10000, 'no child left');
  });
}
