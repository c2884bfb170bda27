// The General MIDI instruments ("gm_piano" ... "gm_gunshot") as engine
// sounds. The font data comes from SOUNDFONT_BASE_URL, a build setting, in
// the soundfont library's layout (`<base>/<font name>.js`), and is read as
// data (soundfontFile.ts), never run. Fonts and decoded buffers are fetched
// when an instrument is first played, then kept for the page's life.

import { freqToMidi, getSoundIndex, noteToMidi } from '@strudel/core'
import {
  getADSRValues,
  getAudioContext,
  getParamADSR,
  getPitchEnvelope,
  getVibratoOscillator,
  onceEnded,
  registerSound,
  releaseAudioNode,
} from 'superdough'
import gm from '@strudel/soundfonts/gm.mjs'
import { SOUNDFONT_BASE_URL } from '../config'
import { base64Bytes, findZone, parseSoundfontFile, pcm16Samples, zonePlaybackRate, type FontZone } from './soundfontFile'

interface SoundValue {
  note?: string | number
  freq?: number
  n?: number
  duration: number
  attack?: number
  decay?: number
  sustain?: number
  release?: number
  [control: string]: unknown
}

// A failed load is forgotten, so a later event tries again.
function cached<T>(cache: Map<string, Promise<T>>, key: string, load: () => Promise<T>): Promise<T> {
  let pending = cache.get(key)
  if (pending === undefined) {
    pending = load()
    cache.set(key, pending)
    pending.catch(() => cache.delete(key))
  }
  return pending
}

const fonts = new Map<string, Promise<FontZone[]>>()
const buffers = new Map<string, Promise<{ buffer: AudioBuffer; zone: FontZone }>>()

function loadFont(name: string): Promise<FontZone[]> {
  return cached(fonts, name, async () => {
    const response = await fetch(`${SOUNDFONT_BASE_URL}/${encodeURIComponent(name)}.js`)
    if (!response.ok) throw new Error(`Could not load soundfont ${name}: HTTP ${response.status}`)
    try {
      return parseSoundfontFile(await response.text())
    } catch (e) {
      throw new Error(`Soundfont ${name} is not a soundfont file: ${(e as Error).message}`)
    }
  })
}

function fontBuffer(name: string, midi: number, ac: BaseAudioContext) {
  return cached(buffers, `${name}:::${midi}`, async () => {
    const zone = findZone(await loadFont(name), midi)
    if (zone === undefined) throw new Error(`no soundfont zone found for preset ${name}, pitch ${midi}`)
    let buffer: AudioBuffer
    if (zone.file !== undefined) {
      buffer = await ac.decodeAudioData(base64Bytes(zone.file).buffer)
    } else {
      const samples = pcm16Samples(zone.sample ?? '')
      buffer = ac.createBuffer(1, Math.max(1, samples.length), zone.sampleRate)
      buffer.copyToChannel(samples, 0)
    }
    return { buffer, zone }
  })
}

function midiOf(value: SoundValue): number {
  const { note = 'c3', freq } = value
  if (freq) return freqToMidi(freq)
  if (typeof note === 'string') return noteToMidi(note)
  if (typeof note === 'number') return note
  throw new Error(`unexpected "note" type "${typeof note}"`)
}

/** A buffer source playing the font at the value's note or frequency. */
export async function getFontBufferSource(
  name: string,
  value: SoundValue,
  ac: BaseAudioContext,
): Promise<AudioBufferSourceNode> {
  const midi = midiOf(value)
  const { buffer, zone } = await fontBuffer(name, midi, ac)
  const source = ac.createBufferSource()
  source.buffer = buffer
  source.playbackRate.value = zonePlaybackRate(zone, midi)
  if (zone.loopStart > 1 && zone.loopStart < zone.loopEnd) {
    source.loop = true
    source.loopStart = zone.loopStart / zone.sampleRate
    source.loopEnd = zone.loopEnd / zone.sampleRate
  }
  return source
}

/** Registers every General MIDI instrument; answers how many. */
export function registerSoundfontInstruments(): number {
  const table = gm as Record<string, string[]>
  for (const [instrument, fontNames] of Object.entries(table)) {
    registerSound(
      instrument,
      async (time: number, value: SoundValue, onended: () => void) => {
        const [attack, decay, sustain, release] = getADSRValues([
          value.attack,
          value.decay,
          value.sustain,
          value.release,
        ])
        const font = fontNames[getSoundIndex(value.n, fontNames.length)]
        const ctx = getAudioContext()
        const source = await getFontBufferSource(font, value, ctx)
        source.start(time)
        const envelope = ctx.createGain()
        const node = source.connect(envelope) as GainNode
        const holdEnd = time + value.duration
        getParamADSR(node.gain, attack, decay, sustain, release, 0, 0.3, time, holdEnd, 'linear')
        const vibrato = getVibratoOscillator(source.detune, value, time)
        getPitchEnvelope(source.detune, value, time, holdEnd)
        source.stop(holdEnd + release + 0.01)
        onceEnded(source, () => {
          releaseAudioNode(source)
          vibrato?.stop()
          onended()
        })
        return { node, stop: () => {}, nodes: { source: [source], ...vibrato?.nodes } }
      },
      { type: 'soundfont', prebake: true, fonts: fontNames },
    )
  }
  return Object.keys(table).length
}
