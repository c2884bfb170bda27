import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeComposeFetch, sseLine, type Reply } from '../../test/fakeComposer'
import { composeTextStream, failureKind, type ComposeResult, type FailureKind } from './compose'

const partial = (song: string) => sseLine({ type: 'partial', song })
const complete = (fields: Record<string, unknown>) => sseLine({ type: 'complete', ...fields })
const DONE = complete({ song: 'x', title: 'T', explanation: 'E' })
const OK_RESULT: ComposeResult = { song: 'x', title: 'T', explanation: 'E', diff: undefined }

const utf8 = new TextEncoder()
// "é" is two bytes; cut the line after the first of them.
const accented = utf8.encode(complete({ song: 's("café")', title: 'Café' }))
const cut = accented.indexOf(0xc3) + 1

interface Scenario {
  name: string
  replies: Reply[]
  result?: Partial<ComposeResult>
  error?: string
  /** What the page tells the user the failure was. */
  kind?: FailureKind
  fetches: number
  partials?: string[]
  tools?: string[]
  /** Fake milliseconds from the call to its end. */
  elapsed?: number
  /** Streamed bodies the client cancelled. */
  cancelled?: number
  warns?: string[]
}

// The runtime's own text for an aborted request (it differs between engines).
const ABORT_MESSAGE = (() => {
  const controller = new AbortController()
  controller.abort()
  return (controller.signal.reason as Error).message
})()

const scenarios: Scenario[] = [
  {
    name: 'partials and tool events, then complete',
    replies: [
      {
        pieces: [
          sseLine({ type: 'tool-call', toolName: 'listSamples', args: { q: 'drums' } }),
          sseLine({ type: 'tool-result', toolName: 'listSamples' }),
          partial('a'),
          partial(''),
          partial('a\nb'),
          complete({ song: 'a\nb', title: 'Song', explanation: 'Why', diff: { lines: [] } }),
        ],
      },
    ],
    result: { song: 'a\nb', title: 'Song', explanation: 'Why', diff: { lines: [] } },
    fetches: 1,
    partials: ['a', 'a\nb'],
    tools: ['call listSamples {"q":"drums"}', 'result listSamples'],
  },
  {
    name: 'lines and UTF-8 characters split across chunks',
    replies: [
      {
        pieces: ['da', 'ta: {"type":"part', 'ial","song":"x"}\n', '\n', accented.slice(0, cut), accented.slice(cut)],
      },
    ],
    result: { song: 's("café")', title: 'Café', explanation: '' },
    fetches: 1,
    partials: ['x'],
  },
  {
    name: 'CRLF line ends and a last line without a line end',
    replies: [{ pieces: [partial('a').replace(/\n/g, '\r\n'), DONE.trimEnd()] }],
    result: OK_RESULT,
    fetches: 1,
    partials: ['a'],
  },
  {
    name: 'comments, blank lines, other fields, data: without blank, non-JSON data',
    replies: [
      {
        pieces: [
          ': keep-alive\n\nevent: message\nid: 3\ndata:{"type":"partial","song":"no"}\n',
          'data: [DONE]\n\n   \n',
          DONE,
        ],
      },
    ],
    result: OK_RESULT,
    fetches: 1,
    partials: [],
    warns: ['[composeTextStream] Failed to parse SSE data:'],
  },
  {
    name: 'the second of two completes wins; absent title and explanation get defaults',
    replies: [{ pieces: [DONE, complete({ song: 'y', title: '', explanation: null })] }],
    result: { song: 'y', title: 'Untitled', explanation: '' },
    fetches: 1,
  },
  {
    name: 'an error after complete fails the attempt and is retried',
    replies: [
      { pieces: [DONE, sseLine({ type: 'error', error: 'quota' })], hang: true },
      { pieces: [DONE, sseLine({ type: 'error', error: 'quota' })], hang: true },
    ],
    error: 'quota',
    kind: 'failed',
    fetches: 2,
    cancelled: 2,
  },
  {
    name: 'an error event without text is final',
    replies: [{ pieces: [sseLine({ type: 'error' })] }],
    error: 'Stream error',
    kind: 'failed',
    fetches: 1,
  },
  {
    name: 'complete without song',
    replies: [{ pieces: [complete({ title: 'T' })] }, { pieces: [complete({ song: '' })] }],
    error: 'Server sent complete event without song data',
    kind: 'failed',
    fetches: 2,
  },
  {
    name: 'end without complete counts every event, also unknown and empty ones',
    replies: Array(2).fill({
      pieces: [{ wait: 1500 }, partial(''), sseLine({ type: 'mystery' }), sseLine({}), 'data: null\ndata: 0\n', partial('a')],
    }),
    error: 'Stream ended without complete event (received 4 events, 1500ms elapsed)',
    kind: 'incomplete',
    fetches: 2,
    partials: ['a', 'a'],
  },
  {
    name: '4xx with a JSON error text is retried',
    replies: [
      { status: 429, body: '{"error":"Slow down"}' },
      { status: 429, body: '{"error":"Slow down"}' },
    ],
    error: 'Slow down',
    kind: 'busy',
    fetches: 2,
  },
  {
    name: '4xx with JSON but no error text is final',
    replies: [{ status: 404, body: '{"detail":"x"}' }],
    error: 'HTTP 404',
    kind: 'failed',
    fetches: 1,
  },
  {
    name: '4xx whose body is not JSON is retried',
    replies: [{ status: 404, body: 'Not here' }, { status: 404, body: '' }],
    error: 'Request failed (HTTP 404)',
    kind: 'failed',
    fetches: 2,
  },
  {
    name: 'a plain-text error page keeps its status and its first line',
    replies: [{ status: 502, body: 'Bad gateway' }, { status: 502, body: '\r\n  Bad gateway \r\nupstream: 10.0.0.7:9000\n' }],
    error: 'Request failed (HTTP 502): Bad gateway',
    kind: 'failed',
    fetches: 2,
  },
  {
    name: 'a long first line of an error page is cut',
    replies: Array(2).fill({ status: 500, body: `${'x'.repeat(300)}\nmore` }),
    error: `Request failed (HTTP 500): ${'x'.repeat(200)}…`,
    kind: 'failed',
    fetches: 2,
  },
  {
    name: '5xx with JSON but no error text is retried',
    replies: [{ status: 502, body: '{}' }, { status: 502, body: '{"error":""}' }],
    error: 'HTTP 502',
    kind: 'failed',
    fetches: 2,
  },
  {
    name: '204 has no body to stream',
    replies: [{ status: 204 }, { status: 204 }],
    error: 'No response body for streaming',
    kind: 'failed',
    fetches: 2,
  },
  {
    name: 'a stall after a chunk is reported as a stall and the body is cancelled',
    replies: [
      { pieces: [partial('a'), { wait: 10_000 }, partial('ab')], hang: true },
      { pieces: [partial('a')], hang: true },
    ],
    error: 'Stream stalled — no data for 30000ms',
    kind: 'incomplete',
    fetches: 2,
    partials: ['a', 'ab', 'a'],
    elapsed: 70_000,
    cancelled: 2,
  },
  {
    name: 'silence before the first chunk is bounded only by the time limit',
    replies: [{ pieces: [], hang: true }, { pieces: [], hang: true }],
    error: ABORT_MESSAGE,
    kind: 'timeout',
    fetches: 2,
    elapsed: 240_000,
  },
  {
    name: 'the time limit reached while reading an error body is the abort, not "Request failed"',
    replies: [
      { status: 502, pieces: ['{"error":"Bad gat'], hang: true },
      { status: 503, pieces: ['{"err'], hang: true },
    ],
    error: ABORT_MESSAGE,
    kind: 'timeout',
    fetches: 2,
    elapsed: 240_000,
  },
  {
    name: 'a stream that never stops is cut off by the time limit',
    replies: [{ pieces: [{ repeat: ': ping\n', every: 20_000 }] }, { pieces: [DONE] }],
    result: OK_RESULT,
    fetches: 2,
    elapsed: 120_000,
  },
  {
    name: 'a service that cannot be reached',
    replies: [],
    error: 'Load failed',
    kind: 'unreachable',
    fetches: 2,
  },
  {
    name: 'a busy service answering 503 without a text is retried',
    replies: [{ status: 503, body: '{}' }, { status: 503, body: 'Busy' }],
    error: 'Request failed (HTTP 503): Busy',
    kind: 'busy',
    fetches: 2,
  },
  {
    name: 'a failed first attempt, then success; partials begin anew',
    replies: [
      { pieces: [partial('old'), sseLine({ type: 'error', error: 'overloaded' })] },
      { pieces: [partial('new'), DONE] },
    ],
    result: OK_RESULT,
    fetches: 2,
    partials: ['old', 'new'],
  },
]

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

async function run(replies: Reply[], metadata?: Parameters<typeof composeTextStream>[3]) {
  const fake = fakeComposeFetch(replies)
  vi.stubGlobal('fetch', fake.fetch)
  const partials: string[] = []
  const tools: string[] = []
  const began = Date.now()
  let elapsed = -1
  const outcome = composeTextStream(
    'add drums',
    'code',
    {
      onPartial: (code) => partials.push(code),
      onToolCall: (name, args) => tools.push(`call ${name} ${JSON.stringify(args)}`),
      onToolResult: (name) => tools.push(`result ${name}`),
    },
    metadata,
  ).then(
    (result) => ({ result, error: undefined }),
    (error: Error) => ({ result: undefined, error }),
  )
  void outcome.then(() => (elapsed = Date.now() - began))
  await vi.advanceTimersByTimeAsync(300_000)
  expect(elapsed, 'the call should have ended').toBeGreaterThanOrEqual(0)
  return { ...(await outcome), fake, partials, tools, elapsed }
}

describe('composeTextStream protocol', () => {
  it.each(scenarios)('$name', async (s) => {
    const got = await run(s.replies)

    if (s.error !== undefined) {
      expect(got.error).toBeInstanceOf(Error)
      expect(got.error?.message).toBe(s.error)
      expect(failureKind(got.error)).toBe(s.kind)
    } else {
      expect(got.error).toBeUndefined()
      expect(got.result).toEqual(expect.objectContaining(s.result))
    }
    expect(got.fake.requests).toHaveLength(s.fetches)
    if (s.partials) expect(got.partials).toEqual(s.partials)
    if (s.tools) expect(got.tools).toEqual(s.tools)
    if (s.elapsed !== undefined) expect(got.elapsed).toBe(s.elapsed)
    if (s.cancelled !== undefined) expect(got.fake.cancelled).toBe(s.cancelled)
    for (const warn of s.warns ?? []) {
      expect(console.warn).toHaveBeenCalledWith(warn, expect.any(String))
    }
    // Nothing is left ticking once the call has ended.
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('composeTextStream request', () => {
  it('posts the instruction, the song and the metadata in order', async () => {
    const got = await run([{ pieces: [DONE] }], {
      fingerprintId: 'ab'.repeat(32),
      songId: 4,
      songTitle: 'Tune',
      os: 'linux',
    })
    expect(got.fake.requests[0]).toEqual({
      url: 'http://127.0.0.1:8787/compose-text/stream',
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: `{"text":"add drums","song":"code","fingerprint_id":"${'ab'.repeat(32)}","song_id":4,"song_title":"Tune","os":"linux"}`,
    })
  })

  it('sends only text and song without metadata', async () => {
    const got = await run([{ pieces: [DONE] }])
    expect(got.fake.requests[0].body).toBe('{"text":"add drums","song":"code"}')
  })

  it('releases its timers and the stream when a callback throws', async () => {
    const fake = fakeComposeFetch([
      { pieces: [partial('a')], hang: true },
      { pieces: [partial('a')], hang: true },
    ])
    vi.stubGlobal('fetch', fake.fetch)
    const outcome = composeTextStream('x', '', {
      onPartial: () => {
        throw new Error('render failed')
      },
    }).catch((e: Error) => e.message)
    await vi.advanceTimersByTimeAsync(0)
    expect(await outcome).toBe('render failed')
    expect(fake.cancelled).toBe(2)
    expect(vi.getTimerCount()).toBe(0)
  })
})
