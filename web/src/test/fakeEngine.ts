// A Strudel engine stand-in for the player's tests. It keeps the engine's
// behaviour that the player depends on: bad code resolves evaluate() and is
// reported through the one onEvalError callback given at initialisation; a
// failed evaluation leaves the playing pattern as it was. Every wait
// (manifests, resume, an evaluation) can be held open by a test.

import { deferred, type Deferred } from './fakeHost'
import type { SoundFailure } from '../player/soundFailures'
import type { EngineReports, StrudelEngine } from '../player/strudelEngine'

export interface ParamCall {
  method: 'cancelScheduledValues' | 'setValueAtTime' | 'linearRampToValueAtTime'
  value?: number
  time: number
}

export class FakeParam {
  value = 1
  calls: ParamCall[] = []
  cancelScheduledValues(time: number) {
    this.calls.push({ method: 'cancelScheduledValues', time })
  }
  setValueAtTime(value: number, time: number) {
    this.calls.push({ method: 'setValueAtTime', value, time })
    this.value = value
  }
  linearRampToValueAtTime(value: number, time: number) {
    this.calls.push({ method: 'linearRampToValueAtTime', value, time })
    this.value = value
  }
}

export class FakeGain {
  gain = new FakeParam()
  connected: unknown[] = []
  connect(node: unknown) {
    this.connected.push(node)
    return node
  }
}

export class FakeAudioContext {
  state: 'suspended' | 'interrupted' | 'running' = 'running'
  currentTime = 12.5
  /** When set, resume() waits for it. */
  resumeGate: Deferred<void> | null = null
  /** When set, resume() fails as WebKit's does when it cannot start the output. */
  resumeFails = false
  createAnalyser() {
    return { fftSize: 0, smoothingTimeConstant: 0 } as unknown as AnalyserNode
  }
  async resume() {
    if (this.resumeGate) await this.resumeGate.promise
    if (this.resumeFails) throw new DOMException('Failed to start the audio device', 'InvalidStateError')
    this.state = 'running'
  }
}

/** Code containing this text fails to evaluate, with the rest of its line as message. */
export const BAD = 'BAD:'

export class FakeEngine implements StrudelEngine {
  context = new FakeAudioContext()
  master = new FakeGain()
  initCalls = 0
  /**
   * Settles when the player first initialises this engine, that is once the
   * player has fetched it: a page that fetches its engine after painting can
   * be awaited on this, however long the fetch takes.
   */
  readonly firstInit = deferred<void>()
  /** The next this-many initialisations fail in their prebake. */
  failingInits = 0
  /** When set, every manifest load waits for it. */
  manifestGate: Deferred<void> | null = null
  manifests: string[] = []
  /** Code given to evaluate, in the order evaluations began. */
  evaluated: string[] = []
  /** Per code: a gate the evaluation waits on before it finishes. */
  evaluationGates = new Map<string, Deferred<void>>()
  /** Runs inside evaluate, as a stop from the user might. */
  duringEvaluate: ((code: string) => void) | null = null
  pattern: string | null = null
  started = false
  hushes = 0
  registerSoundfontsThrows = false
  private reports: EngineReports | null = null

  async initStrudel({ prebake, ...reports }: Parameters<StrudelEngine['initStrudel']>[0]) {
    this.initCalls += 1
    this.reports = reports
    this.firstInit.resolve()
    await prebake()
  }

  /** What the engine's output reports for an event it played. */
  playSound(name: string) {
    this.reports?.onSoundPlayed(name)
  }

  /** What the engine's output reports for an event it cannot play. */
  failSound(failure: SoundFailure) {
    this.reports?.onSoundFailure(failure)
  }

  /** A line the engine's logger hands to the page. */
  log(message: string, type?: string) {
    this.reports?.onEngineLog(message, type)
  }

  /** A drawing method the song's pattern called. */
  draw(name: string) {
    this.reports?.onDrawing(name)
  }

  async samples(url: string) {
    this.manifests.push(url)
    if (this.manifestGate) await this.manifestGate.promise
    if (this.failingInits > 0 && url.endsWith('/vcsl.json')) {
      this.failingInits -= 1
      throw new Error(`error loading "${url}"`)
    }
  }

  registerSoundfonts() {
    if (this.registerSoundfontsThrows) throw new Error('no table')
    return 125
  }

  async evaluate(code: string, autostart: boolean) {
    this.evaluated.push(code)
    await Promise.resolve()
    this.duringEvaluate?.(code)
    const gate = this.evaluationGates.get(code)
    if (gate) await gate.promise
    const bad = code.indexOf(BAD)
    if (bad >= 0) {
      this.reports?.onEvalError(new Error(code.slice(bad + BAD.length).split('\n')[0].trim()))
      return undefined
    }
    this.pattern = code
    if (autostart) this.started = true
    return { pattern: code }
  }

  audioStarts = 0
  /** When set, startAudio() waits for it. */
  audioGate: Deferred<void> | null = null

  async startAudio() {
    this.audioStarts += 1
    if (this.audioGate) await this.audioGate.promise
  }

  hush() {
    this.hushes += 1
    this.started = false
  }

  /** Master outputs retired by silence(), oldest first, with their fades. */
  retired: { master: FakeGain; fadeSeconds: number }[] = []

  silence(fadeSeconds: number) {
    this.retired.push({ master: this.master, fadeSeconds })
    this.master = new FakeGain()
  }

  getAudioContext() {
    return this.context as unknown as AudioContext
  }

  /** When set, contexts made by renewAudio() cannot start their output. */
  renewedContextsFail = false
  /** Contexts replaced by renewAudio(), oldest first. */
  renewed: FakeAudioContext[] = []
  /** Whether the scheduler was stopped when the context was replaced. */
  startedAtRenewal: boolean[] = []

  async renewAudio() {
    this.renewed.push(this.context)
    this.startedAtRenewal.push(this.started)
    this.context = new FakeAudioContext()
    // WebKit's new contexts start suspended.
    this.context.state = 'suspended'
    this.context.resumeFails = this.renewedContextsFail
    this.master = new FakeGain()
    await Promise.resolve()
    return this.context as unknown as AudioContext
  }

  getSuperdoughAudioController() {
    return { output: { destinationGain: this.master as unknown as GainNode } }
  }

  soundNames() {
    return ['sine', 'gm_piano']
  }

  /** The song code of the playing pattern. */
  playingSong(): string | null {
    return this.pattern
  }
}
