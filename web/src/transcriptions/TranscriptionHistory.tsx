// The stored transcriptions, newest first, one page of ITEMS_PER_PAGE at a
// time. Only that page and its count are ever asked for, so the list costs the
// same with a hundred rows as with a million.
//
// Answers can come back out of order (fast paging, typing a search): each
// load is numbered and only the newest one's answer is shown. A load that
// fails (a search the store stopped) shows why in place of the rows: rows
// of an earlier search or page would read as the answer to this one.
//
// The list scrolls together with the page's header (`head`), which goes up
// out of the way, so even a low window has room for rows; the pager and a
// row action's failure stay below, at the foot of the window.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react'
import { ChevronLeft, ChevronRight, Copy, Play, Square, Trash } from 'lucide-react'
import { writeText } from '../host/bridge'
import { audio, transcriptionDb } from '../host/commands'
import { confirm } from '../host/plugins'
import { errorText } from '../lib/errorText'
import type { TranscriptionRecord } from '../host/records'
import { Button } from '../ui/Button'
import { formatRelativeTime, highlightSearchMatch } from './format'
import { useHostEvent } from '../host/useHostEvent'

export const ITEMS_PER_PAGE = 100

const DELETE_QUESTION = 'Are you sure you want to delete this transcription?'

function HighlightedText({ text, query }: { text: string; query: string }) {
  const found = highlightSearchMatch(text, query)
  if (!found) return <>{text}</>
  return (
    <>
      {found.before}
      <mark className="bg-warning/30 text-foreground">{found.match}</mark>
      {found.after}
    </>
  )
}

interface TranscriptionHistoryProps {
  searchQuery?: string
  /** What scrolls above the rows (the page's header and search box). */
  head?: ReactNode
  /** Called after a row has been deleted from the store. */
  onDeleted?: () => void
}

export function TranscriptionHistory({ searchQuery = '', head, onDeleted }: TranscriptionHistoryProps) {
  const [items, setItems] = useState<TranscriptionRecord[]>([])
  const [total, setTotal] = useState(0)
  const [page, setPage] = useState(0)
  const [isLoading, setIsLoading] = useState(true)
  const [playingId, setPlayingId] = useState<string | null>(null)
  // The last row action that failed, in words, until the next action.
  const [failure, setFailure] = useState<string | null>(null)
  // Why the newest load failed; no rows are shown meanwhile.
  const [loadFailure, setLoadFailure] = useState<string | null>(null)

  // A new search text starts on the first page. Resetting here, while
  // rendering, means the old page index is never requested with the new text.
  const [pageSearch, setPageSearch] = useState(searchQuery)
  if (pageSearch !== searchQuery) {
    setPageSearch(searchQuery)
    setPage(0)
  }

  const latestLoad = useRef(0)

  const load = useCallback(async () => {
    const request = ++latestLoad.current
    setIsLoading(true)
    try {
      const answer = await transcriptionDb.getTranscriptions({
        limit: ITEMS_PER_PAGE,
        offset: page * ITEMS_PER_PAGE,
        query: searchQuery === '' ? null : searchQuery,
        sortBy: 'created_at',
        sortOrder: 'DESC',
        favorite: null,
      })
      if (request === latestLoad.current) {
        setItems(answer.transcriptions)
        setTotal(answer.total)
        setLoadFailure(null)
      }
    } catch (error) {
      console.error('Failed to load transcriptions:', error)
      if (request === latestLoad.current) {
        setItems([])
        setTotal(0)
        setLoadFailure(errorText(error))
      }
    } finally {
      if (request === latestLoad.current) setIsLoading(false)
    }
  }, [page, searchQuery])

  useEffect(() => {
    void load()
  }, [load])

  useHostEvent('transcription-added', () => {
    console.log('[TranscriptionHistory] Received transcription-added event, refreshing...')
    void load()
  })

  const handleDelete = async (id: string) => {
    setFailure(null)
    let confirmed: boolean
    try {
      // The host's dialog answers asynchronously; nothing is deleted before it has.
      confirmed = await confirm(DELETE_QUESTION)
    } catch (error) {
      console.error('Failed to delete transcription:', error)
      setFailure(`The transcription was not deleted: ${errorText(error)}`)
      return
    }
    if (!confirmed) return
    try {
      await transcriptionDb.deleteTranscription(id)
      setItems((shown) => shown.filter((item) => item.id !== id))
      setTotal((count) => count - 1)
      onDeleted?.()
    } catch (error) {
      console.error('Failed to delete transcription:', error)
      setFailure(`The transcription was not deleted: ${errorText(error)}`)
    }
  }

  const handleCopy = async (text: string) => {
    setFailure(null)
    try {
      await writeText(text)
    } catch (error) {
      console.error('Failed to copy:', error)
      setFailure(`The text was not copied: ${errorText(error)}`)
    }
  }

  const handlePlay = async (id: string, filePath: string) => {
    setFailure(null)
    try {
      if (playingId === id) {
        await audio.stopPlayback()
        setPlayingId(null)
        return
      }
      if (playingId !== null) {
        await audio.stopPlayback()
        setPlayingId(null)
      }
    } catch (error) {
      // The mark stays: whether anything stopped is unknown.
      console.error('Failed to stop audio:', error)
      setFailure(`The recording did not stop: ${errorText(error)}`)
      return
    }
    try {
      await audio.playFile(filePath)
      setPlayingId(id)
    } catch (error) {
      console.error('Failed to play audio:', error)
      setFailure(`The recording could not be played: ${errorText(error)}`)
    }
  }

  const pages = Math.ceil(total / ITEMS_PER_PAGE)

  // A sticky search box in the head covers the top of the scrolling area:
  // whatever is scrolled into view (a row's button reached by Tab) stops
  // below it.
  return (
    <div className="flex h-full flex-col">
      <div className="flex min-h-0 flex-1 scroll-pt-20 flex-col overflow-y-auto" data-testid="history-scroller">
        {head}
        {isLoading ? (
          <div className="flex flex-1 items-center justify-center py-12" role="status" aria-label="Loading">
            <div className="h-8 w-8 animate-spin rounded-full border-2 border-primary border-t-transparent" />
          </div>
        ) : loadFailure !== null ? (
          <div
            role="alert"
            data-testid="list-failure"
            className="flex flex-1 flex-col items-center justify-center px-4 py-12 text-center"
          >
            <p className="text-sm text-error">
              {searchQuery !== ''
                ? 'The search did not finish, so no transcriptions are shown for it.'
                : 'The transcriptions could not be loaded.'}
            </p>
            <p className="mt-1 max-w-full break-words text-sm text-foreground-muted">{loadFailure}</p>
          </div>
        ) : items.length === 0 ? (
          <div className="flex flex-1 flex-col items-center justify-center py-12 text-foreground-muted">
            <p>No transcriptions found</p>
            {searchQuery !== '' && <p className="mt-1 text-sm">Try a different search term</p>}
          </div>
        ) : (
          <ul className="divide-y divide-border">
            {items.map((item) => {
              const path = item.audio_file_path
              const isPlaying = playingId === item.id
              return (
                <li key={item.id} className="group bg-card p-4 short:py-3 hover:bg-card-hover" data-testid="transcription-row">
                  <div className="flex items-start justify-between gap-4">
                    <div className="min-w-0 flex-1">
                      <p className="whitespace-pre-wrap break-words text-sm text-foreground">
                        <HighlightedText text={item.text} query={searchQuery} />
                      </p>
                      <div className="mt-1 flex items-center text-xs text-foreground-muted">
                        <span>{formatRelativeTime(item.created_at)}</span>
                        {item.audio_duration != null && item.audio_duration > 0 && (
                          <span className="ml-2">{Math.round(item.audio_duration)}s</span>
                        )}
                      </div>
                    </div>
                    <div className="flex shrink-0 items-center gap-1 opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100">
                      {path && (
                        <Button
                          variant="ghost"
                          size="icon"
                          title={isPlaying ? 'Stop' : 'Play'}
                          aria-label={isPlaying ? 'Stop' : 'Play'}
                          onClick={() => void handlePlay(item.id, path)}
                        >
                          {isPlaying ? <Square size={16} /> : <Play size={16} />}
                        </Button>
                      )}
                      <Button
                        variant="ghost"
                        size="icon"
                        title="Copy"
                        aria-label="Copy"
                        onClick={() => void handleCopy(item.text)}
                      >
                        <Copy size={16} />
                      </Button>
                      <Button
                        variant="ghost"
                        size="icon"
                        title="Delete"
                        aria-label="Delete"
                        className="text-error hover:text-error"
                        onClick={() => void handleDelete(item.id)}
                      >
                        <Trash size={16} />
                      </Button>
                    </div>
                  </div>
                </li>
              )
            })}
          </ul>
        )}
      </div>
      {(failure || pages > 1) && (
        <div data-testid="list-foot">
          {failure && (
            <p role="alert" data-testid="row-failure" className="break-words border-t border-border bg-card px-4 py-2 text-sm text-error">
              {failure}
            </p>
          )}
          {pages > 1 && (
            <div className="flex items-center justify-between gap-2 border-t border-border bg-card px-4 py-3 short:py-2">
              <Button
                variant="outline"
                size="sm"
                disabled={page === 0}
                onClick={() => setPage((p) => Math.max(0, p - 1))}
              >
                <ChevronLeft size={16} className="mr-1" />
                Previous
              </Button>
              <span className="text-center text-sm text-foreground-muted">
                Page {page + 1} of {pages}
              </span>
              <Button
                variant="outline"
                size="sm"
                disabled={page >= pages - 1}
                onClick={() => setPage((p) => Math.min(pages - 1, p + 1))}
              >
                Next
                <ChevronRight size={16} className="ml-1" />
              </Button>
            </div>
          )}
        </div>
      )}
    </div>
  )
}
