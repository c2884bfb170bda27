// The transcription history page (route "history"): totals, a search field,
// the paged list and the CSV export.
//
// transcriptions/ is this page's folder: the statistics and list panels,
// their date and duration texts, and their tests.
import { useState } from 'react'
import { Download, Search } from 'lucide-react'
import { database } from '../host/commands'
import { errorText } from '../lib/errorText'
import { Button } from '../ui/Button'
import { Input } from '../ui/Input'
import { cn } from '../ui/cn'
import { StatsPanel } from './StatsPanel'
import { TranscriptionHistory } from './TranscriptionHistory'

export { formatDate, formatDuration, formatRelativeTime, highlightSearchMatch } from './format'
export { StatsPanel } from './StatsPanel'

// What the last export came to, shown beside the button until the next one.
// A dismissed save dialog is the user's own choice and shows nothing.
type ExportOutcome = { ok: boolean; text: string } | null

export function History() {
  const [searchQuery, setSearchQuery] = useState('')
  const [isExporting, setIsExporting] = useState(false)
  const [outcome, setOutcome] = useState<ExportOutcome>(null)
  // Bumped by each deletion, so the totals are read again.
  const [deletions, setDeletions] = useState(0)

  const handleExport = async () => {
    setIsExporting(true)
    setOutcome(null)
    try {
      const result = await database.exportCsv()
      if (result.success) {
        console.log('Exported ' + result.count + ' transcriptions')
        const noun = result.count === 1 ? 'transcription' : 'transcriptions'
        setOutcome({ ok: true, text: `Exported ${result.count} ${noun}` })
      } else if (result.cancelled) {
        // The user closed the dialog: nothing to report.
      } else {
        console.error('Export failed:', result.error)
        setOutcome({ ok: false, text: result.error ?? 'Export failed' })
      }
    } catch (error) {
      console.error('Export error:', error)
      setOutcome({ ok: false, text: `Export failed: ${errorText(error)}` })
    } finally {
      setIsExporting(false)
    }
  }

  // The header and totals scroll with the rows, up out of the way; the
  // search box stays at the top and the rows get the rest of the window,
  // however low it is.
  const head = (
    <>
      <div className="border-b border-border bg-card p-4 short:py-3">
        <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2">
          <div className="min-w-0">
            <h1 className="text-xl font-semibold text-foreground">History</h1>
            <p className="text-sm text-foreground-muted">Your recent transcriptions</p>
          </div>
          <div className="flex min-w-0 flex-wrap items-center justify-end gap-x-3 gap-y-1">
            {outcome && (
              <p
                role="status"
                data-testid="export-outcome"
                className={cn('min-w-0 break-words text-sm', outcome.ok ? 'text-success' : 'text-error')}
              >
                {outcome.text}
              </p>
            )}
            <Button variant="outline" size="sm" onClick={() => void handleExport()} disabled={isExporting}>
              <Download size={16} className="mr-2" />
              {isExporting ? 'Exporting...' : 'Export CSV'}
            </Button>
          </div>
        </div>
        <div className="mt-4 short:mt-3">
          <StatsPanel refresh={deletions} />
        </div>
      </div>
      <div className="sticky top-0 z-10 shrink-0 border-b border-border bg-card p-4 short:py-2">
        <div className="relative">
          <Search
            size={16}
            className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-foreground-muted"
          />
          {/* The store refuses a search text longer than 500 characters. */}
          <Input
            type="text"
            placeholder="Search transcriptions..."
            maxLength={500}
            value={searchQuery}
            onChange={(e) => setSearchQuery(e.target.value)}
            className="pl-10"
          />
        </div>
      </div>
    </>
  )

  return (
    <div className="h-full">
      <TranscriptionHistory searchQuery={searchQuery} head={head} onDeleted={() => setDeletions((n) => n + 1)} />
    </div>
  )
}
