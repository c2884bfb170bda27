import { describe, expect, it } from 'vitest'
import { TRIGGER_SUFFIX as T, wrapCodeWithTrigger } from './wrapCodeWithTrigger'

/** A pattern stand-in that records which chain the trigger was put on. */
class FakePattern {
  static triggered: string[] = []
  static s = () => new FakePattern('s')
  constructor(private readonly chain: string) {}
  fast() {
    return new FakePattern(`${this.chain}.fast`)
  }
  onTrigger(callback: unknown, dominant: boolean) {
    expect(typeof callback).toBe('function')
    expect(dominant).toBe(false)
    FakePattern.triggered.push(this.chain)
    return this
  }
}

describe('wrapCodeWithTrigger', () => {
  it.each([
    { name: 'one expression', code: 's("bd sd")', wrapped: `(\ns("bd sd")\n)${T}` },
    {
      name: 'blank lines and surrounding whitespace dropped',
      code: '\n  stack(\n\n    s("bd"),\n  \n    s("hh")\n  )  \n\n',
      wrapped: `(\nstack(\n    s("bd"),\n    s("hh")\n  )\n)${T}`,
    },
    { name: 'setcps without ";"', code: 'setcps(0.5)\ns("bd")', wrapped: `setcps(0.5);\n(\ns("bd")\n)${T}` },
    { name: 'setcps with ";;" keeps one', code: 'setcps(1);;\ns("bd")', wrapped: `setcps(1);\n(\n;\ns("bd")\n)${T}` },
    {
      name: 'setup moved in the order setcps, setcpm, samples',
      code: "samples('github:x/y')\nsetcpm(120/4);\nsetcps(0.5)\nnote(\"c e g\")",
      wrapped: `setcps(0.5);\nsetcpm(120/4);\nsamples('github:x/y');\n(\nnote("c e g")\n)${T}`,
    },
    {
      name: 'a nested call in setcps is cut at the first ")"',
      code: 'setcps(cpm(120))\ns("bd")',
      wrapped: `setcps(cpm(120);\n(\n)\ns("bd")\n)${T}`,
    },
    { name: 'a word starting with "let" is no declaration', code: 'lettuce("x")', wrapped: `(\nlettuce("x")\n)${T}` },
    {
      name: '"$:" blocks: one suffix each, text before untouched',
      code: 'setcps(1)\n// intro\n$: s("bd*4")\n$: note("c e")\n  .s("sine")  \n\n',
      wrapped: `setcps(1)\n// intro\n$: s("bd*4")\n${T}\n$: note("c e")\n  .s("sine")\n${T}\n\n`,
    },
    { name: '"$:" with no trailing newline', code: '$:s("bd")', wrapped: `$:s("bd")\n${T}` },
    {
      name: 'named and muted blocks, each ending in a commented-out call',
      code: '$drums: s("bd*2").bank("tr909")//.hush()\n\n_$piano: note("c e")\n  .delay(.5)\n$bass: note("c2")//.hush()',
      wrapped: `$drums: s("bd*2").bank("tr909")//.hush()\n${T}\n_$piano: note("c e")\n  .delay(.5)\n${T}\n$bass: note("c2")//.hush()\n${T}`,
    },
    { name: 'a "$name:" inside a line is no block', code: 's("bd").color("$a:b")', wrapped: `(\ns("bd").color("$a:b")\n)${T}` },
  ])('$name', ({ code, wrapped }) => {
    expect(wrapCodeWithTrigger(code)).toBe(wrapped)
  })

  // With a declaration the body cannot go inside parentheses: the suffix goes
  // on a line of its own after the body, where no line comment reaches it and
  // it still applies to the last expression (a line break before "." does not
  // end a statement). A body ending in ";" does not take it and is played
  // unwrapped.
  it.each([
    {
      name: 'a plain body',
      code: 'const drums = s("bd")\n\ndrums.fast(2)\n',
      wrapped: `const drums = s("bd")\ndrums.fast(2)\n${T}`,
      parses: true,
    },
    {
      name: 'a trailing comment line',
      code: 'const drums = s("bd")\ndrums.fast(2)\n//.pianoroll({fold:1})\n',
      wrapped: `const drums = s("bd")\ndrums.fast(2)\n//.pianoroll({fold:1})\n${T}`,
      parses: true,
    },
    {
      name: 'a comment at the end of the last code line',
      code: 'let drums = s("bd")\ndrums.fast(2) // twice as fast',
      wrapped: `let drums = s("bd")\ndrums.fast(2) // twice as fast\n${T}`,
      parses: true,
    },
    {
      name: 'a body ending in ";"',
      code: '  let x = 1;\nx;',
      wrapped: `let x = 1;\nx;\n${T}`,
      parses: false,
    },
  ])('declarations, $name', ({ code, wrapped, parses }) => {
    const result = wrapCodeWithTrigger(code)
    expect(result).toBe(wrapped)
    // Run as plain script with a stand-in pattern: the suffix must land on
    // the last expression's pattern.
    const run = () => new Function('s', 'window', result)(FakePattern.s, { __mirloSoundTrigger: () => {} })
    if (!parses) {
      expect(run).toThrow(SyntaxError)
      return
    }
    FakePattern.triggered = []
    run()
    expect(FakePattern.triggered).toEqual(['s.fast'])
  })

  it('logs the set-up statements and the start of the body', () => {
    wrapCodeWithTrigger(`setcps(1)\n${'x'.repeat(120)}`)
    expect(console.log).toHaveBeenCalledWith('[StrudelPlayer] Setup extracted:', ['setcps(1);'])
    expect(console.log).toHaveBeenCalledWith('[StrudelPlayer] Body code:', `${'x'.repeat(100)}...`)
  })
})
