import { describe, expect, it } from 'vitest'
import { describeEngineLog } from './engineLog'

const LEAD = 'The pattern met an error while playing, so some of its notes are silent'

describe('describeEngineLog', () => {
  it.each([
    // Lines of the engine's error logger.
    { message: '[tonal] error: Scale name C4 is incomplete.', text: `${LEAD} (in scales and chords): Scale name C4 is incomplete.` },
    { message: "[query] error: Cannot read properties of undefined (reading 'x')", text: `${LEAD} (in the pattern): Cannot read properties of undefined (reading 'x')` },
    { message: '[getTrigger] error: boom', text: `${LEAD} (in an event's callback): boom` },
    // WebKit's words, without the rewritten code it quotes.
    { message: "[query] error: undefined is not an object (evaluating 'v.foo.bar')", text: `${LEAD} (in the pattern): undefined is not an object` },
    { message: "[superdough] error: Could not find control data for target 'q'.", text: `${LEAD} (in the sound engine): Could not find control data for target 'q'.` },
    { message: '[mystery] error: odd', text: `${LEAD} (in mystery): odd` },
    // Lines the engine marks as errors.
    { message: "[tonal] Invalid value format for 'scale'.", type: 'error', text: `${LEAD} (in scales and chords): Invalid value format for 'scale'.` },
    { message: '[sampler] could not load "bd:3"', type: 'error', text: `${LEAD} (in the samples): could not load "bd:3"` },
    { message: 'something broke', type: 'error', text: `${LEAD} (in the engine): something broke` },
    // Evaluation errors are told with their suggestion elsewhere.
    { message: '[eval] error: Unexpected token', type: 'error', text: null },
    // Not errors.
    { message: '[cyclist] start', text: null },
    { message: '[tonal] transpose: not a note "x"', type: 'warning', text: null },
    { message: '[sampler] load sound "bd:0"..', type: 'load-sample', text: null },
  ])('$message', ({ message, type, text }) => {
    expect(describeEngineLog(message, type)).toBe(text)
  })
})
