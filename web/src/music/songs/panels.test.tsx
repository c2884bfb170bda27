import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { useSongStore } from './songStore'
import { deferred, installFakeHost, installSongDb, type FakeHost, type FakeSongDb } from '../../test/fakeHost'
import { formatVersionAge, formatSongDate } from './songDates'
import { SongHistory } from './SongHistory'
import { SongList } from './SongList'

const initial = useSongStore.getState()
const store = () => useSongStore.getState()
const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)))

// Thursday 17 December 2026, 12:00 local time.
const NOW = new Date(2026, 11, 17, 12, 0, 0)
const nowSeconds = NOW.getTime() / 1000
const ago = (seconds: number) => nowSeconds - seconds
const HOUR = 3600
const DAY = 86400

let host: FakeHost
let db: FakeSongDb

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
  useSongStore.setState(initial, true)
  host = installFakeHost()
  db = installSongDb(host)
})
afterEach(() => {
  cleanup()
  host.uninstall()
  vi.useRealTimers()
})

describe('date texts (English, fixed clock)', () => {
  test.each([
    [59, 'now'],
    [60, '1m'],
    [3599, '59m'],
    [3600, '1h'],
    [86399, '23h'],
    [86400, '1d'],
    [604799, '6d'],
    [604800, 'Dec 10'],
    [-120, 'now'],
  ])('a version %i s old shows %s', (age, text) => {
    expect(formatVersionAge(ago(age))).toBe(text)
  })

  test.each([
    [23 * HOUR, '01:00 PM'],
    [25 * HOUR, 'Yesterday'],
    [3 * DAY, 'Mon'],
    [6 * DAY + 23 * HOUR, 'Thu'],
    [8 * DAY, 'Dec 9'],
    [-2 * DAY, 'Sat'],
  ])('a song updated %i s ago shows %s in its row', async (age, text) => {
    expect(formatSongDate(ago(age))).toBe(text)
  })

  test('the rows and entries show those texts', async () => {
    db.songs.push({ id: 7, title: 'Old tune', code: 'x', created_at: ago(9 * DAY), updated_at: ago(8 * DAY) })
    db.versions.push(
      { id: 1, song_id: 7, code: '', instruction: null, explanation: 'Initial creation', title: 'Old tune', created_at: ago(9 * DAY), diff_json: null },
      { id: 2, song_id: 7, code: 'x', instruction: 'go', explanation: '', title: 'Old tune', created_at: ago(5 * 60), diff_json: null },
    )
    render(<SongList />)
    await settle()
    expect(screen.getByText('Old tune').nextSibling?.textContent).toBe('Dec 9')

    await act(() => store().selectSong(7))
    cleanup()
    render(<SongHistory />)
    await settle()
    const entries = screen.getAllByTestId('history-entry')
    expect(entries.map((e) => e.textContent)).toEqual(['Initial creationDec 8', 'Old tuneLATEST5m'])
  })
})

describe('SongList', () => {
  async function listWith(titles: string[]) {
    for (const title of titles) await store().createNewSong(title, '')
    render(<SongList />)
    await settle()
    return () => screen.getAllByTestId('song-row').map((row) => row.querySelector('.font-medium')?.textContent)
  }

  const trashOf = (title: string) =>
    within(screen.getByText(title).closest('[data-testid=song-row]') as HTMLElement).getByRole('button', {
      name: 'Delete track',
    })

  test('a refused confirmation deletes nothing; nothing is deleted before the answer', async () => {
    const rows = await listWith(['First', 'Second'])
    expect(rows()).toEqual(['Second', 'First'])
    const answer = deferred<boolean>()
    host.on('plugin:dialog|confirm', () => answer.promise)

    fireEvent.click(trashOf('First'))
    await settle()
    expect(host.argsOf('plugin:dialog|confirm')).toEqual([{ message: 'Delete this track?' }])
    expect(host.commands()).not.toContain('delete_song')

    answer.resolve(false)
    await settle()
    expect(host.commands()).not.toContain('delete_song')
    expect(rows()).toEqual(['Second', 'First'])
    expect(db.songs).toHaveLength(2)
  })

  test.each([
    ['a failed dialog', () => Promise.reject('dialog broke'), 'The track was not deleted: dialog broke'],
    ['an answer that is not a yes', () => 'yes', null],
  ])('%s deletes nothing', async (_name, answer, error) => {
    const rows = await listWith(['First'])
    host.on('plugin:dialog|confirm', answer)
    fireEvent.click(trashOf('First'))
    await settle()
    expect(host.commands()).not.toContain('delete_song')
    expect(rows()).toEqual(['First'])
    expect(store().error).toBe(error)
  })

  test('a confirmed delete of another song keeps the current one; the click selects nothing', async () => {
    const rows = await listWith(['First', 'Second'])
    expect(store().title).toBe('Second')
    host.on('plugin:dialog|confirm', () => true)

    fireEvent.click(trashOf('First'))
    await settle()
    expect(host.argsOf('delete_song')).toEqual([{ id: 1 }])
    expect(host.commands()).not.toContain('get_song')
    expect(rows()).toEqual(['Second'])
    expect(store().currentSongId).toBe(2)
  })

  test('a row selects its song; the plus button makes an "Untitled" song', async () => {
    await listWith(['First', 'Second'])
    fireEvent.click(screen.getByText('First'))
    await settle()
    expect(store().currentSongId).toBe(1)
    expect(screen.getByText('First').closest('[data-testid=song-row]')?.getAttribute('aria-current')).toBe('true')

    fireEvent.click(screen.getByTitle('New track'))
    await settle()
    expect(host.argsOf('create_song').at(-1)).toEqual({ input: { title: 'Untitled', code: '' } })
    expect(store().title).toBe('Untitled')
  })

  test('loading, then the empty list with its "NEW TRACK" button', async () => {
    const songs = deferred<unknown>()
    host.on('get_songs', () => songs.promise)
    render(<SongList />)
    expect(screen.getByText('LOADING...')).toBeTruthy()
    songs.resolve([])
    await settle()
    expect(screen.getByText('NO TRACKS')).toBeTruthy()
    fireEvent.click(screen.getByText('NEW TRACK'))
    await settle()
    expect(store().songs.map((s) => s.title)).toEqual(['Untitled'])
  })
})

describe('SongHistory', () => {
  test('without a song: "SELECT A TRACK" and no request', () => {
    render(<SongHistory />)
    expect(screen.getByText('SELECT A TRACK')).toBeTruthy()
    expect(host.commands()).toEqual([])
  })

  test('a new song shows "Initial creation" as the latest version; another song loads its own', async () => {
    vi.setSystemTime(new Date(1_700_000_010 * 1000)) // the fake database's clock
    render(<SongHistory />)
    await act(() => store().createNewSong('Tune', ''))
    await settle()
    const entries = () => screen.getAllByTestId('history-entry').map((e) => e.textContent)
    expect(entries()).toEqual(['Initial creationLATESTnow'])

    await act(() => store().updateCurrentSong('a', 'Tune', 'go', '', null))
    await act(() => store().createNewSong('Other', ''))
    await settle()
    expect(host.argsOf('get_song_history').at(-1)).toEqual({ songId: 2 })
    expect(entries()).toEqual(['Initial creationLATESTnow'])

    await act(() => store().selectSong(1))
    await settle()
    // An empty explanation shows the title; the count is in the header.
    expect(entries()).toEqual(['Initial creationnow', 'TuneLATESTnow'])
    expect(screen.getByText('2')).toBeTruthy()
  })

  test('choosing an entry shows that version and marks it active', async () => {
    await store().createNewSong('Tune', 'v0')
    await store().updateCurrentSong('v1', 'Tune', 'go', 'Made it louder', { lines: [{ lineNumber: 1, type: 'added' }] })
    render(<SongHistory />)
    await settle()
    fireEvent.click(screen.getByText('Initial creation'))
    expect(store().song).toBe('v0')
    expect(store().activeHistoryId).toBe(1)
    expect(screen.getByText('Initial creation').closest('[data-testid=history-entry]')?.getAttribute('aria-current')).toBe('true')

    fireEvent.click(screen.getByText('Made it louder'))
    expect(store().song).toBe('v1')
    expect(store().currentDiff).toEqual({ lines: [{ lineNumber: 1, type: 'added' }] })
  })

  test('an empty history shows "NO HISTORY"', async () => {
    await store().createNewSong('Tune', '')
    db.versions.length = 0
    render(<SongHistory />)
    await settle()
    expect(screen.getByText('NO HISTORY')).toBeTruthy()
  })
})
