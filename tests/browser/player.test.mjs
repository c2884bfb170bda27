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

for (const { name, code } of [
  { name: 'a long note', code: 'note("c3").s("triangle").slow(8)' },
  { name: 'a chord with a long release and reverb', code: 'note("[c3,e3,g3,b3]").s("sawtooth").release(4).room(0.9).slow(2)' },
]) {
  test(`stop silences ${name} within 200 ms, and the next play sounds at once`, async () => {
    await playFromSilence(code)
    assert.ok(await sounding(h.page), 'it sounds')
    // The loudest the analyser reads from 200 ms to 1 s after the stop.
    const after = await run(async () => {
      const h = window.__harness
      h.stop()
      const t0 = performance.now()
      while (performance.now() - t0 < 200) await new Promise((r) => setTimeout(r, 5))
      let loudest = 0
      while (performance.now() - t0 < 1000) {
        loudest = Math.max(loudest, h.level())
        await new Promise((r) => setTimeout(r, 5))
      }
      return loudest
    })
    assert.ok(after < 0.001, `silent from 200 ms after the stop (RMS up to ${after})`)
    const ms = await run((c) => window.__harness.playToSound(c), code)
    assert.ok(ms !== null && ms < 1000, `the next play sounds at once (${ms} ms)`)
    // The fresh output is the engine's own, on its one audio context.
    assert.equal(await run(() => window.__harness.audioContexts()), 1)
  })
}

test('a song with declarations that ends in a comment line still reports its sound events', async () => {
  await playFromSilence('const lead = note("c3 e3 g3").s("sawtooth")\nlead.fast(2)\n//.pianoroll({fold:1})')
  assert.ok(await sounding(h.page))
  assert.deepEqual(await run(() => window.__harness.trackedSounds()), ['sawtooth'])
})

test('every request of the page succeeded', () => {
  assert.deepEqual(h.failedRequests, [])
})

// Below, requests that fail on purpose.

/** The error text once it matches `re`, or the last one seen after the time limit. */
async function errorMatching(re, ms = 5000) {
  const end = Date.now() + ms
  let error = null
  while (Date.now() < end) {
    error = (await run(() => window.__harness.state())).error
    if (error && re.test(error)) return error
    await new Promise((r) => setTimeout(r, 100))
  }
  return error
}

test('a sound name that nothing loaded says so once, while the rest plays', async () => {
  await run(() => window.__harness.play('s("bd*4, nosuchsound*8")'))
  const error = await errorMatching(/nosuchsound/)
  // Several cycles of events for the name, one line.
  await new Promise((r) => setTimeout(r, 1500))
  assert.equal(
    (await run(() => window.__harness.state())).error,
    'Sound "nosuchsound" not found, so its notes are silent: no loaded sample set or instrument has that name.',
  )
  assert.ok(error)
  assert.ok(await sounding(h.page), 'bd still sounds')
  assert.equal(await h.page.textContent('#error'), (await run(() => window.__harness.state())).error)
})

test('a sample manifest the page may not load is named, with where samples come from', async () => {
  await run(() => window.__harness.stop())
  await run(() => window.__harness.play('samples(\'github:tidalcycles/dirt-samples\')\ns("bd")'))
  const state = await run(() => window.__harness.state())
  assert.equal(state.isPlaying, false)
  assert.equal(
    state.error,
    'Could not load a sample set: error loading "https://raw.githubusercontent.com/tidalcycles/dirt-samples/main/strudel.json"' +
      '\n\n💡 Samples are loaded only from the sample server and the composition service. ' +
      'Leave out the samples() call for https://raw.githubusercontent.com/tidalcycles/dirt-samples/main/strudel.json to play with the sounds already loaded.',
  )
})

test('a sample the page may not load is named with its address, once', async () => {
  await run(() => window.__harness.play('samples({ farkick: [\'kick.wav\'] }, \'https://samples.elsewhere.example/\')\ns("farkick*8")'))
  const text =
    'Could not load the sample "farkick:0" from https://samples.elsewhere.example/kick.wav, so its notes are silent. ' +
    'Samples are loaded only from the sample server and the composition service.'
  assert.equal(await errorMatching(/farkick/), text)
  await new Promise((r) => setTimeout(r, 1500))
  assert.equal((await run(() => window.__harness.state())).error, text)
  assert.equal((await run(() => window.__harness.state())).isPlaying, true)
})
