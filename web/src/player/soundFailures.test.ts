import { describe, expect, it } from 'vitest'
import { describeSoundFailure, failureKey, soundFailure, type SoundFailure } from './soundFailures'

const samplesAt = (url: string) => (value: { s: string }) => ({ label: `${value.s}:0`, url })
const noSample = () => null

describe('soundFailure', () => {
  it.each<{ name: string; error: unknown; value: unknown; address: Parameters<typeof soundFailure>[2]; failure: SoundFailure }>([
    {
      name: "the engine's unknown sound",
      error: new Error('sound superpiano not found! Is it loaded?'),
      value: { s: 'superpiano' },
      address: noSample,
      failure: { kind: 'unknown-sound', sound: 'superpiano' },
    },
    {
      name: 'an unknown sound of a bank, named as the engine looked it up',
      error: new Error('sound RolandTR999_bd not found! Is it loaded?'),
      value: { s: 'RolandTR999_bd' },
      address: noSample,
      failure: { kind: 'unknown-sound', sound: 'RolandTR999_bd' },
    },
    {
      name: 'a sample that cannot be fetched',
      error: new TypeError('Load failed'),
      value: { s: 'bd', n: 0 },
      address: samplesAt('https://elsewhere.example/bd.wav'),
      failure: { kind: 'sample', sound: 'bd', label: 'bd:0', url: 'https://elsewhere.example/bd.wav' },
    },
    {
      name: 'another failure of a named sound',
      error: new Error('Could not load soundfont x: HTTP 404'),
      value: { s: 'gm_piano' },
      address: noSample,
      failure: { kind: 'sound', sound: 'gm_piano', reason: 'Could not load soundfont x: HTTP 404' },
    },
    {
      name: 'a sample whose address cannot be worked out',
      error: new Error('boom'),
      value: { s: 'bd' },
      address: () => {
        throw new Error('no map')
      },
      failure: { kind: 'sound', sound: 'bd', reason: 'boom' },
    },
    {
      name: 'an event without a sound name',
      error: 'odd',
      value: { note: 'c3' },
      address: samplesAt('never'),
      failure: { kind: 'sound', sound: 'unnamed', reason: 'odd' },
    },
  ])('$name', ({ error, value, address, failure }) => {
    expect(soundFailure(error, value, address)).toEqual(failure)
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
      text: 'Sound "gm_piano" could not be played, so its notes are silent (HTTP 404).',
    },
  ])('$key', ({ failure, key, text }) => {
    expect(failureKey(failure)).toBe(key)
    expect(describeSoundFailure(failure)).toBe(text)
  })
})
