// Records that cross the channel to the native side, with the host's key names,
// each as it crosses: a record the native side sends carries every key, in
// its field table's order, an empty optional field as null, never left out.
// records.test.ts holds these descriptions against records.fixture.json,
// every answer of the command driver (tests/shell/records_fixture.sh holds
// that file against the native side).

export interface SongRecord {
  id: number
  title: string
  code: string
  created_at: number
  updated_at: number
}

export interface SongHistoryRecord {
  id: number
  song_id: number
  code: string
  instruction: string | null
  explanation: string | null
  title: string
  created_at: number
  diff_json: string | null
}

export interface CreateSongInput {
  title: string
  code: string
}

export interface UpdateSongInput {
  code: string
  title: string
  instruction?: string
  explanation?: string
  diff_json?: string
}

/**
 * A stored transcription as the native side answers it. Sent the other way
 * (`add_transcription`), each nullable field may also be left out.
 */
export interface TranscriptionRecord {
  id: string
  text: string
  created_at: number
  audio_file_path: string | null
  audio_duration: number | null
  audio_file_size: number | null
  audio_sample_rate: number | null
  audio_channels: number | null
  model: string | null
  source: string | null
  language: string | null
  confidence: number | null
  tags: string | null
  is_favorite: boolean
}

/**
 * The export's outcome: `count` only when it succeeded, `cancelled` only when
 * the save dialog was closed, `error` only when it failed.
 */
export interface ExportResult {
  success: boolean
  count: number | null
  cancelled: boolean | null
  error: string | null
}

/** The payload of the "whisper-stream-chunk" event. */
export interface StreamChunk {
  text: string
  accumulated: string
  latest_words: string
}

/** The payload of the "whisper-stream-error" event. */
export interface StreamError {
  message: string
}

/**
 * Change marks of one version: which lines of the new code are new or changed.
 * The page writes it and reads it back; the native side only stores it, as
 * the text of a version's `diff_json`.
 */
export interface CharChange {
  start: number
  end: number
}

export interface SongDiffLine {
  lineNumber: number
  type: 'added' | 'modified'
  charChanges?: CharChange[]
}

export interface SongDiff {
  lines: SongDiffLine[]
  [other: string]: unknown
}

/** The settings file's record, all twelve keys. */
export interface Settings {
  accentColor: string
  allowAnalytics: boolean
  allowSounds: boolean
  allowAutoUpdate: boolean
  allowNotifications: boolean
  notificationType: string
  showDockIcon: boolean
  showTrayIcon: boolean
  startMinimized: boolean
  quitOnWindowClose: boolean
  theme: string
  liveTranscriptionEnabled: boolean
}

export interface Keybinds {
  quit: string
  reset: string
  micRecord: string
}

export interface PermissionInfo {
  status: 'granted' | 'denied' | 'not-determined' | 'unknown' | (string & {})
  permission_type: string
  /** True after a request; null from a check. */
  prompt_shown: boolean | null
  /** Why the state could not be read (status "unknown"), else null. */
  error: string | null
}

/** The answer of `check_all_permissions`. */
export interface Permissions {
  microphone: PermissionInfo
  accessibility: PermissionInfo
}

export interface TranscriptionStats {
  total_words: number
  total_duration: number
  total_count: number
}

/** One page of stored transcriptions and the count of all that match. */
export interface TranscriptionsResponse {
  total: number
  transcriptions: TranscriptionRecord[]
}

/** The optional fields of a transcription's edit. */
export interface TranscriptionUpdate {
  text?: string
  is_favorite?: boolean
  tags?: string
}

/** The speech model the transcriber would use. */
export interface ModelInfo {
  name: string
  path: string
  size: number
  available: boolean
}
