import { afterEach, describe, expect, test, vi } from 'vitest'
import { afterNextPaint } from './afterPaint'

const frames: FrameRequestCallback[] = []

afterEach(() => {
  frames.length = 0
  vi.useRealTimers()
})

function holdFrames() {
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback))
}

describe('afterNextPaint', () => {
  test('waits for the next frame and a task after it', async () => {
    vi.useFakeTimers()
    holdFrames()
    let done = false
    void afterNextPaint().then(() => (done = true))
    await vi.advanceTimersByTimeAsync(100)
    expect(done).toBe(false)
    frames.shift()!(0)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(done).toBe(true)
  })

  test('a frame that does not come holds nothing up for longer than the wait', async () => {
    vi.useFakeTimers()
    holdFrames()
    let done = false
    void afterNextPaint(250).then(() => (done = true))
    await vi.advanceTimersByTimeAsync(249)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(done).toBe(true)
  })

  test('a hidden page, which gets no frames, goes on at once', async () => {
    holdFrames()
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    await afterNextPaint()
    expect(frames).toHaveLength(0)
  })
})
