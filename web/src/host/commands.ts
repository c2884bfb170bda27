// One function per native command that a page sends, grouped as the native
// side groups them (songs, transcriptions, statistics and export, settings,
// speech, playback, windows, permissions, device). Each sends a fixed
// argument object with the native side's key names and hands back the host's
// answer (or its error text) untouched. Pages call these, never a command by
// name. A command no page sends has no binding; focusing the main window
// keeps its one as part of the interface's fixed set.

import { invoke } from './bridge'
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

export const songDb = {
  createSong: (input: CreateSongInput) => invoke<SongRecord>('create_song', { input }),
  getSongs: () => invoke<SongRecord[]>('get_songs'),
  getSong: (id: number) => invoke<SongRecord | null>('get_song', { id }),
  updateSong: (id: number, input: UpdateSongInput) =>
    invoke<SongRecord>('update_song', { id, input }),
  deleteSong: (id: number) => invoke<boolean>('delete_song', { id }),
  /** Oldest version first. */
  getSongHistory: (songId: number) =>
    invoke<SongHistoryRecord[]>('get_song_history', { songId }),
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
    invoke<string>('add_transcription', { transcription }),
  getTranscriptions: (q: TranscriptionsQuery) =>
    invoke<TranscriptionsResponse>('get_transcriptions', {
      limit: q.limit ?? null,
      offset: q.offset ?? null,
      query: q.query ?? null,
      sortBy: q.sortBy ?? null,
      sortOrder: q.sortOrder ?? null,
      favorite: q.favorite ?? null,
    }),
  deleteTranscription: (id: string) => invoke<boolean>('delete_transcription', { id }),
  /** Removes the file of a recording that no transcription was stored for. */
  discardRecording: (filePath: string) => invoke<boolean>('discard_recording', { filePath }),
}

export const database = {
  getStats: () => invoke<TranscriptionStats>('get_transcription_stats'),
  exportCsv: () => invoke<ExportResult>('export_transcriptions_csv'),
}

export const settingsFile = {
  getSettings: () => invoke<Settings>('get_settings'),
  /** All twelve keys: the native side refuses a partial record. */
  setSettings: (settings: Settings) => invoke<null>('set_settings', { settings }),
  getKeybinds: () => invoke<Keybinds>('get_keybinds'),
  setKeybind: (name: string, accelerator: string) =>
    invoke<null>('set_keybind', { name, accelerator }),
}

export const whisper = {
  /** Answers the transcript of a WAV file. */
  transcribeFile: (filePath: string) => invoke<string>('transcribe_file', { filePath }),
  checkAvailable: () => invoke<boolean>('check_whisper_available'),
  getModelInfo: () => invoke<ModelInfo>('get_model_info'),
}

export const whisperStream = {
  checkAvailable: () => invoke<boolean>('check_stream_available'),
  start: () => invoke<null>('start_live_stream'),
  /** Answers the live text accumulated since the start. */
  stop: () => invoke<string>('stop_live_stream'),
}

export const audio = {
  playFile: (filePath: string) => invoke<null>('play_audio_file', { filePath }),
  stopPlayback: () => invoke<null>('stop_audio_playback'),
}

const windowCommands = {
  focusMain: () => invoke<null>('focus_main_window'),
}
// Exported under the command group's own name; importers rename it to keep the
// DOM's `window` in reach.
export { windowCommands as window }

export const permissions = {
  checkAll: () => invoke<Permissions>('check_all_permissions'),
  requestAccessibility: () => invoke<PermissionInfo>('request_accessibility_permission'),
  openMicrophoneSettings: () => invoke<null>('open_microphone_settings'),
}

export const device = {
  /** Answered by the native side before any later command. */
  getFingerprint: () => invoke<unknown>('get_device_fingerprint'),
}
