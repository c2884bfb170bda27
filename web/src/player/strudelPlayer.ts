// The page's one Strudel player: sets the engine up once (sample manifests,
// General MIDI instruments, an analyser on the master output), evaluates song
// code so the new pattern replaces the playing one, stops, and sets the
// master volume with a short ramp.
//
// player/ is the sound engine around Strudel that the music page plays
// through: this player, its hook, the engine's interface and chunk (with its
// output, its log lines and the drawings it does not draw), sound activity,
// soundfonts and the audio output. It knows nothing of the stores or the host.
//
// States: not initialised → init() → initialising → initialised (for the
// page's life); a failed initialisation returns to not initialised and the
// next init() or play() starts again. Once initialised: stopped ⇄ playing.
//
// What the engine does not do for us:
// - A stop must win over a play that is still on its way (loading the
//   engine, resuming the audio context, waiting for its evaluation turn).
//   stop() bumps `generation`; a play started under an older generation
//   evaluates nothing, or hushes the engine again if its evaluation was
//   already running, and resolves false.
// - The engine reports evaluation errors through one global callback given
//   to initStrudel, not through the evaluate call. Evaluations therefore run
//   one at a time, in call order, and the callback's error belongs to the
//   evaluation in flight; overlapping plays never take each other's errors.
//   The last evaluation to succeed still decides what plays.
// - Volume asked for before the engine exists is remembered and set (without
//   a ramp) the moment it exists, so a muted page never hears the first notes
//   at full volume.
// - Its hush only stops the scheduler: notes already started ring on (a
//   long note, a chord's release). A stop also silences them (the engine's
//   silence: a short fade, then a fresh output), and the volume is set on
//   the fresh output at once.
// - A sound it cannot play (an unknown name, a sample it cannot load), an
//   error it meets while playing (a scale it cannot read) and a drawing it
//   would lay over the whole window only reach its log, once per event. The
//   player tells its listeners in words, once each between two plays, and
//   draws nothing (see drawings.ts).
// - When the sound server goes away, WebKit's audio output stops: the
//   context still says "running" but its clock stands still, the scheduler
//   plays nothing and the context never recovers, also when the server comes
//   back. A watch on the clock (audioClock.ts) finds it: a playing pattern
//   is stopped and the listeners are told in words; the next play gives the
//   engine a fresh context.
// - Its output plays every event of every pattern, whatever the code looks
//   like; the events it played reach the sound activity tracker from there,
//   so the song code is evaluated as the user wrote it.
//
// The engine itself is fetched with import() on the first init(), so it sits
// in a chunk of its own; the fetch waits for the frame that shows the page
// that asked for it, so the page paints before the engine is parsed.

import { SAMPLE_BASE_URL } from '../config'
import { afterNextPaint } from '../lib/afterPaint'
import { watchAudioClock } from './audioClock'
import { describeDrawing } from './drawings'
import { describeEngineLog } from './engineLog'
import { parseStrudelError } from './parseStrudelError'
import { describeSoundFailure, failureKey, type SoundFailure } from './soundFailures'
import { getSoundActivityTracker, type SoundActivityTracker } from './soundActivity'
import type { EngineLoader, StrudelEngine } from './strudelEngine'

/** What a failed play raises. */
/**
 * What a problem of the playing pattern is: a failure (notes are silent) or
 * only a notice (the pattern plays whole; something around it is left out).
 */
export type ProblemKind = 'error' | 'notice'

export interface PlayerError extends Error {
  suggestion: string
  codePreview: string
}

export const SAMPLE_MANIFEST_PATHS = [
  '/tidal-drum-machines.json',
  '/Dirt-Samples.json',
  '/piano.json',
  '/vcsl.json',
] as const

/** What the page says when the audio output stopped while a pattern played. */
export const OUTPUT_LOST_TEXT =
  'No sound reaches the speakers: the sound output stopped (the sound server may have restarted), so playing has stopped. Press Play to start the sound again.'

/** What a play says when the audio output cannot be started. */
export const OUTPUT_UNAVAILABLE_TEXT = 'No sound reaches the speakers: the sound output could not be started'

// Short enough to be heard as a cut, long enough not to click.
const STOP_FADE_SECONDS = 0.03

const ANALYSER_FFT_SIZE = 2048
const ANALYSER_SMOOTHING = 0.6

const loadStrudelEngine: EngineLoader = () =>
  afterNextPaint()
    .then(() => import('./engine'))
    .then((m) => m.engine)

type Outcome = { kind: 'ok' } | { kind: 'failed'; error: unknown } | { kind: 'cancelled' }

interface Evaluation {
  failed: boolean
  error: unknown
}

/** The start's failure when the sample server does not give its sample lists. */
function manifestFailure(url: string): PlayerError {
  const error = new Error(`Could not load the list of samples from the sample server (${url}), so nothing can play yet`) as PlayerError
  error.suggestion = `Check that the sample server at ${SAMPLE_BASE_URL} can be reached; Play tries again.`
  error.codePreview = ''
  return error
}

/**
 * The play's failure when WebKit cannot start the audio output. After the
 * sound server went away this lasts: WebKit's audio sinks in the page's
 * process share one connection to the server, which stays broken while the
 * lost output holds it, and that output cannot be closed without freezing
 * the page (see engine.ts). Only a new web process has a working one: the
 * page can ask for it (isOutputUnavailable tells this failure).
 */
function outputFailure(): PlayerError {
  const error = new Error(OUTPUT_UNAVAILABLE_TEXT) as PlayerError
  error.suggestion = 'If the sound server was restarted, quit Mirlo and start it again to bring the sound back.'
  error.codePreview = ''
  outputFailures.add(error)
  return error
}

const outputFailures = new WeakSet<object>()

/** True for a play's failure that no audio output of this page's process can mend. */
export function isOutputUnavailable(failure: unknown): boolean {
  return typeof failure === 'object' && failure !== null && outputFailures.has(failure)
}

function clampVolume(value: number): number {
  return Math.min(1, Math.max(0, value))
}

function preview(code: string, length: number): string {
  return code.length > length ? `${code.slice(0, length)}...` : code
}

export class StrudelPlayer {
  initialized = false
  isPlaying = false
  audioContext: AudioContext | null = null
  analyser: AnalyserNode | null = null

  private engine: StrudelEngine | null = null
  private initializing: Promise<void> | null = null
  private generation = 0
  private evaluations: Promise<unknown> = Promise.resolve()
  private evaluation: Evaluation | null = null
  private volume: number | null = null
  private reportedProblems = new Set<string>()
  private problemListeners = new Set<(text: string, kind: ProblemKind) => void>()
  private outputLostListeners = new Set<(text: string) => void>()
  private endClockWatch: (() => void) | null = null
  private outputLost = false
  private renewing: Promise<void> | null = null

  constructor(
    private readonly loadEngine: EngineLoader = loadStrudelEngine,
    private readonly tracker: SoundActivityTracker = getSoundActivityTracker(),
    private readonly watch: typeof watchAudioClock = watchAudioClock,
  ) {}

  init(): Promise<void> {
    if (this.initialized) return Promise.resolve()
    if (this.initializing === null) {
      this.initializing = this.initialize().finally(() => {
        this.initializing = null
      })
    }
    return this.initializing
  }

  private async initialize(): Promise<void> {
    console.log('[StrudelPlayer] Initializing Strudel...')
    const engine = await this.loadEngine()
    await engine.initStrudel({
      prebake: () => this.prebake(engine),
      onEvalError: (error) => this.onEvalError(error),
      onSoundPlayed: (name) => this.tracker.trigger(name),
      onSoundFailure: (failure) => this.onSoundFailure(failure),
      onEngineLog: (message, type) => this.onEngineLog(message, type),
      onDrawing: (name) => this.tell(`drawing:${name}`, describeDrawing(name), 'notice'),
    })
    this.engine = engine
    this.takeOutput(engine.getAudioContext())
    this.initialized = true
    console.log('[StrudelPlayer] Strudel initialized')
  }

  private async prebake(engine: StrudelEngine): Promise<void> {
    console.log('[StrudelPlayer] Loading sample manifests...')
    await Promise.all(
      SAMPLE_MANIFEST_PATHS.map((path) => {
        const url = `${SAMPLE_BASE_URL}${path}`
        return engine.samples(url).catch((error: unknown) => {
          console.error('[StrudelPlayer] Sample manifest failed:', url, error)
          throw manifestFailure(url)
        })
      }),
    )
    console.log('[StrudelPlayer] Sample manifests loaded')
    try {
      const count = engine.registerSoundfonts()
      console.log('[StrudelPlayer] GM soundfonts registered:', count, 'instruments')
    } catch (error) {
      console.error('[StrudelPlayer] Failed to register soundfonts:', error)
    }
  }

  private onEvalError(error: unknown): void {
    const evaluation = this.evaluation
    if (evaluation === null) {
      console.warn('[StrudelPlayer] Evaluation error outside an evaluation:', error)
      return
    }
    if (!evaluation.failed) {
      evaluation.failed = true
      evaluation.error = error
    }
  }

  private onSoundFailure(failure: SoundFailure): void {
    this.tell(failureKey(failure), describeSoundFailure(failure))
  }

  private onEngineLog(message: string, type: string | undefined): void {
    const text = describeEngineLog(message, type)
    if (text !== null) this.tell(`log:${text}`, text)
  }

  /** Tells the listeners once per key between two plays. */
  private tell(key: string, text: string, kind: ProblemKind = 'error'): void {
    if (this.reportedProblems.has(key)) return
    this.reportedProblems.add(key)
    console.warn('[StrudelPlayer] Problem while playing:', text)
    for (const listener of this.problemListeners) listener(text, kind)
  }

  /**
   * Calls the listener with one sentence for each problem of the playing
   * pattern: a sound it cannot play (once per sound or address), an error
   * the engine met while playing it, a drawing this player does not draw;
   * each once between two plays, with its kind (a drawing left out is a
   * notice). Answers the function that removes the listener.
   */
  onProblemText(listener: (text: string, kind: ProblemKind) => void): () => void {
    this.problemListeners.add(listener)
    return () => this.problemListeners.delete(listener)
  }

  /**
   * Calls the listener with one sentence when the audio output stopped while
   * a pattern played; the player has then stopped. Answers the function that
   * removes the listener.
   */
  onOutputLost(listener: (text: string) => void): () => void {
    this.outputLostListeners.add(listener)
    return () => this.outputLostListeners.delete(listener)
  }

  /**
   * Watches the clock of the current context for the page's life, also while
   * stopped: an output lost while nothing plays is only remembered, so that
   * the next play starts on a fresh context instead of a dead one.
   */
  private watchClock(): void {
    this.endClockWatch?.()
    const audioContext = this.audioContext
    if (audioContext === null) return
    this.endClockWatch = this.watch(audioContext, (state) => {
      this.endClockWatch = null
      this.outputLost = true
      console.warn('[StrudelPlayer] The audio clock stands still (context state:', state + '); the output is lost')
      if (!this.isPlaying) return
      this.stop()
      for (const listener of this.outputLostListeners) listener(OUTPUT_LOST_TEXT)
    })
  }

  /** A fresh audio context for the engine, in place of one whose output is gone. */
  private async renewOutput(engine: StrudelEngine): Promise<void> {
    console.log('[StrudelPlayer] Opening a new audio output...')
    engine.hush()
    this.takeOutput(await engine.renewAudio())
  }

  /** Plays through `audioContext` from now on: its analyser, the volume set, a watch on its clock. */
  private takeOutput(audioContext: AudioContext): void {
    const analyser = audioContext.createAnalyser()
    analyser.fftSize = ANALYSER_FFT_SIZE
    analyser.smoothingTimeConstant = ANALYSER_SMOOTHING
    this.audioContext = audioContext
    this.analyser = analyser
    this.outputLost = false
    if (this.volume !== null) this.rampVolume(this.volume, 0)
    this.watchClock()
  }

  /** Stops the scheduler and silences the notes already started. */
  private silence(engine: StrudelEngine): void {
    engine.hush()
    engine.silence(STOP_FADE_SECONDS)
    if (this.volume !== null) this.rampVolume(this.volume, 0)
  }

  /** Evaluates in turn after every evaluation asked for before it. */
  private evaluate(engine: StrudelEngine, code: string, generation: number): Promise<Outcome> {
    const turn = this.evaluations.then(async (): Promise<Outcome> => {
      if (generation !== this.generation) return { kind: 'cancelled' }
      const evaluation: Evaluation = { failed: false, error: undefined }
      this.evaluation = evaluation
      try {
        await engine.evaluate(code, true)
      } catch (error) {
        if (!evaluation.failed) {
          evaluation.failed = true
          evaluation.error = error
        }
      } finally {
        this.evaluation = null
      }
      if (generation !== this.generation) {
        // stop() came while the engine was starting this pattern.
        if (!evaluation.failed) this.silence(engine)
        return { kind: 'cancelled' }
      }
      return evaluation.failed ? { kind: 'failed', error: evaluation.error } : { kind: 'ok' }
    })
    this.evaluations = turn.catch(() => undefined)
    return turn
  }

  /**
   * Plays the code, replacing the playing pattern. Resolves true when the
   * pattern plays, false when stop() came first; fails with a PlayerError.
   */
  async play(code: string): Promise<boolean> {
    const generation = this.generation
    await this.init()
    if (generation !== this.generation) return false
    const engine = this.engine as StrudelEngine
    if (this.outputLost) {
      this.renewing ??= this.renewOutput(engine).finally(() => {
        this.renewing = null
      })
      try {
        await this.renewing
      } catch (failure) {
        console.error('[StrudelPlayer] No new audio output:', failure)
        throw outputFailure()
      }
      if (generation !== this.generation) return false
    }
    const audioContext = this.audioContext as AudioContext
    // Not only "suspended": WebKit also has "interrupted" (the sound server
    // took the output away). A context that does not run does not advance
    // the engine's clock, and the pattern would play nothing without a word.
    if ((audioContext.state as string) !== 'running') {
      try {
        await audioContext.resume()
      } catch (failure) {
        console.error('[StrudelPlayer] The audio output did not start:', failure)
        throw outputFailure()
      }
      if (generation !== this.generation) return false
    }
    // The worklets wait for the first play: nothing before it sounds, and
    // the page starts lighter without their thread.
    await engine.startAudio()
    if (generation !== this.generation) return false

    this.tracker.clear()
    this.reportedProblems.clear()
    console.log('[StrudelPlayer] Evaluating code...')
    console.log('[StrudelPlayer] Code preview:', preview(code, 300))

    const outcome = await this.evaluate(engine, code, generation)
    if (outcome.kind === 'cancelled') return false
    if (outcome.kind === 'ok') {
      this.isPlaying = true
      console.log('[StrudelPlayer] Playback started successfully')
      this.connectAnalyser()
      return true
    }

    const parsed = parseStrudelError(outcome.error, code)
    console.error('[StrudelPlayer] ❌ EVALUATION FAILED')
    console.error('[StrudelPlayer] Error:', parsed.message)
    console.error('[StrudelPlayer] Details:', parsed.details)
    if (parsed.suggestion !== '') console.error('[StrudelPlayer] 💡 Suggestion:', parsed.suggestion)
    const error = new Error(parsed.message) as PlayerError
    error.suggestion = parsed.suggestion
    error.codePreview = code.slice(0, 200)
    throw error
  }

  stop(): void {
    this.generation += 1
    if (!this.initialized || this.engine === null) return
    this.silence(this.engine)
    this.isPlaying = false
  }

  setVolume(value: number, rampMs = 200): void {
    this.volume = clampVolume(value)
    if (!this.initialized || this.audioContext === null) return
    this.rampVolume(this.volume, rampMs)
  }

  private masterGain(): GainNode | null {
    return this.engine?.getSuperdoughAudioController()?.output?.destinationGain ?? null
  }

  private rampVolume(target: number, rampMs: number): void {
    try {
      const gain = this.masterGain()
      const audioContext = this.audioContext
      if (gain === null || audioContext === null) return
      const now = audioContext.currentTime
      gain.gain.cancelScheduledValues(now)
      if (rampMs > 0) {
        gain.gain.setValueAtTime(gain.gain.value, now)
        gain.gain.linearRampToValueAtTime(target, now + rampMs / 1000)
      } else {
        gain.gain.setValueAtTime(target, now)
      }
    } catch (error) {
      console.error('[StrudelPlayer] setVolume error:', error)
    }
  }

  connectAnalyser(): void {
    if (this.analyser === null) return
    try {
      const gain = this.masterGain()
      if (gain) gain.connect(this.analyser)
    } catch (error) {
      console.error('[StrudelPlayer] connectAnalyser error:', error)
    }
  }

  getAnalyser(): AnalyserNode | null {
    return this.analyser
  }

  getIsPlaying(): boolean {
    return this.isPlaying
  }

  /** Names in the engine's sound map (empty before initialisation). */
  getSoundNames(): string[] {
    return this.engine?.soundNames() ?? []
  }
}

let player: StrudelPlayer | null = null

/** The page's one player, created on first use. */
export function getStrudelPlayer(): StrudelPlayer {
  if (player === null) player = new StrudelPlayer()
  return player
}
