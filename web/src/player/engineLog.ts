// Errors the engine meets while a pattern plays (a scale it cannot read, a
// pattern whose query throws, a modulation without a target) do not stop
// the pattern: the engine only logs a line, and the notes concerned are
// silent. Its logger also hands every line to the page, with a type for some
// of them. This picks the error lines and says each in words for the music
// page's error box, without the rewritten code WebKit quotes in its errors.

import { withoutQuotedCode } from './parseStrudelError'

// The engine's error logger: "[tonal] error: Scale name C4 is incomplete."
const ERROR_LINE = /^\[([^\]]+)\] error: ([\s\S]*)$/
// Other lines the engine marks as errors: "[tonal] Invalid value format ...".
const TAGGED_LINE = /^\[([^\]]+)\]:?\s*([\s\S]*)$/

// Evaluation errors reach the player through their own report, with the
// suggestion for the user's code.
const REPORTED_ELSEWHERE = new Set(['eval'])

const AREAS: Record<string, string> = {
  tonal: 'scales and chords',
  voicing: 'scales and chords',
  query: 'the pattern',
  cyclist: 'the scheduler',
  getTrigger: "an event's callback",
  superdough: 'the sound engine',
  webaudio: 'the sound engine',
  sampler: 'the samples',
}

/** The sentence for an engine log line, or null when it is no error to show. */
export function describeEngineLog(message: string, type: string | undefined): string | null {
  let origin: string
  let detail: string
  const error = ERROR_LINE.exec(message)
  if (error) {
    ;[, origin, detail] = error
  } else if (type === 'error') {
    const tagged = TAGGED_LINE.exec(message)
    ;[origin, detail] = tagged ? [tagged[1], tagged[2]] : ['', message]
  } else {
    return null
  }
  if (REPORTED_ELSEWHERE.has(origin)) return null
  detail = withoutQuotedCode(detail).trim() || 'no details given'
  const area = AREAS[origin] ?? (origin !== '' ? origin : 'the engine')
  return `The pattern met an error while playing, so some of its notes are silent (in ${area}): ${detail}`
}
