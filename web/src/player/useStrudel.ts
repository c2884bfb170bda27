// The player as the music page uses it: its own playing flag (what the page
// shows) and the last error as one text, message and suggestion together.
// Problems of the playing pattern (sounds it cannot play, errors the engine
// met, drawings it does not draw) are added to that text, a line each, until
// the next play or update; those that are only notices (a drawing left out)
// are also listed apart, so the page need not call them failures. When the
// audio output stops while a pattern plays, the player stops and the hook
// says so. Leaving the page stops the music.

import { useCallback, useEffect, useState } from 'react'
import { getStrudelPlayer } from './strudelPlayer'

export interface UseStrudel {
  isPlaying: boolean
  error: string | null
  /** The lines of `error` that are notices, not failures. */
  notices: readonly string[]
  play: (code: string) => Promise<void>
  stop: () => void
  toggle: (code: string) => Promise<void>
  update: (code: string) => Promise<void>
  setVolume: (value: number, rampMs?: number) => void
}

const NO_NOTICES: readonly string[] = []

function failureText(failure: unknown, fallback: string): string {
  if (!(failure instanceof Error)) return fallback
  const suggestion = (failure as { suggestion?: unknown }).suggestion
  if (typeof suggestion === 'string' && suggestion !== '') return `${failure.message}\n\n💡 ${suggestion}`
  return failure.message
}

export function useStrudel(): UseStrudel {
  const [isPlaying, setIsPlaying] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [notices, setNotices] = useState<readonly string[]>(NO_NOTICES)
  const showError = useCallback((text: string | null) => {
    setError(text)
    setNotices(NO_NOTICES)
  }, [])

  useEffect(() => {
    const player = getStrudelPlayer()
    // Not awaited: the first play waits for it (or starts it again).
    player.init().catch((failure) => console.error('[useStrudel] Init error:', failure))
    const unlisten = player.onProblemText((text, kind) => {
      setError((shown) => (shown ? `${shown}\n${text}` : text))
      if (kind === 'notice') setNotices((listed) => [...listed, text])
    })
    // The player has stopped by itself: the page shows Play and says why.
    const unlistenOutput = player.onOutputLost((text) => {
      setIsPlaying(false)
      showError(text)
    })
    return () => {
      unlisten()
      unlistenOutput()
      player.stop()
    }
  }, [])

  const play = useCallback(async (code: string) => {
    if (code.trim() === '') {
      showError('No code to play')
      return
    }
    showError(null)
    try {
      if (await getStrudelPlayer().play(code)) setIsPlaying(true)
    } catch (failure) {
      console.error('[useStrudel] Play error:', failure)
      showError(failureText(failure, 'Failed to play'))
      setIsPlaying(false)
    }
  }, [showError])

  const stop = useCallback(() => {
    getStrudelPlayer().stop()
    setIsPlaying(false)
  }, [])

  const toggle = useCallback((code: string) => (isPlaying ? Promise.resolve(stop()) : play(code)), [isPlaying, play, stop])

  const update = useCallback(async (code: string) => {
    if (code.trim() === '') return
    showError(null)
    try {
      if (await getStrudelPlayer().play(code)) setIsPlaying(true)
    } catch (failure) {
      // The engine keeps the previous pattern playing.
      console.error('[useStrudel] Update error:', failure)
      showError(failureText(failure, 'Failed to update'))
    }
  }, [showError])

  const setVolume = useCallback((value: number, rampMs?: number) => {
    getStrudelPlayer().setVolume(value, rampMs)
  }, [])

  return { isPlaying, error, notices, play, stop, toggle, update, setVolume }
}
