// ipc_bench: one invoke round trip from the page, the application's against
// the smallest WebKitGTK program with a script message handler that answers
// (ref_ipc), in one run. The same loop runs in both pages: 1000 sequential
// calls, timed in batches of ten (the page's clock is coarse). The
// application is driven through WebKitWebDriver only to start the loop; the
// times are taken inside the page. Nothing here fails on a time.
//
//   node bench/ipc_bench.mjs [CALLS]     (under xvfb-run; MIRLO_BUILD_DIR)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { BUILD, startApp } from '../tests/e2e/harness.mjs';

const CALLS = Number(process.argv[2] || 1000);

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}
function pct(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

const app = await startApp();
const times = await app.driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  const n = arguments[0];
  const post = (cmd, args) => window.webkit.messageHandlers.mirlo.postMessage(JSON.stringify({cmd, args}));
  (async () => {
    for (let i = 0; i < 50; i++) await post('update_tray_icon', {isRecording: false});
    const out = [];
    for (let i = 0; i < n / 10; i++) {
      const t = performance.now();
      for (let k = 0; k < 10; k++) await post('update_tray_icon', {isRecording: false});
      out.push((performance.now() - t) / 10);
    }
    done(out);
  })();`, CALLS);
await app.quit();

const refOut = execFileSync(join(BUILD, 'bench', 'ref_ipc'), [String(CALLS)], {
  env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
  timeout: 120000,
}).toString().trim().split('\n').pop();
const [refMedian, refP99] = refOut.split(' ').map(Number);

const row = (label, a, r) =>
  `  ${label.padEnd(30)} ${a.toFixed(3).padStart(8)} ms ${r.toFixed(3).padStart(8)} ms ${(a / r).toFixed(2).padStart(7)}x`;
console.log(`ipc_bench: ${CALLS} sequential invoke round trips from the page ("update_tray_icon")`);
console.log(`  ${''.padEnd(30)} ${'mirlo'.padStart(11)} ${'reference'.padStart(11)} ${'ratio'.padStart(8)}`);
console.log(row('round trip, median', median(times), refMedian));
console.log(row('round trip, p99', pct(times, 99), refP99));
// The summary table's row (see bench/run.sh).
console.log(['@row', 'page to host round trip (median)', `plain script-message handler (${refMedian.toFixed(2)} ms)`, refMedian, median(times), 'ms'].join('\t'));
