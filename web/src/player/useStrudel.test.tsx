import { act, renderHook } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred } from '../test/fakeHost'
import { BAD, FakeEngine } from '../test/fakeEngine'
import type { useStrudel as UseStrudel } from './useStrudel'

// A fresh page for every test: a new player singleton on a new fake engine.
const page = vi.hoisted(() => ({ engine: null as unknown }))
vi.mock('./engine', () => ({
  get engine() {
    return page.engine
  },
}))

// The clock watch is stalled by hand (the latest one started).
const clock = vi.hoisted(() => ({ stall: null as ((state: string) => void) | null }))
vi.mock('./audioClock', () => ({
  watchAudioClock: (_: unknown, onStall: (state: string) => void) => {
    clock.stall = onStall
    return () => {}
  },
}))

let engine: FakeEngine
let useStrudel: typeof UseStrudel

beforeEach(async () => {
  vi.resetModules()
  engine = new FakeEngine()
  page.engine = engine
  ;({ useStrudel } = await import('./useStrudel'))
})

// The hook asks for the engine at mount; the engine is fetched once the page
// has painted its next frame.
async function mounted() {
  const hook = renderHook(() => useStrudel())
  await act(() => vi.waitFor(() => expect(engine.initCalls).toBeGreaterThan(0)))
  await act(async () => {})
  return hook
}

describe('useStrudel', () => {
  it('starts the engine on mount and plays', async () => {
    const { result } = await mounted()
    expect(engine.initCalls).toBe(1)
    await act(() => result.current.play('s("bd")'))
    expect(result.current).toMatchObject({ isPlaying: true, error: null })
    expect(engine.started).toBe(true)
  })

  it('does not play blank code', async () => {
    const { result } = await mounted()
    await act(() => result.current.play(' \n\t'))
    expect(result.current.error).toBe('No code to play')
    expect(engine.evaluated).toEqual([])
  })

  it('shows a failed play as message and suggestion', async () => {
    const { result } = await mounted()
    await act(() => result.current.play(`${BAD} Unexpected token ')'`))
    expect(result.current.isPlaying).toBe(false)
    expect(result.current.error).toBe(
      "Syntax error: Unexpected token ')'\n\n💡 Check for missing quotes, parentheses, or commas. Make sure all brackets are balanced.",
    )
    expect(console.error).toHaveBeenCalledWith('[useStrudel] Play error:', expect.any(Error))
  })

  it('a failed update keeps the old pattern playing and shows the error; blank update changes nothing', async () => {
    const { result } = await mounted()
    await act(() => result.current.play('s("bd")'))
    await act(() => result.current.update(`${BAD} foo is not defined`))
    expect(result.current.isPlaying).toBe(true)
    expect(result.current.error).toMatch(/^Undefined variable or function: foo is not defined\n\n💡 /)
    expect(engine.playingSong()).toBe('s("bd")')
    expect(console.error).toHaveBeenCalledWith('[useStrudel] Update error:', expect.any(Error))

    await act(() => result.current.update('   '))
    expect(result.current.error).toMatch(/^Undefined variable/)
    await act(() => result.current.update('s("hh")'))
    expect(result.current).toMatchObject({ isPlaying: true, error: null })
    expect(engine.playingSong()).toBe('s("hh")')
  })

  it('a failed start-up is tried again by play and shown when it fails again', async () => {
    engine.failingInits = 2
    const { result } = await mounted()
    expect(console.error).toHaveBeenCalledWith('[useStrudel] Init error:', expect.any(Error))
    await act(() => result.current.play('s("bd")'))
    expect(engine.initCalls).toBe(2)
    expect(result.current.error).toBe(
      'Could not load the list of samples from the sample server (http://127.0.0.1:8787/samples/vcsl.json), so nothing can play yet' +
        '\n\n💡 Check that the sample server at http://127.0.0.1:8787/samples can be reached; Play tries again.',
    )
    await act(() => result.current.play('s("bd")'))
    expect(result.current).toMatchObject({ isPlaying: true, error: null })
  })

  it('shows each sound the pattern cannot play on a line of its own, until the next play', async () => {
    const { result } = await mounted()
    await act(() => result.current.play('s("foo bar")'))
    act(() => {
      engine.failSound({ kind: 'unknown-sound', sound: 'foo' })
      engine.failSound({ kind: 'unknown-sound', sound: 'foo' })
      engine.failSound({ kind: 'unknown-sound', sound: 'bar' })
    })
    expect(result.current).toMatchObject({
      isPlaying: true,
      error:
        'Sound "foo" not found, so its notes are silent: no loaded sample set or instrument has that name.\n' +
        'Sound "bar" not found, so its notes are silent: no loaded sample set or instrument has that name.',
    })
    await act(() => result.current.play('s("bd")'))
    expect(result.current.error).toBeNull()
  })

  it('lists the lines that are only notices apart, until the next play', async () => {
    const { result } = await mounted()
    await act(() => result.current.play('s("foo")._scope()'))
    act(() => {
      engine.draw('_scope')
      engine.failSound({ kind: 'unknown-sound', sound: 'foo' })
    })
    const drawing = 'This player does not draw ._scope(): the pattern plays without it, and the bars under the code show its sounds.'
    expect(result.current.error).toBe(`${drawing}\nSound "foo" not found, so its notes are silent: no loaded sample set or instrument has that name.`)
    expect(result.current.notices).toEqual([drawing])
    await act(() => result.current.play('s("bd")'))
    expect(result.current).toMatchObject({ error: null, notices: [] })
  })

  it('toggle plays, then stops', async () => {
    const { result } = await mounted()
    await act(() => result.current.toggle('s("bd")'))
    expect(result.current.isPlaying).toBe(true)
    await act(() => result.current.toggle('s("bd")'))
    expect(result.current.isPlaying).toBe(false)
    expect(engine.started).toBe(false)
  })

  it('stop while the engine still loads: the music never starts', async () => {
    engine.manifestGate = deferred()
    const { result } = await mounted()
    let playing!: Promise<void>
    act(() => {
      playing = result.current.play('s("bd")')
    })
    act(() => result.current.stop())
    await act(async () => {
      engine.manifestGate!.resolve()
      await playing
    })
    expect(result.current.isPlaying).toBe(false)
    expect(engine.started).toBe(false)
  })

  it('leaving the page stops the music, also a play still loading', async () => {
    const { result, unmount } = await mounted()
    await act(() => result.current.play('s("bd")'))
    const gate = deferred<void>()
    engine.evaluationGates.set('s("hh")', gate)
    let pending!: Promise<void>
    act(() => {
      pending = result.current.update('s("hh")')
    })
    unmount()
    expect(engine.started).toBe(false)
    gate.resolve()
    await pending
    expect(engine.started).toBe(false)
  })

  it('keeps its operations across renders; setVolume reaches the player', async () => {
    const { result, rerender } = await mounted()
    const first = result.current
    rerender()
    for (const op of ['play', 'stop', 'update', 'setVolume', 'toggle'] as const) {
      expect(result.current[op]).toBe(first[op])
    }
    act(() => result.current.setVolume(0.5, 50))
    expect(engine.master.gain.calls.at(-1)).toEqual({ method: 'linearRampToValueAtTime', value: 0.5, time: 12.55 })
  })

  it('an audio output that stops while playing: the page shows Play and says why; Play plays again', async () => {
    const { result } = await mounted()
    await act(() => result.current.play('s("bd*4, hh*8")'))
    act(() => clock.stall?.('running'))
    expect(result.current.isPlaying).toBe(false)
    expect(result.current.error).toMatch(/^No sound reaches the speakers: /)
    await act(() => result.current.play('s("bd*4, hh*8")'))
    expect(result.current).toMatchObject({ isPlaying: true, error: null })
    expect(engine.renewed).toHaveLength(1)
  })

  it('a play that no output of the page can sound is the page\'s to answer; other failures are not', async () => {
    const answered: string[] = []
    const onOutputUnavailable = async (failure: Error) => {
      answered.push(failure.message)
      return 'the page answers'
    }
    const { result } = renderHook(() => useStrudel({ onOutputUnavailable }))
    await act(() => vi.waitFor(() => expect(engine.initCalls).toBeGreaterThan(0)))
    await act(() => result.current.play(BAD))
    expect(answered).toEqual([])
    await act(() => result.current.play('s("bd")'))
    engine.renewedContextsFail = true
    act(() => clock.stall?.('running'))
    await act(() => result.current.play('s("bd")'))
    expect(answered).toEqual(['No sound reaches the speakers: the sound output could not be started'])
    expect(result.current).toMatchObject({ isPlaying: false, error: 'the page answers' })
  })
})
