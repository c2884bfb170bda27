import { describe, expect, it } from 'vitest'
import { findZone, parseSoundfontFile, pcm16Samples, zonePlaybackRate } from './soundfontFile'

// The shape of a file of the soundfont library's source.
const FILE = `console.log('load _tone_0000_Test_sf2_file');
var _tone_0000_Test_sf2_file={
	zones:[
		{
			midi:0
			,originalPitch:6000
			,keyRangeLow:0
			,keyRangeHigh:59
			,loopStart:0
			,loopEnd:0
			,coarseTune:0
			,fineTune:-12
			,sampleRate:22050
			,ahdsr:true
			,file:'AAEC'
		}
		,{
			midi:0,originalPitch:7200,keyRangeLow:60,keyRangeHigh:127,loopStart:10,loopEnd:900
			,coarseTune:0,fineTune:0,sampleRate:44100,ahdsr:[{duration:0,volume:1}],sample:'AAA='
		}
	]
};
`

describe('parseSoundfontFile', () => {
  it('reads the zones as data', () => {
    const zones = parseSoundfontFile(FILE)
    expect(zones).toEqual([
      {
        keyRangeLow: 0,
        keyRangeHigh: 59,
        originalPitch: 6000,
        coarseTune: 0,
        fineTune: -12,
        loopStart: 0,
        loopEnd: 0,
        sampleRate: 22050,
        file: 'AAEC',
      },
      {
        keyRangeLow: 60,
        keyRangeHigh: 127,
        originalPitch: 7200,
        coarseTune: 0,
        fineTune: 0,
        loopStart: 10,
        loopEnd: 900,
        sampleRate: 44100,
        sample: 'AAA=',
      },
    ])
    expect(findZone(zones, 60)?.originalPitch).toBe(6000)
    expect(findZone(zones, 61)?.originalPitch).toBe(7200)
  })

  it.each([
    { name: 'a call in a value', text: "var x={zones:[{file:'a',loopStart:fetch('//evil')}]}" },
    { name: 'code after a key', text: 'var x={zones:[{file:(() => 1)()}]}' },
    { name: 'an escape in a string', text: "var x={zones:[{file:'\\u0061'}]}" },
    { name: 'no assignment', text: 'alert(1)' },
    { name: 'no zones', text: 'var x={presets:[]}' },
    { name: 'a zone without audio', text: 'var x={zones:[{keyRangeLow:0}]}' },
    { name: 'a number that is text', text: "var x={zones:[{file:'a',sampleRate:'44100'}]}" },
  ])('refuses $name', ({ text }) => {
    expect(() => parseSoundfontFile(text)).toThrow()
  })
})

it('plays a zone at its own pitch at rate 1 and an octave up at rate 2', () => {
  const zone = parseSoundfontFile(FILE)[0]
  expect(zonePlaybackRate(zone, 60.12)).toBeCloseTo(1, 12)
  expect(zonePlaybackRate(zone, 72.12)).toBeCloseTo(2, 12)
})

it('reads 16-bit PCM little-endian', () => {
  // 0x4000 → 0.25, 0xC000 → -0.25 (the library divides by 65536)
  expect(Array.from(pcm16Samples(btoa('\x00\x40\x00\xC0')))).toEqual([0.25, -0.25])
})
