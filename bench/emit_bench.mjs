// emit_bench: a page's emits in the real window, where a user meets them:
// the application under Xvfb, its page emitting through the channel to
// listeners registered in the same page, against the smallest WebKitGTK
// program that hands the page the same text in one call (ref_deliver), in
// one run. Nothing here fails on a time.
//
// Fan-out: LISTENERS listeners (255) on one event and EMITS (40) emits of
// 16 KiB each, one after another: how long each takes until the page has
// called every listener, and the longest a cheap call ("plugin:app|version",
// sent again and again meanwhile) waited for its answer, which is what the
// window's own work waits for too.
//
// Memory: EMITS emits of 1 MiB to one listener (paced by the page's budget:
// a refused emit is sent again a moment later), then two seconds to settle:
// what the application and its web process hold afterwards beyond what they
// held before.
//
// Answers: 40 songs of 250 KiB code, then 30 "get_songs" sent at once (each
// answered the whole list, 10 MiB): how many are answered, and how much the
// application's memory grew at its peak.
//
//   node bench/emit_bench.mjs    (under xvfb-run; MIRLO_BUILD_DIR; EMITS=N;
//                                 MIRLO_COMPARE_BINARY=another build's mirlo
//                                 for its figures beside these)
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { APP, BUILD, startApp } from '../tests/e2e/harness.mjs';

const EMITS = Number(process.env.EMITS || 40);
const LISTENERS = 255;
const FAN_BYTES = 16 << 10;
const MEM_BYTES = 1 << 20;

function status(pid) {
  try {
    return readFileSync(`/proc/${pid}/status`, 'utf8');
  } catch {
    return '';
  }
}
const field = (text, name) => Number((text.match(new RegExp(`^${name}:\\s*(\\d+)`, 'm')) || [])[1] || 0);
const rssMib = (pid) => (pid ? field(status(pid), 'VmRSS') / 1024 : NaN);

function pids() {
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
}
// The children of `parent` whose name begins with `name`.
function children(parent, name) {
  return pids().filter((p) => {
    const s = status(p);
    return field(s, 'PPid') === parent && (s.match(/^Name:\s*(.*)$/m) || [])[1]?.startsWith(name);
  });
}
// The application started for `dataHome`: its binary, with that data folder.
function appPid(binary, dataHome) {
  const exe = realpathSync(binary);
  for (const p of pids()) {
    try {
      if (readlinkExe(p) !== exe) continue;
      if (readFileSync(`/proc/${p}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${dataHome}`)) return p;
    } catch {}
  }
  return 0;
}
function readlinkExe(p) {
  return realpathSync(`/proc/${p}/exe`);
}

// The page's side of both runs: listeners counted where the host calls the
// page (each call reads its text, as the page's bridge does), and a pinger.
const PAGE = `
  const done = arguments[arguments.length - 1];
  const [listeners, emits, fanBytes, memBytes] = arguments;
  const post = (cmd, args) => window.webkit.messageHandlers.mirlo.postMessage(JSON.stringify({cmd, args})).then(JSON.parse);
  let called = 0, waiting = null;
  window.__mirloDeliver = (handlers, message) => {
    const event = JSON.parse(message);
    if (event.event !== 'bench') return;
    called += Array.isArray(handlers) ? handlers.length : 1;
    if (waiting && called >= waiting.target) { const w = waiting; waiting = null; w.resolve(); }
  };
  const calledUpTo = (target) => called >= target ? Promise.resolve() : new Promise((resolve) => { waiting = {target, resolve}; });
  const emit = async (payload) => {
    for (;;) {
      const r = await post('plugin:event|emit', {event: 'bench', payload});
      if (r.ok) return;
      if (!String(r.error).includes('in a second')) throw new Error(r.error);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  (async () => {
    const ids = [];
    for (let i = 0; i < listeners; i++) {
      ids.push((await post('plugin:event|listen', {event: 'bench', target: {kind: 'Any'}, handler: 700000 + i})).value);
    }
    let pinging = true, longest = 0;
    const pinger = (async () => {
      while (pinging) {
        const t = performance.now();
        await post('plugin:app|version', {});
        longest = Math.max(longest, performance.now() - t);
        await new Promise((r) => setTimeout(r, 1));
      }
    })();
    const fan = 'x'.repeat(fanBytes);
    const times = [];
    for (let i = 0; i < emits; i++) {
      const t = performance.now();
      await emit(fan);
      await calledUpTo((i + 1) * listeners);
      times.push(performance.now() - t);
    }
    pinging = false;
    await pinger;
    for (let i = 1; i < ids.length; i++) await post('plugin:event|unlisten', {event: 'bench', eventId: ids[i]});
    done({times, longest});
  })().catch((e) => done({error: String(e)}));`;

const MEMORY = `
  const done = arguments[arguments.length - 1];
  const [emits, memBytes] = arguments;
  const post = (cmd, args) => window.webkit.messageHandlers.mirlo.postMessage(JSON.stringify({cmd, args})).then(JSON.parse);
  (async () => {
    const big = 'y'.repeat(memBytes - 64);
    let refusals = 0;
    for (let i = 0; i < emits; i++) {
      for (;;) {
        const r = await post('plugin:event|emit', {event: 'bench', payload: big + i});
        if (r.ok) break;
        if (!String(r.error).includes('in a second')) return done({error: r.error});
        refusals++;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    done({refusals});
  })();`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const max = (xs) => Math.max(...xs);

async function measureApp(binary) {
  const app = await startApp({ binary });
  try {
    await app.driver.manage().setTimeouts({ script: 600000 });
    const pid = appPid(binary, app.dataHome);
    const web = pid ? children(pid, 'WebKitWebProces')[0] : 0;
    const fan = await app.driver.executeAsyncScript(PAGE, LISTENERS, EMITS, FAN_BYTES, MEM_BYTES);
    if (fan.error) throw new Error(fan.error);
    await new Promise((r) => setTimeout(r, 2000));
    const before = { ui: rssMib(pid), web: rssMib(web) };
    const mem = await app.driver.executeAsyncScript(MEMORY, EMITS, MEM_BYTES);
    if (mem.error) throw new Error(mem.error);
    await new Promise((r) => setTimeout(r, 2000));
    const after = { ui: rssMib(pid), web: rssMib(web) };
    // Answers: 30 song lists of 10 MiB asked for at once by 30 short
    // messages; the application's memory at its peak meanwhile.
    const code = 'x'.repeat(250 * 1024);
    for (let i = 0; i < 40; i++) await app.call('create_song', { input: { title: `bench ${i}`, code } });
    await new Promise((r) => setTimeout(r, 1000));
    const listBefore = rssMib(pid);
    let listPeak = listBefore;
    const sampler = setInterval(() => (listPeak = Math.max(listPeak, rssMib(pid))), 10);
    const lists = JSON.parse(await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const post = (t) => window.webkit.messageHandlers.mirlo.postMessage(t).then((a) => JSON.parse(a));
      Promise.all(Array.from({length: 30}, () => post('{"cmd":"get_songs"}')))
        .then((answers) => done(JSON.stringify(answers.filter((a) => a.ok).length)));`));
    clearInterval(sampler);
    return {
      lists,
      listGrowth: listPeak - listBefore,
      perEmit: median(fan.times),
      slowest: max(fan.times),
      cheapWait: fan.longest,
      keptUi: after.ui - before.ui,
      keptWeb: after.web - before.web,
      refusals: mem.refusals,
    };
  } finally {
    await app.quit();
  }
}

// The reference: the same texts handed over in one call each.
async function measureRef(count, bytes, handlers) {
  const proc = spawn(join(BUILD, 'bench', 'ref_deliver'), [String(count), String(bytes), String(handlers)], {
    env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    proc.on('exit', () => reject(new Error('ref_deliver ended early')));
  });
  const [ms, gap, before, after] = line.split(' ').map(Number);
  const web = children(proc.pid, 'WebKitWebProces')[0];
  const webMib = rssMib(web);
  proc.stdin.end('\n');
  await new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
  return { ms, gap, keptUi: (after - before) / 1024, webMib };
}

const mine = await measureApp(APP);
const other = process.env.MIRLO_COMPARE_BINARY ? await measureApp(process.env.MIRLO_COMPARE_BINARY) : null;
const refFan = await measureRef(EMITS, FAN_BYTES, LISTENERS);
const refMem = await measureRef(EMITS, MEM_BYTES, 1);

const f = (x, unit) => (Number.isFinite(x) ? `${x.toFixed(1)} ${unit}` : '-').padStart(12);
console.log(`emit_bench: in the real window; ${EMITS} emits of ${FAN_BYTES >> 10} KiB to ${LISTENERS} listeners, then ${EMITS} of ${MEM_BYTES >> 20} MiB to one`);
console.log(`  ${''.padEnd(52)} ${'mirlo'.padStart(12)} ${other ? 'compared'.padStart(12) : ''} ${'reference'.padStart(12)}`);
const row = (label, a, b, r, unit) =>
  console.log(`  ${label.padEnd(52)} ${f(a, unit)} ${other ? f(b, unit) : ''} ${f(r, unit)}`);
row('one emit until every listener was called, median', mine.perEmit, other?.perEmit, refFan.ms, 'ms');
row('one emit until every listener was called, slowest', mine.slowest, other?.slowest, NaN, 'ms');
row('longest wait of a cheap call meanwhile', mine.cheapWait, other?.cheapWait, refFan.gap, 'ms');
row(`application's memory kept after ${EMITS} emits of 1 MiB`, mine.keptUi, other?.keptUi, refMem.keptUi, 'MiB');
row(`web process's memory kept after ${EMITS} emits of 1 MiB`, mine.keptWeb, other?.keptWeb, NaN, 'MiB');
row('memory at its peak, 30 song lists of 10 MiB asked at once', mine.listGrowth, other?.listGrowth, NaN, 'MiB');
console.log(`  (song lists answered: ${mine.lists} of 30${other ? `, compared ${other.lists}` : ''}; the others were refused, to be asked again)`);
console.log(`  (emits of 1 MiB refused by the page's budget and sent again: ${mine.refusals}${other ? `, compared ${other.refusals}` : ''}; the reference's longest wait is its main loop's longest gap between beats)`);
// The summary table's rows (see bench/run.sh).
console.log(['@row', 'one emit of 16 KiB to 255 listeners, real window (median)', `one call with the text (${refFan.ms.toFixed(1)} ms) x 2`, refFan.ms * 2, mine.perEmit, 'ms'].join('\t'));
console.log(['@row', `memory kept after ${EMITS} emits of 1 MiB, real window`, `<= ${(EMITS / 4).toFixed(0)} MiB (a quarter MiB an emit)`, EMITS / 4, mine.keptUi, 'MiB'].join('\t'));
