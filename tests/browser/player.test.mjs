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
  assert.deepEqual(await run(() => window.__harness.shownState()), { isPlaying: true, error: null })
}

/**
 * Waits until the engine has met each of the shown problems `times` times:
 * the pattern has played on through that many of the events that fail.
 */
async function metAgain(lines, times = 3) {
  const counts = await run(([texts, n]) => window.__harness.problemRepeats(texts, n), [lines, times])
  assert.ok(counts.every((n) => n >= times), `each problem met ${times} times: ${JSON.stringify(counts)} for ${lines.join(' | ')}`)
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
  assert.deepEqual(await run(() => window.__harness.shownState()), { isPlaying: true, error: null })
})

test('a syntax error keeps the old pattern playing and shows the error', async () => {
  await playFromSilence('s("bd*8")')
  assert.ok(await sounding(h.page))
  await run(() => window.__harness.update('s("bd*8"'))
  const state = await run(() => window.__harness.shownState())
  assert.equal(state.isPlaying, true)
  assert.match(state.error, /^Syntax error: .+\n\n💡 Check for missing quotes/)
  assert.equal(await h.page.textContent('#error'), state.error)
  // Still sounding well after the failed update: the old pattern has played on.
  assert.ok((await run(() => window.__harness.playedAgain('bd', 4))) >= 4, 'the old pattern plays on')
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

/** Waits in the page until every name is in the tracker; answers the names tracked. */
function trackedAll(names, ms = 10000) {
  return run(
    async ([wanted, limit]) => {
      const h = window.__harness
      const end = performance.now() + limit
      while (!wanted.every((n) => h.trackedSounds().includes(n)) && performance.now() < end)
        await new Promise((r) => setTimeout(r, 20))
      return h.trackedSounds()
    },
    [names, ms],
  )
}

// Songs in the shapes of the engine's own documentation. Every event the
// engine plays reaches the tracker, whatever the code looks like.
for (const { shape, code, sounds } of [
  { shape: 'notes without a sound name', code: 'note("c a f e")', sounds: ['triangle'] },
  { shape: 'scale degrees without a sound name', code: 'n("0 2 4 <3 5>").scale("C:minor")', sounds: ['triangle'] },
  { shape: 'a last statement ending in ";"', code: 'note("<c3 e3>").s("sawtooth").lpf(800);', sounds: ['sawtooth'] },
  { shape: 'a tempo call, then a pattern ending in ";"', code: 'setcps(0.7);\nnote("c2 g2").s("sine");', sounds: ['sine'] },
  {
    shape: 'a leading addVoicings statement',
    code: "addVoicings('mine', { m7: ['0 3 7 10'] }, ['C3', 'C5'])\nchord(\"<Cm7 Fm7>\").dict('mine').voicing().s(\"sawtooth\")",
    sounds: ['sawtooth'],
  },
  {
    shape: '"$:" inside a comment, then blocks',
    code: '// two $: blocks below\n$: s("bd*2")\n$: note("c3 e3").s("sawtooth")',
    sounds: ['bd', 'sawtooth'],
  },
  { shape: '"$:" inside a string', code: "const title = 'a $: title'\nnote(\"c3 e3\").s(\"sine\")", sounds: ['sine'] },
  { shape: 'named and muted blocks', code: '$drums: s("bd hh")\n_$bass: note("c2").s("sawtooth")', sounds: ['bd', 'hh'] },
  {
    shape: 'declarations, then a stack',
    code: 'let drums = s("bd hh").bank("RolandTR909")\nconst bass = note("c2 g1").s("sawtooth")\nstack(drums, bass)',
    sounds: ['RolandTR909_bd', 'RolandTR909_hh', 'sawtooth'],
  },
  { shape: 'arrange of a drum and a note pattern', code: 'arrange([1, s("bd*2")], [1, note("c3 e3")])', sounds: ['bd', 'triangle'] },
  { shape: 'samples by note', code: 'note("c3 e3 g3").sound("piano")', sounds: ['piano'] },
  { shape: 'a setcps call with a nested call', code: 'setcps(Math.round(70) / 60)\ns("bd sd")', sounds: ['bd', 'sd'] },
]) {
  test(`the tracker sees every event of ${shape}`, async () => {
    await playFromSilence(code)
    const tracked = await trackedAll(sounds)
    assert.deepEqual([...tracked].sort(), [...sounds].sort())
    assert.deepEqual(await run(() => window.__harness.shownState()), { isPlaying: true, error: null })
  })
}

test('an error the engine meets while playing is said in words, once', async () => {
  await run(() => window.__harness.stop())
  await run(() => window.__harness.play("note(\"0 2 4\").scale('C4 bebop major')"))
  const error = await errorMatching(/Scale name/)
  assert.match(error ?? '', /^The pattern met an error while playing, so some of its notes are silent \(in scales and chords\): .*Scale name C4/m)
  // Each error met again several times later, each message is still there once.
  await metAgain(error.split('\n'))
  const lines = (await run(() => window.__harness.state())).error.split('\n')
  assert.equal(new Set(lines).size, lines.length, lines.join('\n'))
  assert.ok(lines.every((line) => line.startsWith('The pattern met an error while playing')), lines.join('\n'))
})

for (const drawing of ['_scope', '_pianoroll', '_pitchwheel', 'punchcard', 'scope', 'pianoroll']) {
  test(`.${drawing}() is said not to be drawn, draws nothing over the page, and the pattern plays`, async () => {
    await run(() => window.__harness.stop())
    await run((c) => window.__harness.play(c), `s("bd*2").${drawing}()`)
    assert.deepEqual(await run(() => window.__harness.shownState()), {
      isPlaying: true,
      error: `This player does not draw .${drawing}(): the pattern plays without it, and the bars under the code show its sounds.`,
    })
    assert.deepEqual(await trackedAll(['bd']), ['bd'])
    assert.equal(await run(() => document.querySelectorAll('canvas').length), 0)
  })
}

test('fifty stops of a song with .djf() leave no filter processor running on the audio thread', async () => {
  const live = await run(() => window.__harness.processorsAfterCycles('note("c3 e3").s("sawtooth").djf(0.3)', 'sawtooth', 'djf-processor', 50))
  console.log(`DJ filter processors running while a song with .djf() plays, after 50 play/stop cycles: ${live}`)
  assert.equal(live, 1)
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
  // Several events for the name, one line.
  await metAgain([error])
  assert.equal(
    (await run(() => window.__harness.state())).error,
    'Sound "nosuchsound" not found, so its notes are silent: no loaded sample set or instrument has that name.',
  )
  assert.ok(error)
  assert.ok(await sounding(h.page), 'bd still sounds')
  assert.equal(await h.page.textContent('#error'), (await run(() => window.__harness.state())).error)
})

// Songs written for the Strudel website, in the style people share them,
// use names of the website's own set-up: each is said with what the user
// wrote and what to write instead, and what the player has still plays.
for (const { name, code, text } of [
  {
    name: '.piano()',
    code: 'setcps(0.5)\n$: note("<c3 eb3 g3 bb3>").piano().room(0.5)\n$: s("bd*4, ~ sd").bank("RolandTR909")',
    text:
      "Strudel website function: .piano() comes from the Strudel website's own set-up, which this player does not load" +
      '\n\n💡 Write .s("piano") instead of .piano(): it plays the same piano samples.',
  },
  {
    name: 'a slider',
    code: 'setcpm(30)\n$: s("bd*4, hh*8").bank("RolandTR808").gain(slider(0.8, 0, 1))',
    text:
      "Strudel website control: slider(0.8, 0, 1) is a slider of the Strudel website's editor, which this player does not have" +
      '\n\n💡 Write a number in place of each slider(...), such as 0.8 for slider(0.8, 0, 1).',
  },
]) {
  test(`a song with ${name} written for the Strudel website is told what to write instead`, async () => {
    await run(() => window.__harness.stop())
    await run((c) => window.__harness.play(c), code)
    assert.deepEqual(await run(() => window.__harness.shownState()), { isPlaying: false, error: text })
  })
}

test("a drum machine's short name, a website synth and a note that is none are each said once, and the rest plays", async () => {
  await run(() => window.__harness.stop())
  await run(() =>
    window.__harness.play('stack(\n  s("bd*4, ~ sd").bank("tr808"),\n  s("hh*8").bank("RolandTR909"),\n  note("c2 eb2").s("z_sawtooth"),\n  note("c3 zz9").s("sine")\n)'),
  )
  const lines = [
    'Drum machine "tr808" not found, so the sounds of .bank("tr808") are silent: "tr808" is the Strudel website\'s short name for "RolandTR808"; write .bank("RolandTR808") instead.',
    'Sound "z_sawtooth" not found, so its notes are silent: it is a synth of the Strudel website\'s own set-up; write "sawtooth" instead, the engine\'s own synth like it.',
    'Note "zz9" is not a note, so it is silent (sound "sine"): write a note name such as "c4", or a number such as 60.',
  ]
  const all = (error) => lines.every((line) => error.split('\n').includes(line))
  const error = await errorMatching({ test: (e) => all(e) })
  assert.ok(all(error ?? ''), error ?? 'no error')
  // Each met several times, still one line each.
  await metAgain(lines)
  assert.deepEqual((await run(() => window.__harness.state())).error.split('\n').sort(), [...lines].sort())
  assert.equal((await run(() => window.__harness.state())).isPlaying, true)
  assert.deepEqual((await trackedAll(['RolandTR909_hh', 'sine'])).sort(), ['RolandTR909_hh', 'sine'])
})

test('a sample manifest the page may not load is named, with where samples come from', async () => {
  await run(() => window.__harness.stop())
  await run(() => window.__harness.play('samples(\'github:tidalcycles/dirt-samples\')\ns("bd")'))
  const state = await run(() => window.__harness.shownState())
  assert.equal(state.isPlaying, false)
  assert.equal(
    state.error,
    'Could not load a sample set: error loading "https://raw.githubusercontent.com/tidalcycles/dirt-samples/main/strudel.json"' +
      '\n\n💡 Samples are loaded only from the sample server and the composition service. ' +
      'Leave out the samples() call for https://raw.githubusercontent.com/tidalcycles/dirt-samples/main/strudel.json to play with the sounds already loaded.',
  )
})

test('a sample server that is down at start is said in words, and Play tries again', async () => {
  // A second page of the same site whose sample server does not answer.
  const context = await h.page.context().browser().newContext()
  const page = await context.newPage()
  try {
    let down = true
    await page.route('**/samples/*.json', (route) => (down ? route.abort('connectionrefused') : route.continue()))
    await page.goto(h.page.url())
    await page.waitForFunction(() => window.__harness?.ready())
    await page.evaluate(() => window.__harness.play('s("bd")'))
    const state = await page.evaluate(() => window.__harness.shownState())
    assert.equal(state.isPlaying, false)
    assert.match(
      state.error,
      /^Could not load the list of samples from the sample server \(http:\/\/127\.0\.0\.1:\d+\/samples\/[\w-]+\.json\), so nothing can play yet\n\n💡 Check that the sample server at http:\/\/127\.0\.0\.1:\d+\/samples can be reached; Play tries again\.$/,
    )
    assert.doesNotMatch(state.error, /error loading/)
    down = false
    await page.evaluate(() => window.__harness.play('s("bd")'))
    assert.deepEqual(await page.evaluate(() => window.__harness.shownState()), { isPlaying: true, error: null })
  } finally {
    await context.close()
  }
})

test('a sample the page may not load is named with its address, once', async () => {
  await run(() => window.__harness.play('samples({ farkick: [\'kick.wav\'] }, \'https://samples.elsewhere.example/\')\ns("farkick*8")'))
  const text =
    'Could not load the sample "farkick:0" from https://samples.elsewhere.example/kick.wav, so its notes are silent. ' +
    'Samples are loaded only from the sample server and the composition service.'
  assert.equal(await errorMatching(/farkick/), text)
  await metAgain([text])
  assert.equal((await run(() => window.__harness.state())).error, text)
  assert.equal((await run(() => window.__harness.state())).isPlaying, true)
})
