import { describe, expect, it } from 'vitest'
import { reportDestinationChannels } from './audioOutput'

// A destination that behaves like WebKitGTK's or like a browser's.
function contextWith(maxChannelCount: number) {
  let channelCount = 2
  const destination = {
    get maxChannelCount() {
      return maxChannelCount
    },
    get channelCount() {
      return channelCount
    },
    set channelCount(value: number) {
      if (value > maxChannelCount) throw new DOMException('Channel count exceeds maximum limit', 'IndexSizeError')
      channelCount = value
    },
  }
  return { destination } as unknown as BaseAudioContext
}

describe('reportDestinationChannels', () => {
  it('lets the engine set up its output on a destination that reports no channels', () => {
    const context = contextWith(0)
    reportDestinationChannels(context)
    // What the engine does when it builds its output.
    context.destination.channelCount = context.destination.maxChannelCount
    expect(context.destination.channelCount).toBe(2)
    expect(() => (context.destination.channelCount = 6)).toThrow('exceeds')
  })

  it('leaves a destination that reports its channels alone', () => {
    const context = contextWith(6)
    reportDestinationChannels(context)
    context.destination.channelCount = context.destination.maxChannelCount
    expect(context.destination.channelCount).toBe(6)
  })
})
