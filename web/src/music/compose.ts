// Client of the remote composition service. One POST per attempt, answered by
// a stream of lines; each "data: " line carries one JSON event ("partial",
// "tool-call", "tool-result", "complete", "error"). Partial code is handed to
// the caller as it grows; the last "complete" is the result. A failed attempt
// is retried once, except for client errors and a bare "error" event, which a
// second try would only repeat.

import { API_URL } from '../config'
import type { SongDiff } from '../host/records'
import { asError } from '../lib/errorText'

export const REQUEST_TIMEOUT_MS = 120_000
export const CHUNK_STALL_MS = 30_000
export const MAX_RETRIES = 1

export interface ComposeMetadata {
  fingerprintId: string
  songId: number
  songTitle: string
  os: string
}

export interface ComposeCallbacks {
  onPartial: (code: string) => void
  onToolCall?: (toolName: string, args: unknown) => void
  onToolResult?: (toolName: string) => void
}

export interface ComposeResult {
  song: string
  explanation: string
  title: string
  diff?: SongDiff
}

interface StreamEvent {
  type?: unknown
  song?: unknown
  explanation?: unknown
  title?: unknown
  diff?: unknown
  toolName?: unknown
  args?: unknown
  error?: unknown
}

const DATA_PREFIX = 'data: '

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined
}

function requestBody(text: string, song: string, metadata?: ComposeMetadata): string {
  const body: Record<string, unknown> = { text, song }
  if (metadata) {
    body.fingerprint_id = metadata.fingerprintId
    body.song_id = metadata.songId
    body.song_title = metadata.songTitle
    body.os = metadata.os
  }
  return JSON.stringify(body)
}

async function failureOfStatus(response: Response, signal: AbortSignal): Promise<string> {
  let data: unknown
  try {
    data = await response.json()
  } catch (error) {
    // The time limit cut the body off: that is the failure, not the body.
    if (signal.aborted) throw error
    return 'Request failed'
  }
  const error =
    data !== null && typeof data === 'object' ? (data as { error?: unknown }).error : undefined
  return nonEmptyText(error) ?? `HTTP ${response.status}`
}

export async function attemptComposeTextStream(
  text: string,
  song: string,
  callbacks: ComposeCallbacks,
  metadata: ComposeMetadata | undefined,
  signal: AbortSignal,
): Promise<ComposeResult> {
  const started = performance.now()
  const ms = () => Math.round(performance.now() - started)

  const response = await fetch(`${API_URL}/compose-text/stream`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: requestBody(text, song, metadata),
    signal,
  })
  if (!response.ok) throw new Error(await failureOfStatus(response, signal))
  if (!response.body) throw new Error('No response body for streaming')

  console.log(`[composeTextStream] Response headers at ${ms()}ms`)
  let lastDataAt = performance.now()
  let eventCount = 0
  let buffer = ''
  let firstByteMs: number | null = null
  let firstCodeMs: number | null = null
  let result: ComposeResult | null = null

  const handleLine = (rawLine: string) => {
    const line = rawLine.trim()
    if (line === '' || !line.startsWith(DATA_PREFIX)) return
    let event: StreamEvent
    try {
      event = JSON.parse(line.slice(DATA_PREFIX.length))
    } catch {
      console.warn('[composeTextStream] Failed to parse SSE data:', rawLine.slice(0, 100))
      return
    }
    if (!event) return
    eventCount++

    switch (event.type) {
      case 'partial': {
        const code = nonEmptyText(event.song)
        if (code === undefined) return
        if (firstCodeMs === null) {
          firstCodeMs = ms()
          console.log(`[composeTextStream] First code at ${firstCodeMs}ms`)
        }
        callbacks.onPartial(code)
        return
      }
      case 'tool-call': {
        const toolName = String(event.toolName)
        console.log(`[composeTextStream] Tool call: ${toolName} at ${ms()}ms`)
        callbacks.onToolCall?.(toolName, event.args)
        return
      }
      case 'tool-result':
        callbacks.onToolResult?.(String(event.toolName))
        return
      case 'complete': {
        const code = nonEmptyText(event.song)
        if (code === undefined) {
          console.error('[composeTextStream] Complete event missing song field', event)
          throw new Error('Server sent complete event without song data')
        }
        result = {
          song: code,
          explanation: nonEmptyText(event.explanation) ?? '',
          title: nonEmptyText(event.title) ?? 'Untitled',
          diff: event.diff as SongDiff | undefined,
        }
        return
      }
      case 'error':
        throw new Error(nonEmptyText(event.error) ?? 'Stream error')
      default:
        return
    }
  }

  const reader = response.body.getReader()
  const decoder = new TextDecoder('utf-8')
  let stallTimer: ReturnType<typeof setTimeout> | undefined
  let finished = false

  // Resolves with the next chunk, or rejects once the stream has been silent
  // for CHUNK_STALL_MS. The watchdog only runs once data has begun to flow;
  // before the first chunk the attempt's own time limit bounds the wait.
  const nextChunk = (): Promise<ReadableStreamReadResult<Uint8Array>> => {
    const read = reader.read()
    if (firstByteMs === null) return read
    read.catch(() => {}) // may lose the race below; its failure is then moot
    const stalled = new Promise<never>((_, reject) => {
      stallTimer = setTimeout(() => {
        const silentMs = Math.round(performance.now() - lastDataAt)
        reject(new Error(`Stream stalled — no data for ${silentMs}ms`))
      }, CHUNK_STALL_MS)
    })
    return Promise.race([read, stalled]).finally(() => clearTimeout(stallTimer))
  }

  try {
    for (;;) {
      const { done, value } = await nextChunk()
      if (done) {
        finished = true
        buffer += decoder.decode()
        if (buffer.trim() !== '') {
          for (const line of buffer.split('\n')) handleLine(line)
        }
        break
      }
      lastDataAt = performance.now()
      if (firstByteMs === null) {
        firstByteMs = ms()
        console.log(`[composeTextStream] First byte at ${firstByteMs}ms`)
      }
      buffer += decoder.decode(value, { stream: true })
      const lines = buffer.split('\n')
      buffer = lines.pop() ?? ''
      for (const line of lines) handleLine(line)
    }
  } finally {
    clearTimeout(stallTimer)
    // Whatever ended the reading early (a stall, an "error" event, a callback
    // that threw), the connection is not left open behind us.
    if (!finished) reader.cancel().catch(() => {})
    reader.releaseLock()
  }

  const final = result as ComposeResult | null
  if (!final) {
    throw new Error(
      `Stream ended without complete event (received ${eventCount} events, ${ms()}ms elapsed)`,
    )
  }
  console.log(
    `[composeTextStream] Complete: "${final.title}" total=${ms()}ms, first-byte=${firstByteMs ?? '?'}ms, first-code=${firstCodeMs ?? '?'}ms, events=${eventCount}`,
  )
  return final
}

function isFinal(message: string): boolean {
  return message.startsWith('HTTP 4') || message === 'Stream error'
}

export async function composeTextStream(
  text: string,
  song: string,
  callbacks: ComposeCallbacks,
  metadata?: ComposeMetadata,
): Promise<ComposeResult> {
  let failure: Error = new Error('Composition was not attempted')
  for (let attempt = 0; attempt <= MAX_RETRIES; attempt++) {
    if (attempt === 0) console.log('[composeTextStream] Starting streaming request...')
    else console.warn(`[composeTextStream] Retry attempt ${attempt}/${MAX_RETRIES}`)

    const controller = new AbortController()
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS)
    try {
      return await attemptComposeTextStream(text, song, callbacks, metadata, controller.signal)
    } catch (caught) {
      failure = asError(caught)
      if (isFinal(failure.message)) break
      console.warn(`[composeTextStream] Attempt ${attempt + 1} failed:`, failure.message)
    } finally {
      clearTimeout(timer)
    }
  }
  throw failure
}
