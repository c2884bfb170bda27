// What a playing song costs: the CPU of the web process and of the main
// process while `s("bd*4, hh*8")` plays, the application's music page
// against the bare engine playing the same pattern in a plain WebKitGTK
// window (ref_play showing the player page alone, tests/browser/harness:
// the player's set-up, then a bare evaluate, so no store, hook, play bar or
// visualiser), in turns, in one run. Both windows are 900×600 and play
// through the same sound server with the same samples (the stand-in's).
//
// CPU is read from /proc/<pid>/stat (user + system time of all threads)
// over a window that starts a few seconds after the first sound. The
// application is driven through WebKitWebDriver only to press Play; the
// driver is idle while the figures are taken. Nothing here fails on a
// figure.
//
//   node bench/play_cost.mjs     (inside a display and a sound server, as
//                                 bench/run.sh runs it; MIRLO_BUILD_DIR;
//                                 ROUNDS=N, SECONDS=S)
import { spawn } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { By } from '../tests/e2e/node_modules/selenium-webdriver/index.js'
import { startPage } from '../tests/browser/harness.mjs'
import { BUILD, startApp, startComposer, until } from '../tests/e2e/harness.mjs'

const CODE = 's("bd*4, hh*8")'
const ROUNDS = Number(process.env.ROUNDS || 2)
const SECONDS = Number(process.env.SECONDS || 10)
const SETTLE_MS = 3000
const TICKS = 100 // USER_HZ on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** [pid, parent pid, command name, CPU ticks] of every process. */
function processes() {
  const out = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      const comm = stat.slice(stat.indexOf('(') + 1, close)
      const f = stat.slice(close + 2).split(' ')
      out.push({ pid: Number(name), ppid: Number(f[1]), comm, ticks: Number(f[11]) + Number(f[12]) })
    } catch {
      // gone meanwhile
    }
  }
  return out
}

const ticksOf = (pid) => processes().find((p) => p.pid === pid)?.ticks ?? NaN

/** The program's web process: its child named WebKitWebProcess. */
function webProcessOf(pid) {
  return processes().find((p) => p.ppid === pid && p.comm.startsWith('WebKitWebProces'))?.pid
}

/** CPU share (% of one core) of each pid over SECONDS. */
async function cpu(pids) {
  const before = pids.map(ticksOf)
  const t0 = performance.now()
  await sleep(SECONDS * 1000)
  const after = pids.map(ticksOf)
  const seconds = (performance.now() - t0) / 1000
  return pids.map((_, i) => ((after[i] - before[i]) / TICKS / seconds) * 100)
}

async function measureApp(composer) {
  const app = await startApp({ env: composer.env })
  try {
    const $ = (css) => app.driver.findElement(By.css(css))
    const $$ = (css) => app.driver.findElements(By.css(css))
    const made = await app.call('create_song', { input: { title: 'Beat', code: CODE } })
    if (!made.ok) throw new Error(JSON.stringify(made))
    await app.driver.navigate().refresh()
    const row = await until(async () => (await $$('[data-testid=song-row]'))[0], 20000, 'the song in the list')
    await row.click()
    await until(async () => (await $$('.cm-editor')).length === 1, 10000, 'the song shown')
    await (await $('[data-testid=play]')).click()
    await until(async () => (await (await $('[data-testid=status]')).getText()).trim().toUpperCase() === 'PLAYING', 20000, 'PLAYING')
    const errors = await $$('[data-testid=error]')
    if (errors.length > 0) console.log(`  (the page says: ${(await errors[0].getAttribute('textContent')).trim()})`)
    const main = processes().find((p) => p.comm === 'mirlo' && isBelow(p.pid, process.pid))?.pid
    const web = main && webProcessOf(main)
    if (!main || !web) throw new Error('no application or web process found')
    await sleep(SETTLE_MS)
    const [webCpu, mainCpu] = await cpu([web, main])
    await (await $('[data-testid=play]')).click()
    return { web: webCpu, main: mainCpu }
  } finally {
    await app.quit()
  }
}

function isBelow(pid, ancestor) {
  const all = new Map(processes().map((p) => [p.pid, p.ppid]))
  for (let p = pid; p > 1; p = all.get(p) ?? 0) if (p === ancestor) return true
  return false
}

async function measureReference(site) {
  const script = `void (async () => {
    const say = (t) => (document.title = t);
    try {
      while (!window.__harness?.ready()) await new Promise((r) => setTimeout(r, 50));
      await window.__harness.init();
      await window.__harness.playBare(${JSON.stringify(CODE)});
      say((await window.__harness.whenSounding(0.02, 10000)) === null ? 'silent' : 'playing');
    } catch (e) { say('failed: ' + e); }
  })();`
  const proc = spawn(join(BUILD, 'bench', 'ref_play'), [site, script, '900', '600'], {
    env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1', NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const exited = new Promise((r) => proc.once('exit', r))
  try {
    let said = ''
    proc.stdout.on('data', (d) => (said += d))
    // The page's own title comes first.
    const outcome = () => /^(playing|silent|failed.*)$/m.exec(said)?.[1]
    await until(outcome, 60000, 'the reference page to play')
    if (outcome() !== 'playing') throw new Error(`reference: ${outcome()}`)
    const web = webProcessOf(proc.pid)
    if (!web) throw new Error('no web process of the reference found')
    await sleep(SETTLE_MS)
    const [webCpu, mainCpu] = await cpu([web, proc.pid])
    return { web: webCpu, main: mainCpu }
  } finally {
    proc.kill('SIGTERM')
    await exited
  }
}

const composer = await startComposer()
const page = await startPage()
const app = []
const ref = []
try {
  for (let i = 0; i < ROUNDS; i++) {
    // Each first in every other round.
    if (i % 2 === 0) {
      app.push(await measureApp(composer))
      ref.push(await measureReference(page.site))
    } else {
      ref.push(await measureReference(page.site))
      app.push(await measureApp(composer))
    }
  }
} finally {
  await page.close()
  composer.kill()
}

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length
const a = { web: mean(app.map((r) => r.web)), main: mean(app.map((r) => r.main)) }
const r = { web: mean(ref.map((x) => x.web)), main: mean(ref.map((x) => x.main)) }
const each = (xs, k) => xs.map((x) => x[k].toFixed(1)).join(', ')
console.log(`play_cost: ${CODE} playing, CPU over ${SECONDS} s, ${ROUNDS} rounds (% of one core)`)
console.log(`  ${''.padEnd(14)} ${'mirlo'.padStart(8)} ${'bare engine'.padStart(12)} ${'ratio'.padStart(7)}`)
for (const [label, k] of [['web process', 'web'], ['main process', 'main']]) {
  console.log(`  ${label.padEnd(14)} ${a[k].toFixed(1).padStart(7)}% ${r[k].toFixed(1).padStart(11)}% ${(a[k] / r[k]).toFixed(2).padStart(6)}x   (rounds: ${each(app, k)} / ${each(ref, k)})`)
}
// The summary table's rows (see bench/run.sh): the web process within 1.3
// times the plain window's, the main process near idle (within 2 % of a core
// above the plain window's).
console.log(['@row', 'web process CPU while playing', `<= 1.3 x bare engine in a plain WebKitGTK window (${r.web.toFixed(1)} %)`, 1.3 * r.web, a.web, '%'].join('\t'))
console.log(['@row', 'main process CPU while playing', `<= plain WebKitGTK window + 2 (${r.main.toFixed(1)} %)`, r.main + 2, a.main, '%'].join('\t'))
