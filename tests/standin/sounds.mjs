// Sound data for the player, served by the stand-in so the interface plays
// on a machine without internet: the four sample manifests the player loads
// (under /samples), short samples made here in code (drums, piano notes, a
// glockenspiel), and General MIDI soundfont files in the soundfont library's
// format (under /soundfonts) for "gm_piano" and "gm_acoustic_bass".
//
// Everything is synthesised on first request and kept; nothing is read from
// disk. Manifests name their samples with an absolute `_base` on the address
// the request came in on, as the engine appends sample paths to it verbatim.
//
//   import { serveSound } from './sounds.mjs'
//   if (serveSound(req, res, url)) return   // true when it answered

export const SAMPLE_PREFIX = '/samples'
export const SOUNDFONT_PREFIX = '/soundfonts'

const RATE = 22050

// Deterministic noise, so every run serves the same bytes.
function noise(seed) {
  let x = seed >>> 0
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0
    return x / 2147483648 - 1
  }
}

function render(seconds, sample) {
  const out = new Float32Array(Math.round(seconds * RATE))
  for (let i = 0; i < out.length; i++) out[i] = sample(i / RATE, i)
  return out
}

function kick() {
  let phase = 0
  return render(0.4, (t) => {
    phase += (2 * Math.PI * (50 + 110 * Math.exp(-t * 30))) / RATE
    return 0.9 * Math.sin(phase) * Math.exp(-t * 9)
  })
}

function snare() {
  const n = noise(7)
  return render(0.25, (t) => (0.5 * n() + 0.4 * Math.sin(2 * Math.PI * 185 * t)) * Math.exp(-t * 18))
}

function hat(seconds, decay, seed) {
  const n = noise(seed)
  let last = 0
  return render(seconds, (t) => {
    const v = n()
    const high = v - last // a crude high-pass: only the hiss stays
    last = v
    return 0.45 * high * Math.exp(-t * decay)
  })
}

function clap() {
  const n = noise(11)
  return render(0.3, (t) => {
    const burst = t < 0.03 ? Math.exp(-((t * 1000) % 10) / 3) : Math.exp(-(t - 0.03) * 14)
    return 0.6 * n() * burst
  })
}

function rim() {
  return render(0.08, (t) => 0.7 * Math.sin(2 * Math.PI * 1700 * t) * Math.exp(-t * 60))
}

const midiHz = (midi) => 440 * Math.pow(2, (midi - 69) / 12)

function pianoNote(midi, seconds = 1.5) {
  const f = midiHz(midi)
  return render(seconds, (t) => {
    let v = 0
    for (const [k, a] of [
      [1, 0.6],
      [2, 0.25],
      [3, 0.12],
      [4, 0.06],
    ]) {
      v += a * Math.sin(2 * Math.PI * f * k * t) * Math.exp(-t * (2 + k))
    }
    return v * Math.min(1, t * 400)
  })
}

function bell(midi) {
  const f = midiHz(midi)
  return render(1, (t) => 0.5 * (Math.sin(2 * Math.PI * f * t) + 0.3 * Math.sin(2 * Math.PI * f * 2.76 * t)) * Math.exp(-t * 4))
}

function pluckedBass(midi) {
  const f = midiHz(midi)
  return render(1.2, (t) => {
    const v = Math.sin(2 * Math.PI * f * t) + 0.4 * Math.sin(4 * Math.PI * f * t)
    return 0.6 * v * Math.exp(-t * 3) * Math.min(1, t * 300)
  })
}

/** 16-bit mono PCM WAV of the samples. */
export function wav(samples, rate = RATE) {
  const data = Buffer.alloc(samples.length * 2)
  for (let i = 0; i < samples.length; i++) {
    const v = Math.max(-1, Math.min(1, samples[i]))
    data.writeInt16LE(Math.round(v * 32767), i * 2)
  }
  const header = Buffer.alloc(44)
  header.write('RIFF', 0)
  header.writeUInt32LE(36 + data.length, 4)
  header.write('WAVE', 8)
  header.write('fmt ', 12)
  header.writeUInt32LE(16, 16)
  header.writeUInt16LE(1, 20) // PCM
  header.writeUInt16LE(1, 22) // mono
  header.writeUInt32LE(rate, 24)
  header.writeUInt32LE(rate * 2, 28)
  header.writeUInt16LE(2, 32)
  header.writeUInt16LE(16, 34)
  header.write('data', 36)
  header.writeUInt32LE(data.length, 40)
  return Buffer.concat([header, data])
}

// Sample files by path under /samples/.
const SAMPLES = {
  'drums/bd.wav': kick,
  'drums/sd.wav': snare,
  'drums/hh.wav': () => hat(0.08, 45, 3),
  'drums/oh.wav': () => hat(0.35, 9, 5),
  'drums/cp.wav': clap,
  'drums/rim.wav': rim,
  'piano/C3.wav': () => pianoNote(48),
  'piano/C4.wav': () => pianoNote(60),
  'piano/C5.wav': () => pianoNote(72),
  'vcsl/glockenspiel_C5.wav': () => bell(72),
}

const DRUMS = { bd: 'drums/bd.wav', sd: 'drums/sd.wav', hh: 'drums/hh.wav', oh: 'drums/oh.wav', cp: 'drums/cp.wav', rim: 'drums/rim.wav' }

function drumMachine(name) {
  return Object.fromEntries(Object.entries(DRUMS).map(([sound, path]) => [`${name}_${sound}`, [path]]))
}

// The four manifests, without `_base` (added per request).
const MANIFESTS = {
  'tidal-drum-machines.json': {
    ...drumMachine('RolandTR808'),
    ...drumMachine('RolandTR909'),
    ...drumMachine('LinnDrum'),
    ...drumMachine('AkaiMPC60'),
  },
  'Dirt-Samples.json': { ...Object.fromEntries(Object.entries(DRUMS).map(([s, p]) => [s, [p]])), sn: ['drums/sd.wav'] },
  'piano.json': { piano: { C3: ['piano/C3.wav'], C4: ['piano/C4.wav'], C5: ['piano/C5.wav'] } },
  'vcsl.json': { glockenspiel: { C5: ['vcsl/glockenspiel_C5.wav'] } },
}

// Soundfont files by font name: the first font of each instrument's list in
// the General MIDI table, so `n` 0 (the default) finds it.
const SOUNDFONTS = {
  '0000_JCLive_sf2_file': () => pianoNote(60, 1.5),
  '0320_JCLive_sf2_file': () => pluckedBass(40),
}
const SOUNDFONT_PITCH = { '0000_JCLive_sf2_file': 60, '0320_JCLive_sf2_file': 40 }

/** A soundfont file as the soundfont library's source serves it. */
export function soundfontFile(name, samples, midi) {
  const variable = `_tone_${name}`
  return `console.log('load ${variable}');
var ${variable}={
	zones:[
		{
			midi:0
			,originalPitch:${midi * 100}
			,keyRangeLow:0
			,keyRangeHigh:127
			,loopStart:0
			,loopEnd:0
			,coarseTune:0
			,fineTune:0
			,sampleRate:${RATE}
			,ahdsr:false
			,file:'${wav(samples).toString('base64')}'
		}
	]
};
`
}

const made = new Map()
function once(key, make) {
  if (!made.has(key)) made.set(key, make())
  return made.get(key)
}

function send(res, status, type, body) {
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    'Access-Control-Allow-Origin': '*',
    'Cache-Control': 'no-store',
  })
  res.end(body)
}

/** Answers a GET under /samples or /soundfonts; false for any other request. */
export function serveSound(req, res, url) {
  if (req.method !== 'GET' && req.method !== 'HEAD') return false
  const path = url.pathname
  if (path.startsWith(`${SAMPLE_PREFIX}/`)) {
    const rest = path.slice(SAMPLE_PREFIX.length + 1)
    if (Object.hasOwn(MANIFESTS, rest)) {
      const base = `http://127.0.0.1:${req.socket.localPort}${SAMPLE_PREFIX}/`
      send(res, 200, 'application/json', JSON.stringify({ _base: base, ...MANIFESTS[rest] }))
    } else if (Object.hasOwn(SAMPLES, rest)) {
      send(res, 200, 'audio/wav', once(rest, () => wav(SAMPLES[rest]())))
    } else {
      send(res, 404, 'text/plain', 'No such sample')
    }
    return true
  }
  if (path.startsWith(`${SOUNDFONT_PREFIX}/`)) {
    const name = path.slice(SOUNDFONT_PREFIX.length + 1).replace(/\.js$/, '')
    if (Object.hasOwn(SOUNDFONTS, name)) {
      const body = once(`font:${name}`, () => soundfontFile(name, SOUNDFONTS[name](), SOUNDFONT_PITCH[name]))
      send(res, 200, 'text/javascript', body)
    } else {
      send(res, 404, 'text/plain', 'No such soundfont')
    }
    return true
  }
  return false
}
