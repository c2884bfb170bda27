// The record button's road through the interface: start the microphone (and
// the live transcriber when it can run); on the next press stop both, have the
// recording transcribed, store it, copy it, announce it with
// "transcription-added", and hand it to the composition (composing/),
// whose answer becomes a new version of the song the request was made for.
//
// recordingState: "idle" → start accepted → "recording" → stop accepted →
// "transcribing" → pipeline over (composition included) → "idle". A start
// that fails goes straight back to "idle". A cancel while recording passes
// through "transcribing" only while the recorder drops the recording and its
// file, then "idle": nothing is transcribed, stored, copied or composed. The
// triggers check and change the state before their first wait, so a second
// press while one runs is ignored. A recording whose transcription is not
// stored (transcribing or storing failed) leaves no file: nothing would ever
// find it again.
//
// Whether the speech programs and model are present is asked when the page
// shows and again before each recording (`checkSpeech`), so the page can say
// so before the user speaks for nothing.

import { create } from 'zustand'
import { emit, listen, writeText } from '../../host/bridge'
import { transcriptionDb, whisper, whisperStream } from '../../host/commands'
import { composeInstruction } from '../composing'
import { errorText } from '../../lib/errorText'
import { Recorder } from './recorder'
import type { StreamChunk } from '../../host/records'
import { useSongStore } from '../songs'

export type RecordingState = 'idle' | 'recording' | 'transcribing'

export interface RecordingDiagnostics {
  startRequestTime: number | null
  recordingStartTime: number | null
  recordingEndTime: number | null
  lastError: string | null
  recordingAttempts: number
  successfulRecordings: number
  failedRecordings: number
  lastRecordingDuration: number | null
  lastRecordingSize: number | null
}

/** What is known of the file transcriber and its model. */
export interface SpeechCheck {
  /** `check_whisper_available`: the program and the model are both present. */
  available: boolean
  /** Where the model file belongs, when the host could say. */
  modelPath: string | null
  modelPresent: boolean
}

export interface CompletedRecording {
  file: string | null
  id: string | null
}

export interface RecordingStoreState {
  recordingState: RecordingState
  diagnostics: RecordingDiagnostics
  /**
   * What the user is told about the last recording: why it failed, or that
   * nothing was heard. Cleared when the next recording starts.
   */
  error: string | null
  waveformLevel: number
  isStreamingAvailable: boolean
  isStreaming: boolean
  streamingText: string
  latestWords: string
  isButtonVisible: boolean
  currentAudioId: string | null
  completedRecording: CompletedRecording
  /** Null until asked, or when the question itself failed. */
  speech: SpeechCheck | null

  initializeListeners: () => Promise<() => void>
  triggerStartRecording: () => Promise<void>
  triggerStopRecording: () => Promise<void>
  /** Ends the recording and deletes it: nothing is stored, copied or composed. */
  triggerCancelRecording: () => Promise<void>
  /** Asks whether recordings can be transcribed; false only when known not. */
  checkSpeech: () => Promise<boolean>

  setRecordingState: (state: RecordingState) => void
  setCurrentAudioId: (id: string | null) => void
  setWaveformLevel: (level: number) => void
  recordError: (error: string) => void
  recordRecordingStart: () => void
  recordRecordingEnd: (success: boolean, duration?: number | null, size?: number | null) => void
  setRecordingComplete: (id: string | null, file: string | null) => void
  clearCompletedRecording: () => void
  setStreamingAvailable: (available: boolean) => void
  setStreamingText: (text: string, latestWords: string) => void
  clearStreamingText: () => void
}

const initialDiagnostics: RecordingDiagnostics = {
  startRequestTime: null,
  recordingStartTime: null,
  recordingEndTime: null,
  lastError: null,
  recordingAttempts: 0,
  successfulRecordings: 0,
  failedRecordings: 0,
  lastRecordingDuration: null,
  lastRecordingSize: null,
}

// The transcriber's own texts when its program or model is missing.
const SPEECH_MISSING = /^Whisper (binary|model) not found at: /

/** Said when a recording is transcribed to no words (silence, or a model that heard nothing). */
export const NOTHING_HEARD = 'Nothing was heard. Try speaking louder or closer to the microphone.'

// Outside the store: the listeners are set up once per showing of the page.
let listenersInitialized = false
let listenerGeneration = 0

// The start under way, if any; resolves true when the recorder started. A
// stop pressed meanwhile waits for it, so the microphone and the live
// transcriber are never left running behind an "idle" button.
let startInFlight: Promise<boolean> | null = null

export const useRecordingStore = create<RecordingStoreState>()((set, get) => {
  const patchDiagnostics = (patch: (d: RecordingDiagnostics) => Partial<RecordingDiagnostics>) =>
    set((s) => ({ diagnostics: { ...s.diagnostics, ...patch(s.diagnostics) } }))

  // A recording that failed: back to idle with the light out, the text kept
  // for the page and counted in the diagnostics, in one update.
  const endRecordingWithError = (text: string) =>
    set((s) => ({
      recordingState: 'idle',
      waveformLevel: 0,
      error: text,
      diagnostics: { ...s.diagnostics, lastError: text, failedRecordings: s.diagnostics.failedRecordings + 1 },
    }))

  // Starts the recorder, then the live transcriber if it can run. Answers
  // whether the recorder started.
  const startRecorderAndStream = async (): Promise<boolean> => {
    const recorder = Recorder.getInstance()
    try {
      recorder.setWaveformCallback((level) => set({ waveformLevel: level }))
      await recorder.startRecording()
      console.log('[Recording] Recording started successfully')
      get().recordRecordingStart()
    } catch (error) {
      console.error('[Recording] Error starting recording:', error)
      get().recordError(errorText(error))
      return false
    }
    if (get().isStreamingAvailable) {
      try {
        await whisperStream.start()
        set({ isStreaming: true })
        console.log('[Recording] Live streaming started')
      } catch (error) {
        console.warn('[Recording] Live streaming unavailable:', error)
      }
    }
    return true
  }

  const stopLiveStream = async () => {
    try {
      await whisperStream.stop()
      console.log('[Recording] Live streaming stopped')
    } catch (error) {
      console.warn('[Recording] Error stopping live stream:', error)
    }
    set({ isStreaming: false, latestWords: '', streamingText: '' })
  }

  // A recording whose transcription was not stored has no row to find it
  // by: its file goes. Answers the failure's text, with a line more when the
  // file could not be removed.
  const discardRecording = async (filePath: string, failure: string): Promise<string> => {
    try {
      await transcriptionDb.discardRecording(filePath)
      console.log('[Recording] Recording discarded:', filePath)
      return failure
    } catch (error) {
      console.warn('[Recording] Failed to discard the recording:', error)
      return `${failure}\nThe recording ${filePath} could not be removed: ${errorText(error)}`
    }
  }

  const checkSpeech = async (): Promise<boolean> => {
    let available: boolean
    try {
      available = (await whisper.checkAvailable()) === true
    } catch (error) {
      // Unknown: the recording goes ahead and its transcription says what is wrong.
      console.warn('[Recording] Could not check the speech model:', error)
      set({ speech: null })
      return true
    }
    let modelPath: string | null = null
    let modelPresent = available
    if (!available) {
      try {
        const info = await whisper.getModelInfo()
        modelPath = info.path
        modelPresent = info.available === true
      } catch (error) {
        console.warn('[Recording] Could not describe the speech model:', error)
      }
    }
    console.log('[Recording] Speech available:', available)
    set({ speech: { available, modelPath, modelPresent } })
    return available
  }

  return {
    recordingState: 'idle',
    diagnostics: { ...initialDiagnostics },
    error: null,
    waveformLevel: 0,
    isStreamingAvailable: false,
    isStreaming: false,
    streamingText: '',
    latestWords: '',
    isButtonVisible: true,
    currentAudioId: null,
    completedRecording: { file: null, id: null },
    speech: null,
    checkSpeech,

    initializeListeners: async () => {
      if (listenersInitialized) {
        console.log('[Recording] Listeners already initialized, skipping')
        return () => {}
      }
      listenersInitialized = true
      const generation = ++listenerGeneration

      const unlisten = await listen<StreamChunk>('whisper-stream-chunk', (event) => {
        const chunk = event.payload
        console.log('[Stream] Chunk received:', chunk?.latest_words)
        get().setStreamingText(chunk?.accumulated ?? '', chunk?.latest_words ?? '')
      })

      try {
        const available = await whisperStream.checkAvailable()
        console.log('[Recording] Streaming available:', available)
        set({ isStreamingAvailable: available === true })
      } catch {
        console.log('[Recording] Streaming not available')
        set({ isStreamingAvailable: false })
      }
      await checkSpeech()

      let cleaned = false
      return () => {
        if (cleaned) return
        cleaned = true
        unlisten().catch((error) => console.warn('[Recording] Failed to unlisten:', error))
        if (generation === listenerGeneration) listenersInitialized = false
      }
    },

    triggerStartRecording: async () => {
      console.log('[Recording] triggerStartRecording called, state:', get().recordingState)
      if (get().recordingState !== 'idle') {
        console.log('[Recording] Ignoring start - not idle')
        return
      }
      console.log('[Recording] Starting recording...')
      set((s) => ({
        recordingState: 'recording',
        error: null,
        diagnostics: {
          ...s.diagnostics,
          startRequestTime: Date.now(),
          recordingAttempts: s.diagnostics.recordingAttempts + 1,
        },
      }))

      const start = startRecorderAndStream()
      startInFlight = start
      try {
        await start
      } finally {
        if (startInFlight === start) startInFlight = null
      }
    },

    triggerStopRecording: async () => {
      console.log('[Recording] triggerStopRecording called, state:', get().recordingState)
      if (get().recordingState !== 'recording') {
        console.log('[Recording] Ignoring stop - not recording')
        return
      }
      console.log('[Recording] Transitioning to transcribing')
      set({ recordingState: 'transcribing' })

      if (startInFlight) {
        console.log('[Recording] Start still under way, waiting for it before stopping')
        // A start that failed has already put the store back to "idle".
        if (!(await startInFlight)) return
      }

      if (get().isStreaming) await stopLiveStream()

      const recorder = Recorder.getInstance()
      // The recording's file while no stored transcription names it.
      let unstored: string | null = null
      try {
        console.log('[Recording] Stopping recording...')
        const { filePath, id } = await recorder.stopRecording()
        unstored = filePath
        console.log('[Recording] Recording stopped, WAV file at:', filePath, 'id:', id)
        patchDiagnostics((d) => ({
          recordingEndTime: Date.now(),
          successfulRecordings: d.successfulRecordings + 1,
        }))

        console.log('[Recording] Starting transcription...')
        const text = await recorder.transcribeFile(filePath)
        console.log('[Recording] Transcription result:', text)

        const { recordingStartTime, recordingEndTime } = get().diagnostics
        let duration: number | undefined
        if (recordingStartTime !== null && recordingEndTime !== null) {
          duration = (recordingEndTime - recordingStartTime) / 1000
          console.log('[Recording] Audio duration:', duration, 'seconds')
        }

        console.log('[Recording] Saving transcription...')
        await recorder.saveTranscription(id, text, filePath, duration)
        unstored = null
        console.log('[Recording] Transcription saved')

        // Nothing heard leaves the user's clipboard as it was.
        const heard = text.trim() !== ''
        if (heard) {
          try {
            await writeText(text)
            console.log('[Recording] Transcription copied to clipboard')
          } catch (error) {
            console.warn('[Recording] Failed to copy:', error)
          }
        }

        console.log('[Recording] Emitting transcription-added event')
        await emit('transcription-added', { id, text })

        // An empty instruction would still change the song; the user is told
        // instead, and the stored (empty) transcription stays as it is.
        if (!heard) {
          console.log('[Recording] Nothing was heard; not composing')
          set({ error: NOTHING_HEARD })
        } else if (useSongStore.getState().musicModeEnabled) {
          await composeInstruction(text)
        }
        set({ recordingState: 'idle', waveformLevel: 0 })
      } catch (error) {
        console.error('[Recording] Error during recording/transcription:', error)
        // The panel then says what is missing and how to get it.
        if (SPEECH_MISSING.test(errorText(error))) await checkSpeech()
        let text = errorText(error)
        if (unstored !== null) text = await discardRecording(unstored, text)
        endRecordingWithError(text)
      }
    },

    triggerCancelRecording: async () => {
      console.log('[Recording] triggerCancelRecording called, state:', get().recordingState)
      if (get().recordingState !== 'recording') {
        console.log('[Recording] Ignoring cancel - not recording')
        return
      }
      set({ recordingState: 'transcribing' })

      if (startInFlight && !(await startInFlight)) return
      if (get().isStreaming) await stopLiveStream()

      try {
        await Recorder.getInstance().cancelRecording()
        console.log('[Recording] Recording cancelled')
        set({ recordingState: 'idle', waveformLevel: 0 })
      } catch (error) {
        console.error('[Recording] Error cancelling recording:', error)
        endRecordingWithError(errorText(error))
      }
    },

    setRecordingState: (state) => set({ recordingState: state }),
    setCurrentAudioId: (id) => set({ currentAudioId: id }),
    setWaveformLevel: (level) => set({ waveformLevel: level }),
    recordError: (error) =>
      set((s) => ({
        recordingState: 'idle',
        error,
        diagnostics: {
          ...s.diagnostics,
          lastError: error,
          failedRecordings: s.diagnostics.failedRecordings + 1,
        },
      })),
    recordRecordingStart: () => patchDiagnostics(() => ({ recordingStartTime: Date.now() })),
    recordRecordingEnd: (success, duration, size) =>
      patchDiagnostics((d) => ({
        recordingEndTime: Date.now(),
        successfulRecordings: d.successfulRecordings + (success ? 1 : 0),
        failedRecordings: d.failedRecordings + (success ? 0 : 1),
        lastRecordingDuration: duration ?? null,
        lastRecordingSize: size ?? null,
      })),
    setRecordingComplete: (id, file) =>
      set({ completedRecording: { id, file }, recordingState: 'idle' }),
    clearCompletedRecording: () => set({ completedRecording: { file: null, id: null } }),
    setStreamingAvailable: (available) => set({ isStreamingAvailable: available }),
    setStreamingText: (text, latestWords) => set({ streamingText: text, latestWords }),
    clearStreamingText: () => set({ streamingText: '', latestWords: '' }),
  }
})
