import { describe, expect, it } from 'vitest'
import { FakeParam } from '../test/fakeEngine'
import { carriesSound, reportDestinationChannels, retireController } from './audioOutput'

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

describe('retireController', () => {
  function controllerWithSound() {
    const disconnected: string[] = []
    const node = (name: string) => ({ disconnect: () => disconnected.push(name) })
    const gain = new FakeParam()
    gain.value = 0.8
    const controller = {
      nodes: { 1: node('orbit 1'), 2: node('orbit 2') },
      buses: { 0: node('bus 0') },
      output: { destinationGain: { gain } as unknown as GainNode, disconnect: () => disconnected.push('output') },
    }
    return { controller, gain, disconnected }
  }

  it('fades the master gain to 0 from where it stands, then disconnects everything', () => {
    const { controller, gain, disconnected } = controllerWithSound()
    const timers: { run: () => void; ms: number }[] = []
    retireController(controller, { currentTime: 4 } as BaseAudioContext, 0.03, (run, ms) => timers.push({ run, ms }))
    expect(gain.calls).toEqual([
      { method: 'cancelScheduledValues', time: 4 },
      { method: 'setValueAtTime', value: 0.8, time: 4 },
      { method: 'linearRampToValueAtTime', value: 0, time: 4.03 },
    ])
    expect(disconnected).toEqual([])
    expect(timers).toHaveLength(1)
    expect(timers[0].ms).toBeGreaterThanOrEqual(30)
    timers[0].run()
    expect(disconnected).toEqual(['orbit 1', 'orbit 2', 'bus 0', 'output'])
  })

  it('says whether a controller has carried a note', () => {
    expect(carriesSound(controllerWithSound().controller)).toBe(true)
    const fresh = { nodes: {}, buses: {}, output: { destinationGain: null, disconnect: () => {} } }
    expect(carriesSound(fresh)).toBe(false)
  })
})
