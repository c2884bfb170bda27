// The music page's header: the song's title (or why there is none), the
// status light and the buttons that hide or show the two side panels.

import { PanelLeftClose, PanelLeftOpen, PanelRightClose, PanelRightOpen } from 'lucide-react'
import { cn } from '../ui/cn'
import type { MusicPage } from './useMusicPage'

export function MusicHeader({ page }: { page: MusicPage }) {
  const { title, activeHistoryId, hasSong, status, tracksHidden, toggleTracks, historyHidden, toggleHistory } = page
  return (
    <div className="mb-4 flex items-center justify-between gap-3">
      <button
        type="button"
        title={tracksHidden ? 'Show tracks' : 'Hide tracks'}
        onClick={toggleTracks}
        className="flex h-7 w-7 shrink-0 items-center justify-center text-foreground-muted transition-colors hover:text-foreground"
      >
        {tracksHidden ? <PanelLeftOpen size={16} /> : <PanelLeftClose size={16} />}
      </button>

      <div className="min-w-0 flex-1">
        {title ? (
          <h1 data-testid="song-title" className="font-display truncate text-fs-lg tracking-wide text-foreground">
            {title}
            {activeHistoryId !== null && (
              <span className="ml-2 font-mono text-fs-sm normal-case tracking-normal text-foreground-muted/60">
                [viewing history]
              </span>
            )}
          </h1>
        ) : (
          <h1 data-testid="song-title" className="font-display truncate text-fs-lg tracking-wide text-foreground-muted/40">
            {hasSong ? 'UNTITLED' : 'NO TRACK SELECTED'}
          </h1>
        )}
      </div>

      <div className="flex shrink-0 items-center gap-3">
        <div className="flex items-center" data-testid="status">
          <span className={cn('h-1.5 w-1.5 rounded-full', status.dot)} />
          <span className="data-readout ml-1.5 text-fs-3xs !text-foreground-muted/40">{status.label}</span>
        </div>
        <button
          type="button"
          title={historyHidden ? 'Show history' : 'Hide history'}
          onClick={toggleHistory}
          className="flex h-7 w-7 items-center justify-center text-foreground-muted transition-colors hover:text-foreground"
        >
          {historyHidden ? <PanelRightOpen size={16} /> : <PanelRightClose size={16} />}
        </button>
      </div>
    </div>
  )
}
