// recording/ holds the record button's workflow: the recorder around the
// native microphone plugin, the recording store that takes a recording
// through transcription to the composition, and the live-text listener a
// page holds while it is on screen. This file is what the rest of the page
// takes from it.

export { Recorder } from './recorder'
export { holdRecordingListeners } from './recordingListeners'
export {
  NOTHING_HEARD,
  useRecordingStore,
  type RecordingState,
  type SpeechCheck,
} from './recordingStore'
