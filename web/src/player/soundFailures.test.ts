import { describe, expect, it } from 'vitest'
import { describeSoundFailure, failureKey, soundFailure, type LoadedSounds, type SoundFailure } from './soundFailures'

// What the engine has loaded: the sample addresses, and the sound names (lower case).
function loaded(sampleAddress: LoadedSounds['sampleAddress'], names: string[] = []): LoadedSounds {
  return {
    sampleAddress,
    has: (name) => names.includes(name.toLowerCase()),
    hasBank: (bank) => names.some((name) => name.startsWith(`${bank.toLowerCase()}_`)),
  }
}
const samplesAt = (url: string) => loaded((value) => ({ label: `${value.s}:0`, url }))
const noSample = loaded(() => null)
// The drum machines of the sample server in the tests.
const drumMachines = loaded(() => null, ['rolandtr808_bd', 'rolandtr808_sd', 'rolandtr909_bd', 'rolandtr909_hh'])

describe('soundFailure', () => {
  it.each<{ name: string; error: unknown; value: unknown; sounds: LoadedSounds; failure: SoundFailure }>([
    {
      name: "the engine's unknown sound",
      error: new Error('sound superpiano not found! Is it loaded?'),
      value: { s: 'superpiano' },
      sounds: noSample,
      failure: { kind: 'unknown-sound', sound: 'superpiano' },
    },
    {
      name: 'an unknown sound of a bank, named as the engine looked it up',
      error: new Error('sound RolandTR999_bd not found! Is it loaded?'),
      value: { s: 'RolandTR999_bd' },
      sounds: noSample,
      failure: { kind: 'unknown-sound', sound: 'RolandTR999_bd' },
    },
    {
      name: 'a sample that cannot be fetched',
      error: new TypeError('Load failed'),
      value: { s: 'bd', n: 0 },
      sounds: samplesAt('https://elsewhere.example/bd.wav'),
      failure: { kind: 'sample', sound: 'bd', label: 'bd:0', url: 'https://elsewhere.example/bd.wav' },
    },
    {
      name: 'another failure of a named sound',
      error: new Error('Could not load soundfont x: HTTP 404'),
      value: { s: 'gm_piano' },
      sounds: noSample,
      failure: { kind: 'sound', sound: 'gm_piano', reason: 'Could not load soundfont x: HTTP 404' },
    },
    {
      name: 'a sample whose address cannot be worked out',
      error: new Error('boom'),
      value: { s: 'bd' },
      sounds: loaded(() => {
        throw new Error('no map')
      }),
      failure: { kind: 'sound', sound: 'bd', reason: 'boom' },
    },
    {
      name: "a drum machine chosen by the website's short name",
      error: new Error('sound tr808_bd not found! Is it loaded?'),
      value: { s: 'tr808_bd', bank: 'tr808' },
      sounds: drumMachines,
      failure: { kind: 'website-bank', bank: 'tr808', full: 'RolandTR808', loaded: true },
    },
    {
      name: 'a short name in capitals',
      error: new Error('sound TR909_hh not found! Is it loaded?'),
      value: { s: 'TR909_hh', bank: 'TR909' },
      sounds: drumMachines,
      failure: { kind: 'website-bank', bank: 'TR909', full: 'RolandTR909', loaded: true },
    },
    {
      name: 'a short name of a drum machine the sample server does not have',
      error: new Error('sound r8_bd not found! Is it loaded?'),
      value: { s: 'r8_bd', bank: 'r8' },
      sounds: drumMachines,
      failure: { kind: 'website-bank', bank: 'r8', full: 'RolandR8', loaded: false },
    },
    {
      name: 'a bank that is no short name',
      error: new Error('sound RolandTR999_bd not found! Is it loaded?'),
      value: { s: 'RolandTR999_bd', bank: 'RolandTR999' },
      sounds: drumMachines,
      failure: { kind: 'unknown-sound', sound: 'RolandTR999_bd' },
    },
    {
      name: "a drum machine's sound named with the short name",
      error: new Error('sound tr909_bd not found! Is it loaded?'),
      value: { s: 'tr909_bd' },
      sounds: drumMachines,
      failure: { kind: 'website-bank-sound', sound: 'tr909_bd', bank: 'tr909', fullBank: 'RolandTR909', fullSound: 'RolandTR909_bd', loaded: true },
    },
    {
      name: 'a sound named with a short name, which the full name lacks too',
      error: new Error('sound tr808_cb not found! Is it loaded?'),
      value: { s: 'tr808_cb' },
      sounds: drumMachines,
      failure: { kind: 'website-bank-sound', sound: 'tr808_cb', bank: 'tr808', fullBank: 'RolandTR808', fullSound: 'RolandTR808_cb', loaded: false },
    },
    {
      name: "one of the website's synths",
      error: new Error('sound z_sawtooth not found! Is it loaded?'),
      value: { s: 'z_sawtooth', note: 'c3' },
      sounds: noSample,
      failure: { kind: 'website-synth', sound: 'z_sawtooth', instead: 'sawtooth' },
    },
    {
      name: "a website synth the engine has none like",
      error: new Error('sound z_tan not found! Is it loaded?'),
      value: { s: 'z_tan' },
      sounds: noSample,
      failure: { kind: 'website-synth', sound: 'z_tan', instead: null },
    },
    {
      name: 'a note the engine cannot read',
      error: new Error('not a note: "zz9"'),
      value: { s: 'sawtooth', note: 'zz9' },
      sounds: noSample,
      failure: { kind: 'not-a-note', sound: 'sawtooth', note: 'zz9' },
    },
    {
      name: 'an event without a sound name',
      error: 'odd',
      value: { note: 'c3' },
      sounds: samplesAt('never'),
      failure: { kind: 'sound', sound: 'unnamed', reason: 'odd' },
    },
  ])('$name', ({ error, value, sounds, failure }) => {
    expect(soundFailure(error, value, sounds)).toEqual(failure)
  })
})

describe('describeSoundFailure', () => {
  it.each<{ failure: SoundFailure; key: string; text: string }>([
    {
      failure: { kind: 'unknown-sound', sound: 'superpiano' },
      key: 'unknown:superpiano',
      text: 'Sound "superpiano" not found, so its notes are silent: no loaded sample set or instrument has that name.',
    },
    {
      failure: { kind: 'sample', sound: 'bd', label: 'bd:3', url: 'https://raw.githubusercontent.com/x/y/main/bd.wav' },
      key: 'sample:https://raw.githubusercontent.com/x/y/main/bd.wav',
      text: 'Could not load the sample "bd:3" from https://raw.githubusercontent.com/x/y/main/bd.wav, so its notes are silent. Samples are loaded only from the sample server and the composition service.',
    },
    {
      // On the sample server the policy is not the reason: no note about it.
      failure: { kind: 'sample', sound: 'bd', label: 'bd:0', url: 'http://127.0.0.1:8787/samples/bd/missing.wav' },
      key: 'sample:http://127.0.0.1:8787/samples/bd/missing.wav',
      text: 'Could not load the sample "bd:0" from http://127.0.0.1:8787/samples/bd/missing.wav, so its notes are silent.',
    },
    {
      failure: { kind: 'sound', sound: 'gm_piano', reason: 'HTTP 404' },
      key: 'sound:gm_piano',
      text: 'Some notes of sound "gm_piano" are silent: the engine could not play them (HTTP 404).',
    },
    {
      // Only the note is silent, not the sound's other notes.
      failure: { kind: 'not-a-note', sound: 'sawtooth', note: 'zz9' },
      key: 'note:sawtooth:zz9',
      text: 'Note "zz9" is not a note, so it is silent (sound "sawtooth"): write a note name such as "c4", or a number such as 60.',
    },
    {
      // One sentence for every sound of the drum machine.
      failure: { kind: 'website-bank', bank: 'tr808', full: 'RolandTR808', loaded: true },
      key: 'bank:tr808',
      text: 'Drum machine "tr808" not found, so the sounds of .bank("tr808") are silent: "tr808" is the Strudel website\'s short name for "RolandTR808"; write .bank("RolandTR808") instead.',
    },
    {
      failure: { kind: 'website-bank', bank: 'R8', full: 'RolandR8', loaded: false },
      key: 'bank:r8',
      text: 'Drum machine "R8" not found, so the sounds of .bank("R8") are silent: "R8" is the Strudel website\'s short name for "RolandR8", which the sample server does not have.',
    },
    {
      failure: { kind: 'website-bank-sound', sound: 'tr909_bd', bank: 'tr909', fullBank: 'RolandTR909', fullSound: 'RolandTR909_bd', loaded: true },
      key: 'unknown:tr909_bd',
      text: 'Sound "tr909_bd" not found, so its notes are silent: "tr909" is the Strudel website\'s short name for "RolandTR909"; write "RolandTR909_bd" instead.',
    },
    {
      failure: { kind: 'website-bank-sound', sound: 'r8_bd', bank: 'r8', fullBank: 'RolandR8', fullSound: 'RolandR8_bd', loaded: false },
      key: 'unknown:r8_bd',
      text: 'Sound "r8_bd" not found, so its notes are silent: "r8" is the Strudel website\'s short name for "RolandR8", and the sample server has no "RolandR8_bd" either.',
    },
    {
      failure: { kind: 'website-synth', sound: 'z_sawtooth', instead: 'sawtooth' },
      key: 'unknown:z_sawtooth',
      text: 'Sound "z_sawtooth" not found, so its notes are silent: it is a synth of the Strudel website\'s own set-up; write "sawtooth" instead, the engine\'s own synth like it.',
    },
    {
      failure: { kind: 'website-synth', sound: 'zzfx', instead: null },
      key: 'unknown:zzfx',
      text: 'Sound "zzfx" not found, so its notes are silent: it is a synth of the Strudel website\'s own set-up, and the engine has none like it; write one of the engine\'s synths instead, such as "sine", "sawtooth", "square" or "triangle".',
    },
  ])('$key', ({ failure, key, text }) => {
    expect(failureKey(failure)).toBe(key)
    expect(describeSoundFailure(failure)).toBe(text)
  })
})
