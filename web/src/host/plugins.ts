// The host plugins' commands the pages use, one function each: the native
// confirmation dialog, the application's version, opening a link in the
// system's browser and the microphone recorder. (Events, the clipboard and
// the updater have their own wrappers in bridge.ts and updater.ts.)

import { invoke } from './bridge'

export const MIC_RECORDER = {
  START_RECORDING: 'plugin:mic-recorder|start_recording',
  STOP_RECORDING: 'plugin:mic-recorder|stop_recording',
  CANCEL_RECORDING: 'plugin:mic-recorder|cancel_recording',
} as const

export const micRecorder = {
  start: () => invoke<null>(MIC_RECORDER.START_RECORDING),
  /** Answers the path of the WAV file just written. */
  stop: () => invoke<string>(MIC_RECORDER.STOP_RECORDING),
  /** Ends the recording and deletes its file; the page names no path. */
  cancel: () => invoke<null>(MIC_RECORDER.CANCEL_RECORDING),
}

/**
 * Asks through the host's native dialog, whose answer arrives asynchronously.
 * Anything but a clear yes counts as no; a failed dialog rejects, so the
 * caller can say what it was about to do.
 */
export async function confirm(message: string): Promise<boolean> {
  return (await invoke<unknown>('plugin:dialog|confirm', { message })) === true
}

/** The application's version as built into it. */
export const appVersion = () => invoke<string>('plugin:app|version')

/** Opens a link in the system's browser. */
export const openLink = (path: string) => invoke<null>('plugin:shell|open', { path })
