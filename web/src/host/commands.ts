// One function per native command that a page sends, grouped as the native
// side groups them (songs, transcriptions, statistics and export, settings,
// speech, playback, windows, permissions, device). Each sends a fixed
// argument object with the native side's key names and hands back the host's
// answer (or its error text) untouched. Pages call these, never a command by
// name. A command no page sends has no binding; focusing the main window
// keeps its one as part of the interface's fixed set.
//
// `CommandTable` says once, per command, what goes out and what comes back:
// the bindings send only through it, the test host (test/fakeHost.ts) types
// its handlers by it, and records.test.ts holds its answers against what the
// native side sends. The README's "Adding a command" lists the other places.

import { invoke, type InvokeArgs } from './bridge'
import type {
  CreateSongInput,
  ExportResult,
  Keybinds,
  ModelInfo,
  PermissionInfo,
  Permissions,
  Settings,
  SongHistoryRecord,
  SongRecord,
  TranscriptionRecord,
  TranscriptionStats,
  TranscriptionsResponse,
  UpdateSongInput,
} from './records'

/** A command sent with an empty argument object. */
type NoArgs = Record<string, never>

/** Every native command a page sends: its argument object and its answer. */
export interface CommandTable {
  create_song: { args: { input: CreateSongInput }; answer: SongRecord }
  get_songs: { args: NoArgs; answer: SongRecord[] }
  get_song: { args: { id: number }; answer: SongRecord | null }
  update_song: { args: { id: number; input: UpdateSongInput }; answer: SongRecord }
  delete_song: { args: { id: number }; answer: boolean }
  get_song_history: { args: { songId: number }; answer: SongHistoryRecord[] }

  add_transcription: { args: { transcription: Partial<TranscriptionRecord> }; answer: string }
  get_transcriptions: {
    args: {
      limit: number | null
      offset: number | null
      query: string | null
      sortBy: string | null
      sortOrder: string | null
      favorite: boolean | null
    }
    answer: TranscriptionsResponse
  }
  delete_transcription: { args: { id: string }; answer: boolean }
  discard_recording: { args: { filePath: string }; answer: boolean }

  get_transcription_stats: { args: NoArgs; answer: TranscriptionStats }
  export_transcriptions_csv: { args: NoArgs; answer: ExportResult }

  get_settings: { args: NoArgs; answer: Settings }
  set_settings: { args: { settings: Settings }; answer: null }
  get_keybinds: { args: NoArgs; answer: Keybinds }
  set_keybind: { args: { name: string; accelerator: string }; answer: null }

  transcribe_file: { args: { filePath: string }; answer: string }
  check_whisper_available: { args: NoArgs; answer: boolean }
  get_model_info: { args: NoArgs; answer: ModelInfo }
  check_stream_available: { args: NoArgs; answer: boolean }
  start_live_stream: { args: NoArgs; answer: null }
  stop_live_stream: { args: NoArgs; answer: string }

  play_audio_file: { args: { filePath: string }; answer: null }
  stop_audio_playback: { args: NoArgs; answer: null }

  focus_main_window: { args: NoArgs; answer: null }
  renew_page_process: { args: NoArgs; answer: null }

  check_all_permissions: { args: NoArgs; answer: Permissions }
  request_accessibility_permission: { args: NoArgs; answer: PermissionInfo }
  open_microphone_settings: { args: NoArgs; answer: null }

  get_device_fingerprint: { args: NoArgs; answer: unknown }
}

export type BoundCommand = keyof CommandTable
export type CommandArgs<C extends BoundCommand> = CommandTable[C]['args']
export type CommandAnswer<C extends BoundCommand> = CommandTable[C]['answer']

/** Sends one command as its row says; one without arguments sends an empty object. */
function send<C extends BoundCommand>(
  cmd: C,
  ...args: CommandArgs<C> extends NoArgs ? [] : [CommandArgs<C>]
): Promise<CommandAnswer<C>> {
  return invoke<CommandAnswer<C>>(cmd, args[0] as InvokeArgs | undefined)
}

export const songDb = {
  createSong: (input: CreateSongInput) => send('create_song', { input }),
  getSongs: () => send('get_songs'),
  getSong: (id: number) => send('get_song', { id }),
  updateSong: (id: number, input: UpdateSongInput) => send('update_song', { id, input }),
  deleteSong: (id: number) => send('delete_song', { id }),
  /** Oldest version first. */
  getSongHistory: (songId: number) => send('get_song_history', { songId }),
}

/** A page of the transcription list; an absent member goes out as null. */
export interface TranscriptionsQuery {
  limit?: number | null
  offset?: number | null
  query?: string | null
  sortBy?: string | null
  sortOrder?: string | null
  favorite?: boolean | null
}

export const transcriptionDb = {
  /** Answers the stored record's id. */
  addTranscription: (transcription: Partial<TranscriptionRecord>) =>
    send('add_transcription', { transcription }),
  getTranscriptions: (q: TranscriptionsQuery) =>
    send('get_transcriptions', {
      limit: q.limit ?? null,
      offset: q.offset ?? null,
      query: q.query ?? null,
      sortBy: q.sortBy ?? null,
      sortOrder: q.sortOrder ?? null,
      favorite: q.favorite ?? null,
    }),
  deleteTranscription: (id: string) => send('delete_transcription', { id }),
  /** Removes the file of a recording that no transcription was stored for. */
  discardRecording: (filePath: string) => send('discard_recording', { filePath }),
}

export const database = {
  getStats: () => send('get_transcription_stats'),
  exportCsv: () => send('export_transcriptions_csv'),
}

export const settingsFile = {
  getSettings: () => send('get_settings'),
  /** All twelve keys: the native side refuses a partial record. */
  setSettings: (settings: Settings) => send('set_settings', { settings }),
  getKeybinds: () => send('get_keybinds'),
  setKeybind: (name: string, accelerator: string) => send('set_keybind', { name, accelerator }),
}

export const whisper = {
  /** Answers the transcript of a WAV file. */
  transcribeFile: (filePath: string) => send('transcribe_file', { filePath }),
  checkAvailable: () => send('check_whisper_available'),
  getModelInfo: () => send('get_model_info'),
}

export const whisperStream = {
  checkAvailable: () => send('check_stream_available'),
  start: () => send('start_live_stream'),
  /** Answers the live text accumulated since the start. */
  stop: () => send('stop_live_stream'),
}

export const audio = {
  playFile: (filePath: string) => send('play_audio_file', { filePath }),
  stopPlayback: () => send('stop_audio_playback'),
}

const windowCommands = {
  focusMain: () => send('focus_main_window'),
  /**
   * Ends the main window's web process and loads the page in a new one; the
   * answer comes before the page goes. Refused within 10 s of the last.
   */
  renewPageProcess: () => send('renew_page_process'),
}
// Exported under the command group's own name; importers rename it to keep the
// DOM's `window` in reach.
export { windowCommands as window }

export const permissions = {
  checkAll: () => send('check_all_permissions'),
  requestAccessibility: () => send('request_accessibility_permission'),
  openMicrophoneSettings: () => send('open_microphone_settings'),
}

export const device = {
  /** Answered by the native side before any later command. */
  getFingerprint: () => send('get_device_fingerprint'),
}
