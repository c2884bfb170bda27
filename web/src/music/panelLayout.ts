// Whether the music page's side panels stand beside the code or open over it.
//
// Both panels beside each other take 30 rem; below this window width the
// code between them would be left fewer than about forty characters a line
// (and at the smallest window none at all), so there they become drawers,
// closed until asked for, that open over the page below its header.

import { useSyncExternalStore } from 'react'

export const DOCKED_PANELS_MIN_WIDTH = 1000

function subscribe(onChange: () => void): () => void {
  window.addEventListener('resize', onChange)
  return () => window.removeEventListener('resize', onChange)
}

const docked = () => window.innerWidth >= DOCKED_PANELS_MIN_WIDTH

export function usePanelsDocked(): boolean {
  return useSyncExternalStore(subscribe, docked, () => true)
}
