// WebKitGTK's audio destination reports maxChannelCount 0 (its GStreamer
// sink does not say), while it plays stereo, and refuses any channelCount
// above that 0. The engine sets destination.channelCount = maxChannelCount
// and sizes its output merger by it when it builds its output, so every
// sound then fails with "Channel count cannot be 0". Such a destination is
// made to report the channel count it already has as its maximum and to
// accept that count being set again.
//
// WebKit drops a DOM wrapper that no script object holds and makes a fresh
// one (without these properties) on the next access, so the context, which
// the engine holds for the page's life, holds the patched wrapper.

export function reportDestinationChannels(context: BaseAudioContext): void {
  const destination = context.destination
  if (destination.maxChannelCount > 0) return
  const channels = destination.channelCount
  Object.defineProperty(destination, 'maxChannelCount', { configurable: true, get: () => channels })
  Object.defineProperty(destination, 'channelCount', {
    configurable: true,
    get: () => channels,
    set: (value: number) => {
      if (value !== channels) throw new DOMException('Channel count exceeds maximum limit', 'IndexSizeError')
    },
  })
  Object.defineProperty(context, 'patchedDestination', { value: destination })
}

// Stopping the engine's scheduler (hush) schedules no new notes, but every
// note already started plays to its end through the engine's output: a long
// note or a chord with a long release rings on for seconds. The engine's
// audio controller owns that output (per-orbit mixers and effects, a merger,
// the master gain in front of the destination) and every later note asks the
// current controller for its orbit. So a stop gives the engine a fresh
// controller, which later notes use at once, and retires the old one: its
// master gain falls to silence over a short fade (a cut would click), then
// its nodes are disconnected, which leaves the ringing notes with nowhere to
// play and lets them be collected.

/** The parts of the engine's audio controller that a retirement touches. */
export interface EngineAudioController {
  nodes: Record<string, { disconnect(): void }>
  buses: Record<string, { disconnect(): void }>
  output: { destinationGain: GainNode | null; disconnect(): void }
}

/** True when a note has been routed through the controller since it was made. */
export function carriesSound(controller: EngineAudioController): boolean {
  return Object.keys(controller.nodes).length > 0 || Object.keys(controller.buses).length > 0
}

/**
 * Fades the controller's master gain to 0 over `fadeSeconds`, then
 * disconnects everything it owns. Later disconnects than the fade are
 * harmless; the margin covers an audio clock that runs behind the timers.
 */
export function retireController(
  controller: EngineAudioController,
  context: BaseAudioContext,
  fadeSeconds: number,
  later: (run: () => void, ms: number) => unknown = setTimeout,
): void {
  const gain = controller.output.destinationGain?.gain
  if (gain) {
    const now = context.currentTime
    gain.cancelScheduledValues(now)
    gain.setValueAtTime(gain.value, now)
    gain.linearRampToValueAtTime(0, now + fadeSeconds)
  }
  later(() => {
    try {
      for (const node of Object.values(controller.nodes)) node.disconnect()
      for (const bus of Object.values(controller.buses)) bus.disconnect()
      controller.output.disconnect()
    } catch (error) {
      console.error('[StrudelPlayer] Could not release the stopped output:', error)
    }
  }, fadeSeconds * 1000 + RETIRE_MARGIN_MS)
}

const RETIRE_MARGIN_MS = 100
