import { describe, expect, it } from 'vitest'
import { parseStrudelError } from './parseStrudelError'

describe('parseStrudelError', () => {
  it.each([
    { raw: 'sound "bdx" not found! Is it loaded?', message: 'Unknown sound or sample', hint: /^Check the sound name/ },
    { raw: 'foo is not defined', message: 'Undefined variable or function', hint: /^Check for typos/ },
    { raw: "Unexpected token ')' (3:4)", message: 'Syntax error', hint: /balanced/ },
    { raw: "Cannot read properties of undefined (reading 'fast')", message: 'Null reference error', hint: /chaining/ },
    { raw: 'CANNOT READ PROPERTY OF NULL', message: 'Null reference error', hint: /chaining/ },
    { raw: 'sample .bank("TR9") not found', message: 'Unknown drum bank', hint: /RolandTR909/ },
    { raw: 'Invalid regular expression: /[/: missing', message: 'Pattern syntax error', hint: /mini-notation/ },
    { raw: 'stack is not a function', message: 'Stack function error', hint: /^stack\(\) combines/ },
    { raw: 'stack() expects patterns', message: 'Stack function error', hint: /^stack\(\) combines/ },
    { raw: 'Maximum call stack size exceeded', message: 'Infinite loop or recursion', hint: /circular/ },
    { raw: 'setcps(...).stack is not a function', message: 'Stack function error', hint: /^stack\(\)/ },
    { raw: 'pattern is not a function', message: 'Not a function error', hint: /^Check that the function exists/ },
    {
      raw: 'error loading "https://raw.githubusercontent.com/tidalcycles/dirt-samples/main/strudel.json"',
      message: 'Could not load a sample set',
      hint: /^Samples are loaded only from the sample server and the composition service\. Leave out the samples\(\) call for https:\/\/raw\.githubusercontent\.com\/tidalcycles\/dirt-samples\/main\/strudel\.json to play/,
    },
    {
      raw: 'error loading "http://127.0.0.1:8787/samples/extra.json"',
      message: 'Could not load a sample set',
      hint: /^Check that the sample set http:\/\/127\.0\.0\.1:8787\/samples\/extra\.json exists and its server is running\.$/,
    },
  ])('"$raw" → $message', ({ raw, message, hint }) => {
    const parsed = parseStrudelError(new Error(raw), 's("bd")')
    expect(parsed.message).toBe(`${message}: ${raw}`)
    expect(parsed.suggestion).toMatch(hint)
  })

  // A missing method is named as the user wrote it, without the rewritten
  // code the engine quotes (WebKit's text adds it twice) and without the
  // semicolon hint, which belongs to two statements run together.
  it.each([
    { raw: 'x.fast is not a function', name: '.fast()' },
    { raw: "m('<white pink brown>', 6)._scopeX is not a function", name: '._scopeX()' },
    {
      raw: "m('c e', 2).foo(1).$bar is not a function. (In 'm('c e', 2).foo(1).$bar()', 'm('c e', 2).foo(1).$bar' is undefined)",
      name: '.$bar()',
    },
  ])('"$raw" names $name', ({ raw, name }) => {
    const parsed = parseStrudelError(new Error(raw), 's("bd")')
    expect(parsed.message).toBe(`Not a function error: ${name} is not a function`)
    expect(parsed.suggestion).toBe(
      `Check that ${name} is spelled right and is called on a pattern, such as note(...) or s(...).`,
    )
    expect(parsed.suggestion).not.toMatch(/semicolon/)
  })

  // Songs written for the Strudel website, in the words of both engines the
  // player meets (Chromium's, then WebKit's): the message names what the
  // user wrote, the suggestion what to write instead, and neither names the
  // rewritten code, an internal name or a spelling hint for a name the user
  // spelled right.
  const PIANO = {
    message: "Strudel website function: .piano() comes from the Strudel website's own set-up, which this player does not load",
    suggestion: 'Write .s("piano") instead of .piano(): it plays the same piano samples.',
  }
  const SLIDER = {
    message: "Strudel website control: slider(0.5, 0, 1) is a slider of the Strudel website's editor, which this player does not have",
    suggestion: 'Write a number in place of each slider(...), such as 0.5 for slider(0.5, 0, 1).',
  }
  it.each([
    { code: 'note("c e g").piano()', raw: "m('c e g', 5).piano is not a function", ...PIANO },
    {
      code: 'note("c e g").piano()',
      raw: "m('c e g', 5).piano is not a function. (In 'm('c e g', 5).piano()', 'm('c e g', 5).piano' is undefined)",
      ...PIANO,
    },
    { code: 's("bd*4").gain(slider(0.5, 0, 1))', raw: 'sliderWithID is not defined', ...SLIDER },
    { code: 's("bd*4").gain(slider( 0.5,0,1 ))', raw: "Can't find variable: sliderWithID", ...SLIDER },
    {
      code: 'const g = slider(0.8)\ns("hh*8").gain(g).lpf(slider(800, 200, 4000))',
      raw: "Can't find variable: sliderWithID",
      message: "Strudel website control: slider(0.8) is a slider of the Strudel website's editor, which this player does not have",
      suggestion: 'Write a number in place of each slider(...), such as 0.8 for slider(0.8).',
    },
    {
      code: 'note("c4").midichan(1).midi()',
      raw: "note(m('c4', 5)).midichan(1).midi is not a function",
      message: "Strudel website function: .midi() comes from the Strudel website's own set-up, which this player does not load",
      suggestion: 'This player sends no notes to MIDI devices: leave out .midi() and choose a sound with .s(...), such as .s("piano").',
    },
    {
      code: 's("sax").osc()',
      raw: "s(m('sax', 2)).osc is not a function. (In 's(m('sax', 2)).osc()', 's(m('sax', 2)).osc' is undefined)",
      message: "Strudel website function: .osc() comes from the Strudel website's own set-up, which this player does not load",
      suggestion: "This player sends nothing over OSC to SuperDirt: leave out .osc() and the pattern plays through this player's own sounds.",
    },
    // WebKit's words for the general rules, without the code it quotes.
    {
      code: 'foo()',
      raw: "Can't find variable: foo",
      message: 'Undefined variable or function: foo is not defined',
      suggestion: 'Check for typos in function/variable names. Common functions: s(), note(), stack(), arrange().',
    },
    {
      code: 'note("c").foo.bar()',
      raw: "undefined is not an object (evaluating 'note(m('c', 5)).foo.bar')",
      message: 'Null reference error: undefined is not an object',
      suggestion: 'A method was called on undefined. Check method chaining - ensure previous methods return valid values.',
    },
    {
      code: 'let x = 1\nx()',
      raw: "x is not a function. (In 'x()', 'x' is 1)",
      message: 'Not a function error: x is not a function',
      suggestion: 'Check that the function exists and is being called correctly.',
    },
  ])('$raw', ({ code, raw, message, suggestion }) => {
    const parsed = parseStrudelError(new Error(raw), code)
    expect(parsed).toMatchObject({ message, suggestion })
    expect(`${parsed.message} ${parsed.suggestion}`).not.toMatch(/sliderWithID|m\('|spelled right|\(In |evaluating/)
  })

  // The player evaluates the song as written: no statement of it is moved,
  // so no hint asks for semicolons between statements.
  it.each([
    ['setcpm(...) is not a function', 'setcpm(...) is not a function'],
    ['x.setcps is not a function', 'Not a function error: .setcps() is not a function'],
    ['pattern is not a function', 'Not a function error: pattern is not a function'],
  ])('"%s" asks for no semicolons', (raw, message) => {
    const parsed = parseStrudelError(new Error(raw), 'setcpm(30)\ns("bd")')
    expect(parsed.message).toBe(message)
    expect(parsed.suggestion).not.toMatch(/semicolon/i)
  })

  it('passes an unmatched message through with the general suggestion', () => {
    expect(parseStrudelError(new Error('boom'), '')).toMatchObject({
      message: 'boom',
      suggestion: 'Check the code syntax and ensure all sounds/functions are valid.',
    })
  })

  it('details carry the code and the stack', () => {
    const error = new Error('boom')
    error.stack = 'Error: boom\n    at here'
    expect(parseStrudelError(error, 's("bd")').details).toBe('Code:\ns("bd")\n\nStack:\nError: boom\n    at here')
  })

  it.each([
    { thrown: 'plain text', raw: 'plain text' },
    { thrown: 42, raw: '42' },
    { thrown: undefined, raw: 'undefined' },
  ])('a thrown $thrown is mapped by its text with the stack N/A', ({ thrown, raw }) => {
    const code = 'y'.repeat(501)
    const parsed = parseStrudelError(thrown, code)
    expect(parsed.message).toBe(raw)
    expect(parsed.details).toBe(`Code:\n${'y'.repeat(500)}...\n\nStack:\nN/A`)
  })
})
