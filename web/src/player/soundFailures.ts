// What the engine cannot play while a pattern runs: a sound name that no
// loaded sample set or instrument has, a sample that cannot be loaded, or
// another failure of one sound. The engine only logs these, once per event,
// and the pattern goes on in silence for that sound; the player turns each
// into one sentence for the music page's error box, once per sound or
// address between two plays.

import { API_URL, SAMPLE_BASE_URL } from '../config'

export type SoundFailure =
  | { kind: 'unknown-sound'; sound: string }
  | { kind: 'sample'; sound: string; label: string; url: string }
  | { kind: 'sound'; sound: string; reason: string }

// superdough: `sound ${s} not found! Is it loaded?`
const NOT_FOUND = /^sound (.+?) not found\b/

type SampleAddress = (value: { s: string }) => { label: string; url: string } | null

/** Classifies the error the engine's output raised for one event's value. */
export function soundFailure(error: unknown, value: unknown, sampleAddress: SampleAddress): SoundFailure {
  const reason = error instanceof Error ? error.message : String(error)
  const notFound = NOT_FOUND.exec(reason)
  if (notFound) return { kind: 'unknown-sound', sound: notFound[1] }
  const s = (value as { s?: unknown } | null | undefined)?.s
  const sound = typeof s === 'string' && s !== '' ? s : 'unnamed'
  if (typeof s === 'string' && s !== '') {
    let address: ReturnType<SampleAddress> = null
    try {
      address = sampleAddress(value as { s: string })
    } catch {
      // No address to name; the failure is still reported below.
    }
    if (address) return { kind: 'sample', sound, label: address.label, url: address.url }
  }
  return { kind: 'sound', sound, reason }
}

/** One failure of a kind and name is reported once between two plays. */
export function failureKey(failure: SoundFailure): string {
  switch (failure.kind) {
    case 'unknown-sound':
      return `unknown:${failure.sound}`
    case 'sample':
      return `sample:${failure.url}`
    case 'sound':
      return `sound:${failure.sound}`
  }
}

function origin(url: string): string | null {
  try {
    return new URL(url).origin
  } catch {
    return null
  }
}

/** The origins the page may load samples from (the content policy's). */
export function sampleOrigins(): string[] {
  return [...new Set([origin(SAMPLE_BASE_URL), origin(API_URL)].filter((o): o is string => o !== null))]
}

export const SAMPLE_ORIGINS_NOTE = 'Samples are loaded only from the sample server and the composition service.'

/** The note added when an address lies outside the origins samples may come from. */
export function outsideNote(url: string): string {
  const from = origin(url)
  return from !== null && sampleOrigins().includes(from) ? '' : ` ${SAMPLE_ORIGINS_NOTE}`
}

/** The sentence the music page shows. */
export function describeSoundFailure(failure: SoundFailure): string {
  switch (failure.kind) {
    case 'unknown-sound':
      return `Sound "${failure.sound}" not found, so its notes are silent: no loaded sample set or instrument has that name.`
    case 'sample':
      return `Could not load the sample "${failure.label}" from ${failure.url}, so its notes are silent.${outsideNote(failure.url)}`
    case 'sound':
      return `Sound "${failure.sound}" could not be played, so its notes are silent (${failure.reason}).`
  }
}
