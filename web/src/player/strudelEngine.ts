// What the player needs from the Strudel engine, in one place: engine.ts
// binds it to Strudel, the tests to a stand-in. It has a file of its own so
// that neither the player nor the engine's binding imports the other.

import type { SoundFailure } from './soundFailures'

/** What the engine tells the player while it evaluates and plays. */
export interface EngineReports {
  onEvalError: (error: unknown) => void
  /** Every event the engine's output played, by the name of its sound. */
  onSoundPlayed: (name: string) => void
  /** A sound of a playing pattern that cannot be played, for each event. */
  onSoundFailure: (failure: SoundFailure) => void
  /**
   * A line the engine logs as an error while a pattern plays ("[tonal]
   * error: ..."), with the type the engine's logger gave it, if any.
   */
  onEngineLog: (message: string, type: string | undefined) => void
  /** A drawing function the pattern called, which this player does not draw. */
  onDrawing: (name: string) => void
}

/** The engine facilities the player calls. */
export interface StrudelEngine {
  initStrudel(options: EngineReports & { prebake: () => Promise<void> }): Promise<unknown>
  /** Resolves also for bad code: failures arrive through onEvalError. */
  evaluate(code: string, autostart: boolean): Promise<unknown>
  /** Stops the scheduler; notes already started play on. */
  hush(): void
  /**
   * Fades every note already started to silence within `fadeSeconds` and
   * cuts it off; later notes go through a fresh master output at once (its
   * gain at the Web Audio default 1).
   */
  silence(fadeSeconds: number): void
  /**
   * Starts the audio output and loads the audio worklets that the engine's
   * oscillators and effects run in; settles when they are in. Repeated calls
   * answer the same start.
   */
  startAudio(): Promise<unknown>
  /**
   * Gives the engine a fresh audio context (with its worklets) in place of
   * one whose output is gone, closing the old one; answers the new one.
   * Call it with the scheduler stopped.
   */
  renewAudio(): Promise<AudioContext>
  samples(url: string): Promise<unknown>
  getAudioContext(): AudioContext
  getSuperdoughAudioController(): { output?: { destinationGain?: GainNode | null } } | null | undefined
  /** Registers the General MIDI instruments and answers how many. */
  registerSoundfonts(): number
  /** Names in the engine's sound map. */
  soundNames(): string[]
}

export type EngineLoader = () => Promise<StrudelEngine>
