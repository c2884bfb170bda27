// Short date texts of the song panels. Song and version times are seconds
// since 1970 (the native store's); names of days and months follow the web
// view's language.

const DAY_MS = 24 * 60 * 60 * 1000

const monthAndDay = (ms: number) => new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric' })

/** Age of a song version (seconds since 1970): "now", 5m, 3h, 2d, then its month and day. */
export function formatVersionAge(seconds: number): string {
  const age = Date.now() / 1000 - seconds
  if (age < 60) return 'now' // a time in the future included
  if (age < 3600) return `${Math.floor(age / 60)}m`
  if (age < 86400) return `${Math.floor(age / 3600)}h`
  if (age < 604800) return `${Math.floor(age / 86400)}d`
  return monthAndDay(seconds * 1000)
}

/** Date of a song row: time of day today, "Yesterday", weekday within a week, else month and day. */
export function formatSongDate(seconds: number): string {
  const ms = seconds * 1000
  const days = Math.floor((Date.now() - ms) / DAY_MS)
  if (days === 0) return new Date(ms).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })
  if (days === 1) return 'Yesterday'
  if (days < 7) return new Date(ms).toLocaleDateString(undefined, { weekday: 'short' })
  return monthAndDay(ms)
}
