import { act, renderHook } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { useSongStore } from '../songs'
import { useCompositionStore, useShownCompositionPhase, useShownStreamingSong } from './compositionStore'

const initialSongs = useSongStore.getState()
const initial = useCompositionStore.getState()
const songs = () => useSongStore.getState()
const progress = () => useCompositionStore.getState()

beforeEach(() => {
  useSongStore.setState(initialSongs, true)
  useCompositionStore.setState(initial, true)
})

describe('composition phase', () => {
  it.each([
    { steps: ['startStreaming:a'], phase: 'idle', streaming: '' },
    { steps: ['startComposing', 'startStreaming:a'], phase: 'streaming', streaming: 'a' },
    { steps: ['startComposing', 'startStreaming:a', 'startStreaming:ab'], phase: 'streaming', streaming: 'ab' },
    { steps: ['startComposing', 'startStreaming:a', 'finishComposing', 'startStreaming:late'], phase: 'idle', streaming: '' },
    { steps: ['startComposing', 'finishComposing'], phase: 'idle', streaming: '' },
  ])('$steps → $phase', ({ steps, phase, streaming }) => {
    songs().setError('old')
    progress().setToolStatus('Searching samples...')
    for (const step of steps) {
      const [name, arg] = step.split(':')
      if (name === 'startStreaming') progress().startStreaming(arg)
      else progress()[name as 'startComposing' | 'finishComposing']()
    }
    expect(progress().compositionPhase).toBe(phase)
    expect(progress().streamingSong).toBe(streaming)
    if (steps.includes('startComposing')) expect(songs().error).toBeNull()
    if (steps.includes('finishComposing')) expect(progress().toolStatus).toBeNull()
  })

  it('belongs to the song shown when it started: another song shown sees none of it', () => {
    songs().setCurrentSongId(1)
    const { result } = renderHook(() => [useShownCompositionPhase(), useShownStreamingSong()])
    act(() => {
      progress().startComposing()
      progress().startStreaming('a')
    })
    expect(result.current).toEqual(['streaming', 'a'])
    act(() => songs().setCurrentSongId(2))
    expect(result.current).toEqual(['idle', ''])
    act(() => songs().setCurrentSongId(1))
    expect(result.current).toEqual(['streaming', 'a'])
  })
})
