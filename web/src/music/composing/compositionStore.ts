// The progress of the running composition: its phase, the partial code
// streamed so far and what the service's tools are doing. The song store
// keeps the songs and the composition's failure text; this store only the
// progress, which the code view and the page show.
//
// Phase: "idle" → startComposing → "waiting" → first startStreaming →
// "streaming" → finishComposing → "idle". A partial result arriving in
// "idle" is ignored. A composition belongs to the song that was current when
// it started (`composingSongId`); another song shown meanwhile sees none of
// it (`useShownCompositionPhase`, `useShownStreamingSong`).

import { create } from 'zustand'
import { useSongStore } from '../songs'

export type CompositionPhase = 'idle' | 'waiting' | 'streaming'

export interface CompositionState {
  compositionPhase: CompositionPhase
  streamingSong: string
  toolStatus: string | null
  /** The song the running composition was started for (null: none, or no song then). */
  composingSongId: number | null

  /** Starts a composition for the song shown; its old failure text goes. */
  startComposing: () => void
  startStreaming: (code: string) => void
  setToolStatus: (status: string | null) => void
  finishComposing: () => void
}

const IDLE = { compositionPhase: 'idle' as CompositionPhase, streamingSong: '', toolStatus: null, composingSongId: null }

export const useCompositionStore = create<CompositionState>()((set, get) => ({
  ...IDLE,

  startComposing: () => {
    const songs = useSongStore.getState()
    songs.setError(null)
    set({ compositionPhase: 'waiting', composingSongId: songs.currentSongId })
  },
  startStreaming: (code) => {
    const phase = get().compositionPhase
    if (phase === 'waiting') set({ compositionPhase: 'streaming', streamingSong: code })
    else if (phase === 'streaming') set({ streamingSong: code })
  },
  setToolStatus: (status) => set({ toolStatus: status }),
  finishComposing: () => set(IDLE),
}))

/** The composition phase of the song shown: "idle" while another song is composed. */
export function useShownCompositionPhase(): CompositionPhase {
  const shown = useSongStore((s) => s.currentSongId)
  return useCompositionStore((c) => (c.composingSongId === shown ? c.compositionPhase : 'idle'))
}

/** The partial code of the song shown: empty while another song is composed. */
export function useShownStreamingSong(): string {
  const shown = useSongStore((s) => s.currentSongId)
  return useCompositionStore((c) => (c.composingSongId === shown && c.compositionPhase !== 'idle' ? c.streamingSong : ''))
}
