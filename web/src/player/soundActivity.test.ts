import { describe, expect, it, vi } from 'vitest'
import { DECAY_FRAME_MS, INSTRUMENT_COLORS, SoundActivityTracker, getSoundActivityTracker } from './soundActivity'

const names = (n: number) => Array.from({ length: n }, (_, i) => `s${i}`)

describe('colours', () => {
  it.each([
    { seen: 1, index: 0 },
    { seen: 10, index: 9 },
    { seen: 11, index: 0 },
    { seen: 12, index: 1 },
  ])('sound number $seen gets colour $index', ({ seen, index }) => {
    const t = new SoundActivityTracker()
    for (const name of names(seen)) t.trigger(name)
    expect(t.getEntries()[seen - 1].color).toEqual(INSTRUMENT_COLORS[index])
  })

  it('keeps a sound its colour when triggered again, and starts from the first after clear', () => {
    const t = new SoundActivityTracker()
    t.trigger('bd')
    t.trigger('hh')
    t.trigger('bd')
    expect(t.getEntries().map((e) => [e.name, e.color])).toEqual([
      ['bd', INSTRUMENT_COLORS[0]],
      ['hh', INSTRUMENT_COLORS[1]],
    ])
    t.clear()
    expect(t.hasEntries()).toBe(false)
    t.trigger('hh')
    expect(t.getEntries()).toMatchObject([{ name: 'hh', color: INSTRUMENT_COLORS[0] }])
  })
})

describe('levels', () => {
  it('a trigger sets the level to 1 and stamps the time; an empty name makes no entry', () => {
    vi.spyOn(performance, 'now').mockReturnValue(1234.5)
    const t = new SoundActivityTracker()
    t.trigger('')
    expect(t.hasEntries()).toBe(false)
    t.trigger('bd')
    t.trigger('bd')
    expect(t.getEntries()).toEqual([{ name: 'bd', level: 1, color: INSTRUMENT_COLORS[0], lastTrigger: 1234.5 }])
  })

  it('decays by 0.88 per tick and reaches exactly 0 on the 37th', () => {
    const t = new SoundActivityTracker()
    t.trigger('bd')
    t.tick()
    expect(t.getEntries()[0].level).toBeCloseTo(0.88, 12)
    for (let i = 2; i <= 36; i++) t.tick()
    expect(t.getEntries()[0].level).toBeGreaterThan(0)
    t.tick()
    expect(t.getEntries()[0].level).toBe(0)
  })

  it.each([
    { frames: 2.5, since: 100, level: 0.88 ** 2.5 },
    // Triggered 1.5 frames before the drawing: it decays only since then.
    { frames: 10, since: 1.5, level: 0.88 ** 1.5 },
    // Triggered at the drawing's moment, or stamped after it: not decayed.
    { frames: 10, since: 0, level: 1 },
    { frames: 10, since: -3, level: 1 },
  ])('decays by $frames frames, triggered $since frames before now: $level', ({ frames, since, level }) => {
    vi.spyOn(performance, 'now').mockReturnValue(5000)
    const t = new SoundActivityTracker()
    t.trigger('bd')
    t.tick(frames, 5000 + since * DECAY_FRAME_MS)
    expect(t.getEntries()[0].level).toBeCloseTo(level, 12)
    expect(t.isFading()).toBe(true)
  })

  it('calls a waiting drawing once, at the next trigger or clear, unless it was cancelled', () => {
    const t = new SoundActivityTracker()
    const woken: string[] = []
    t.whenChanged(() => woken.push('a'))
    t.trigger('bd')
    t.trigger('bd')
    t.whenChanged(() => woken.push('b'))
    t.clear()
    t.whenChanged(() => woken.push('c'))()
    t.trigger('hh')
    expect(woken).toEqual(['a', 'b'])
  })

  it('getEntries answers a new list in first-seen order', () => {
    const t = new SoundActivityTracker()
    for (const name of ['hh', 'bd', 'hh', 'sd']) t.trigger(name)
    const entries = t.getEntries()
    entries.pop()
    expect(t.getEntries().map((e) => e.name)).toEqual(['hh', 'bd', 'sd'])
  })
})

it('the page has one tracker', () => {
  expect(getSoundActivityTracker()).toBe(getSoundActivityTracker())
})
