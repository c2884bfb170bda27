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
