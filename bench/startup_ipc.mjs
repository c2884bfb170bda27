// Cold start to first paint, and the cost of one IPC round trip from the page.
// Runs the real application under Xvfb through WebKitWebDriver; prints figures
// beside their goals. Nothing here fails on a time.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { APP, startApp } from '../tests/e2e/harness.mjs';

// When the newest application process started, in ms since 1970, from /proc
// (clock ticks of 10 ms).
function processStartEpoch() {
  const pid = execFileSync('pgrep', ['-n', '-f', APP]).toString().trim();
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[19]);
  const btime = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]);
  return (btime + ticks / 100) * 1000;
}

const RUNS = Number(process.env.STARTS || 5);
const CALLS = 1000;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}
function pct(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

const starts = [];
let lastApp;
for (let i = 0; i < RUNS; i++) {
  const app = await startApp();
  const t0 = processStartEpoch();
  // First paint where the engine reports it, else the end of the page load.
  const [origin, paint] = await app.driver.executeScript(`
    const e = performance.getEntriesByType('paint')[0];
    return [performance.timeOrigin, e ? e.startTime : performance.timing.loadEventEnd - performance.timeOrigin];`);
  starts.push({ total: origin + paint - t0, beforeNavigation: origin - t0, page: paint });
  if (i < RUNS - 1) await app.quit();
  else lastApp = app;
}

const times = await lastApp.driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  const n = arguments[0];
  const post = (cmd, args) => window.webkit.messageHandlers.mirlo.postMessage(JSON.stringify({cmd, args}));
  (async () => {
    for (let i = 0; i < 50; i++) await post('update_tray_icon', {isRecording: false});
    // The page's clock is coarse, so calls are timed in batches of ten.
    const out = [];
    for (let i = 0; i < n / 10; i++) {
      const t = performance.now();
      for (let k = 0; k < 10; k++) await post('update_tray_icon', {isRecording: false});
      out.push((performance.now() - t) / 10);
    }
    done(out);
  })();`, CALLS);
await lastApp.quit();

console.log('startup and IPC (real application under Xvfb, software rendering)');
const m = (k) => median(starts.map((s) => s[k])).toFixed(0);
console.log(`  cold start to first paint, median of ${starts.length}: ${m('total')} ms  (goal <= 300 ms)`);
console.log(`    process start to navigation start: ${m('beforeNavigation')} ms (includes the driver's automation session)`);
console.log(`    navigation start to first paint:   ${m('page')} ms`);
console.log(`  ${CALLS} sequential invoke round trips, timed in batches of 10: median ${median(times).toFixed(3)} ms, p99 ${pct(times, 99).toFixed(3)} ms  (goal: median <= 0.1 ms)`);
