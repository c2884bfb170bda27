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
    { raw: 'setcpm(...) is not a function', message: 'Tempo function error', hint: /setcps\(120\/60\);/ },
    { raw: 'pattern is not a function', message: 'Not a function error', hint: /semicolons/ },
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
