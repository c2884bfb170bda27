// Client of the remote composition service. One POST per attempt, answered by
// a stream of lines; each "data: " line carries one JSON event ("partial",
// "tool-call", "tool-result", "complete", "error"). Partial code is handed to
// the caller as it grows; the last "complete" is the result. A failed attempt
// is retried once, except for client errors and a bare "error" event, which a
// second try would only repeat.
//
// The failure texts are the client's own (logs and tests read them). What a
// user is shown comes from `failureForUser`: a sentence by the kind of
// failure, recorded where it happens, with the raw text as detail.

import { API_URL } from '../../config'
import type { SongDiff } from '../../host/records'
import { asError, errorText } from '../../lib/errorText'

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

/**
 * Why a composition failed, as a user would tell it: the service could not be
 * reached, was busy, failed, stopped before the track was finished, or took
 * too long.
 */
export type FailureKind = 'unreachable' | 'busy' | 'failed' | 'incomplete' | 'timeout'

// Kept beside the error, not in it: its name and message stay the client's.
const failureKinds = new WeakMap<object, FailureKind>()

function failure(kind: FailureKind, error: unknown): unknown {
  if (error !== null && typeof error === 'object' && !failureKinds.has(error)) failureKinds.set(error, kind)
  return error
}

function failWith(kind: FailureKind, message: string): never {
  throw failure(kind, new Error(message))
}

/** The kind recorded for a failure of `composeTextStream`, if any. */
export function failureKind(error: unknown): FailureKind | undefined {
  return error !== null && typeof error === 'object' ? failureKinds.get(error) : undefined
}

// Too many requests, or the service says it cannot take one now.
const BUSY_STATUSES = new Set([429, 503])

function serviceHost(): string {
  try {
    return new URL(API_URL).host
  } catch {
    return API_URL
  }
}

/**
 * A failed composition as the music page shows it: a sentence a user
 * understands, then the client's raw text as detail.
 */
export function failureForUser(error: unknown): string {
  const sentence = (() => {
    switch (failureKind(error)) {
      case 'unreachable':
        return `Cannot reach the composition service at ${serviceHost()}. Check that it is running and that this computer is online.`
      case 'busy':
        return 'The composition service is busy. Try again shortly.'
      case 'incomplete':
        return 'The composition service stopped before the track was finished. Try again.'
      case 'timeout':
        return 'The composition service took too long to answer. Try again.'
      case 'failed':
        return 'The composition service failed to compose the track.'
      default:
        return null // not the service's failure (storing the result, say): its own text says it
    }
  })()
  return sentence === null ? errorText(error) : `${sentence}\nDetail: ${errorText(error)}`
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

// Longest piece of a body that is not JSON kept in the failure's text.
const BODY_LINE_MAX = 200

// "Request failed", with the status and the body's first line when there is
// one: a proxy's "502 Bad gateway" page must not read as a bare failure.
// Never starts with "HTTP 4", so such an answer is still retried.
function requestFailed(status: number, body: string): string {
  const line = body
    .split('\n')
    .map((l) => l.trim())
    .find((l) => l !== '')
  const shown = line === undefined ? '' : line.length > BODY_LINE_MAX ? `: ${line.slice(0, BODY_LINE_MAX)}…` : `: ${line}`
  return `Request failed (HTTP ${status})${shown}`
}

async function failureOfStatus(response: Response, signal: AbortSignal): Promise<string> {
  let body: string
  try {
    body = await response.text()
  } catch (error) {
    // The time limit cut the body off: that is the failure, not the body.
    if (signal.aborted) throw failure('timeout', error)
    return requestFailed(response.status, '')
  }
  let data: unknown
  try {
    data = JSON.parse(body)
  } catch {
    return requestFailed(response.status, body)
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

  let response: Response
  try {
    response = await fetch(`${API_URL}/compose-text/stream`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: requestBody(text, song, metadata),
      signal,
    })
  } catch (error) {
    // Refused, unknown host, no network: fetch answers nothing more precise.
    throw failure(signal.aborted ? 'timeout' : 'unreachable', error)
  }
  if (!response.ok) {
    failWith(BUSY_STATUSES.has(response.status) ? 'busy' : 'failed', await failureOfStatus(response, signal))
  }
  if (!response.body) failWith('failed', 'No response body for streaming')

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
          failWith('failed', 'Server sent complete event without song data')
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
        failWith('failed', nonEmptyText(event.error) ?? 'Stream error')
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
        reject(failure('incomplete', new Error(`Stream stalled — no data for ${silentMs}ms`)))
      }, CHUNK_STALL_MS)
    })
    return Promise.race([read, stalled]).finally(() => clearTimeout(stallTimer))
  }

  try {
    for (;;) {
      const { done, value } = await nextChunk().catch((error: unknown) => {
        // The time limit ended the reading; anything else cut the stream.
        throw failure(signal.aborted ? 'timeout' : 'incomplete', error)
      })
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
    failWith('incomplete', `Stream ended without complete event (received ${eventCount} events, ${ms()}ms elapsed)`)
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
  let lastFailure: Error = new Error('Composition was not attempted')
  for (let attempt = 0; attempt <= MAX_RETRIES; attempt++) {
    if (attempt === 0) console.log('[composeTextStream] Starting streaming request...')
    else console.warn(`[composeTextStream] Retry attempt ${attempt}/${MAX_RETRIES}`)

    const controller = new AbortController()
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS)
    try {
      return await attemptComposeTextStream(text, song, callbacks, metadata, controller.signal)
    } catch (caught) {
      lastFailure = asError(caught)
      const kind = failureKind(caught)
      if (kind && lastFailure !== caught) failure(kind, lastFailure)
      if (isFinal(lastFailure.message)) break
      console.warn(`[composeTextStream] Attempt ${attempt + 1} failed:`, lastFailure.message)
    } finally {
      clearTimeout(timer)
    }
  }
  throw lastFailure
}
