// The engine's scheduler hands every event it plays to one output function,
// whatever the song code looks like (one expression, "$:" blocks, set-up
// statements, notes without a sound name). The player's output is the
// engine's own, telling the player what it played and what it could not.

import { soundFailure, type LoadedSounds, type SoundFailure } from './soundFailures'

export type OutputFn = (hap: { value?: unknown }, ...rest: unknown[]) => Promise<unknown>

export interface OutputReports {
  onSoundPlayed: (name: string) => void
  onSoundFailure: (failure: SoundFailure) => void
}

// Rests the engine accepts as sound names and plays as nothing.
const SILENT_NAMES = new Set(['-', '~', '_'])

/**
 * The name of the sound an event played: the engine writes a bank's prefix
 * into the value ("RolandTR808_bd") while it plays; a note without a sound
 * name plays the engine's default sound.
 */
export function playedSoundName(value: unknown, defaultSound: string): string | null {
  if (value === null || typeof value !== 'object') return null
  const s = (value as { s?: unknown }).s
  const name = typeof s === 'string' && s !== '' ? s : defaultSound
  return SILENT_NAMES.has(name) ? null : name
}

/**
 * The engine's output with reports. A sound that cannot be played is told
 * here and not passed on: the engine would only log it again, once per event.
 */
export function reportingOutput(
  play: OutputFn,
  reports: OutputReports,
  loaded: LoadedSounds,
  defaultSound: () => string,
): OutputFn {
  return async (hap, ...rest) => {
    let result: unknown
    try {
      result = await play(hap, ...rest)
    } catch (error) {
      reports.onSoundFailure(soundFailure(error, hap.value, loaded))
      return undefined
    }
    const name = playedSoundName(hap.value, defaultSound())
    if (name !== null) reports.onSoundPlayed(name)
    return result
  }
}
