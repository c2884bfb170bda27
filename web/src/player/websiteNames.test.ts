import { describe, expect, it } from 'vitest'
import { engineSynthFor, fullBankName } from './websiteNames'

describe('fullBankName', () => {
  it.each([
    { short: 'tr808', full: 'RolandTR808' },
    { short: 'TR909', full: 'RolandTR909' },
    { short: 'r8', full: 'RolandR8' },
    { short: 'linn', full: 'AkaiLinn' },
    { short: '9000', full: 'Linn9000' },
    { short: 'dmx', full: 'OberheimDMX' },
    { short: 'Percysyn', full: 'AJKPercusyn' },
    { short: 'percusyn', full: 'AJKPercusyn' },
    // Full names and ordinary sounds are no short names.
    { short: 'RolandTR808', full: null },
    { short: 'bd', full: null },
    { short: 'z', full: null },
  ])('$short → $full', ({ short, full }) => {
    expect(fullBankName(short)).toBe(full)
  })
})

describe('engineSynthFor', () => {
  it.each([
    { sound: 'z_sine', instead: 'sine' },
    { sound: 'Z_SQUARE', instead: 'square' },
    { sound: 'z_noise', instead: 'white' },
    { sound: 'z_tan', instead: null },
    { sound: 'sawtooth', instead: undefined },
    { sound: 'z_unknown', instead: undefined },
  ])('$sound → $instead', ({ sound, instead }) => {
    expect(engineSynthFor(sound)).toBe(instead)
  })
})
