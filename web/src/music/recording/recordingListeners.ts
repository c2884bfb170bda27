// The recording workflow's live-text listener, held while a music page is on
// screen. Registration is asynchronous, so a page that unmounts and mounts
// again at once (React's strict mode does this in development) would
// otherwise release the first registration after the second mount had been
// told "already initialized": no listener at all. Holders are counted instead,
// and the registration is released only when none is left once it has
// completed.

import { useRecordingStore } from './recordingStore'

let holders = 0
let registration: Promise<(() => void) | null> | null = null

/** Takes a hold on the listeners; the returned function gives it back (once). */
export function holdRecordingListeners(): () => void {
  holders++
  if (registration === null) {
    registration = useRecordingStore
      .getState()
      .initializeListeners()
      .catch((error: unknown) => {
        console.error('[MusicView] Failed to set up recording listeners:', error)
        return null
      })
  }
  let released = false
  return () => {
    if (released) return
    released = true
    holders--
    const mine = registration
    void mine?.then((cleanup) => {
      if (holders !== 0 || registration !== mine) return
      registration = null
      cleanup?.()
    })
  }
}
