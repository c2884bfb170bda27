// Starts the real application under WebKitWebDriver and talks to it the way
// the page does. Each session gets its own data folder (XDG_DATA_HOME), so a
// test can look at the database and files the application wrote.
//
// Run inside a display and a session bus: `dbus-run-session -- xvfb-run -a`,
// with a private sound server (tests/e2e/run.sh does all three).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { Builder } from 'selenium-webdriver';

export const ROOT = resolve(new URL('../..', import.meta.url).pathname);
export const BUILD = process.env.MIRLO_BUILD_DIR || join(ROOT, 'build');
export const APP = join(BUILD, 'mirlo');

export function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
    s.on('error', rej);
  });
}

async function waitForPort(port, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not start on port ${port}`);
}

// Options: env (extra environment for the application), dataDir (reuse one),
// binary (another copy of the application, e.g. beside a fake resource folder).
export async function startApp(options = {}) {
  const dataHome = options.dataDir || mkdtempSync(join(tmpdir(), 'mirlo-e2e-'));
  const port = await freePort();
  const env = {
    ...process.env,
    XDG_DATA_HOME: dataHome,
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    NO_AT_BRIDGE: '1',
    ...(options.env || {}),
  };
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const logs = [];
  driverProc.stdout.on('data', (d) => logs.push(d.toString()));
  driverProc.stderr.on('data', (d) => logs.push(d.toString()));
  await waitForPort(port, 60000);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'mirlo',
      'webkitgtk:browserOptions': { binary: options.binary || APP, args: [] },
    })
    .build();
  // Ceilings on conditions, for a loaded machine: a 64 MB message took more
  // than 30 s there.
  await driver.manage().setTimeouts({ script: 120000 });
  // The window opens app://localhost/ by itself; wait until the page has loaded.
  const until = Date.now() + 60000;
  while (Date.now() < until) {
    const url = await driver.getCurrentUrl().catch(() => '');
    const ready = await driver.executeScript('return document.readyState').catch(() => '');
    if (url.startsWith('app://localhost/') && ready === 'complete') break;
    await new Promise((r) => setTimeout(r, 50));
  }

  const dataDir = join(dataHome, 'com.norvane.mirlo');
  const session = {
    driver,
    dataHome,
    dataDir,
    logs,
    // Calls a command over the page's channel; resolves {ok, value} or {ok:false, error}.
    async call(cmd, args = {}) {
      const text = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.webkit.messageHandlers.mirlo.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
           .then(done, (e) => done(JSON.stringify({ok: false, error: 'transport: ' + String(e && e.message || e)})));`,
        cmd,
        args,
      );
      return JSON.parse(text);
    },
    // Calls [cmd, args] pairs one after another inside the page, in one round
    // trip of the driver; resolves the errors of those that failed.
    callEach(calls) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const post = (cmd, args) => window.webkit.messageHandlers.mirlo.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);
         (async () => {
           const failed = [];
           for (const [cmd, args] of arguments[0]) {
             const r = await post(cmd, args);
             if (!r.ok) failed.push(r.error);
           }
           done(failed);
         })();`,
        calls,
      );
    },
    // Reads the session's database with the sqlite3 program: the rows as text.
    sql(query) {
      const db = join(dataDir, 'pipit.db');
      return execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, query], { encoding: 'utf8' }).trim();
    },
    async quit() {
      await driver.quit().catch(() => {});
      driverProc.kill('SIGTERM');
      await new Promise((r) => (driverProc.exitCode !== null ? r() : driverProc.once('exit', r)));
      if (!options.dataDir && !options.keepData) rmSync(dataHome, { recursive: true, force: true });
    },
  };
  return session;
}

// A copy of the application beside a resource folder of fake speech programs.
// `files` maps paths below the folder to [content, mode].
export function appWithResources(files) {
  const dir = mkdtempSync(join(tmpdir(), 'mirlo-app-'));
  copyFileSync(APP, join(dir, 'mirlo'));
  chmodSync(join(dir, 'mirlo'), 0o755);
  for (const [rel, [content, mode]] of Object.entries(files)) {
    const path = join(dir, rel);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, content);
    chmodSync(path, mode ?? 0o644);
  }
  return { dir, binary: join(dir, 'mirlo'), cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

// Where a copy of the application finds its speech programs and model.
export const SPEECH_BIN = 'resources/whisper/bin/linux-x64';
export const SPEECH_MODEL = 'resources/whisper/models/ggml-tiny.en-q5_0.bin';

// A copy of the application with the built speech programs beside it and,
// as `files` gives them, anything else (a model, or none at all).
export function appWithBuiltSpeech(files = {}) {
  const fakes = appWithResources(files);
  mkdirSync(join(fakes.dir, SPEECH_BIN), { recursive: true });
  for (const program of ['whisper-cli', 'whisper-stream']) {
    const built = join(BUILD, SPEECH_BIN, program);
    if (!existsSync(built)) throw new Error(`${built} is not built`);
    symlinkSync(built, join(fakes.dir, SPEECH_BIN, program));
  }
  return fakes;
}

// The stand-in composition service on a free port. The application is
// pointed at it with MIRLO_API_URL (pass `env` to startApp).
export async function startComposer() {
  const proc = spawn('node', [join(ROOT, 'tests/standin/composer.mjs'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((res, rej) => {
    let seen = '';
    proc.stdout.on('data', (d) => {
      seen += d;
      const m = /listening on (\d+)/.exec(seen);
      if (m) res(Number(m[1]));
    });
    proc.once('exit', () => rej(new Error('the stand-in composer did not start')));
  });
  const url = `http://127.0.0.1:${port}`;
  return { proc, url, env: { MIRLO_API_URL: url }, kill: () => proc.kill() };
}

/**
 * The one application of a test file: started before its tests, ended after
 * them. It answers at once; the fields of startApp's session are in place by
 * the time a test runs. With `composer`, a stand-in composition service is
 * started first and the application pointed at it (`app.composer`).
 * `options` are startApp's, or a function of the handle answering them when
 * the application starts; `setUp(app)` runs once it has started. A file's
 * own before hooks run alongside this one (node:test starts a file's before
 * hooks at once), so set-up that needs the application goes in `setUp`; its
 * after hooks, registered after this call, run after the application ended.
 */
export function appForFile({ composer = false, options = {}, setUp } = {}) {
  const app = {};
  before(async () => {
    if (composer) app.composer = await startComposer();
    const given = typeof options === 'function' ? await options(app) : options;
    Object.assign(app, await startApp({ ...given, env: { ...app.composer?.env, ...given.env } }));
    await setUp?.(app);
  });
  after(async () => {
    await app.quit?.();
    app.composer?.kill();
  });
  return app;
}

/**
 * appForFile for a copy of the application with the built speech programs
 * beside it (`files` as appWithBuiltSpeech takes them: a model, or none) and
 * no composition service (a free port nobody listens on). `app.appDir` is
 * the copy's folder; `app.speech` a WAV file of the sentence spoken, for the
 * virtual microphone.
 */
export function speechAppForFile(files = {}, sentence = 'make a bright happy song') {
  let fakes;
  let work;
  const app = appForFile({
    options: async (handle) => {
      fakes = appWithBuiltSpeech(files);
      handle.appDir = fakes.dir;
      work = mkdtempSync(join(tmpdir(), 'mirlo-speech-'));
      handle.speech = join(work, 'speech.wav');
      execFileSync('espeak-ng', ['-w', handle.speech, sentence]);
      return { binary: fakes.binary, env: { MIRLO_API_URL: `http://127.0.0.1:${await freePort()}` } };
    },
  });
  after(() => {
    fakes?.cleanup();
    if (work) rmSync(work, { recursive: true, force: true });
  });
  return app;
}

// Waits until fn() answers something truthy.
export async function until(fn, ms = 15000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Like until(), for calls through the driver: a call that fails while the
// page is busy (a navigation, a re-render) counts as "not yet".
export const poll = (fn, ms, what) =>
  until(async () => {
    try {
      return await fn();
    } catch {
      return null;
    }
  }, ms, what);

/** RMS amplitude of what the application plays on the private sound server's speaker during the next `seconds`. */
export function sinkLevel(seconds) {
  const dir = mkdtempSync(join(tmpdir(), 'mirlo-sink-'));
  const raw = join(dir, 'out.raw');
  try {
    execFileSync('sh', ['-c', `timeout ${seconds} parec -d spk.monitor --raw --format=s16le --rate=44100 --channels=1 --latency-msec=20 > '${raw}'; true`]);
    // sox writes its statistics on standard error.
    const r = spawnSync('sox', ['-t', 'raw', '-r', '44100', '-e', 'signed', '-b', '16', '-c', '1', raw, '-n', 'stat'], { encoding: 'utf8' });
    const m = /RMS\s+amplitude:\s+([\d.]+)/.exec(r.stderr);
    if (!m) throw new Error(`sox stat: ${r.stderr}`);
    return Number(m[1]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * sinkLevel(seconds) read again until `ok(level)` holds, for at most `ms`:
 * the level last read. The sound a press starts or ends reaches the speaker
 * some time after the page shows it.
 */
export function sinkLevelWhen(ok, seconds = 1, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const level = sinkLevel(seconds);
    if (ok(level) || Date.now() > end) return level;
  }
}

/** Waits until a program records from the virtual microphone ("vmic"): what is played into it from then on is heard. */
export function micInUse(ms = 10000) {
  const rows = (what) => execFileSync('pactl', ['list', 'short', what], { encoding: 'utf8' }).split('\n').map((l) => l.split('\t'));
  return until(() => {
    const vmic = rows('sources').find((r) => r[1] === 'vmic')?.[0];
    return vmic !== undefined && rows('source-outputs').some((r) => r[1] === vmic);
  }, ms, 'a recording from the microphone');
}
