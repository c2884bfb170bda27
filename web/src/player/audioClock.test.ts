import { describe, expect, test } from 'vitest'
import { STALL_MS, watchAudioClock, type ClockTimers } from './audioClock'

/** A page clock and an audio clock that the test moves by hand. */
function fakeClocks(checkEveryMs?: number) {
  let now = 0
  let interval: { run: () => void; ms: number; next: number } | null = null
  const audio = { currentTime: 0, state: 'running' }
  const timers: ClockTimers = {
    now: () => now,
    every: (run, ms) => (interval = { run, ms: checkEveryMs ?? ms, next: now + (checkEveryMs ?? ms) }),
    cancel: (handle) => {
      if (handle === interval) interval = null
    },
  }
  /** Moves the page's time by `ms`, the audio clock by `audioRate` of it, firing the check on its beat. */
  const pass = (ms: number, audioRate: number) => {
    const end = now + ms
    while (interval !== null && interval.next <= end) {
      audio.currentTime += ((interval.next - now) / 1000) * audioRate
      now = interval.next
      interval.next += interval.ms
      interval.run()
    }
    audio.currentTime += ((end - now) / 1000) * audioRate
    now = end
  }
  return { audio, timers, pass, watching: () => interval !== null }
}

describe('the audio clock watch', () => {
  test.each([
    // name, audio clock rate while watched, page time passed, stalls
    ['a clock that runs', 1, 60_000, false],
    ['a clock that runs slowly (a starved audio thread)', 0.2, 60_000, false],
    ['a clock that stands still', 0, STALL_MS + 500, true],
    ['a clock that stands still for less than the limit', 0, STALL_MS - 600, false],
  ])('%s', (_, rate, ms, stalls) => {
    const clocks = fakeClocks()
    const stalled: string[] = []
    watchAudioClock(clocks.audio, (state) => stalled.push(state), clocks.timers)
    clocks.pass(ms, rate)
    expect(stalled).toEqual(stalls ? ['running'] : [])
  })

  test('a clock that stops after running is found once, with its state, and the watch ends', () => {
    const clocks = fakeClocks()
    const stalled: string[] = []
    watchAudioClock(clocks.audio, (state) => stalled.push(state), clocks.timers)
    clocks.pass(10_000, 1)
    clocks.audio.state = 'interrupted'
    clocks.pass(STALL_MS + 1000, 0)
    expect(stalled).toEqual(['interrupted'])
    expect(clocks.watching()).toBe(false)
    clocks.pass(10_000, 0)
    expect(stalled).toHaveLength(1)
  })

  test.each([
    ['a clock that runs', 1, false],
    ['a clock that stands still', 0, true],
  ])('checks that come late (a throttled page): %s is judged by the time that passed', (_, rate, stalls) => {
    const clocks = fakeClocks(STALL_MS * 3)
    const stalled: string[] = []
    watchAudioClock(clocks.audio, (state) => stalled.push(state), clocks.timers)
    clocks.pass(STALL_MS * 3, rate)
    expect(stalled).toEqual(stalls ? ['running'] : [])
  })

  test('an ended watch reports nothing', () => {
    const clocks = fakeClocks()
    const stalled: string[] = []
    const end = watchAudioClock(clocks.audio, (state) => stalled.push(state), clocks.timers)
    end()
    clocks.pass(STALL_MS * 4, 0)
    expect(stalled).toEqual([])
    expect(clocks.watching()).toBe(false)
  })
})
