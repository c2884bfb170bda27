// The player in a real browser with the real Strudel engine, offline: the
// stand-in's samples and soundfonts, the sound measured on the analyser.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { quiet, sounding, startHarness } from './harness.mjs'

let h
const run = (fn, arg) => h.page.evaluate(fn, arg)

before(async () => {
  h = await startHarness()
})
after(async () => {
  if (h && process.env.MIRLO_BROWSER_LOG) console.log(h.consoleLines.join('\n'))
  await h?.close()
})

async function playFromSilence(code) {
  await run(() => window.__harness.stop())
  assert.ok(await quiet(h.page), 'the previous pattern went quiet')
  await run((c) => window.__harness.play(c), code)
  assert.deepEqual(await run(() => window.__harness.state()), { isPlaying: true, error: null })
}

test('one engine: built-in synths, samples and soundfonts share one sound map and one audio context', async () => {
  await run(() => window.__harness.init())
  const names = await run(() => window.__harness.soundNames())
  // The engine keeps sound names in lower case.
  for (const name of ['sine', 'sawtooth', 'bd', 'rolandtr808_bd', 'piano', 'glockenspiel', 'gm_piano', 'gm_gunshot']) {
    assert.ok(names.includes(name), `${name} is in the sound map`)
  }
  assert.equal(await run(() => window.__harness.audioContexts()), 1)
})

test('a built-in synth pattern sounds and reaches the tracker', async () => {
  await playFromSilence('note("c3 e3 g3 c4").s("sawtooth")')
  assert.ok(await sounding(h.page), 'signal on the analyser')
  assert.deepEqual(await run(() => window.__harness.trackedSounds()), ['sawtooth'])
})

test('a pattern of the stand-in samples sounds', async () => {
  await playFromSilence('s("bd hh sd hh").bank("RolandTR808")')
  assert.ok(await sounding(h.page), 'signal on the analyser')
  assert.ok((await run(() => window.__harness.trackedSounds())).includes('RolandTR808_bd'))
})

test('a General MIDI instrument sounds from the stand-in soundfont', async () => {
  await playFromSilence('note("c4 e4 g4 c5").s("gm_piano")')
  assert.ok(await sounding(h.page), 'signal on the analyser')
})

test("the engine's audio worklets load under the page's policy: a worklet oscillator through a worklet effect sounds", async () => {
  await playFromSilence('note("c3 e3 g3").s("supersaw").crush(6)')
  assert.ok(await sounding(h.page), 'signal on the analyser')
  assert.deepEqual(await run(() => window.__harness.state()), { isPlaying: true, error: null })
})

test('a syntax error keeps the old pattern playing and shows the error', async () => {
  await playFromSilence('s("bd*8")')
  assert.ok(await sounding(h.page))
  await run(() => window.__harness.update('s("bd*8"'))
  const state = await run(() => window.__harness.state())
  assert.equal(state.isPlaying, true)
  assert.match(state.error, /^Syntax error: .+\n\n💡 Check for missing quotes/)
  assert.equal(await h.page.textContent('#error'), state.error)
  // Still sounding well after the failed update.
  await new Promise((r) => setTimeout(r, 600))
  assert.ok(await sounding(h.page, 0.02, 2000), 'the old pattern still sounds')
  assert.deepEqual(await run(() => window.__harness.trackedSounds()).then((n) => n.includes('bd')), true)
})

test('every request of the page succeeded', () => {
  assert.deepEqual(h.failedRequests, [])
})
