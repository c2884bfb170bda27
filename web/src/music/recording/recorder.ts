// The microphone recorder as the interface sees it: one shared object that
// starts and stops the native recorder plugin, names each recording with a
// UUID, feeds a simulated input level while recording, and wraps the two
// commands that transcribe and store a finished recording.
//
// States: idle (`isRecording` false) and recording. `startRecording` enters
// recording once the plugin has confirmed; `stopRecording` leaves it once the
// plugin has answered the file's path, `cancelRecording` once the plugin has
// dropped the recording and its file, and either when the plugin says nothing
// is being recorded; `cleanup` forces idle without telling the plugin.

import { transcriptionDb, whisper } from '../../host/commands'
import { micRecorder } from '../../host/plugins'
import type { TranscriptionRecord } from '../../host/records'
import { asError } from '../../lib/errorText'

export { MIC_RECORDER as COMMAND } from '../../host/plugins'

/** The plugin's answer to a stop when it has no recording running. */
export const NO_RECORDING_IN_PROGRESS = 'No recording in progress'

const LEVEL_INTERVAL_MS = 100
const TRANSCRIPTION_MODEL = 'whisper-tiny-en'
const TRANSCRIPTION_SOURCE = 'microphone'
const TRANSCRIPTION_LANGUAGE = 'en'

export async function startRecording(): Promise<void> {
  await micRecorder.start()
}

/** Completes with the path of the WAV file just written. */
export function stopRecording(): Promise<string> {
  return micRecorder.stop()
}

function newRecordingId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  const b = crypto.getRandomValues(new Uint8Array(16))
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

export interface StoppedRecording {
  filePath: string
  id: string
}

export class Recorder {
  private static instance: Recorder | null = null

  currentRecordingId: string | null = null
  isRecording = false
  onWaveformLevel: ((level: number) => void) | null = null
  waveformInterval: ReturnType<typeof setInterval> | null = null

  private constructor() {}

  static getInstance(): Recorder {
    if (!Recorder.instance) Recorder.instance = new Recorder()
    return Recorder.instance
  }

  setWaveformCallback(callback: ((level: number) => void) | null): void {
    this.onWaveformLevel = callback
  }

  async startRecording(): Promise<string> {
    console.log('[Recorder] startRecording() called - using native mic-recorder')
    if (this.isRecording) {
      console.log('[Recorder] Already recording, ignoring')
      return this.currentRecordingId ?? ''
    }

    this.currentRecordingId = newRecordingId()
    console.log('[Recorder] Generated recording ID:', this.currentRecordingId)
    console.log('[Recorder] Starting native recording...')
    await startRecording()
    this.isRecording = true
    console.log('[Recorder] Native recording started')

    if (this.onWaveformLevel) {
      // The level is simulated: the plugin offers no metering.
      this.waveformInterval = setInterval(() => {
        this.onWaveformLevel?.(Math.random() * 0.5 + 0.1)
      }, LEVEL_INTERVAL_MS)
    }
    return this.currentRecordingId
  }

  async stopRecording(): Promise<StoppedRecording> {
    console.log('[Recorder] stopRecording() called')
    if (!this.isRecording || this.currentRecordingId === null) {
      console.error('[Recorder] No active recording to stop')
      throw new Error('No active recording')
    }

    const id = this.currentRecordingId
    this.stopLevelTimer()
    console.log('[Recorder] Stopping native recording...')
    let filePath: string
    try {
      filePath = await stopRecording()
    } catch (failure) {
      // Any other failure leaves us "recording" so the next stop asks again;
      // but when the plugin itself says nothing runs, believing otherwise would
      // make every later start answer a recording that does not exist.
      if (asError(failure).message.includes(NO_RECORDING_IN_PROGRESS)) {
        console.warn('[Recorder] Plugin reports no recording in progress; now idle')
        this.isRecording = false
      }
      throw failure
    }
    console.log('[Recorder] Native recording stopped, WAV file at:', filePath)
    this.isRecording = false
    return { filePath, id }
  }

  /** Ends the recording and has the plugin delete its file; nothing is kept. */
  async cancelRecording(): Promise<void> {
    console.log('[Recorder] cancelRecording() called')
    if (!this.isRecording) {
      console.error('[Recorder] No active recording to cancel')
      throw new Error('No active recording')
    }
    this.stopLevelTimer()
    try {
      await micRecorder.cancel()
    } finally {
      // The plugin drops the recording before deleting its file, so whatever
      // it answers, nothing is being recorded any more.
      this.isRecording = false
    }
    console.log('[Recorder] Native recording cancelled, its file deleted')
  }

  async transcribeFile(path: string): Promise<string> {
    console.log('[Recorder] transcribeFile() called with path:', path)
    console.log('[Recorder] Calling transcribe_file with path:', path)
    const text = await whisper.transcribeFile(path)
    console.log('[Recorder] Transcription result:', text)
    return text
  }

  async saveTranscription(
    id: string,
    text: string,
    audioFilePath?: string | null,
    audioDuration?: number | null,
    audioFileSize?: number | null,
  ): Promise<void> {
    console.log('[Recorder] saveTranscription() called, id:', id, 'text:', text)
    // Key order is part of the record's contract; absent members are left out.
    const record: Partial<TranscriptionRecord> = { id, text, created_at: Date.now() }
    if (audioFilePath != null) record.audio_file_path = audioFilePath
    if (audioDuration != null) record.audio_duration = audioDuration
    if (audioFileSize != null) record.audio_file_size = audioFileSize
    record.model = TRANSCRIPTION_MODEL
    record.source = TRANSCRIPTION_SOURCE
    record.language = TRANSCRIPTION_LANGUAGE
    record.is_favorite = false

    console.log('[Recorder] Saving transcription data:', record)
    await transcriptionDb.addTranscription(record)
    console.log('[Recorder] Transcription saved successfully')
  }

  cleanup(): void {
    console.log('[Recorder] cleanup() called')
    this.stopLevelTimer()
    this.isRecording = false
    this.currentRecordingId = null
  }

  private stopLevelTimer(): void {
    if (this.waveformInterval !== null) {
      clearInterval(this.waveformInterval)
      this.waveformInterval = null
    }
  }
}
