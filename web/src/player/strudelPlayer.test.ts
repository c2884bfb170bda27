import { beforeEach, describe, expect, it } from 'vitest'
import { deferred } from '../test/fakeHost'
import { BAD, FakeEngine } from '../test/fakeEngine'
import { SoundActivityTracker } from './soundActivity'
import { OUTPUT_LOST_TEXT, OUTPUT_UNAVAILABLE_TEXT, StrudelPlayer, type PlayerError } from './strudelPlayer'

let engine: FakeEngine
let tracker: SoundActivityTracker
let player: StrudelPlayer
/** The clock watches the player started, newest last; a test stalls one by hand. */
let watches: { clock: unknown; stall: (state: string) => void; ended: boolean }[]

beforeEach(() => {
  engine = new FakeEngine()
  tracker = new SoundActivityTracker()
  watches = []
  player = new StrudelPlayer(() => Promise.resolve(engine), tracker, (clock, onStall) => {
    // A real watch ends before it reports.
    const watch = {
      clock,
      ended: false,
      stall: (state: string) => {
        watch.ended = true
        onStall(state)
      },
    }
    watches.push(watch)
    return () => {
      watch.ended = true
    }
  })
})

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('initialisation', () => {
  it('loads the four manifests under the sample base and builds the analyser once', async () => {
    await Promise.all([player.init(), player.init(), player.play('s("bd")')])
    expect(engine.initCalls).toBe(1)
    expect(engine.manifests).toEqual([
      'http://127.0.0.1:8787/samples/tidal-drum-machines.json',
      'http://127.0.0.1:8787/samples/Dirt-Samples.json',
      'http://127.0.0.1:8787/samples/piano.json',
      'http://127.0.0.1:8787/samples/vcsl.json',
    ])
    expect(player.getAnalyser()).toMatchObject({ fftSize: 2048, smoothingTimeConstant: 0.6 })
    expect(console.log).toHaveBeenCalledWith('[StrudelPlayer] GM soundfonts registered:', 125, 'instruments')
  })

  it('a failed initialisation is retried by the next play', async () => {
    engine.failingInits = 1
    await expect(player.init()).rejects.toThrow('Could not load the list of samples')
    expect(player.initialized).toBe(false)
    expect(player.getAnalyser()).toBeNull()

    await expect(player.play('s("bd")')).resolves.toBe(true)
    expect(engine.initCalls).toBe(2)
    expect(player.initialized).toBe(true)
    expect(engine.started).toBe(true)
  })

  it('goes on without the instruments when registering them throws', async () => {
    engine.registerSoundfontsThrows = true
    await player.init()
    expect(player.initialized).toBe(true)
    expect(console.error).toHaveBeenCalledWith('[StrudelPlayer] Failed to register soundfonts:', expect.any(Error))
  })

  it('says in words that the sample server did not give its sample lists, and how it goes on', async () => {
    // The engine's own text for a sample list it cannot fetch.
    engine.failingInits = 1
    const failure = (await player.play('s("bd")').catch((e) => e)) as PlayerError
    expect(failure.message).toBe(
      'Could not load the list of samples from the sample server (http://127.0.0.1:8787/samples/vcsl.json), so nothing can play yet',
    )
    expect(failure.suggestion).toBe('Check that the sample server at http://127.0.0.1:8787/samples can be reached; Play tries again.')
    expect(failure.message).not.toMatch(/error loading/)
  })

  it('every event the engine played reaches the tracker by its sound name', async () => {
    await player.play('note("c3 e3")')
    engine.playSound('triangle')
    engine.playSound('RolandTR808_bd')
    engine.playSound('triangle')
    expect(tracker.getEntries().map((e) => e.name)).toEqual(['triangle', 'RolandTR808_bd'])
  })
})

describe('audio output', () => {
  it('starts with the first play, before its evaluation, and not with the initialisation', async () => {
    await player.init()
    expect(engine.audioStarts).toBe(0)
    engine.audioGate = deferred()
    const playing = player.play('s("bd")')
    await settle()
    expect(engine.audioStarts).toBe(1)
    expect(engine.evaluated).toEqual([])
    engine.audioGate.resolve()
    await expect(playing).resolves.toBe(true)
    expect(engine.playingSong()).toBe('s("bd")')
  })
})

describe('play', () => {
  it('evaluates the code as written, resumes a suspended context and clears the tracker', async () => {
    await player.init()
    engine.context.state = 'suspended'
    tracker.trigger('old')
    await expect(player.play('s("bd sd")')).resolves.toBe(true)
    expect(engine.context.state).toBe('running')
    expect(engine.evaluated).toEqual(['s("bd sd")'])
    expect(tracker.hasEntries()).toBe(false)
    expect(player.getIsPlaying()).toBe(true)
    expect(engine.master.connected).toEqual([player.getAnalyser()])
  })

  it('resumes a context that WebKit reports as interrupted', async () => {
    await player.init()
    engine.context.state = 'interrupted'
    await expect(player.play('s("bd")')).resolves.toBe(true)
    expect(engine.context.state).toBe('running')
  })

  it.each([
    'const x = s("bd");\nx',
    'addVoicings(\'x\', {})\nnote("c3")',
    '// two $: blocks below\nnote("c3");',
    '$: s("bd")\n$: note("c3")',
  ])('evaluates %j once, unchanged', async (code) => {
    await expect(player.play(code)).resolves.toBe(true)
    expect(engine.evaluated).toEqual([code])
  })

  it('fails with the parsed message, suggestion and code preview and keeps the old pattern', async () => {
    await player.play('s("bd")')
    const bad = `${BAD} foo is not defined\n${'x'.repeat(300)}`
    const failure = (await player.play(bad).catch((e) => e)) as PlayerError
    expect(failure.message).toBe('Undefined variable or function: foo is not defined')
    expect(failure.suggestion).toMatch(/^Check for typos/)
    expect(failure.codePreview).toBe(bad.slice(0, 200))
    expect(engine.playingSong()).toBe('s("bd")')
    expect(player.getIsPlaying()).toBe(true)
    expect(console.error).toHaveBeenCalledWith('[StrudelPlayer] ❌ EVALUATION FAILED')
  })
})

describe('a stop wins over a play still on its way', () => {
  it.each([
    {
      wait: 'loading the manifests',
      hold: () => {
        engine.manifestGate = deferred()
        return () => engine.manifestGate!.resolve()
      },
    },
    {
      wait: 'resuming the audio context',
      hold: () => {
        engine.context.state = 'suspended'
        engine.context.resumeGate = deferred()
        return () => engine.context.resumeGate!.resolve()
      },
    },
    {
      wait: 'starting the audio output',
      hold: () => {
        engine.audioGate = deferred()
        return () => engine.audioGate!.resolve()
      },
    },
  ])('stop while $wait: nothing starts afterwards', async ({ hold }) => {
    const release = hold()
    const playing = player.play('s("bd")')
    await settle()
    player.stop()
    release()
    await expect(playing).resolves.toBe(false)
    expect(engine.evaluated).toEqual([])
    expect(engine.started).toBe(false)
    expect(player.getIsPlaying()).toBe(false)
  })

  it('stop while the engine evaluates: the engine is hushed and silenced again', async () => {
    await player.init()
    engine.duringEvaluate = () => player.stop()
    await expect(player.play('s("bd")')).resolves.toBe(false)
    expect(engine.started).toBe(false)
    expect(engine.retired).toHaveLength(2)
    expect(player.getIsPlaying()).toBe(false)
  })

  it('switching songs while loading plays only the new song', async () => {
    engine.manifestGate = deferred()
    const first = player.play('s("first")')
    await settle()
    player.stop()
    const second = player.play('s("second")')
    engine.manifestGate.resolve()
    await expect(first).resolves.toBe(false)
    await expect(second).resolves.toBe(true)
    expect(engine.playingSong()).toBe('s("second")')
    expect(engine.evaluated).toHaveLength(1)
  })
})

describe('overlapping plays', () => {
  it.each([
    { slow: `${BAD} Unexpected token`, fast: 's("ok")', failed: 'slow', playing: 's("ok")' },
    { slow: 's("ok")', fast: `${BAD} Unexpected token`, failed: 'fast', playing: 's("ok")' },
  ])('each play gets only its own error (failing: $failed)', async ({ slow, fast, failed, playing }) => {
    await player.init()
    const gate = deferred<void>()
    engine.evaluationGates.set(slow, gate)
    const a = player.play(slow).then(
      () => 'resolved',
      (e: Error) => e.message,
    )
    const b = player.play(fast).then(
      () => 'resolved',
      (e: Error) => e.message,
    )
    await settle()
    gate.resolve()
    const [ra, rb] = await Promise.all([a, b])
    const results = { slow: ra, fast: rb }
    expect(results[failed as 'slow' | 'fast']).toBe('Syntax error: Unexpected token')
    expect(results[failed === 'slow' ? 'fast' : 'slow']).toBe('resolved')
    expect(engine.playingSong()).toBe(playing)
  })
})

describe('stop', () => {
  it('stops the scheduler and silences the notes already started, within a short fade', async () => {
    await player.play('note("c3").s("triangle").slow(8)')
    const playingMaster = engine.master
    player.stop()
    expect(engine.hushes).toBe(1)
    expect(engine.retired).toEqual([{ master: playingMaster, fadeSeconds: 0.03 }])
    expect(player.getIsPlaying()).toBe(false)
  })

  it.each([
    { setting: 'a volume', volume: 0.6 },
    { setting: 'mute', volume: 0 },
  ])('keeps $setting on the fresh output, set at once; the next play sounds through it', async ({ volume }) => {
    await player.play('s("bd")')
    player.setVolume(volume, 50)
    player.stop()
    expect(engine.master.gain.calls).toEqual([
      { method: 'cancelScheduledValues', time: 12.5 },
      { method: 'setValueAtTime', value: volume, time: 12.5 },
    ])
    await expect(player.play('s("bd")')).resolves.toBe(true)
    expect(engine.master.connected).toEqual([player.getAnalyser()])
    expect(engine.master.gain.value).toBe(volume)
    // Later volume changes ramp the fresh output.
    player.setVolume(0.2)
    expect(engine.master.gain.calls.at(-1)).toEqual({ method: 'linearRampToValueAtTime', value: 0.2, time: 12.7 })
  })

  it('leaves the fresh output at its default gain when no volume was ever set', async () => {
    await player.play('s("bd")')
    player.stop()
    expect(engine.master.gain.calls).toEqual([])
  })
})

describe('an audio output that stops (the sound server went away)', () => {
  const live = () => watches.filter((w) => !w.ended)

  it('while playing: the player stops and says so; the next play starts on a fresh context', async () => {
    const lost: string[] = []
    player.onOutputLost((text) => lost.push(text))
    await player.play('s("bd*4, hh*8")')
    player.setVolume(0.6, 0)
    const dead = engine.context
    expect(live().map((w) => w.clock)).toEqual([dead])

    live()[0].stall('running')
    expect(lost).toEqual([OUTPUT_LOST_TEXT])
    expect(player.getIsPlaying()).toBe(false)
    expect(engine.started).toBe(false)

    await expect(player.play('s("bd*4, hh*8")')).resolves.toBe(true)
    expect(engine.renewed).toEqual([dead])
    expect(engine.startedAtRenewal).toEqual([false])
    expect(player.audioContext).toBe(engine.context)
    expect(player.audioContext).not.toBe(dead)
    // The fresh output keeps the volume and feeds an analyser of its own context.
    expect(engine.master.gain.value).toBe(0.6)
    expect(engine.master.connected).toEqual([player.getAnalyser()])
    expect(live().map((w) => w.clock)).toEqual([engine.context])
    expect(engine.started).toBe(true)

    // A play on a working output makes no new context.
    await player.play('s("bd")')
    expect(engine.renewed).toHaveLength(1)
  })

  it('while stopped: nothing is said, and the next play starts on a fresh context', async () => {
    const lost: string[] = []
    player.onOutputLost((text) => lost.push(text))
    await player.init()
    live()[0].stall('running')
    expect(lost).toEqual([])
    await expect(player.play('s("bd")')).resolves.toBe(true)
    expect(engine.renewed).toHaveLength(1)
  })

  it('a fresh context that cannot start its output fails the play in words; the next play tries it again', async () => {
    engine.renewedContextsFail = true
    await player.play('s("bd")')
    live()[0].stall('running')
    const failure = (await player.play('s("bd")').catch((e) => e)) as PlayerError
    expect(failure.message).toBe(OUTPUT_UNAVAILABLE_TEXT)
    expect(failure.suggestion).toBe('If the sound server was restarted, quit Mirlo and start it again to bring the sound back.')
    expect(engine.started).toBe(false)
    await expect(player.play('s("bd")')).rejects.toThrow(OUTPUT_UNAVAILABLE_TEXT)
    expect(engine.renewed).toHaveLength(1)
  })

  it('two plays at once after a lost output share one fresh context', async () => {
    await player.play('s("bd")')
    live()[0].stall('interrupted')
    await Promise.all([player.play('s("bd")'), player.play('s("hh")')])
    expect(engine.renewed).toHaveLength(1)
    expect(live()).toHaveLength(1)
  })
})

describe('problems of the playing pattern', () => {
  it('sounds it cannot play are told once per sound or address between two plays', async () => {
    const told: string[] = []
    const unlisten = player.onProblemText((text) => told.push(text))
    await player.play('s("foo bd")')
    const missing = { kind: 'unknown-sound', sound: 'foo' } as const
    const sample = { kind: 'sample', sound: 'bd', label: 'bd:0', url: 'https://elsewhere.example/bd.wav' } as const
    for (const failure of [missing, sample, missing, sample, { ...sample, label: 'bd:1' }]) engine.failSound(failure)
    expect(told).toEqual([
      'Sound "foo" not found, so its notes are silent: no loaded sample set or instrument has that name.',
      'Could not load the sample "bd:0" from https://elsewhere.example/bd.wav, so its notes are silent. Samples are loaded only from the sample server and the composition service.',
    ])
    // A new play (also the reload of new code) tells them again.
    await player.play('s("foo")')
    engine.failSound(missing)
    expect(told).toHaveLength(3)
    unlisten()
    engine.failSound({ kind: 'unknown-sound', sound: 'bar' })
    expect(told).toHaveLength(3)
  })

  it('errors the engine logs while playing are told in words, once per message between two plays', async () => {
    const told: string[] = []
    player.onProblemText((text) => told.push(text))
    await player.play('note("0 2 4").scale(\'C4 bebop major\')')
    for (let cycle = 0; cycle < 3; cycle++) {
      engine.log('[tonal] error: Scale name C4 is incomplete.')
      engine.log('[query] error: Cannot read properties of undefined (reading \'map\')')
      engine.log('[cyclist] start')
      engine.log('[eval] error: Unexpected token', 'error')
    }
    expect(told).toEqual([
      'The pattern met an error while playing, so some of its notes are silent (in scales and chords): Scale name C4 is incomplete.',
      "The pattern met an error while playing, so some of its notes are silent (in the pattern): Cannot read properties of undefined (reading 'map')",
    ])
    await player.play('note("0 2 4").scale(\'C4 bebop major\')')
    engine.log('[tonal] error: Scale name C4 is incomplete.')
    expect(told).toHaveLength(3)
  })

  it('drawings are told once each, by name, as notices; what silences notes as errors', async () => {
    const told: string[] = []
    const kinds: string[] = []
    player.onProblemText((text, kind) => {
      told.push(text)
      kinds.push(kind)
    })
    await player.play('s("bd")._scope()')
    engine.draw('_scope')
    engine.draw('_scope')
    engine.draw('pianoroll')
    engine.failSound({ kind: 'unknown-sound', sound: 'foo' })
    engine.log('[tonal] error: Scale name C4 is incomplete.')
    expect(told.slice(0, 2)).toEqual([
      'This player does not draw ._scope(): the pattern plays without it, and the bars under the code show its sounds.',
      'This player does not draw .pianoroll(): the pattern plays without it, and the bars under the code show its sounds.',
    ])
    expect(kinds).toEqual(['notice', 'notice', 'error', 'error'])
  })
})

describe('volume', () => {
  it('before initialisation changes nothing, then is set at once when the engine exists', async () => {
    player.setVolume(0, 50)
    expect(engine.master.gain.calls).toEqual([])
    await player.init()
    expect(engine.master.gain.calls).toEqual([
      { method: 'cancelScheduledValues', time: 12.5 },
      { method: 'setValueAtTime', value: 0, time: 12.5 },
    ])
    await player.play('s("bd")')
    expect(engine.master.gain.value).toBe(0)
  })

  it.each([
    { value: 1.7, target: 1 },
    { value: -0.3, target: 0 },
    { value: 0.25, target: 0.25 },
  ])('setVolume($value) ramps from the current value to $target', async ({ value, target }) => {
    await player.init()
    engine.master.gain.value = 0.8
    player.setVolume(value)
    expect(engine.master.gain.calls).toEqual([
      { method: 'cancelScheduledValues', time: 12.5 },
      { method: 'setValueAtTime', value: 0.8, time: 12.5 },
      { method: 'linearRampToValueAtTime', value: target, time: 12.7 },
    ])
  })

  it('stop before initialisation does nothing to the engine', () => {
    player.stop()
    expect(engine.hushes).toBe(0)
    expect(player.getAnalyser()).toBeNull()
  })
})
