import { afterEach, beforeEach, expect, it } from 'vitest'
import { installFakeHost, type FakeHost } from '../test/fakeHost'
import { database, songDb, whisperStream, window as appWindow } from './commands'

let host: FakeHost
beforeEach(() => {
  host = installFakeHost()
})
afterEach(() => host.uninstall())

// The argument keys are the native side's contract; a wrong key fails there,
// not here, so each binding's wire form is pinned.
it.each([
  ['focus_main_window', () => appWindow.focusMain(), {}],
  ['check_stream_available', () => whisperStream.checkAvailable(), {}],
  ['start_live_stream', () => whisperStream.start(), {}],
  ['stop_live_stream', () => whisperStream.stop(), {}],
  ['export_transcriptions_csv', () => database.exportCsv(), {}],
  ['create_song', () => songDb.createSong({ title: 'T', code: 'c' }), { input: { title: 'T', code: 'c' } }],
  ['get_songs', () => songDb.getSongs(), {}],
  ['get_song', () => songDb.getSong(3), { id: 3 }],
  ['update_song', () => songDb.updateSong(3, { code: 'c', title: 'T' }), { id: 3, input: { code: 'c', title: 'T' } }],
  ['delete_song', () => songDb.deleteSong(3), { id: 3 }],
  ['get_song_history', () => songDb.getSongHistory(3), { songId: 3 }],
] as const)('sends %s', async (cmd, call, args) => {
  host.on(cmd, () => 'answer')
  await expect(call()).resolves.toBe('answer')
  expect(host.calls).toEqual([{ cmd, args }])
})

it('passes an error text on unchanged', async () => {
  host.on('get_song', () => {
    throw 'Database not initialized'
  })
  await expect(songDb.getSong(1)).rejects.toBe('Database not initialized')
})
