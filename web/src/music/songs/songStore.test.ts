import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred, installFakeHost, installSongDb, type FakeHost, type FakeSongDb } from '../../test/fakeHost'
import type { SongHistoryRecord } from '../../host/records'
import { useSongStore } from './songStore'

const initial = useSongStore.getState()
const store = () => useSongStore.getState()
const settle = () => new Promise((r) => setTimeout(r, 0))

let host: FakeHost
let db: FakeSongDb

beforeEach(() => {
  useSongStore.setState(initial, true)
  host = installFakeHost()
  db = installSongDb(host)
})
afterEach(() => host.uninstall())

async function songWithVersions(diffs: (string | null)[]) {
  const song = await store().createNewSong('Tune', 'v0')
  for (const [i, diff_json] of diffs.entries()) {
    await store().updateCurrentSong(`v${i + 1}`, 'Tune', 'go', 'did', null)
    db.versions[db.versions.length - 1].diff_json = diff_json
  }
  await settle()
  return song
}

describe('song list', () => {
  it('loadSongs lists newest-updated first; a failure keeps its text', async () => {
    await store().createNewSong('A', '')
    await store().createNewSong('B', '')
    await store().loadSongs()
    expect(store().songs.map((s) => s.title)).toEqual(['B', 'A'])

    host.on('get_songs', () => {
      throw 'Database not initialized'
    })
    await store().loadSongs()
    expect(store()).toMatchObject({ isLoadingSongs: false, error: 'Database not initialized' })
  })

  it('createNewSong puts the song first, selects it and loads its one version', async () => {
    useSongStore.setState({ songs: [{ id: 90, title: 'old', code: '', created_at: 1, updated_at: 1 }] })
    store().setLastInstruction('x')
    const record = await store().createNewSong('Untitled', '')
    await settle()
    expect(store().songs.map((s) => s.id)).toEqual([record.id, 90])
    expect(store()).toMatchObject({ currentSongId: record.id, title: 'Untitled', song: '', lastInstruction: '' })
    expect(store().history).toHaveLength(1)
  })

  it('createNewSong keeps the error and passes the failure on', async () => {
    host.on('create_song', () => {
      throw 'disk I/O error'
    })
    await expect(store().createNewSong('T', '')).rejects.toBe('disk I/O error')
    expect(store().error).toBe('disk I/O error')
  })
})

describe('selectSong', () => {
  it('shows the song with the marks of its newest version only', async () => {
    const song = await songWithVersions(['{"lines":[{"lineNumber":1,"type":"added"}]}', null])
    store().clearCurrentSong()
    await store().selectSong(song.id)
    expect(store()).toMatchObject({ song: 'v2', currentSongId: song.id, currentDiff: null, activeHistoryId: null })
    expect(store().history).toHaveLength(3)
    expect(console.log).toHaveBeenCalledWith('[songStore] Selected song:', song.id, 'Tune', 'has diff:', false)
  })

  it('shows a diff that does not parse as no marks, with a warning', async () => {
    const song = await songWithVersions(['{not json'])
    await store().selectSong(song.id)
    expect(store()).toMatchObject({ song: 'v1', currentDiff: null })
    expect(console.warn).toHaveBeenCalledWith('[songStore] Failed to parse diff_json:', expect.anything())
  })

  it('changes and logs nothing for a song that no longer exists', async () => {
    const before = store()
    vi.mocked(console.log).mockClear()
    await store().selectSong(404)
    expect(store()).toBe(before)
    expect(console.log).not.toHaveBeenCalled()
  })

  it('drops a late answer for a song that is no longer being selected', async () => {
    const a = await songWithVersions([])
    const b = await store().createNewSong('B', 'code B')
    const late = deferred()
    host.on('get_song', ({ id }) => (id === a.id ? late.promise.then(() => ({ ...a })) : { ...b }))

    const first = store().selectSong(a.id)
    await store().selectSong(b.id)
    late.resolve(null)
    await first
    expect(store()).toMatchObject({ currentSongId: b.id, song: 'code B', title: 'B' })
    expect(store().history.every((v) => v.song_id === b.id)).toBe(true)
  })

  it('keeps an error of the command', async () => {
    host.on('get_song_history', () => {
      throw 'database is locked'
    })
    await store().selectSong((await store().createNewSong('x', '')).id)
    expect(store().error).toBe('database is locked')
  })
})

describe('saving versions', () => {
  it('sends the input keys in order with the diff as compact JSON; absent ones are left out', async () => {
    const song = await store().createNewSong('T', '')
    const diff = { lines: [{ lineNumber: 2, type: 'modified' as const, charChanges: [{ start: 0, end: 3 }] }], extra: 1 }
    await store().updateCurrentSong('c', 'T2', 'louder', undefined, diff)
    await store().updateCurrentSong('d', 'T3')

    const [first, second] = host.argsOf('update_song')
    expect(first).toEqual({ id: song.id, input: { code: 'c', title: 'T2', instruction: 'louder', diff_json: JSON.stringify(diff) } })
    expect(Object.keys(first.input as object)).toEqual(['code', 'title', 'instruction', 'diff_json'])
    expect((first.input as { diff_json: string }).diff_json).toBe(
      '{"lines":[{"lineNumber":2,"type":"modified","charChanges":[{"start":0,"end":3}]}],"extra":1}',
    )
    expect(second).toEqual({ id: song.id, input: { code: 'd', title: 'T3' } })
  })

  it('replaces the saved song in place in the list', async () => {
    const a = await store().createNewSong('A', '')
    await store().createNewSong('B', '')
    await store().selectSong(a.id)
    await store().updateCurrentSong('new', 'A2')
    expect(store().songs.map((s) => s.title)).toEqual(['B', 'A2'])
  })

  it('warns and sends nothing without a current song', async () => {
    await store().updateCurrentSong('c', 't')
    expect(console.warn).toHaveBeenCalledWith('[songStore] No current song to update')
    expect(host.calls).toEqual([])
  })

  it('setSongWithDescription shows the result, stores it and reloads the versions', async () => {
    const song = await store().createNewSong('T', '')
    store().setLastInstruction('add bass')
    store().setSongWithDescription('bass', 'Added bass', 'Bassy', { lines: [] })
    expect(store()).toMatchObject({ song: 'bass', changeDescription: 'Added bass', title: 'Bassy', currentDiff: { lines: [] } })
    await settle()
    expect(db.versions.at(-1)).toMatchObject({ song_id: song.id, instruction: 'add bass', explanation: 'Added bass', diff_json: '{"lines":[]}' })
    expect(store().history).toHaveLength(2)
  })

  it('setSongWithDescription without a current song stores nothing', () => {
    store().setSongWithDescription('x', 'd', 't')
    expect(store().song).toBe('x')
    expect(host.calls).toEqual([])
  })

  it('a failed save is reported, not shown as applied', async () => {
    await store().createNewSong('T', '')
    host.on('update_song', () => {
      throw 'disk full'
    })
    store().setSongWithDescription('x', 'Added drums', 'T')
    await settle()
    expect(store()).toMatchObject({ error: 'disk full', changeDescription: null, song: 'x' })
  })
})

describe('deleting and clearing', () => {
  it('deleting another song leaves the selection alone', async () => {
    const a = await store().createNewSong('A', '')
    const b = await store().createNewSong('B', 'b')
    await store().deleteSong(a.id)
    expect(store().songs.map((s) => s.id)).toEqual([b.id])
    expect(store()).toMatchObject({ currentSongId: b.id, song: 'b' })
  })

  it('deleting the current song clears it with its versions, marks and version view', async () => {
    const song = await songWithVersions(['{"lines":[]}'])
    await store().selectSong(song.id)
    store().selectHistoryEntry(store().history[0])
    await store().deleteSong(song.id)
    expect(store()).toMatchObject({
      song: '',
      title: '',
      currentSongId: null,
      history: [],
      currentDiff: null,
      activeHistoryId: null,
    })
  })

  it('a history answer for a deleted song does not come back', async () => {
    const song = await store().createNewSong('A', '')
    await settle()
    const late = deferred()
    const real = db.versions
    host.on('get_song_history', () => late.promise.then(() => real.filter((v) => v.song_id === song.id)))
    const loading = store().loadHistory(song.id)
    await store().deleteSong(song.id)
    late.resolve(null)
    await loading
    expect(store().history).toEqual([])
    expect(store().isLoadingHistory).toBe(false)
  })

  it('a failed delete keeps its error', async () => {
    host.on('delete_song', () => {
      throw 'FOREIGN KEY constraint failed'
    })
    await store().deleteSong(1)
    expect(store().error).toBe('FOREIGN KEY constraint failed')
  })

  it('clearCurrentSong empties the selection', async () => {
    await songWithVersions([])
    store().clearCurrentSong()
    expect(store()).toMatchObject({ song: '', title: '', currentSongId: null, history: [], activeHistoryId: null, error: null })
  })
})

describe('history', () => {
  it('loadHistory failure only logs', async () => {
    await store().createNewSong('A', '')
    await settle()
    const before = store().history
    host.on('get_song_history', () => {
      throw 'busy'
    })
    await store().loadHistory(store().currentSongId!)
    expect(store()).toMatchObject({ history: before, isLoadingHistory: false, error: null })
    expect(console.error).toHaveBeenCalledWith('[songStore] Failed to load history:', 'busy')
  })

  it('selectHistoryEntry shows that version and its marks', async () => {
    const song = await store().createNewSong('A', 'now')
    const entry: SongHistoryRecord = {
      id: 9,
      song_id: song.id,
      code: 'then',
      instruction: null,
      explanation: null,
      title: 'Then',
      created_at: 1,
      diff_json: '{"lines":[{"lineNumber":1,"type":"added"}]}',
    }
    store().selectHistoryEntry(entry)
    expect(store()).toMatchObject({
      song: 'then',
      title: 'Then',
      activeHistoryId: 9,
      currentSongId: song.id,
      currentDiff: { lines: [{ lineNumber: 1, type: 'added' }] },
    })
  })
})
