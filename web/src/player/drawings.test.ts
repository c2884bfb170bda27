import { describe, expect, it } from 'vitest'
import { DRAWING_METHODS, describeDrawing, replaceDrawings } from './drawings'

class FakePattern {
  constructor(readonly code: string) {}
  s(name: string) {
    return new FakePattern(`${this.code}.s(${name})`)
  }
}
// What the engine's own drawing methods do: a canvas laid over the whole page.
;(FakePattern.prototype as unknown as Record<string, unknown>).scope = () => {
  document.body.prepend(document.createElement('canvas'))
}

describe('replaceDrawings', () => {
  it.each(['_scope', '_pianoroll', '_pitchwheel', 'punchcard', 'scope', 'pianoroll', 'spiral', 'spectrum'])(
    '.%s() hands the pattern on, draws nothing and is told by name',
    (name) => {
      const told: string[] = []
      replaceDrawings(FakePattern.prototype, (n) => told.push(n))
      const pattern = new FakePattern('bd')
      const method = (pattern as unknown as Record<string, (...args: unknown[]) => FakePattern>)[name]
      expect(method.call(pattern, { fold: 1 }).s('x').code).toBe('bd.s(x)')
      expect(told).toEqual([name])
      expect(document.querySelector('canvas')).toBeNull()
    },
  )

  it('covers the inline drawings of the website editor as well as the whole-page ones', () => {
    for (const name of ['pianoroll', 'punchcard', 'pitchwheel', 'scope', 'spiral']) {
      expect(DRAWING_METHODS).toContain(name)
      expect(DRAWING_METHODS).toContain(`_${name}`)
    }
  })

  it('names the function, without code or a hint about semicolons', () => {
    const text = describeDrawing('_scope')
    expect(text).toContain('._scope()')
    expect(text).not.toMatch(/semicolon/i)
  })
})
