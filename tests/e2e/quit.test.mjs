// No child process outlives the application, however it ends: closing the
// window, SIGTERM or SIGKILL, with a live transcriber, a player or a file
// transcription running. Each stand-in program starts a grandchild of its
// own, which must be gone too.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { appWithResources, startApp, until } from './harness.mjs';

const BIN = 'resources/whisper/bin/linux-x64';
// A stand-in that starts a grandchild, notes its pid and waits to be killed.
// The sleeps run under a name inside the copy's folder so they are counted.
const standIn = (dir, name) =>
  `#!/bin/sh\n"${dir}/path/mirlo-test-sleep" 1000 &\necho $$ > "${dir}/${name}.pid"\necho 'hello there'\nexec "${dir}/path/mirlo-test-sleep" 1000\n`;
const fakes = appWithResources({ 'resources/whisper/models/ggml-tiny.en-q5_0.bin': ['model', 0o644] });
for (const [rel, name] of [[`${BIN}/whisper-stream`, 'stream'], [`${BIN}/whisper-cli`, 'cli'], ['path/paplay', 'player']]) {
  mkdirSync(join(fakes.dir, rel, '..'), { recursive: true });
  writeFileSync(join(fakes.dir, rel), standIn(fakes.dir, name), { mode: 0o755 });
}
symlinkSync(execFileSync('sh', ['-c', 'command -v sleep'], { encoding: 'utf8' }).trim(), join(fakes.dir, 'path/mirlo-test-sleep'));
after(() => fakes.cleanup());

const pgrep = (...args) => {
  try {
    return execFileSync('pgrep', args, { encoding: 'utf8' }).trim().split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
// Every process whose command line names the copy's folder: the application,
// the stand-ins and their grandchildren.
const everything = () => pgrep('-f', fakes.dir);
// The application itself: the oldest process running the copy.
const theApp = () => pgrep('-o', '-f', `^${fakes.dir}/mirlo$`);

const started = (name) => {
  try {
    execFileSync('test', ['-s', join(fakes.dir, `${name}.pid`)]);
    return true;
  } catch {
    return false;
  }
};

const runs = {
  'a live stream': {
    pid: 'stream',
    start: async (session) => assert.deepEqual(await session.call('start_live_stream'), { ok: true, value: null }),
  },
  'a playback': {
    pid: 'player',
    start: async (session) => {
      const sound = join(session.dataDir, 'sound.wav');
      writeFileSync(sound, 'RIFF');
      assert.deepEqual(await session.call('play_audio_file', { filePath: sound }), { ok: true, value: null });
    },
  },
  'a file transcription': {
    pid: 'cli',
    // Answers only when the program ends: sent without waiting. Only files
    // inside the app data folder are transcribed.
    start: async (session) => {
      const take = join(session.dataDir, 'take.wav');
      writeFileSync(take, 'RIFF');
      await session.driver.executeScript(
        `window.webkit.messageHandlers.mirlo.postMessage(JSON.stringify({cmd: 'transcribe_file', args: {filePath: arguments[0]}}))`,
        take,
      );
    },
  },
};

const ends = {
  'closing the window': async () => {},
  SIGTERM: async () => {
    for (const pid of theApp()) process.kill(pid, 'SIGTERM');
  },
  SIGKILL: async () => {
    for (const pid of theApp()) process.kill(pid, 'SIGKILL');
  },
};

let total = 0;
for (const [how, end] of Object.entries(ends)) {
  for (const [what, run] of Object.entries(runs)) {
    test(`${what} ends with everything it started when the application ends by ${how}`, async () => {
      execFileSync('rm', ['-f', join(fakes.dir, `${run.pid}.pid`)]);
      const session = await startApp({ binary: fakes.binary, env: { PATH: `${join(fakes.dir, 'path')}:${process.env.PATH}` } });
      await run.start(session);
      await until(async () => started(run.pid), 10000, `${what} to start`);
      // The stand-in and its grandchild, beside the application.
      await until(async () => everything().length >= 3, 10000, 'the grandchild to start');
      await end();
      if (how !== 'closing the window') await until(async () => theApp().length === 0, 10000, 'the application to end');
      await session.quit();
      await until(async () => everything().length === 0, 10000, 'no child left').catch(() => {});
      const left = everything().length;
      total += left;
      console.log(`${how}, ${what}: children and grandchildren left: ${left}`);
      assert.equal(left, 0, execFileSync('ps', ['-o', 'pid,ppid,pgid,args', '-p', everything().join(',') || '1'], { encoding: 'utf8' }));
    });
  }
}

test('figure', () => {
  console.log(`children and grandchildren left: ${total}`);
});
