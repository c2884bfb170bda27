// Rewrites song code so that every sound event the engine schedules is also
// reported to the page (window.__mirloSoundTrigger → the sound activity
// tracker). The second argument false keeps the engine's own sound output
// for every event; the trigger is called in addition.
//
// Song code comes in two shapes. With "$:" blocks each block is its own
// pattern and gets its own suffix; so do named blocks ("$drums:") and muted
// ones ("_$:", "_$bass:"), which the engine reads the same way. Otherwise the code is one pattern
// expression, possibly after tempo and sample set-up calls: those calls are
// moved in front so the suffix applies to the pattern, not to a set-up call.

export const TRIGGER_SUFFIX = '.onTrigger(window.__mirloSoundTrigger, false)'

// A block's label: "$:", "$name:", and either muted with a leading "_".
const LABEL = String.raw`_?\$\w*:`
const BLOCK = new RegExp(`(${LABEL}\\s*)(.+?)(?=\\n[ \\t]*${LABEL}|\\n*$)`, 'gs')
// A named block starts its line (a bare "$:" is found anywhere, as always).
const NAMED_BLOCK = /^[ \t]*_?\$\w+:/m

// Applied in this order, so all setcps calls come first, then setcpm, then
// samples, whatever their order in the source. The argument ends at the
// first ")": a nested call is cut short and the wrapped code then fails,
// which the player answers by playing the unwrapped code.
const SETUP_PATTERNS = [
  /\bsetcps\s*\([^)]+\)\s*;?\s*/g,
  /\bsetcpm\s*\([^)]+\)\s*;?\s*/g,
  /\bsamples\s*\([^)]+\)\s*;?\s*/g,
]

const DECLARATION = /^[ \t]*(let|const|var)\s/m

export function wrapCodeWithTrigger(code: string): string {
  if (code.includes('$:') || NAMED_BLOCK.test(code)) {
    return code.replace(
      BLOCK,
      (_block, marker: string, body: string) => `${marker}${body.trimEnd()}\n${TRIGGER_SUFFIX}`,
    )
  }

  const setup: string[] = []
  let body = code
  for (const pattern of SETUP_PATTERNS) {
    for (const match of body.match(pattern) ?? []) {
      setup.push(`${match.trim().replace(/;\s*$/, '')};`)
    }
    body = body.replace(pattern, '')
  }
  body = body
    .split('\n')
    .filter((line) => line.trim() !== '')
    .join('\n')
    .trim()
  const setupBlock = setup.length > 0 ? `${setup.join('\n')}\n` : ''

  console.log('[StrudelPlayer] Setup extracted:', setup)
  console.log('[StrudelPlayer] Body code:', body.length > 100 ? `${body.slice(0, 100)}...` : body)

  if (DECLARATION.test(body)) {
    // Declarations cannot sit inside parentheses; the suffix then applies to
    // the last expression. It goes on a line of its own: songs often end in
    // a line comment ("//.pianoroll()"), which would swallow it, and a line
    // break before "." does not end the expression.
    return `${setupBlock}${body.trimEnd()}\n${TRIGGER_SUFFIX}`
  }
  return `${setupBlock}(\n${body}\n)${TRIGGER_SUFFIX}`
}
