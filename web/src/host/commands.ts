// One function per native command, each sending a fixed argument object and
// handing back the host's answer (or its error text) untouched.

import { invoke } from './bridge'
import type {
  CreateSongInput,
  ExportResult,
  SongHistoryRecord,
  SongRecord,
  UpdateSongInput,
} from './records'

const windowCommands = {
  focusMain: () => invoke<null>('focus_main_window'),
}
// Exported under the command group's own name; importers rename it to keep the
// DOM's `window` in reach.
export { windowCommands as window }

export const whisperStream = {
  checkAvailable: () => invoke<boolean>('check_stream_available'),
  start: () => invoke<null>('start_live_stream'),
  /** Answers the live text accumulated since the start. */
  stop: () => invoke<string>('stop_live_stream'),
}

export const database = {
  exportCsv: () => invoke<ExportResult>('export_transcriptions_csv'),
}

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
