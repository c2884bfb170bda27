// The strip under the code: one bar per sound of the playing pattern, its
// height and brightness following the sound's decaying level in the page's
// sound activity tracker. While stopped it shows a faint idle line.
//
// States: idle, or while `isPlaying` drawing or resting. Every drawing makes
// the web view paint a frame and hand it to the window, which costs far more
// than the sound itself on a machine that paints in software; so it draws
// on a timer at DRAW_INTERVAL_MS, and rests while no level is above zero
// (nothing on the canvas would change) until the next trigger or clear. No
// animation frame is requested: each request has the window's process wake
// for the display's refresh and message the web process, whether or not
// anything is drawn. The levels fall with time, so a bar fades in the same
// 0.6 s at any drawing rate. The timer, the wait for a trigger and the
// resize observer are released on unmount.
//
// The interval is what a fade needs to be seen, a few steps, and no less:
// frames closer together than about 150 ms cost far more each (the window's
// process measured 5.4 % of a core at 20 drawings a second, 3.6 % at 8 and
// 2.4 % at 6.7, against 0.6 % for a still page), as if it went on waking
// for the display's refresh for a while after every frame.

import { useEffect, useRef } from 'react'
import { DECAY_FRAME_MS, getSoundActivityTracker, type SoundEntry } from '../player/soundActivity'

type Context2D = Pick<CanvasRenderingContext2D, 'fillStyle' | 'fillRect'>

const IDLE_COLOUR = 'rgba(0, 255, 213, 0.06)'
const BAR_HEIGHT_SHARE = 0.95
const CAP_LEVEL = 0.05
const HALO_LEVEL = 0.2
/** Time from one drawing to the request of the next while a bar fades. */
export const DRAW_INTERVAL_MS = 150

const pixelRatio = () => window.devicePixelRatio || 1

function rgba({ r, g, b }: SoundEntry['color'], alpha: number): string {
  return `rgba(${r}, ${g}, ${b}, ${alpha})`
}

/** A line d high along the bottom edge. */
export function drawIdleLine(ctx: Context2D, width: number, height: number, d: number): void {
  ctx.fillStyle = IDLE_COLOUR
  ctx.fillRect(0, height - d, width, d)
}

/** One sound's bar at `left`, `width` wide, with a cap and a halo when loud enough. */
export function drawInstrumentBar(
  ctx: Context2D,
  entry: Pick<SoundEntry, 'level' | 'color'>,
  left: number,
  width: number,
  height: number,
  d: number,
): void {
  const level = entry.level
  const barHeight = Math.max(d, level * height * BAR_HEIGHT_SHARE)
  const top = height - barHeight

  ctx.fillStyle = rgba(entry.color, 0.1 + 0.7 * level)
  ctx.fillRect(left, top, width, barHeight)

  if (level > CAP_LEVEL) {
    ctx.fillStyle = rgba(entry.color, 0.5 + 0.5 * level)
    ctx.fillRect(left, top, width, Math.max(1, 2 * d))
  }
  if (level > HALO_LEVEL) {
    ctx.fillStyle = rgba(entry.color, 0.1 * level)
    ctx.fillRect(left - d, top, width + 2 * d, barHeight)
  }
}

/**
 * One drawing: decay the levels by `frames` frames of DECAY_FRAME_MS (see
 * the tracker's tick for `now`), then draw every sound, or the idle line
 * when there is none.
 */
export function drawFrame(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  d: number,
  frames = 1,
  now?: number,
): void {
  const tracker = getSoundActivityTracker()
  tracker.tick(frames, now)
  ctx.clearRect(0, 0, width, height)
  const entries = tracker.getEntries()
  if (entries.length === 0) {
    drawIdleLine(ctx, width, height, d)
    return
  }
  const gap = 2 * d
  const barWidth = (width - gap * (entries.length - 1)) / entries.length
  entries.forEach((entry, i) => drawInstrumentBar(ctx, entry, i * (barWidth + gap), barWidth, height, d))
}

export function AudioVisualizer({ isPlaying, className = '' }: { isPlaying: boolean; className?: string }) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null)

  // The backing store follows the box, in device pixels. Resizing clears the
  // canvas; nothing is redrawn until the next frame or state change.
  useEffect(() => {
    const canvas = canvasRef.current
    if (!canvas || typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver((entries) => {
      const d = pixelRatio()
      for (const entry of entries) {
        const box = entry.contentBoxSize?.[0]
        const width = box ? box.inlineSize : entry.contentRect.width
        const height = box ? box.blockSize : entry.contentRect.height
        canvas.width = Math.round(width * d)
        canvas.height = Math.round(height * d)
      }
    })
    observer.observe(canvas)
    return () => observer.disconnect()
  }, [])

  useEffect(() => {
    const canvas = canvasRef.current
    const ctx = canvas?.getContext('2d')
    if (!canvas || !ctx) return

    if (!isPlaying) {
      ctx.clearRect(0, 0, canvas.width, canvas.height)
      drawIdleLine(ctx, canvas.width, canvas.height, pixelRatio())
      return
    }

    const tracker = getSoundActivityTracker()
    let timer: ReturnType<typeof setTimeout> | undefined
    let stopWaiting: (() => void) | undefined
    let last: number | null = null
    const draw = () => {
      timer = undefined
      const now = performance.now()
      drawFrame(ctx, canvas.width, canvas.height, pixelRatio(), last === null ? 1 : (now - last) / DECAY_FRAME_MS, now)
      last = now
      if (tracker.isFading()) timer = setTimeout(draw, DRAW_INTERVAL_MS)
      else stopWaiting = tracker.whenChanged(wake)
    }
    // A task of its own: the sounds of one moment arrive as several triggers.
    const wake = () => {
      stopWaiting = undefined
      timer = setTimeout(draw, 0)
    }
    wake()
    return () => {
      clearTimeout(timer)
      stopWaiting?.()
    }
  }, [isPlaying])

  return <canvas ref={canvasRef} className={`w-full ${className}`} style={{ imageRendering: 'pixelated' }} />
}
