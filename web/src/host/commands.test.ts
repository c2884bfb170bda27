import { afterEach, beforeEach, expect, it } from 'vitest'
import { installFakeHost, type FakeHost } from '../test/fakeHost'
import {
  audio,
  database,
  device,
  permissions,
  settingsFile,
  songDb,
  transcriptionDb,
  whisper,
  whisperStream,
  window as appWindow,
} from './commands'
import * as bindings from './commands'
import { DEFAULT_SETTINGS } from '../settings/settingsStore'

let host: FakeHost
beforeEach(() => {
  host = installFakeHost()
})
afterEach(() => host.uninstall())

// The argument keys are the native side's contract; a wrong key fails there,
// not here, so each binding's wire form is pinned.
const wireForms = [
  ['focus_main_window', () => appWindow.focusMain(), {}],
  ['renew_page_process', () => appWindow.renewPageProcess(), {}],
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
  ['add_transcription', () => transcriptionDb.addTranscription({ id: 'a', text: 't' }), { transcription: { id: 'a', text: 't' } }],
  [
    'get_transcriptions',
    () => transcriptionDb.getTranscriptions({ limit: 5, query: 'x' }),
    { limit: 5, offset: null, query: 'x', sortBy: null, sortOrder: null, favorite: null },
  ],
  ['delete_transcription', () => transcriptionDb.deleteTranscription('a'), { id: 'a' }],
  ['discard_recording', () => transcriptionDb.discardRecording('/a.wav'), { filePath: '/a.wav' }],
  ['get_transcription_stats', () => database.getStats(), {}],
  ['get_settings', () => settingsFile.getSettings(), {}],
  ['set_settings', () => settingsFile.setSettings(DEFAULT_SETTINGS), { settings: DEFAULT_SETTINGS }],
  ['get_keybinds', () => settingsFile.getKeybinds(), {}],
  ['set_keybind', () => settingsFile.setKeybind('quit', 'Ctrl+Q'), { name: 'quit', accelerator: 'Ctrl+Q' }],
  ['transcribe_file', () => whisper.transcribeFile('/a.wav'), { filePath: '/a.wav' }],
  ['check_whisper_available', () => whisper.checkAvailable(), {}],
  ['get_model_info', () => whisper.getModelInfo(), {}],
  ['play_audio_file', () => audio.playFile('/a.wav'), { filePath: '/a.wav' }],
  ['stop_audio_playback', () => audio.stopPlayback(), {}],
  ['check_all_permissions', () => permissions.checkAll(), {}],
  ['request_accessibility_permission', () => permissions.requestAccessibility(), {}],
  ['open_microphone_settings', () => permissions.openMicrophoneSettings(), {}],
  ['get_device_fingerprint', () => device.getFingerprint(), {}],
] as const

it.each(wireForms)('sends %s', async (cmd, call, args) => {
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

// Every group commands.ts exports, found there rather than listed here, so a
// new binding cannot go unpinned.
it('has one binding for each native command the pages send, each pinned above', async () => {
  const calls = Object.values(bindings).flatMap(
    (group) => Object.values(group) as ((...a: unknown[]) => Promise<unknown>)[],
  )
  for (const call of calls) await call('x', {}).catch(() => {})
  const sent = host.commands()
  expect(new Set(sent).size, 'two bindings send one command').toBe(calls.length)
  expect([...sent].sort()).toEqual(wireForms.map(([cmd]) => cmd).sort())
})
