// Time from a song's new code arriving in the song store to the new pattern
// sounding, against its goal: a bare engine evaluate of the same code (no
// store or hook) measured the same way in the same run. Measured
// in the page alone (tests/browser/harness): headless chromium, the real
// engine, the page's reload rule (new code in the store while playing →
// useStrudel's update → the player), and the first analyser window whose
// level reaches 0.02.
// Each run starts from a silent pattern that is playing, so the scheduler is
// running as it is when a composition finishes during playback.
//
// A replaced pattern starts where the engine's scheduler has already
// queried the old one (up to 0.2 s ahead) plus its fixed 0.1 s latency; the
// last figure, a play from a stopped scheduler, shows that share.
//
// The new pattern fires every 1/64 cycle (about 31 ms), so the figure is the
// pipeline's and not where the next note of a song happens to fall.
// Nothing here fails on a time.
//
//   node bench/player_reload.mjs        (RUNS=N for more or fewer runs)
import { quiet, startHarness } from '../tests/browser/harness.mjs'

const RUNS = Number(process.env.RUNS || 15)

const silent = (i) => `note("c3").s("sine").gain(0) // ${i}`
const loud = (i) => `note("c5*64").s("square").gain(0.5) // ${i}`

function stats(xs) {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b)
  if (s.length === 0) return 'no signal'
  const at = (p) => s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)]
  const missed = xs.length - s.length
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)}, min ${s[0].toFixed(1)}, max ${s.at(-1).toFixed(1)}${missed ? `, ${missed} without signal` : ''}`
}

const h = await startHarness()
try {
  const run = (fn, arg) => h.page.evaluate(fn, arg)
  await run(() => window.__harness.init())
  await run((c) => window.__harness.play(c), silent(-1))
  await run((c) => window.__harness.setSong(c), silent(-1))
  // Warm-up: the first evaluation compiles the engine's code paths.
  await run((c) => window.__harness.storeToSound(c), loud(-1))

  const store = []
  const bare = []
  const evaluation = []
  const fresh = []
  for (let i = 0; i < RUNS; i++) {
    await run((c) => window.__harness.setSong(c), silent(i))
    await quiet(h.page)
    store.push(await run((c) => window.__harness.storeToSound(c), loud(i)))

    await run((c) => window.__harness.setSong(c), silent(`b${i}`))
    await quiet(h.page)
    bare.push(await run((c) => window.__harness.evaluateToSound(c), loud(`b${i}`)))
    evaluation.push(await run((c) => window.__harness.evaluateTime(c), silent(`e${i}`)))
  }
  // Starting from a stopped scheduler: no look-ahead already scheduled.
  for (let i = 0; i < RUNS; i++) {
    await run(() => window.__harness.stop())
    await quiet(h.page)
    fresh.push(await run((c) => window.__harness.playToSound(c), loud(`f${i}`)))
  }

  console.log(`player reload, ${RUNS} runs (headless chromium, the page alone, not the application's sink)`)
  console.log(`  store → new pattern sounding:          ${stats(store)}`)
  console.log(`  bare evaluate → new pattern sounding:  ${stats(bare)} (reference and goal)`)
  console.log(`  bare evaluate call alone:              ${stats(evaluation)}`)
  console.log(`  play from stopped → sounding:          ${stats(fresh)} (no look-ahead already scheduled)`)
  // The summary table's rows (see bench/run.sh).
  const median = (xs) => {
    const s = xs.filter((x) => x !== null).sort((a, b) => a - b)
    return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN
  }
  const ref = median(bare)
  console.log(['@row', 'new code in the store to new pattern sounding', `bare engine evaluate (${ref.toFixed(0)} ms)`, ref, median(store), 'ms'].join('\t'))
} finally {
  await h.close()
}
