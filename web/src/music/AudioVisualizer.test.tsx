import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { DECAY_FRAME_MS, getSoundActivityTracker } from '../player/soundActivity'
import { AudioVisualizer, DRAW_INTERVAL_MS, drawFrame, drawIdleLine, drawInstrumentBar } from './AudioVisualizer'

type Op = [fill: string, x: number, y: number, w: number, h: number] | ['clear']

/** A drawing context that writes down what it was asked to draw. */
function recordingContext() {
  const ops: Op[] = []
  const ctx = {
    fillStyle: '' as string,
    fillRect(x: number, y: number, w: number, h: number) {
      ops.push([ctx.fillStyle, x, y, w, h])
    },
    clearRect() {
      ops.push(['clear'])
    },
  }
  return { ctx: ctx as unknown as CanvasRenderingContext2D, ops }
}

const PINK = { r: 255, g: 0, b: 128 }

beforeEach(() => getSoundActivityTracker().clear())
afterEach(() => {
  cleanup()
  getSoundActivityTracker().clear()
})

describe('drawing', () => {
  test('the idle line is d high along the bottom edge', () => {
    const { ctx, ops } = recordingContext()
    drawIdleLine(ctx, 300, 96, 2)
    expect(ops).toEqual([['rgba(0, 255, 213, 0.06)', 0, 94, 300, 2]])
  })

  test.each<[number, Op[]]>([
    [
      1,
      [
        ['rgba(255, 0, 128, 0.8)', 10, 100 - 95, 50, 95],
        ['rgba(255, 0, 128, 1)', 10, 5, 50, 2],
        ['rgba(255, 0, 128, 0.1)', 9, 5, 52, 95],
      ],
    ],
    [
      0.1,
      [
        ['rgba(255, 0, 128, 0.17)', 10, 100 - 9.5, 50, 9.5],
        ['rgba(255, 0, 128, 0.55)', 10, 90.5, 50, 2],
      ],
    ],
    [0.03, [['rgba(255, 0, 128, 0.121)', 10, 100 - 2.85, 50, 2.85]]],
    // A sound that has faded keeps a faint bar d high.
    [0, [['rgba(255, 0, 128, 0.1)', 10, 99, 50, 1]]],
  ])('a level of %d', (level, expected) => {
    const { ctx, ops } = recordingContext()
    drawInstrumentBar(ctx, { level, color: PINK }, 10, 50, 100, 1)
    const rounded = ops.map((op) =>
      op.length === 1 ? op : [op[0].replace(/[\d.]+\)$/, (a) => `${+parseFloat(a).toFixed(3)})`), ...op.slice(1).map((n) => +(+n).toFixed(3))],
    )
    expect(rounded).toEqual(expected)
  })

  test('two sounds on a canvas 300 device pixels wide at ratio 2: bars 148 wide with a 4 pixel gap', () => {
    const tracker = getSoundActivityTracker()
    tracker.trigger('bd')
    tracker.trigger('hh')
    const { ctx, ops } = recordingContext()
    drawFrame(ctx, 300, 96, 2)
    const bars = ops.filter((op) => op.length > 1 && op[3] === 148)
    expect(bars.map((op) => op[1])).toEqual([0, 0, 152, 152])
  })

  test('a frame without sounds draws the idle line', () => {
    const { ctx, ops } = recordingContext()
    drawFrame(ctx, 300, 96, 2)
    expect(ops).toEqual([['clear'], ['rgba(0, 255, 213, 0.06)', 0, 94, 300, 2]])
  })
})

describe('AudioVisualizer', () => {
  let frames: Map<number, FrameRequestCallback>
  let observers: { disconnect: ReturnType<typeof vi.fn> }[]
  let context: ReturnType<typeof recordingContext>

  beforeEach(() => {
    // Each animation frame asked for wakes the window's process for the
    // display's refresh: none is ever asked for.
    frames = new Map()
    let next = 1
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
      frames.set(next, cb)
      return next++
    })
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id))
    observers = []
    vi.stubGlobal(
      'ResizeObserver',
      class {
        disconnect = vi.fn()
        constructor() {
          observers.push(this)
        }
        observe() {}
      },
    )
    context = recordingContext()
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context.ctx as never)
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] })
    // A page's clock is past 0 by the time anything plays.
    vi.advanceTimersByTime(1000)
  })
  afterEach(() => {
    expect(frames.size).toBe(0)
    vi.useRealTimers()
  })

  /** Runs what is due now: a drawing asked for by a start, a trigger or a clear. */
  const drawNow = () => act(() => vi.advanceTimersByTime(0))
  /** Lets the time to the next drawing pass. */
  const nextDrawing = () => act(() => vi.advanceTimersByTime(DRAW_INTERVAL_MS))
  const bdLevel = () => getSoundActivityTracker().getEntries()[0].level

  test('draws while playing; stopping leaves the idle line, not the last bars', () => {
    const view = render(<AudioVisualizer isPlaying={false} />)
    expect(context.ops.at(-1)?.[0]).toBe('rgba(0, 255, 213, 0.06)')

    view.rerender(<AudioVisualizer isPlaying />)
    getSoundActivityTracker().trigger('bd')
    drawNow()
    expect(context.ops.at(-1)?.[0]).toMatch(/^rgba\(255, 0, 128,/)
    nextDrawing()
    expect(vi.getTimerCount()).toBe(1)

    context.ops.length = 0
    view.rerender(<AudioVisualizer isPlaying={false} />)
    expect(vi.getTimerCount()).toBe(0)
    expect(context.ops).toEqual([['clear'], ['rgba(0, 255, 213, 0.06)', 0, expect.any(Number), expect.any(Number), 1]])
  })

  // Every drawing is a frame the web view paints and hands to the window.
  test('while playing, it draws a fading bar at its interval and rests once every level is zero, until a trigger', () => {
    render(<AudioVisualizer isPlaying />)
    getSoundActivityTracker().trigger('bd')
    drawNow()
    let drawings = 1
    while (bdLevel() > 0) {
      expect(vi.getTimerCount()).toBe(1)
      nextDrawing()
      drawings += 1
    }
    // The 0.6 s fade drawn at the interval, not at sixty frames a second;
    // still seen to fade, in a few steps, at a rate the window can afford.
    expect(drawings).toBeLessThanOrEqual(Math.ceil((37 * DECAY_FRAME_MS) / DRAW_INTERVAL_MS) + 1)
    expect(drawings).toBeGreaterThanOrEqual(4)
    expect(drawings).toBeLessThanOrEqual(6)
    expect(context.ops.at(-1)).toEqual(['rgba(255, 0, 128, 0.1)', 0, expect.any(Number), expect.any(Number), 1])
    expect(vi.getTimerCount()).toBe(0)

    context.ops.length = 0
    vi.advanceTimersByTime(5000)
    expect(context.ops).toEqual([])
    getSoundActivityTracker().trigger('bd')
    getSoundActivityTracker().trigger('hh')
    drawNow()
    // One drawing for the sounds of one moment.
    expect(context.ops.filter((op) => op[0] === 'clear')).toHaveLength(1)
    expect(bdLevel()).toBe(1)
  })

  test('with nothing fading it draws once and rests; clearing the sounds draws the idle line', () => {
    getSoundActivityTracker().trigger('bd')
    getSoundActivityTracker().tick(40)
    render(<AudioVisualizer isPlaying />)
    drawNow()
    expect(context.ops.at(-1)?.[0]).toBe('rgba(255, 0, 128, 0.1)')
    expect(vi.getTimerCount()).toBe(0)
    getSoundActivityTracker().clear()
    drawNow()
    expect(context.ops.at(-1)?.[0]).toBe('rgba(0, 255, 213, 0.06)')
    expect(vi.getTimerCount()).toBe(0)
  })

  test('levels fall with the time between drawings, and a sound triggered between them only since its trigger', () => {
    const tracker = getSoundActivityTracker()
    render(<AudioVisualizer isPlaying />)
    tracker.trigger('bd')
    drawNow()
    act(() => vi.advanceTimersByTime(DRAW_INTERVAL_MS - 1))
    tracker.trigger('hh')
    nextDrawing()
    const [bd, hh] = tracker.getEntries()
    expect(bd.level).toBeCloseTo(0.88 ** (DRAW_INTERVAL_MS / DECAY_FRAME_MS), 6)
    expect(hh.level).toBeCloseTo(0.88 ** (1 / DECAY_FRAME_MS), 6)
  })

  test('unmounting while resting lets go of the wait for a trigger', () => {
    const view = render(<AudioVisualizer isPlaying />)
    drawNow()
    expect(vi.getTimerCount()).toBe(0)
    view.unmount()
    getSoundActivityTracker().trigger('bd')
    expect(vi.getTimerCount()).toBe(0)
  })

  test('unmounting releases the timer and the resize observer', () => {
    const view = render(<AudioVisualizer isPlaying className="h-full" />)
    expect(view.container.querySelector('canvas')?.className).toBe('w-full h-full')
    expect(vi.getTimerCount()).toBe(1)
    view.unmount()
    expect(vi.getTimerCount()).toBe(0)
    expect(observers).toHaveLength(1)
    expect(observers[0].disconnect).toHaveBeenCalled()
  })
})
