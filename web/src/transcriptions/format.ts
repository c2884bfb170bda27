// Texts of the history page: durations, dates, ages and the highlighted part
// of a search match.

/** Seconds as "1h 2m", "2m 5s" or "0s". */
export function formatDuration(seconds: number): string {
  const h = Math.floor(seconds / 3600)
  const m = Math.floor((seconds % 3600) / 60)
  const s = Math.floor(seconds % 60)
  if (h > 0) return `${h}h ${m}m`
  if (m > 0) return `${m}m ${s}s`
  return `${s}s`
}

const dateFormat = new Intl.DateTimeFormat('en-US', {
  month: 'short',
  day: 'numeric',
  year: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
})

/** An instant (milliseconds since 1970) in local time, e.g. "Mar 5, 2025, 9:07 AM". */
export function formatDate(ms: number): string {
  return dateFormat.format(new Date(ms))
}

/** How long ago an instant (milliseconds since 1970) was; older than a week gives its date instead. */
export function formatRelativeTime(ms: number): string {
  const seconds = Math.floor((Date.now() - ms) / 1000)
  const minutes = Math.floor(seconds / 60)
  const hours = Math.floor(minutes / 60)
  const days = Math.floor(hours / 24)
  if (days > 7) return formatDate(ms)
  if (days > 0) return `${days}d ago`
  if (hours > 0) return `${hours}h ago`
  if (minutes > 0) return `${minutes}m ago`
  return 'Just now'
}

export interface SearchMatch {
  before: string
  match: string
  after: string
}

// The store's search (SQL LIKE) ignores the case of ASCII letters only, so the
// highlight does the same: "É" does not find "é" there, and folding only
// A–Z keeps every index of the folded text valid in the original.
function foldAscii(text: string): string {
  return text.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32))
}

/** The first case-blind occurrence of `query` in `text`, cut from `text` itself. */
export function highlightSearchMatch(text: string, query: string): SearchMatch | null {
  if (!query) return null
  const at = foldAscii(text).indexOf(foldAscii(query))
  if (at < 0) return null
  return {
    before: text.slice(0, at),
    match: text.slice(at, at + query.length),
    after: text.slice(at + query.length),
  }
}
