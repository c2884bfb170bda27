// The player as the music page uses it: its own playing flag (what the page
// shows) and the last error as one text, message and suggestion together.
// Problems of the playing pattern (sounds it cannot play, errors the engine
// met, drawings it does not draw) are added to that text, a line each, until
// the next play or update; those that are only notices (a drawing left out)
// are also listed apart, so the page need not call them failures. When the
// audio output stops while a pattern plays, the player stops and the hook
// says so; a play that no output of this page can sound is the page's to
// answer (onOutputUnavailable). Leaving the page stops the music.

import { useCallback, useEffect, useRef, useState } from 'react'
import { getStrudelPlayer, isOutputUnavailable } from './strudelPlayer'

export interface UseStrudelOptions {
  /**
   * Called when a play fails because no audio output of this page's process
   * can start (the sound server went away and came back); answers the text
   * to show in place of the failure's.
   */
  onOutputUnavailable?: (failure: Error) => Promise<string>
}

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

export function useStrudel(options: UseStrudelOptions = {}): UseStrudel {
  const outputUnavailableRef = useRef(options.onOutputUnavailable)
  outputUnavailableRef.current = options.onOutputUnavailable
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
      setIsPlaying(false)
      const answer = outputUnavailableRef.current
      if (answer && isOutputUnavailable(failure)) {
        showError(await answer(failure as Error))
        return
      }
      showError(failureText(failure, 'Failed to play'))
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
