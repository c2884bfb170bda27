// Records that cross the channel to the native side, with the host's key names.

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

export interface TranscriptionRecord {
  id: string
  text: string
  created_at: number
  audio_file_path?: string
  audio_duration?: number
  audio_file_size?: number
  audio_sample_rate?: number
  audio_channels?: number
  model?: string
  source?: string
  language?: string
  confidence?: number
  tags?: string
  is_favorite: boolean
}

export interface ExportResult {
  success: boolean
  count: number
  cancelled: boolean
  error?: string | null
}

export interface StreamChunk {
  text: string
  accumulated: string
  latest_words: string
}

export interface StreamError {
  message: string
}

/** Change marks of one version: which lines of the new code are new or changed. */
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
  prompt_shown?: boolean | null
  error?: string | null
}

/** The answer of `check_all_permissions`. */
export interface Permissions {
  microphone?: PermissionInfo
  accessibility?: PermissionInfo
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
