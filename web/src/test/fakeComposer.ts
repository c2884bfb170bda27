// A scripted stand-in for `fetch` against the composition service: each call
// takes the next reply from the script. Stream bodies are written piece by
// piece on the (possibly faked) timers, so tests can cut lines and UTF-8
// characters anywhere, pause, go silent, or never end.

/** Text or raw bytes to write, a pause, or a piece written again and again. */
export type Piece = string | Uint8Array | { wait: number } | { repeat: string; every: number }

export interface Reply {
  /** Defaults to 200. */
  status?: number
  /** A whole body (error replies). */
  body?: string
  /** A streamed body, written in this order. */
  pieces?: Piece[]
  /** After the pieces, stay open instead of ending the stream. */
  hang?: boolean
}

export interface SentRequest {
  url: string
  method: string
  headers: Record<string, string>
  body: string
}

export interface FakeComposer {
  fetch: typeof fetch
  requests: SentRequest[]
  /** How many streamed bodies the client cancelled. */
  cancelled: number
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

export function sseLine(event: unknown): string {
  return `data: ${JSON.stringify(event)}\n\n`
}

function streamOf(reply: Reply, signal: AbortSignal | undefined, onCancel: () => void) {
  const encoder = new TextEncoder()
  let stopped = false
  return new ReadableStream<Uint8Array>({
    start(controller) {
      signal?.addEventListener('abort', () => {
        if (stopped) return
        stopped = true
        controller.error(signal.reason)
      })
      const write = (piece: string | Uint8Array) =>
        controller.enqueue(typeof piece === 'string' ? encoder.encode(piece) : piece)
      void (async () => {
        for (const piece of reply.pieces ?? []) {
          if (stopped) return
          if (typeof piece === 'object' && 'wait' in piece) await sleep(piece.wait)
          else if (typeof piece === 'object' && 'repeat' in piece) {
            while (!stopped) {
              write(piece.repeat)
              await sleep(piece.every)
            }
          } else write(piece)
        }
        if (!stopped && !reply.hang) {
          stopped = true
          controller.close()
        }
      })()
    },
    cancel() {
      stopped = true
      onCancel()
    },
  })
}

export function fakeComposeFetch(replies: Reply[]): FakeComposer {
  const fake: FakeComposer = {
    requests: [],
    cancelled: 0,
    fetch: (async (input: RequestInfo | URL, init: RequestInit = {}) => {
      const reply = replies[fake.requests.length]
      fake.requests.push({
        url: String(input),
        method: init.method ?? 'GET',
        headers: { ...(init.headers as Record<string, string>) },
        body: String(init.body),
      })
      if (!reply) throw new TypeError('Load failed')
      if (init.signal?.aborted) throw init.signal.reason
      const status = reply.status ?? 200
      if (reply.pieces) {
        const body = streamOf(reply, init.signal ?? undefined, () => fake.cancelled++)
        return new Response(body, { status })
      }
      return new Response(reply.body ?? null, { status })
    }) as typeof fetch,
  }
  return fake
}
