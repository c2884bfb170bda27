// The page-wide record of which sounds the playing pattern has just fired:
// one decaying level and a fixed colour per sound name. The player triggers
// and clears it; the visualiser ticks and draws it.
//
// trigger and tick run for every scheduled event and every drawing, so they
// only change numbers in entries that already exist; an entry is allocated
// once per distinct sound name between two clears.

export interface InstrumentColor {
  r: number
  g: number
  b: number
}

export interface SoundEntry {
  name: string
  level: number
  color: InstrumentColor
  /** performance.now() of the last trigger; 0 when created. */
  lastTrigger: number
}

export const INSTRUMENT_COLORS: readonly InstrumentColor[] = Object.freeze([
  { r: 255, g: 0, b: 128 },
  { r: 189, g: 93, b: 249 },
  { r: 0, g: 180, b: 255 },
  { r: 0, g: 255, b: 213 },
  { r: 0, g: 255, b: 65 },
  { r: 255, g: 149, b: 0 },
  { r: 255, g: 60, b: 60 },
  { r: 140, g: 255, b: 120 },
  { r: 100, g: 130, b: 255 },
  { r: 255, g: 210, b: 0 },
])

/** Factor applied to every level once per frame of DECAY_FRAME_MS. */
export const DECAY_RATE = 0.88
/**
 * The frame the decay rate is given for, a sixtieth of a second: a level
 * fades in the same time however seldom it is drawn.
 */
export const DECAY_FRAME_MS = 1000 / 60
/** The level a triggered sound is set to (set, not added). */
export const TRIGGER_BOOST = 1
/** A decayed level below this becomes exactly 0. */
export const LEVEL_FLOOR = 0.01

export class SoundActivityTracker {
  sounds = new Map<string, SoundEntry>()
  colorIndex = 0
  order: string[] = []
  private waiting = new Set<() => void>()

  trigger(name: string): void {
    if (!name) return
    let entry = this.sounds.get(name)
    if (entry === undefined) {
      entry = {
        name,
        level: 0,
        color: INSTRUMENT_COLORS[this.colorIndex % INSTRUMENT_COLORS.length],
        lastTrigger: 0,
      }
      this.sounds.set(name, entry)
      this.order.push(name)
      this.colorIndex += 1
    }
    entry.level = TRIGGER_BOOST
    entry.lastTrigger = performance.now()
    if (this.waiting.size > 0) this.wake()
  }

  /**
   * Decays every level by `frames` frames (fractions allowed). Given `now`,
   * a sound triggered since then decays only for the frames since its
   * trigger, so a drawing that comes seldom shows it as fresh as it is.
   */
  tick(frames = 1, now?: number): void {
    for (const entry of this.sounds.values()) {
      let n = frames
      if (now !== undefined && entry.lastTrigger > 0) {
        n = Math.min(n, Math.max(0, (now - entry.lastTrigger) / DECAY_FRAME_MS))
      }
      const level = entry.level * (n === 1 ? DECAY_RATE : DECAY_RATE ** n)
      entry.level = level < LEVEL_FLOOR ? 0 : level
    }
  }

  /** Whether some sound's level is above zero: its bar still has to fade. */
  isFading(): boolean {
    for (const entry of this.sounds.values()) if (entry.level > 0) return true
    return false
  }

  /**
   * Calls `callback` once, at the next trigger or clear, so a drawing that
   * rests while nothing fades knows when to draw again. Answers a function
   * that cancels the call.
   */
  whenChanged(callback: () => void): () => void {
    this.waiting.add(callback)
    return () => this.waiting.delete(callback)
  }

  private wake(): void {
    const callbacks = [...this.waiting]
    this.waiting.clear()
    for (const callback of callbacks) callback()
  }

  /** The entries in first-seen order, as a new list. */
  getEntries(): SoundEntry[] {
    const entries: SoundEntry[] = []
    for (const name of this.order) {
      const entry = this.sounds.get(name)
      if (entry !== undefined) entries.push(entry)
    }
    return entries
  }

  clear(): void {
    this.sounds.clear()
    this.order = []
    this.colorIndex = 0
    if (this.waiting.size > 0) this.wake()
  }

  hasEntries(): boolean {
    return this.order.length > 0
  }
}

let tracker: SoundActivityTracker | null = null

/** The page's one tracker, created on first use. */
export function getSoundActivityTracker(): SoundActivityTracker {
  if (tracker === null) tracker = new SoundActivityTracker()
  return tracker
}
