import { describe, expect, it } from 'vitest'
import { playedSoundName, reportingOutput, type OutputFn } from './engineOutput'
import type { SoundFailure } from './soundFailures'

describe('playedSoundName', () => {
  it.each([
    { value: { s: 'bd' }, name: 'bd' },
    // The engine writes the bank's prefix into the value while it plays.
    { value: { s: 'RolandTR808_bd', bank: 'RolandTR808' }, name: 'RolandTR808_bd' },
    // Notes without a sound name play the engine's default sound.
    { value: { note: 'c3' }, name: 'triangle' },
    { value: { note: 60, s: '' }, name: 'triangle' },
    { value: { s: '~' }, name: null },
    { value: 'c3', name: null },
    { value: null, name: null },
  ])('$value → $name', ({ value, name }) => {
    expect(playedSoundName(value, 'triangle')).toBe(name)
  })
})

describe('reportingOutput', () => {
  function output(play: OutputFn) {
    const played: string[] = []
    const failed: SoundFailure[] = []
    const out = reportingOutput(
      play,
      { onSoundPlayed: (n) => played.push(n), onSoundFailure: (f) => failed.push(f) },
      { sampleAddress: () => null, has: () => false, hasBank: () => false },
      () => 'triangle',
    )
    return { out, played, failed }
  }

  it('reports each event it played, after the engine played it', async () => {
    const { out, played } = output(async (hap) => {
      const value = hap.value as { s?: string; bank?: string }
      if (value.bank) value.s = `${value.bank}_${value.s}`
      return 'played'
    })
    await expect(out({ value: { s: 'bd', bank: 'RolandTR808' } }, 0.1)).resolves.toBe('played')
    await out({ value: { note: 'c3' } })
    expect(played).toEqual(['RolandTR808_bd', 'triangle'])
  })

  it('reports a sound it could not play as a failure, not as played, and does not pass it on', async () => {
    const { out, played, failed } = output(async () => {
      throw new Error('sound nope not found! Is it loaded?')
    })
    await expect(out({ value: { s: 'nope' } })).resolves.toBeUndefined()
    expect(failed).toEqual([{ kind: 'unknown-sound', sound: 'nope' }])
    expect(played).toEqual([])
  })
})
