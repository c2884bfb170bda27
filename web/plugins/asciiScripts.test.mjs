import { describe, expect, it } from 'vitest'
import { escapeNonAscii } from './asciiScripts.mjs'

// Each case is a piece of minified code whose value must not change.
const run = (code) => new Function(`return (${code})`)()

describe('escapeNonAscii', () => {
  it.each([
    ['a string with Latin-1, Greek and an emoji', '"° Δ 🌀"'],
    ['a template literal', '`Δ${1 + 1}🌀`'],
    ['an identity escape in a string', '"\\°\\Δ"'],
    ['an escaped backslash before the character', '"\\\\Δ"'],
    ['an identifier', '(() => { const café = 2; return café })()'],
  ])('%s keeps its value and is ASCII', (_, code) => {
    const escaped = escapeNonAscii(code)
    expect(escaped).toMatch(/^[\x00-\x7f]*$/)
    expect(run(escaped)).toEqual(run(code))
  })

  it.each([
    ['a regular expression of a chord name', '/^(dim|o|°)(9|11)|Δ7/', ['Δ7', '°9', 'o11'], ['d7', 'x9']],
    ['an astral character in a unicode class', '/^[🌀x]$/u', ['🌀', 'x'], ['\ud83c', 'y']],
  ])('%s matches what it matched', (_, code, hits, misses) => {
    const escaped = run(escapeNonAscii(code))
    const original = run(code)
    for (const text of [...hits, ...misses]) expect(escaped.test(text)).toBe(original.test(text))
    for (const text of hits) expect(escaped.test(text)).toBe(true)
  })

  it('leaves ASCII code as it is', () => {
    const code = 'const a = "\\u0394\\\\x"; /[a-z]/.test(a)'
    expect(escapeNonAscii(code)).toBe(code)
  })
})
