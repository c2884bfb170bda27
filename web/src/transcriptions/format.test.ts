import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { formatDate, formatDuration, formatRelativeTime, highlightSearchMatch } from './format'

// What the platform's formatter writes for the page's date options.
const expectedDate = (ms: number) =>
  new Intl.DateTimeFormat('en-US', {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  }).format(new Date(ms))

describe('formatDuration', () => {
  it.each([
    [0, '0s'],
    [0.9, '0s'],
    [59, '59s'],
    [60, '1m 0s'],
    [125, '2m 5s'],
    [3599.99, '59m 59s'],
    [3600, '1h 0m'],
    [3725, '1h 2m'],
    [90061, '25h 1m'],
  ])('%s seconds → %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text)
  })
})

describe('formatDate', () => {
  it.each([0, Date.UTC(2025, 2, 5, 9, 7), Date.UTC(2024, 11, 31, 23, 59, 59)])(
    '%s is written as the platform writes it',
    (ms) => {
      expect(formatDate(ms)).toBe(expectedDate(ms))
    },
  )

  it('writes the parts the page asks for', () => {
    const local = new Date(2025, 2, 5, 9, 7).getTime()
    expect(formatDate(local)).toMatch(/^Mar 5, 2025,? 9:07\s?AM$/)
  })
})

describe('formatRelativeTime', () => {
  const NOW = Date.UTC(2025, 5, 15, 12, 0, 0)
  const SECOND = 1000
  const HOUR = 3600 * SECOND
  const DAY = 24 * HOUR

  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(NOW)
  })
  afterEach(() => vi.useRealTimers())

  it.each([
    ['now', 0, 'Just now'],
    ['59 seconds ago', 59 * SECOND, 'Just now'],
    ['in the future', -5 * 60 * SECOND, 'Just now'],
    ['90 seconds ago', 90 * SECOND, '1m ago'],
    ['59 minutes ago', 59 * 60 * SECOND, '59m ago'],
    ['2 hours ago', 2 * HOUR + 5 * SECOND, '2h ago'],
    ['26 hours ago', 26 * HOUR, '1d ago'],
    ['7 days ago', 7 * DAY, '7d ago'],
    ['7 days 23 hours ago', 8 * DAY - HOUR, '7d ago'],
  ])('%s reads %s', (_what, age, text) => {
    expect(formatRelativeTime(NOW - age)).toBe(text)
  })

  it('shows the date from 8 days on', () => {
    expect(formatRelativeTime(NOW - 8 * DAY)).toBe(expectedDate(NOW - 8 * DAY))
  })
})

describe('highlightSearchMatch', () => {
  it.each([
    ['no query', 'Hello world', '', null],
    ['no match', 'Hello world', 'xyz', null],
    ['match keeps the stored case', 'Hello World', 'world', { before: 'Hello ', match: 'World', after: '' }],
    ['upper-case query', 'play the drums', 'DRUM', { before: 'play the ', match: 'drum', after: 's' }],
    ['first occurrence only', 'la la la', 'la', { before: '', match: 'la', after: ' la la' }],
    ['untrimmed query', 'a bass line', ' bass', { before: 'a', match: ' bass', after: ' line' }],
    // The store's LIKE folds ASCII letters only.
    ['accented letters compare exactly', 'Élan', 'élan', null],
    ['accented letters match themselves', 'un élan', 'éLAN', { before: 'un ', match: 'élan', after: '' }],
    // A letter whose lower case is longer must not shift the cut.
    ['text before the match changes length when lower-cased', 'İstanbul beat', 'beat', { before: 'İstanbul ', match: 'beat', after: '' }],
  ])('%s', (_what, text, query, expected) => {
    expect(highlightSearchMatch(text, query)).toEqual(expected)
  })
})
