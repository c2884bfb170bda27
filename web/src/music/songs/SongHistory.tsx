// The "HISTORY" panel: the versions of the current song, oldest first, the
// latest marked; choosing one shows that version's code and marks.

import { Clock } from 'lucide-react'
import { useEffect, useRef } from 'react'
import { cn } from '../../ui/cn'
import { RowButton } from '../../ui/RowButton'
import { useSongStore } from './songStore'
import { formatVersionAge } from './songDates'

export function SongHistory() {
  const currentSongId = useSongStore((s) => s.currentSongId)
  const history = useSongStore((s) => s.history)
  const isLoadingHistory = useSongStore((s) => s.isLoadingHistory)
  const activeHistoryId = useSongStore((s) => s.activeHistoryId)
  const listRef = useRef<HTMLDivElement | null>(null)

  useEffect(() => {
    if (currentSongId !== null) void useSongStore.getState().loadHistory(currentSongId)
  }, [currentSongId])

  // The latest version is at the bottom: keep it in view.
  useEffect(() => {
    const list = listRef.current
    if (list) list.scrollTop = list.scrollHeight
  }, [history])

  const header = (
    <div className="flex h-12 shrink-0 items-center justify-between border-b border-border px-3">
      <span className="data-readout text-fs-sm !tracking-widest">HISTORY</span>
      {currentSongId !== null && (
        <span className="data-readout text-fs-xs !text-foreground-muted/40">{history.length}</span>
      )}
    </div>
  )

  if (currentSongId === null) {
    return (
      <div className="flex h-full flex-col">
        {header}
        <div className="data-readout flex flex-1 items-center justify-center text-fs-sm !text-foreground-muted/40">
          SELECT A TRACK
        </div>
      </div>
    )
  }

  return (
    <div className="flex h-full flex-col">
      {header}
      <div ref={listRef} className="flex-1 overflow-y-auto">
        {isLoadingHistory ? (
          <div className="flex h-full items-center justify-center text-fs-sm text-foreground-muted">LOADING...</div>
        ) : history.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center gap-2">
            <Clock size={20} className="text-foreground-muted/20" />
            <div className="text-fs-sm text-foreground-muted/40">NO HISTORY</div>
          </div>
        ) : (
          <div className="relative">
            <div className="absolute bottom-0 left-[11px] top-0 w-px bg-border/40" />
            {history.map((entry, index) => {
              const active = entry.id === activeHistoryId
              const latest = index === history.length - 1
              return (
                <RowButton
                  key={entry.id}
                  current={active}
                  data-testid="history-entry"
                  onChoose={() => useSongStore.getState().selectHistoryEntry(entry)}
                  className={cn(
                    'group relative cursor-pointer border-b border-border/30 py-2.5 pl-7 pr-3 transition-colors',
                    active ? 'bg-primary/[0.06]' : 'hover:bg-card',
                  )}
                >
                  <div
                    className={cn(
                      'absolute left-[9px] top-[14px] h-[5px] w-[5px] rounded-full',
                      active
                        ? 'bg-primary shadow-[0_0_8px_var(--color-primary)]'
                        : latest
                          ? 'bg-primary/60'
                          : 'bg-foreground-muted/20 group-hover:bg-foreground-muted/40',
                    )}
                  />
                  <div className="flex items-start gap-2">
                    <div
                      className={cn(
                        'line-clamp-2 min-w-0 flex-1 text-fs-md',
                        active ? 'text-primary' : 'text-foreground/70',
                      )}
                    >
                      {entry.explanation ? entry.explanation : entry.title}
                    </div>
                    {latest && (
                      <span className="data-readout shrink-0 border border-primary/20 bg-primary/10 px-1 text-fs-3xs !text-primary">
                        LATEST
                      </span>
                    )}
                  </div>
                  <div className="data-readout mt-1 text-fs-2xs !text-foreground-muted/40">
                    {formatVersionAge(entry.created_at)}
                  </div>
                </RowButton>
              )
            })}
          </div>
        )}
      </div>
    </div>
  )
}
