// What the engine cannot play while a pattern runs: a sound name that no
// loaded sample set or instrument has, a sample that cannot be loaded, a note
// it cannot read, or another failure of one sound. The engine only logs
// these, once per event, and the pattern goes on in silence for those
// events; the player turns each into one sentence for the music page's error
// box, once per sound, note or address between two plays. A sentence names
// only what is silent, and, for a name of the Strudel website's own set-up,
// what the user wrote and what to write instead.

import { API_URL, SAMPLE_BASE_URL } from '../config'
import { engineSynthFor, fullBankName } from './websiteNames'

export type SoundFailure =
  | { kind: 'unknown-sound'; sound: string }
  /** A drum machine chosen with .bank() by the website's short name. */
  | { kind: 'website-bank'; bank: string; full: string; loaded: boolean }
  /** A drum machine's sound named with the website's short name ("tr808_bd"). */
  | { kind: 'website-bank-sound'; sound: string; bank: string; fullBank: string; fullSound: string; loaded: boolean }
  /** One of the website's synths; `instead` is the engine's synth like it. */
  | { kind: 'website-synth'; sound: string; instead: string | null }
  | { kind: 'not-a-note'; sound: string; note: string }
  | { kind: 'sample'; sound: string; label: string; url: string }
  | { kind: 'sound'; sound: string; reason: string }

// superdough: `sound ${s} not found! Is it loaded?`
const NOT_FOUND = /^sound (.+?) not found\b/
// superdough: 'not a note: "' + note + '"'
const NOT_A_NOTE = /^not a note: "(.*)"$/

/** What the engine has loaded, to name a failure by. */
export interface LoadedSounds {
  /** The address the engine loads the event's sample from, when it is a sample. */
  sampleAddress(value: { s: string }): { label: string; url: string } | null
  /** Whether a sound of this name is loaded, in any case. */
  has(name: string): boolean
  /** Whether any sound of the drum machine of this name is loaded, in any case. */
  hasBank(bank: string): boolean
}

function unknownSound(sound: string, value: unknown, loaded: LoadedSounds): SoundFailure {
  // The engine has written the bank into the name ("tr808_bd") by now.
  const bank = (value as { bank?: unknown } | null | undefined)?.bank
  if (typeof bank === 'string' && bank !== '') {
    const full = fullBankName(bank)
    if (full !== null) return { kind: 'website-bank', bank, full, loaded: loaded.hasBank(full) }
  }
  const instead = engineSynthFor(sound)
  if (instead !== undefined) return { kind: 'website-synth', sound, instead }
  const cut = sound.indexOf('_')
  if (cut > 0) {
    const short = sound.slice(0, cut)
    const full = fullBankName(short)
    if (full !== null) {
      const fullSound = `${full}${sound.slice(cut)}`
      return { kind: 'website-bank-sound', sound, bank: short, fullBank: full, fullSound, loaded: loaded.has(fullSound) }
    }
  }
  return { kind: 'unknown-sound', sound }
}

/** Classifies the error the engine's output raised for one event's value. */
export function soundFailure(error: unknown, value: unknown, loaded: LoadedSounds): SoundFailure {
  const reason = error instanceof Error ? error.message : String(error)
  const notFound = NOT_FOUND.exec(reason)
  if (notFound) return unknownSound(notFound[1], value, loaded)
  const s = (value as { s?: unknown } | null | undefined)?.s
  const sound = typeof s === 'string' && s !== '' ? s : 'unnamed'
  const notANote = NOT_A_NOTE.exec(reason)
  if (notANote) return { kind: 'not-a-note', sound, note: notANote[1] }
  if (typeof s === 'string' && s !== '') {
    let address: ReturnType<LoadedSounds['sampleAddress']> = null
    try {
      address = loaded.sampleAddress(value as { s: string })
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
    case 'website-bank-sound':
    case 'website-synth':
      return `unknown:${failure.sound}`
    case 'website-bank':
      return `bank:${failure.bank.toLowerCase()}`
    case 'not-a-note':
      return `note:${failure.sound}:${failure.note}`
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
    case 'website-bank':
      return failure.loaded
        ? `Drum machine "${failure.bank}" not found, so the sounds of .bank("${failure.bank}") are silent: "${failure.bank}" is the Strudel website's short name for "${failure.full}"; write .bank("${failure.full}") instead.`
        : `Drum machine "${failure.bank}" not found, so the sounds of .bank("${failure.bank}") are silent: "${failure.bank}" is the Strudel website's short name for "${failure.full}", which the sample server does not have.`
    case 'website-bank-sound':
      return failure.loaded
        ? `Sound "${failure.sound}" not found, so its notes are silent: "${failure.bank}" is the Strudel website's short name for "${failure.fullBank}"; write "${failure.fullSound}" instead.`
        : `Sound "${failure.sound}" not found, so its notes are silent: "${failure.bank}" is the Strudel website's short name for "${failure.fullBank}", and the sample server has no "${failure.fullSound}" either.`
    case 'website-synth':
      return failure.instead !== null
        ? `Sound "${failure.sound}" not found, so its notes are silent: it is a synth of the Strudel website's own set-up; write "${failure.instead}" instead, the engine's own synth like it.`
        : `Sound "${failure.sound}" not found, so its notes are silent: it is a synth of the Strudel website's own set-up, and the engine has none like it; write one of the engine's synths instead, such as "sine", "sawtooth", "square" or "triangle".`
    case 'not-a-note':
      return `Note "${failure.note}" is not a note, so it is silent (sound "${failure.sound}"): write a note name such as "c4", or a number such as 60.`
    case 'sound':
      return `Some notes of sound "${failure.sound}" are silent: the engine could not play them (${failure.reason}).`
  }
}
