// The "TRACKS" panel: every stored song, the current one highlighted, with
// creation, selection and deletion. The list is the song store's, in its order.

import { Plus, Trash2 } from 'lucide-react'
import { useEffect } from 'react'
import { confirm } from '../../host/plugins'
import { errorText } from '../../lib/errorText'
import { cn } from '../../ui/cn'
import { RowButton } from '../../ui/RowButton'
import { NewTrackButton } from './NewTrackButton'
import { useSongStore } from './songStore'
import { formatSongDate } from './songDates'

/** A failed dialog counts as no, and the music page says why. */
async function confirmed(message: string): Promise<boolean> {
  try {
    return await confirm(message)
  } catch (error) {
    console.error('[SongList] Confirmation failed:', error)
    useSongStore.getState().setError(`The track was not deleted: ${errorText(error)}`)
    return false
  }
}

export function SongList({ className }: { className?: string }) {
  const songs = useSongStore((s) => s.songs)
  const currentSongId = useSongStore((s) => s.currentSongId)
  const isLoadingSongs = useSongStore((s) => s.isLoadingSongs)

  useEffect(() => {
    void useSongStore.getState().loadSongs()
  }, [])

  // A failure is kept in the store, which the music page shows.
  const createSong = () => useSongStore.getState().createNewSong('Untitled', '').catch(() => {})

  const remove = async (id: number) => {
    if (!(await confirmed('Delete this track?'))) return
    await useSongStore.getState().deleteSong(id)
  }

  return (
    <div className={cn('flex h-full flex-col', className)}>
      <div className="flex h-12 shrink-0 items-center justify-between border-b border-border px-3">
        <span className="data-readout text-fs-sm !tracking-widest">TRACKS</span>
        <button
          type="button"
          title="New track"
          onClick={createSong}
          className="flex h-6 w-6 items-center justify-center text-foreground-muted transition-colors hover:text-primary"
        >
          <Plus size={14} />
        </button>
      </div>

      <div className="flex-1 overflow-y-auto">
        {isLoadingSongs ? (
          <div className="data-readout flex h-full items-center justify-center text-fs-xs text-foreground-muted">
            LOADING...
          </div>
        ) : songs.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center">
            <div className="data-readout mb-3 !text-foreground-muted/50">NO TRACKS</div>
            <NewTrackButton onClick={createSong} />
          </div>
        ) : (
          songs.map((song) => {
            const current = song.id === currentSongId
            return (
              <RowButton
                key={song.id}
                current={current}
                data-testid="song-row"
                onChoose={() => void useSongStore.getState().selectSong(song.id)}
                className={cn(
                  'group relative flex cursor-pointer items-center gap-2.5 px-3 py-2.5 transition-colors',
                  current ? 'bg-primary/[0.06]' : 'hover:bg-card',
                )}
              >
                <div className={cn('absolute bottom-0 left-2 right-2 h-px', current ? 'bg-primary' : 'bg-border/30')} />
                <div
                  className={cn(
                    'h-1.5 w-1.5 shrink-0 rounded-full',
                    current ? 'bg-primary shadow-[0_0_6px_var(--color-primary)]' : 'bg-foreground-muted/30',
                  )}
                />
                <div className="min-w-0 flex-1">
                  <div
                    className={cn('truncate text-fs-md font-medium', current ? 'text-primary' : 'text-foreground/80')}
                  >
                    {song.title}
                  </div>
                  <div className="data-readout text-fs-xs !text-foreground-muted/50">{formatSongDate(song.updated_at)}</div>
                </div>
                <button
                  type="button"
                  title="Delete track"
                  aria-label="Delete track"
                  onClick={(e) => {
                    e.stopPropagation()
                    void remove(song.id)
                  }}
                  onKeyDown={(e) => e.stopPropagation()}
                  // Transparent rather than hidden, so the keyboard reaches it
                  // (also backwards from the next row); shown under the
                  // pointer and while the row or the button has keyboard focus.
                  className="shrink-0 p-0.5 text-foreground-muted/30 opacity-0 transition-colors hover:text-error focus-visible:text-error focus-visible:opacity-100 group-hover:opacity-100 group-focus-visible:opacity-100"
                >
                  <Trash2 size={12} />
                </button>
              </RowButton>
            )
          })
        )}
      </div>
    </div>
  )
}
