// A watch on the audio clock while a pattern plays. When the sound server
// goes away (PulseAudio restarted, a device unplugged), WebKit's audio output
// stops pulling samples: the context still says "running", its currentTime
// stands still, and the engine's scheduler, which reads that clock, plays
// nothing more without a word. A clock that has not moved for STALL_MS of
// the page's own time is such an output.
//
// The page's timers run late on a busy machine, but a late check only finds
// the stall later: what is compared is how far each clock moved, never how
// often the check ran.

/** What the watch reads of an audio context. */
export interface AudioClock {
  readonly currentTime: number
  readonly state: string
}

export interface ClockTimers {
  /** The page's monotonic time in milliseconds. */
  now: () => number
  every: (run: () => void, ms: number) => unknown
  cancel: (handle: unknown) => void
}

// Long enough that a machine under load (the audio thread starved for a
// moment) does not count, short enough that the user hears the silence
// explained within a few seconds.
export const STALL_MS = 2500
const CHECK_MS = 500

const pageTimers: ClockTimers = {
  now: () => performance.now(),
  every: (run, ms) => setInterval(run, ms),
  cancel: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
}

/**
 * Calls `onStall` once, with the context's state, when the clock has not
 * moved for STALL_MS; answers the function that ends the watch.
 */
export function watchAudioClock(
  clock: AudioClock,
  onStall: (state: string) => void,
  timers: ClockTimers = pageTimers,
): () => void {
  let lastTime = clock.currentTime
  let lastMoved = timers.now()
  let handle: unknown = timers.every(() => {
    const time = clock.currentTime
    const now = timers.now()
    if (time !== lastTime) {
      lastTime = time
      lastMoved = now
      return
    }
    if (now - lastMoved < STALL_MS) return
    end()
    onStall(clock.state)
  }, CHECK_MS)
  const end = () => {
    if (handle === null) return
    timers.cancel(handle)
    handle = null
  }
  return end
}
