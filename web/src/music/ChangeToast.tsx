// The "CHANGES APPLIED" toast: the latest composition's description of what
// it changed, shown for a few seconds (the page's hook times it) or until
// closed.

import { X } from 'lucide-react'
import { cn } from '../ui/cn'
import type { MusicPage } from './useMusicPage'

export function ChangeToast({ page }: { page: MusicPage }) {
  const { changeDescription, toastVisible, closeToast } = page
  if (!changeDescription) return null
  return (
    <div
      data-testid="change-toast"
      className={cn(
        'glow-border fixed bottom-6 left-1/2 z-40 w-[calc(100%-2rem)] max-w-md -translate-x-1/2 border border-primary/20 bg-card/95 p-3 backdrop-blur transition-opacity duration-300',
        toastVisible ? 'opacity-100' : 'opacity-0',
      )}
    >
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="data-readout mb-1 !tracking-widest !text-primary">CHANGES APPLIED</div>
          <div className="text-fs-sm text-foreground/70">{changeDescription}</div>
        </div>
        <button
          type="button"
          aria-label="Close"
          onClick={closeToast}
          className="text-foreground-muted transition-colors hover:text-foreground"
        >
          <X size={14} />
        </button>
      </div>
    </div>
  )
}
