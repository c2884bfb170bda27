// Reads a General MIDI soundfont file of the soundfont library's format (a
// script that assigns an object literal: `var _tone_... = { zones: [...] }`)
// as data. The library itself runs the fetched text through eval; here the
// literal is parsed by a small grammar (objects, arrays, numbers, strings,
// true/false/null) and anything else is refused, so a soundfont file can
// never run code in the page.

export interface FontZone {
  keyRangeLow: number
  keyRangeHigh: number
  originalPitch: number
  coarseTune: number
  fineTune: number
  loopStart: number
  loopEnd: number
  sampleRate: number
  /** A compressed audio file, base64. */
  file?: string
  /** 16-bit little-endian PCM, base64. */
  sample?: string
}

type Literal = string | number | boolean | null | Literal[] | { [key: string]: Literal }

class LiteralReader {
  private at = 0
  constructor(private readonly text: string) {}

  fail(what: string): never {
    throw new Error(`${what} at offset ${this.at}`)
  }

  skip(): void {
    while (this.at < this.text.length) {
      const c = this.text[this.at]
      if (c === ' ' || c === '\t' || c === '\n' || c === '\r') this.at += 1
      else if (this.text.startsWith('//', this.at)) {
        const end = this.text.indexOf('\n', this.at)
        this.at = end < 0 ? this.text.length : end
      } else if (this.text.startsWith('/*', this.at)) {
        const end = this.text.indexOf('*/', this.at + 2)
        if (end < 0) this.fail('unterminated comment')
        this.at = end + 2
      } else break
    }
  }

  value(depth = 0): Literal {
    if (depth > 16) this.fail('nesting too deep')
    this.skip()
    const c = this.text[this.at]
    if (c === '{') return this.object(depth)
    if (c === '[') return this.array(depth)
    if (c === "'" || c === '"') return this.string()
    const word = /^(?:true|false|null)\b/.exec(this.text.slice(this.at, this.at + 6))
    if (word !== null) {
      this.at += word[0].length
      return word[0] === 'null' ? null : word[0] === 'true'
    }
    const number = /^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/.exec(this.text.slice(this.at, this.at + 40))
    if (number !== null) {
      this.at += number[0].length
      return Number(number[0])
    }
    return this.fail('unexpected text')
  }

  private object(depth: number): { [key: string]: Literal } {
    const result: { [key: string]: Literal } = Object.create(null)
    this.at += 1
    for (;;) {
      this.skip()
      if (this.text[this.at] === '}') {
        this.at += 1
        return result
      }
      const key = /^(?:[A-Za-z_$][\w$]*|"[^"\\]*"|'[^'\\]*')/.exec(this.text.slice(this.at, this.at + 200))
      if (key === null) this.fail('expected a key')
      this.at += key[0].length
      this.skip()
      if (this.text[this.at] !== ':') this.fail('expected ":"')
      this.at += 1
      const name = /^["']/.test(key[0]) ? key[0].slice(1, -1) : key[0]
      result[name] = this.value(depth + 1)
      this.skip()
      if (this.text[this.at] === ',') this.at += 1
      else if (this.text[this.at] !== '}') this.fail('expected "," or "}"')
    }
  }

  private array(depth: number): Literal[] {
    const result: Literal[] = []
    this.at += 1
    for (;;) {
      this.skip()
      if (this.text[this.at] === ']') {
        this.at += 1
        return result
      }
      result.push(this.value(depth + 1))
      this.skip()
      if (this.text[this.at] === ',') this.at += 1
      else if (this.text[this.at] !== ']') this.fail('expected "," or "]"')
    }
  }

  private string(): string {
    const quote = this.text[this.at]
    const end = this.text.indexOf(quote, this.at + 1)
    if (end < 0) this.fail('unterminated string')
    const content = this.text.slice(this.at + 1, end)
    // Base64 and names need no escapes; a backslash means something else.
    if (content.includes('\\')) this.fail('escape in string')
    this.at = end + 1
    return content
  }
}

const ZONE_NUMBERS = [
  'keyRangeLow',
  'keyRangeHigh',
  'originalPitch',
  'coarseTune',
  'fineTune',
  'loopStart',
  'loopEnd',
  'sampleRate',
] as const

/** The zones of a soundfont file; throws when the text is not such a file. */
export function parseSoundfontFile(text: string): FontZone[] {
  const start = text.indexOf('={')
  if (start < 0) throw new Error('no object literal')
  const reader = new LiteralReader(text.slice(start + 1))
  const preset = reader.value()
  const zones = (preset as { zones?: unknown } | null)?.zones
  if (!Array.isArray(zones)) throw new Error('no zones')
  return zones.map((zone, i) => {
    if (zone === null || typeof zone !== 'object' || Array.isArray(zone)) throw new Error(`zone ${i} is not an object`)
    const z = zone as Record<string, unknown>
    const out: Record<string, unknown> = {}
    for (const key of ZONE_NUMBERS) {
      const v = z[key] ?? 0
      if (typeof v !== 'number' || !Number.isFinite(v)) throw new Error(`zone ${i}: ${key} is not a number`)
      out[key] = v
    }
    for (const key of ['file', 'sample'] as const) {
      if (typeof z[key] === 'string') out[key] = z[key]
    }
    if (out.file === undefined && out.sample === undefined) throw new Error(`zone ${i} has no audio`)
    return out as unknown as FontZone
  })
}

/** The zone that covers a MIDI pitch, as the soundfont library chooses it. */
export function findZone(zones: FontZone[], pitch: number): FontZone | undefined {
  return zones.find((zone) => zone.keyRangeLow <= pitch && zone.keyRangeHigh + 1 >= pitch)
}

/** Playback rate that turns the zone's recorded pitch into the MIDI pitch. */
export function zonePlaybackRate(zone: FontZone, midi: number): number {
  const baseDetune = zone.originalPitch - 100 * zone.coarseTune - zone.fineTune
  return Math.pow(2, (100 * midi - baseDetune) / 1200)
}

export function base64Bytes(data: string): Uint8Array<ArrayBuffer> {
  const decoded = atob(data)
  const bytes = new Uint8Array(decoded.length)
  for (let i = 0; i < decoded.length; i++) bytes[i] = decoded.charCodeAt(i)
  return bytes
}

/** 16-bit little-endian PCM (a zone's `sample`) as floats. */
export function pcm16Samples(data: string): Float32Array<ArrayBuffer> {
  const bytes = base64Bytes(data)
  const out = new Float32Array(Math.floor(bytes.length / 2))
  for (let i = 0; i < out.length; i++) {
    let n = bytes[i * 2] | (bytes[i * 2 + 1] << 8)
    if (n >= 32768) n -= 65536
    out[i] = n / 65536
  }
  return out
}
