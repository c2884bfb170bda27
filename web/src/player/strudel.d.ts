// The parts of the Strudel packages the player touches (they ship no types).

declare module '@strudel/web/web.mjs' {
  export function initStrudel(options?: {
    prebake?: () => Promise<void>
    onEvalError?: (error: unknown) => void
    /** Plays one event; replaces the engine's own output (webaudioOutput). */
    defaultOutput?: (hap: { value?: unknown }, ...rest: any[]) => Promise<unknown>
    /** The scheduler's clock in seconds (default: the context's at start). */
    getTime?: () => number
  }): Promise<unknown>
  export function evaluate(code: string, autoplay?: boolean): Promise<unknown>
  export function hush(): void
  export function webaudioOutput(hap: { value?: unknown }, ...rest: unknown[]): Promise<unknown>
}


declare module 'superdough' {
  /** The engine's mixer: per-orbit buses and effects into one master output. */
  export interface SuperdoughAudioController {
    nodes: Record<string, { disconnect(): void }>
    buses: Record<string, { disconnect(): void }>
    output: { destinationGain: GainNode | null; disconnect(): void }
  }
  export function samples(sampleMap: string | object, baseUrl?: string, options?: object): Promise<void>
  export function registerSound(
    name: string,
    onTrigger: (time: number, value: any, onended: () => void) => Promise<unknown>,
    data?: object,
  ): void
  export const soundMap: { get(): Record<string, unknown> }
  export function getAudioContext(): AudioContext
  /** Makes `context` the engine's audio context from now on. */
  export function setAudioContext(context: AudioContext): AudioContext
  /** Adds the engine's audio worklets to its current context. */
  export function loadWorklets(): Promise<unknown>
  /** Resets the master output's effects and forgets the patterns' analysers. */
  export function resetGlobalEffects(): void
  /** The value a control has when an event does not set it ("s": the default sound). */
  export function getDefaultValue(control: string): unknown
  /** Resolves once the audio has been started by the page's first mouse press. */
  export function initAudioOnFirstClick(options?: object): Promise<void>
  export function getSuperdoughAudioController(): SuperdoughAudioController
  /** null: the next note makes a fresh controller on the current context. */
  export function setSuperdoughAudioController(
    controller: SuperdoughAudioController | null,
  ): unknown
  /** The sample an event plays, from its value and its sound's sample map. */
  export function getSampleInfo(value: object, bank: unknown): { label: string; url: unknown }
  export function getADSRValues(
    params: (number | undefined)[],
    curve?: string,
    defaultValues?: number[],
  ): [number, number, number, number]
  export function getParamADSR(
    param: AudioParam,
    attack: number,
    decay: number,
    sustain: number,
    release: number,
    min: number,
    max: number,
    begin: number,
    end: number,
    curve?: 'linear' | 'exponential',
  ): void
  export function getVibratoOscillator(
    param: AudioParam,
    value: object,
    t: number,
  ): { stop: () => void; nodes?: Record<string, AudioNode[]> } | undefined
  export function getPitchEnvelope(param: AudioParam, value: object, t: number, holdEnd: number): void
  export function onceEnded(node: AudioScheduledSourceNode, callback: () => void): void
  export function releaseAudioNode(node: AudioNode): void
}

declare module '@strudel/core' {
  /** The class of every pattern that song code makes. */
  export const Pattern: { prototype: object }
  /** Logs a line and hands it to the page as a document event named `key`. */
  export const logger: ((message: string, type?: string) => void) & { key: string }
  export function getSoundIndex(n: number | undefined, numSounds: number): number
  export function noteToMidi(note: string, defaultOctave?: number): number
  export function freqToMidi(freq: number): number
}

declare module '@strudel/soundfonts/gm.mjs' {
  const gm: Record<string, string[]>
  export default gm
}

declare module '@strudel/transpiler/index.mjs' {
  export function transpiler(input: string, options?: object): { output: string }
  export function evaluate(code: string): Promise<unknown>
  export function registerWidgetType(type: string): void
  export function registerLanguage(type: string, config: unknown): void
  export function getWidgetID(widgetConfig: unknown): string
}
