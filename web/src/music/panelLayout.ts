// How the music page's side panels fit the window: at full width beside the
// code, narrower beside it, or as drawers that open over the page below its
// header, closed until asked for.
//
// The code between the panels keeps room for about forty characters a line:
// both panels at full width (30 rem) leave it that from a window 1000 pixels
// wide, at 23 rem from 880; below that the panels give the room up entirely.

import { useSyncExternalStore } from 'react'

export type PanelFit = 'wide' | 'narrow' | 'drawers'

export const WIDE_PANELS_MIN_WIDTH = 1000
export const DOCKED_PANELS_MIN_WIDTH = 880

function subscribe(onChange: () => void): () => void {
  window.addEventListener('resize', onChange)
  return () => window.removeEventListener('resize', onChange)
}

function fit(): PanelFit {
  const width = window.innerWidth
  return width >= WIDE_PANELS_MIN_WIDTH ? 'wide' : width >= DOCKED_PANELS_MIN_WIDTH ? 'narrow' : 'drawers'
}

export function usePanelFit(): PanelFit {
  return useSyncExternalStore(subscribe, fit, () => 'wide')
}
