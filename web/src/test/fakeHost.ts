// A stand-in for the native host, installed on `window` exactly where the real
// one puts itself: the "mirlo" script message handler, `__MIRLO_OS__`, and
// event delivery through `window.__mirloDeliver`. It depends on no test
// runner, so a browser page can install it as well as a Vitest test.
//
// test/ holds the test doubles (this host, the composition service's
// stand-in, the sound engine's, a layout for jsdom) and the test setup.
// Production code never imports from here.
//
// Command handlers answer by returning a value (or a promise of one) and fail
// by throwing: a thrown text or Error becomes the host's {"ok":false} answer,
// a thrown `TransportFailure` rejects the postMessage promise itself. A
// handler of a command that host/commands.ts binds receives the argument
// object its binding sends, typed from that file's table, so a new binding
// needs nothing here.

import type { BoundCommand, CommandAnswer, CommandArgs } from '../host/commands'
import type { SongHistoryRecord, SongRecord, TranscriptionRecord } from '../host/records'

export type Args = Record<string, unknown>
export type CommandHandler = (args: Args) => unknown

// Answers stay untyped: tests answer half records and wrong values on purpose.
export type HandlerOf<C extends string> = C extends BoundCommand ? (args: CommandArgs<C>) => unknown : CommandHandler

export interface Call {
  cmd: string
  args: Args
}

export class TransportFailure extends Error {}

interface Listener {
  event: string
  eventId: number
  handler: number
}

export interface FakeHost {
  /** Every command the page sent, in order. */
  readonly calls: Call[]
  /** Sets (or replaces) the answer to one command. */
  on<C extends string>(cmd: C, handler: HandlerOf<C>): void
  /** The current answer to one command, to wrap it. */
  handlerOf(cmd: string): CommandHandler | undefined
  /** The arguments of each call of `cmd`, in order. */
  argsOf(cmd: string): Args[]
  /** The commands sent, by name only. */
  commands(): string[]
  /** Delivers an event from the native side to every listener of it. */
  fire(event: string, payload: unknown): void
  listenerCount(event: string): number
  uninstall(): void
}

export interface FakeHostOptions {
  platform?: string
}

export function installFakeHost(options: FakeHostOptions = {}): FakeHost {
  const calls: Call[] = []
  const handlers = new Map<string, CommandHandler>()
  const listeners: Listener[] = []
  let nextEventId = 1

  // As the host does: once for the page, the listeners' handlers with their ids.
  const deliver = (event: string, payload: unknown) => {
    const reached = listeners.filter((x) => x.event === event)
    if (reached.length === 0) return
    window.__mirloDeliver?.(
      reached.map((l) => l.handler),
      JSON.stringify({ event, ids: reached.map((l) => l.eventId), payload }),
    )
  }

  handlers.set('plugin:event|listen', (args) => {
    const eventId = nextEventId++
    listeners.push({ event: String(args.event), eventId, handler: Number(args.handler) })
    return eventId
  })
  handlers.set('plugin:event|unlisten', (args) => {
    const at = listeners.findIndex((l) => l.event === args.event && l.eventId === args.eventId)
    if (at >= 0) listeners.splice(at, 1)
    return null
  })
  handlers.set('plugin:event|emit', (args) => {
    deliver(String(args.event), args.payload)
    return null
  })

  const postMessage = async (message: string): Promise<string> => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Args }
    calls.push({ cmd, args })
    const handler = handlers.get(cmd)
    if (!handler) return JSON.stringify({ ok: false, error: `Command ${cmd} not found` })
    try {
      const value = await handler(args)
      return JSON.stringify({ ok: true, value: value === undefined ? null : value })
    } catch (failure) {
      if (failure instanceof TransportFailure) throw failure
      const error = failure instanceof Error ? failure.message : String(failure)
      return JSON.stringify({ ok: false, error })
    }
  }

  const previous = { webkit: window.webkit, os: window.__MIRLO_OS__ }
  window.webkit = { messageHandlers: { mirlo: { postMessage } } }
  window.__MIRLO_OS__ = { platform: options.platform ?? 'linux' }

  return {
    calls,
    on: (cmd, handler) => void handlers.set(cmd, handler as CommandHandler),
    handlerOf: (cmd) => handlers.get(cmd),
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    commands: () => calls.map((c) => c.cmd),
    fire: deliver,
    listenerCount: (event) => listeners.filter((l) => l.event === event).length,
    uninstall() {
      window.webkit = previous.webkit
      window.__MIRLO_OS__ = previous.os
    },
  }
}

/** A promise with its settle functions, for holding a host answer back. */
export interface Deferred<T> {
  promise: Promise<T>
  resolve(value: T): void
  reject(reason: unknown): void
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// The in-memory stores below answer as the native side does, so their answers
// are held to the types the bindings declare, where a test's own `on` may
// answer anything.
function serve<C extends BoundCommand>(
  host: FakeHost,
  cmd: C,
  handler: (args: CommandArgs<C>) => CommandAnswer<C>,
): void {
  host.on<string>(cmd, handler as CommandHandler)
}

// ---------------------------------------------------------------------------
// An in-memory song database answering the six song commands the way the
// native store does (ids increasing, one version at creation, "Query returned
// no rows" for a missing song, newest-updated first).

// The records are the native store's own.
export type FakeSong = SongRecord
export type FakeVersion = SongHistoryRecord

export interface FakeSongDb {
  songs: FakeSong[]
  versions: FakeVersion[]
}

export function installSongDb(host: FakeHost): FakeSongDb {
  const db: FakeSongDb = { songs: [], versions: [] }
  let nextSong = 1
  let nextVersion = 1
  let clock = 1_700_000_000

  serve(host, 'create_song', ({ input: { title, code } }) => {
    const now = clock++
    const song = { id: nextSong++, title, code, created_at: now, updated_at: now }
    db.songs.push(song)
    db.versions.push({
      id: nextVersion++,
      song_id: song.id,
      code,
      instruction: null,
      explanation: 'Initial creation',
      title,
      created_at: now,
      diff_json: null,
    })
    return { ...song }
  })
  serve(host, 'update_song', ({ id, input }) => {
    const song = db.songs.find((s) => s.id === id)
    if (!song) throw 'Query returned no rows'
    const now = clock++
    Object.assign(song, { code: input.code, title: input.title, updated_at: now })
    db.versions.push({
      id: nextVersion++,
      song_id: song.id,
      code: input.code,
      instruction: input.instruction ?? null,
      explanation: input.explanation ?? null,
      title: input.title,
      created_at: now,
      diff_json: input.diff_json ?? null,
    })
    return { ...song }
  })
  serve(host, 'get_song', ({ id }) => {
    const song = db.songs.find((s) => s.id === id)
    return song ? { ...song } : null
  })
  serve(host, 'get_songs', () =>
    [...db.songs].sort((a, b) => b.updated_at - a.updated_at).map((s) => ({ ...s })),
  )
  serve(host, 'delete_song', ({ id }) => {
    db.versions = db.versions.filter((v) => v.song_id !== id)
    const before = db.songs.length
    db.songs = db.songs.filter((s) => s.id !== id)
    return db.songs.length < before
  })
  serve(host, 'get_song_history', ({ songId }) =>
    db.versions.filter((v) => v.song_id === songId).map((v) => ({ ...v })),
  )
  return db
}

// ---------------------------------------------------------------------------
// In-memory transcriptions answering the history page's commands the way the
// native store does: newest first, a case-blind (ASCII letters only) text
// search, paging by limit and offset, totals over every row.

export interface FakeTranscriptionDb {
  rows: TranscriptionRecord[]
}

/** The fields a test names; the others as the native side sends an empty one. */
export type TranscriptionFields = Pick<TranscriptionRecord, 'id' | 'text' | 'created_at' | 'is_favorite'> &
  Partial<TranscriptionRecord>

/** A stored transcription as the native side answers it: every key, empty ones null. */
export function transcriptionRecord(fields: TranscriptionFields): TranscriptionRecord {
  return {
    id: fields.id,
    text: fields.text,
    created_at: fields.created_at,
    audio_file_path: fields.audio_file_path ?? null,
    audio_duration: fields.audio_duration ?? null,
    audio_file_size: fields.audio_file_size ?? null,
    audio_sample_rate: fields.audio_sample_rate ?? null,
    audio_channels: fields.audio_channels ?? null,
    model: fields.model ?? null,
    source: fields.source ?? null,
    language: fields.language ?? null,
    confidence: fields.confidence ?? null,
    tags: fields.tags ?? null,
    is_favorite: fields.is_favorite,
  }
}

/** `count` rows "Transcription 1" … (the highest number newest), one second apart. */
export function makeTranscriptions(count: number, newest = 1_700_000_000_000): TranscriptionRecord[] {
  return Array.from({ length: count }, (_, i) =>
    transcriptionRecord({
      id: `t-${i + 1}`,
      text: `Transcription ${i + 1}`,
      created_at: newest - (count - 1 - i) * 1000,
      is_favorite: false,
    }),
  )
}

export function installTranscriptionDb(host: FakeHost, rows: TranscriptionFields[] = []): FakeTranscriptionDb {
  const db: FakeTranscriptionDb = { rows: rows.map(transcriptionRecord) }
  const fold = (t: string) => t.replace(/[A-Z]/g, (c) => c.toLowerCase())

  serve(host, 'get_transcriptions', ({ limit, offset, query }) => {
    const q = fold(query ?? '')
    const matching = db.rows
      .filter((r) => q === '' || fold(r.text).includes(q))
      .sort((a, b) => b.created_at - a.created_at)
    const from = offset ?? 0
    const size = limit ?? 100
    return { total: matching.length, transcriptions: matching.slice(from, from + size) }
  })
  serve(host, 'delete_transcription', ({ id }) => {
    const before = db.rows.length
    db.rows = db.rows.filter((r) => r.id !== id)
    return db.rows.length < before
  })
  serve(host, 'get_transcription_stats', () => ({
    total_words: db.rows
      .filter((r) => r.text !== '')
      .reduce((sum, r) => sum + r.text.split(' ').length, 0),
    total_duration: db.rows.reduce((sum, r) => sum + (r.audio_duration ?? 0), 0),
    total_count: db.rows.length,
  }))
  return db
}
