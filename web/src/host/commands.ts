// One function per native command, all 37, grouped as the native side groups
// them (songs, transcriptions, statistics and export, settings, speech,
// playback, windows, tray, permissions, device). Each sends a fixed argument
// object with the native side's key names and hands back the host's answer
// (or its error text) untouched. Pages call these, never a command by name.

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
  TranscriptionUpdate,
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
  getTranscription: (id: string) => invoke<TranscriptionRecord | null>('get_transcription', { id }),
  getTranscriptions: (q: TranscriptionsQuery) =>
    invoke<TranscriptionsResponse>('get_transcriptions', {
      limit: q.limit ?? null,
      offset: q.offset ?? null,
      query: q.query ?? null,
      sortBy: q.sortBy ?? null,
      sortOrder: q.sortOrder ?? null,
      favorite: q.favorite ?? null,
    }),
  updateTranscription: (id: string, updates: TranscriptionUpdate) =>
    invoke<boolean>('update_transcription', { id, updates }),
  deleteTranscription: (id: string) => invoke<boolean>('delete_transcription', { id }),
  getTranscriptionCount: () => invoke<number>('get_transcription_count'),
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
  /** Answers the saved file's path. */
  saveToTemp: (filename: string, data: number[]) =>
    invoke<string>('save_audio_to_temp', { filename, data }),
}

const windowCommands = {
  focusMain: () => invoke<null>('focus_main_window'),
  createRecordButton: () => invoke<null>('create_record_button_window'),
}
// Exported under the command group's own name; importers rename it to keep the
// DOM's `window` in reach.
export { windowCommands as window }

export const tray = {
  updateIcon: (isRecording: boolean) => invoke<null>('update_tray_icon', { isRecording }),
}

export const permissions = {
  checkMicrophone: () => invoke<PermissionInfo>('check_microphone_permission'),
  checkAccessibility: () => invoke<PermissionInfo>('check_accessibility_permission'),
  checkAll: () => invoke<Permissions>('check_all_permissions'),
  requestMicrophone: () => invoke<PermissionInfo>('request_microphone_permission'),
  requestAccessibility: () => invoke<PermissionInfo>('request_accessibility_permission'),
  openMicrophoneSettings: () => invoke<null>('open_microphone_settings'),
}

export const device = {
  /** Answered by the native side before any later command. */
  getFingerprint: () => invoke<unknown>('get_device_fingerprint'),
}
