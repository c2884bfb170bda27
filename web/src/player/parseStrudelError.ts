// Turns an evaluation failure into a short message, a details text (the code
// and the stack) and a suggestion for the user. The rules are tried in order;
// the more specific ones (names of the Strudel website's own set-up, "stack
// is not a function") come before the general ones they would also match.
//
// The engine evaluates the song as its transpiler rewrote it, and WebKit
// quotes that rewritten code in its messages ("(In 'm('c', 5).x()', ...)",
// "(evaluating 'note(m('c', 5)).foo.bar')"); the user never wrote it, so a
// message leaves it out. WebKit also says "Can't find variable: x" where
// other engines say "x is not defined".

import { outsideNote } from './soundFailures'
import { SLIDER_INTERNAL_NAME, WEBSITE_METHODS, firstSlider } from './websiteNames'

export interface ParsedStrudelError {
  message: string
  details: string
  suggestion: string
}

interface Rule {
  pattern: RegExp
  message: string
  /** Fixed, or made from the pattern's match and the song code. */
  suggestion: string | ((match: RegExpExecArray, code: string) => string)
  /** What the message says after its label, when not the engine's own text. */
  text?: (match: RegExpExecArray, code: string) => string
}

const WEBSITE_METHOD_NAMES = Object.keys(WEBSITE_METHODS).join('|')

const RULES: Rule[] = [
  {
    // The transpiler turns each slider(...) of the song into a call of the
    // website editor's sliderWithID, which this player does not have.
    pattern: new RegExp(`\\b${SLIDER_INTERNAL_NAME}\\b`),
    message: 'Strudel website control',
    text: (_match, code) => `${firstSlider(code)?.call ?? 'slider(...)'} is a slider of the Strudel website's editor, which this player does not have`,
    suggestion: (_match, code) => {
      const slider = firstSlider(code)
      return slider === null
        ? 'Write a number in place of each slider(...), such as its first value.'
        : `Write a number in place of each slider(...), such as ${slider.value} for ${slider.call}.`
    },
  },
  {
    // Pattern methods the website adds to the engine.
    pattern: new RegExp(`\\.(${WEBSITE_METHOD_NAMES})\\s+is not a function`),
    message: 'Strudel website function',
    text: (match) => `.${match[1]}() comes from the Strudel website's own set-up, which this player does not load`,
    suggestion: (match) => WEBSITE_METHODS[match[1]],
  },
  {
    // The engine's sample loader, for a sample manifest it cannot fetch or
    // read (a samples() call in the song).
    pattern: /error loading\s*"([^"]+)"/i,
    message: 'Could not load a sample set',
    suggestion: (match) => {
      const outside = outsideNote(match[1]).trim()
      return outside !== ''
        ? `${outside} Leave out the samples() call for ${match[1]} to play with the sounds already loaded.`
        : `Check that the sample set ${match[1]} exists and its server is running.`
    },
  },
  {
    pattern: /sound\s*["']([^"']+)["']\s*not found/i,
    message: 'Unknown sound or sample',
    suggestion:
      'Check the sound name spelling. Common sounds: bd, sd, hh, oh, cp, rim. Use .bank("RolandTR808") for drum machines.',
  },
  {
    pattern: /(\w+)\s+is not defined|Can't find variable: ([\w$]+)/i,
    message: 'Undefined variable or function',
    text: (match) => (match[1] !== undefined ? match.input : `${match[2]} is not defined`),
    suggestion: 'Check for typos in function/variable names. Common functions: s(), note(), stack(), arrange().',
  },
  {
    pattern: /Unexpected token/i,
    message: 'Syntax error',
    suggestion: 'Check for missing quotes, parentheses, or commas. Make sure all brackets are balanced.',
  },
  {
    pattern: /Cannot read propert(y|ies) of (undefined|null)|(undefined|null) is not an object/i,
    message: 'Null reference error',
    suggestion:
      'A method was called on undefined. Check method chaining - ensure previous methods return valid values.',
  },
  {
    pattern: /\.bank\s*\([^)]*\).*not found/i,
    message: 'Unknown drum bank',
    suggestion: 'Check bank name spelling. Common banks: RolandTR808, RolandTR909, LinnDrum, AkaiMPC60.',
  },
  {
    pattern: /Invalid regular expression/i,
    message: 'Pattern syntax error',
    suggestion: 'Check mini-notation syntax. Use quotes around patterns: s("bd sd") not s(bd sd).',
  },
  {
    pattern: /stack is not a function|stack\(\) expects/i,
    message: 'Stack function error',
    suggestion:
      'stack() combines patterns: stack(s("bd*4"), s("hh*8")). Each argument should be a valid pattern.',
  },
  {
    pattern: /Maximum call stack/i,
    message: 'Infinite loop or recursion',
    suggestion:
      'The pattern may have circular references or infinite recursion. Simplify the pattern structure.',
  },
  {
    // A method the pattern does not have. The engine's text quotes the
    // code as it was rewritten for evaluation, which the user never wrote
    // ("m('<c e>', 6)._foo is not a function"), so the message names only
    // the method.
    pattern: /\.([\w$]+)\s+is not a function/i,
    message: 'Not a function error',
    text: (match) => `.${match[1]}() is not a function`,
    suggestion: (match) =>
      `Check that .${match[1]}() is spelled right and is called on a pattern, such as note(...) or s(...).`,
  },
  {
    pattern: /(\w+)\s+is not a function/i,
    message: 'Not a function error',
    suggestion: 'Check that the function exists and is being called correctly.',
  },
]

const FALLBACK_SUGGESTION = 'Check the code syntax and ensure all sounds/functions are valid.'
const PREVIEW_LENGTH = 500

// WebKit's tail quoting the evaluated code: ". (In '...', '...' is undefined)"
// or " (evaluating '...')".
const QUOTED_CODE = /\.?\s*\((?:In|evaluating) '[\s\S]*\)\s*$/

/** An error text without the rewritten code WebKit quotes at its end. */
export function withoutQuotedCode(text: string): string {
  return text.replace(QUOTED_CODE, '')
}

export function parseStrudelError(error: unknown, code: string): ParsedStrudelError {
  const isError = error instanceof Error
  const raw = withoutQuotedCode(isError ? error.message : String(error))
  const stack = isError ? error.stack : undefined
  const preview = code.length <= PREVIEW_LENGTH ? code : `${code.slice(0, PREVIEW_LENGTH)}...`
  const details = `Code:\n${preview}\n\nStack:\n${stack ?? 'N/A'}`

  for (const rule of RULES) {
    const match = rule.pattern.exec(raw)
    if (match === null) continue
    const suggestion = typeof rule.suggestion === 'string' ? rule.suggestion : rule.suggestion(match, code)
    const text = rule.text === undefined ? raw : rule.text(match, code)
    return { message: `${rule.message}: ${text}`, details, suggestion }
  }
  return { message: raw, details, suggestion: FALLBACK_SUGGESTION }
}
