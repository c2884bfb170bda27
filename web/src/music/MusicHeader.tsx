// The music page's header: the song's title (or why there is none), the
// status light and the buttons that hide or show the two side panels.

import { PanelLeftClose, PanelLeftOpen, PanelRightClose, PanelRightOpen } from 'lucide-react'
import { cn } from '../ui/cn'
import { useSongStore } from './songs'
import type { MusicPage } from './useMusicPage'

/** Whether each side panel is in view and what its toggle does; the page decides (docked or drawer). */
export interface PanelToggles {
  tracksShown: boolean
  historyShown: boolean
  toggleTracks: () => void
  toggleHistory: () => void
}

// Hides or shows the side panel on its side; the icon shows what a click does.
function PanelToggle(props: { side: 'left' | 'right'; name: string; hidden: boolean; onToggle: () => void }) {
  const { side, name, hidden, onToggle } = props
  const Icon =
    side === 'left' ? (hidden ? PanelLeftOpen : PanelLeftClose) : hidden ? PanelRightOpen : PanelRightClose
  return (
    <button
      type="button"
      title={`${hidden ? 'Show' : 'Hide'} ${name}`}
      aria-expanded={!hidden}
      onClick={onToggle}
      className="flex h-7 w-7 shrink-0 items-center justify-center text-foreground-muted transition-colors hover:text-foreground"
    >
      <Icon size={16} />
    </button>
  )
}

// The latest version is the song as it stands, whichever way it was chosen:
// only an older one is "history".
function useViewingOlderVersion(): boolean {
  return useSongStore((s) => s.activeHistoryId !== null && s.history.at(-1)?.id !== s.activeHistoryId)
}

export function MusicHeader({ page, panels }: { page: MusicPage; panels: PanelToggles }) {
  const { title, hasSong, status } = page
  const viewingHistory = useViewingOlderVersion()
  return (
    <div className="mb-4 flex items-center justify-between gap-3 short:mb-2">
      <PanelToggle side="left" name="tracks" hidden={!panels.tracksShown} onToggle={panels.toggleTracks} />

      <div className="min-w-0 flex-1">
        {title ? (
          // Only the title gives way to a narrow header; the note after it
          // is what tells the user the code is not the latest.
          <h1 data-testid="song-title" className="flex min-w-0 items-baseline text-fs-lg">
            <span className="font-display truncate tracking-wide text-foreground">{title}</span>
            {viewingHistory && (
              <span
                data-testid="viewing-history"
                className="ml-2 shrink-0 whitespace-nowrap font-mono text-fs-sm normal-case tracking-normal text-foreground-muted/60"
              >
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
        <PanelToggle side="right" name="history" hidden={!panels.historyShown} onToggle={panels.toggleHistory} />
      </div>
    </div>
  )
}
