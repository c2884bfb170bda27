import { createHash } from 'node:crypto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { listen } from '../../host/bridge'
import { COMMAND, Recorder } from './recorder'
import { fakeComposeFetch, sseLine, type FakeComposer, type Reply } from '../../test/fakeComposer'
import {
  deferred,
  installFakeHost,
  installSongDb,
  type FakeHost,
  type FakeSongDb,
} from '../../test/fakeHost'
import { NOTHING_HEARD, useRecordingStore } from './recordingStore'
import { useCompositionStore } from '../composing'
import { useSongStore } from '../songs'

const initialRecording = useRecordingStore.getState()
const initialSongs = useSongStore.getState()
const initialComposition = useCompositionStore.getState()
const rec = () => useRecordingStore.getState()
const songs = () => useSongStore.getState()
const progress = () => useCompositionStore.getState()
/** The songs with the composition's progress, as the page shows them. */
const shown = () => ({ ...songs(), ...progress() })

const HARDWARE_ID = 'C0FFEE00-1234-5678-9ABC-DEF012345678'
const WAV = '/data/com.norvane.mirlo/rec-1.wav'
const DIFF = { lines: [{ lineNumber: 2, type: 'added' }] }

function goodStream(extra: Partial<Reply> = {}): Reply {
  return {
    pieces: [
      sseLine({ type: 'tool-call', toolName: 'listSamples', args: {} }),
      sseLine({ type: 'partial', song: 'setcpm(30)' }),
      sseLine({ type: 'tool-result', toolName: 'listSamples' }),
      sseLine({ type: 'complete', song: 'setcpm(30)\n$: s("bd sd")', title: 'Drums', explanation: 'Added drums', diff: DIFF }),
    ],
    ...extra,
  }
}

let host: FakeHost
let db: FakeSongDb
let composer: FakeComposer
let cleanups: (() => void)[] = []

function useComposer(...replies: Reply[]) {
  composer = fakeComposeFetch(replies)
  vi.stubGlobal('fetch', composer.fetch)
}

/** Lets real background work (the digest of the device id) finish, however long it takes. */
async function until(condition: () => boolean) {
  while (!condition()) await new Promise((r) => setImmediate(r))
}

beforeEach(() => {
  // setImmediate stays real so `until` can wait for WebCrypto.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] })
  vi.setSystemTime(1_800_000_000_000)
  useRecordingStore.setState(initialRecording, true)
  useSongStore.setState(initialSongs, true)
  useCompositionStore.setState(initialComposition, true)
  Recorder.getInstance().cleanup()

  host = installFakeHost()
  db = installSongDb(host)
  host.on(COMMAND.START_RECORDING, () => null)
  host.on(COMMAND.STOP_RECORDING, () => WAV)
  host.on('check_stream_available', () => true)
  host.on('start_live_stream', () => null)
  host.on('stop_live_stream', () => 'add some drums')
  host.on('transcribe_file', () => 'add some drums')
  host.on('add_transcription', ({ transcription }) => (transcription as { id: string }).id)
  host.on('plugin:clipboard-manager|write_text', () => null)
  host.on('get_device_fingerprint', () => HARDWARE_ID)
  host.on('discard_recording', () => true)
  useComposer(goodStream())
})

afterEach(() => {
  for (const cleanup of cleanups) cleanup()
  cleanups = []
  Recorder.getInstance().cleanup()
  host.uninstall()
  vi.useRealTimers()
})

async function initListeners() {
  const cleanup = await rec().initializeListeners()
  cleanups.push(cleanup)
  return cleanup
}

/** Records for `ms` with a selected song, then stops; answers when all is over. */
async function recordAndStop(ms = 2500) {
  await rec().triggerStartRecording()
  await vi.advanceTimersByTimeAsync(ms)
  await rec().triggerStopRecording()
}

const sha256 = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex')

describe('the whole road', () => {
  it('records, transcribes, stores, copies, announces and composes into the current song', async () => {
    await initListeners()
    const song = await songs().createNewSong('Untitled', '')
    await vi.advanceTimersByTimeAsync(0)
    const announced: unknown[] = []
    const unlisten = await listen('transcription-added', (e) => announced.push(e.payload))
    cleanups.push(() => void unlisten())
    host.calls.length = 0

    await rec().triggerStartRecording()
    expect(rec()).toMatchObject({ recordingState: 'recording', isStreaming: true })
    host.fire('whisper-stream-chunk', { text: 'add some', accumulated: 'add some', latest_words: 'add some' })
    expect(rec()).toMatchObject({ streamingText: 'add some', latestWords: 'add some' })
    await vi.advanceTimersByTimeAsync(2500)
    expect(rec().waveformLevel).toBeGreaterThanOrEqual(0.1)

    await rec().triggerStopRecording()
    await vi.advanceTimersByTimeAsync(0)

    const id = Recorder.getInstance().currentRecordingId!
    expect(host.commands()).toEqual([
      COMMAND.START_RECORDING,
      'start_live_stream',
      'stop_live_stream',
      COMMAND.STOP_RECORDING,
      'transcribe_file',
      'add_transcription',
      'plugin:clipboard-manager|write_text',
      'plugin:event|emit',
      'get_device_fingerprint',
      'update_song',
      'get_song_history',
    ])
    expect(host.argsOf('transcribe_file')).toEqual([{ filePath: WAV }])
    expect(host.argsOf('add_transcription')[0].transcription).toMatchObject({
      id,
      text: 'add some drums',
      audio_file_path: WAV,
      audio_duration: 2.5,
      created_at: 1_800_000_002_500,
    })
    expect(host.argsOf('plugin:clipboard-manager|write_text')).toEqual([{ text: 'add some drums' }])
    expect(JSON.stringify(announced)).toBe(`[{"id":"${id}","text":"add some drums"}]`)

    expect(JSON.parse(composer.requests[0].body)).toEqual({
      text: 'add some drums',
      song: '',
      fingerprint_id: sha256(HARDWARE_ID),
      song_id: song.id,
      song_title: 'Untitled',
      os: 'linux',
    })
    expect(db.versions.at(-1)).toMatchObject({
      song_id: song.id,
      code: 'setcpm(30)\n$: s("bd sd")',
      instruction: 'add some drums',
      explanation: 'Added drums',
      diff_json: JSON.stringify(DIFF),
    })
    expect(shown()).toMatchObject({
      song: 'setcpm(30)\n$: s("bd sd")',
      title: 'Drums',
      changeDescription: 'Added drums',
      currentDiff: DIFF,
      compositionPhase: 'idle',
      toolStatus: null,
      error: null,
    })
    expect(rec()).toMatchObject({
      recordingState: 'idle',
      waveformLevel: 0,
      isStreaming: false,
      streamingText: '',
      latestWords: '',
      error: null,
      diagnostics: { recordingAttempts: 1, successfulRecordings: 1, failedRecordings: 0, lastError: null },
    })
  })

  it('a reader batched like a page render sees the new code only with the end of composing', async () => {
    await initListeners()
    await songs().createNewSong('Untitled', '')
    await vi.advanceTimersByTimeAsync(0)

    // Reloads the pattern when the code changes while no composition runs,
    // reading both fields once per batch of notifications.
    let loaded = songs().song
    const reloads: string[] = []
    const seen: [string, string][] = []
    const unsubscribe = useSongStore.subscribe(() =>
      queueMicrotask(() => {
        const { song, compositionPhase } = shown()
        seen.push([song, compositionPhase])
        if (song === loaded) return
        loaded = song
        if (compositionPhase === 'idle') reloads.push(song)
      }),
    )
    cleanups.push(unsubscribe)

    await recordAndStop()
    await vi.advanceTimersByTimeAsync(0)

    expect(seen).not.toContainEqual(['setcpm(30)\n$: s("bd sd")', 'streaming'])
    expect(reloads).toEqual(['setcpm(30)\n$: s("bd sd")'])
  })

  it('shows tool activity and partial code while composing', async () => {
    await songs().createNewSong('Untitled', '')
    const seen: string[] = []
    const unsubscribe = useCompositionStore.subscribe((s, prev) => {
      if (s.toolStatus !== prev.toolStatus) seen.push(`tool ${s.toolStatus}`)
      if (s.compositionPhase !== prev.compositionPhase) seen.push(`phase ${s.compositionPhase}`)
    })
    useComposer({
      pieces: [
        sseLine({ type: 'tool-call', toolName: 'listSamples' }),
        sseLine({ type: 'partial', song: 'a' }),
        sseLine({ type: 'tool-result', toolName: 'listSamples' }),
        sseLine({ type: 'tool-call', toolName: 'checkSyntax' }),
        sseLine({ type: 'complete', song: 'a' }),
      ],
    })
    await recordAndStop()
    unsubscribe()
    expect(seen).toEqual([
      'phase waiting',
      'tool Searching samples...',
      'phase streaming',
      'tool null',
      'tool Searching checkSyntax...',
      'tool null',
      'phase idle',
    ])
  })

  it('sends no live-stream command when the live transcriber is unavailable', async () => {
    host.on('check_stream_available', () => false)
    await initListeners()
    await songs().createNewSong('Untitled', '')
    await recordAndStop()
    expect(host.commands()).not.toContain('start_live_stream')
    expect(host.commands()).not.toContain('stop_live_stream')
    expect(rec().recordingState).toBe('idle')
  })

  it.each(['', ' \n\t '])('stores and announces an empty transcription (%j), leaves the clipboard alone, says nothing was heard and composes nothing', async (heard) => {
    host.on('transcribe_file', () => heard)
    await songs().createNewSong('Untitled', 'old')
    await recordAndStop()
    expect(host.argsOf('add_transcription')[0].transcription).toMatchObject({ text: heard })
    // Whatever the user had copied stays on the clipboard.
    expect(host.commands()).not.toContain('plugin:clipboard-manager|write_text')
    expect(host.argsOf('plugin:event|emit')[0]).toMatchObject({ payload: { text: heard } })
    expect(composer.requests).toHaveLength(0)
    expect(shown()).toMatchObject({ song: 'old', lastInstruction: '', compositionPhase: 'idle' })
    expect(rec()).toMatchObject({
      recordingState: 'idle',
      error: NOTHING_HEARD,
      diagnostics: { lastError: null, failedRecordings: 0 },
    })

    // The next recording starts without the old notice.
    await rec().triggerStartRecording()
    expect(rec()).toMatchObject({ recordingState: 'recording', error: null })
  })

  it('does not compose with music mode off', async () => {
    songs().setMusicModeEnabled(false)
    await recordAndStop()
    expect(composer.requests).toHaveLength(0)
    expect(rec().recordingState).toBe('idle')
  })

  it('creates a song from the result when none is selected', async () => {
    await recordAndStop()
    expect(JSON.parse(composer.requests[0].body)).toMatchObject({ song: '', song_id: 0, song_title: '' })
    expect(db.songs).toHaveLength(1)
    expect(db.songs[0]).toMatchObject({ title: 'Drums', code: 'setcpm(30)\n$: s("bd sd")' })
    expect(shown()).toMatchObject({ currentSongId: db.songs[0].id, currentDiff: DIFF, compositionPhase: 'idle' })
  })
})

describe('failures along the road', () => {
  // The recording's file goes when no stored transcription names it.
  it.each([
    { step: 'stop_recording', cmd: COMMAND.STOP_RECORDING, error: 'Failed to finalize WAV', successful: 0, discarded: false },
    { step: 'transcription', cmd: 'transcribe_file', error: 'Failed to run whisper: not found', successful: 1, discarded: true },
    { step: 'storing', cmd: 'add_transcription', error: 'Database not initialized', successful: 1, discarded: true },
    { step: 'announcing', cmd: 'plugin:event|emit', error: 'event plugin gone', successful: 1, discarded: false },
  ])('a failure at $step ends the pipeline before composing', async ({ cmd, error, successful, discarded }) => {
    host.on(cmd, () => {
      throw error
    })
    await songs().createNewSong('Untitled', '')
    const sent = host.commands().length
    await recordAndStop()

    const after = host.commands().slice(sent)
    expect(after.at(-1)).toBe(discarded ? 'discard_recording' : cmd)
    expect(host.argsOf('discard_recording')).toEqual(discarded ? [{ filePath: WAV }] : [])
    expect(composer.requests).toHaveLength(0)
    expect(rec()).toMatchObject({
      recordingState: 'idle',
      waveformLevel: 0,
      error,
      diagnostics: { lastError: error, failedRecordings: 1, successfulRecordings: successful },
    })
    expect(console.error).toHaveBeenCalledWith('[Recording] Error during recording/transcription:', error)

    // Told until the next recording starts.
    await rec().triggerStartRecording()
    expect(rec()).toMatchObject({ recordingState: 'recording', error: null, diagnostics: { lastError: error } })
  })

  it('says so when the file of a recording that was not stored cannot be removed', async () => {
    host.on('transcribe_file', () => {
      throw 'Failed to run whisper: not found'
    })
    host.on('discard_recording', () => {
      throw `Failed to delete the recording ${WAV}: Permission denied`
    })
    await songs().createNewSong('Untitled', '')
    await recordAndStop()
    expect(rec().error).toBe(
      `Failed to run whisper: not found\nThe recording ${WAV} could not be removed: Failed to delete the recording ${WAV}: Permission denied`,
    )
  })

  it.each([
    { what: 'clipboard', cmd: 'plugin:clipboard-manager|write_text', warn: '[Recording] Failed to copy:' },
    { what: 'live stream stop', cmd: 'stop_live_stream', warn: '[Recording] Error stopping live stream:' },
    { what: 'device identifier', cmd: 'get_device_fingerprint', warn: '[Recording] Failed to get device metadata:' },
  ])('a failing $what costs only a warning', async ({ cmd, warn }) => {
    await initListeners()
    host.on(cmd, () => {
      throw 'nope'
    })
    await songs().createNewSong('Untitled', '')
    await recordAndStop()
    expect(console.warn).toHaveBeenCalledWith(warn, 'nope')
    expect(rec()).toMatchObject({ recordingState: 'idle', isStreaming: false, diagnostics: { failedRecordings: 0 } })
    expect(songs().song).toBe('setcpm(30)\n$: s("bd sd")')
    if (cmd === 'get_device_fingerprint') {
      expect(composer.requests[0].body).toBe('{"text":"add some drums","song":""}')
    }
  })

  it('a failed composition is kept by the song store, not the recorder', async () => {
    useComposer({ status: 404, body: '{}' })
    await songs().createNewSong('Untitled', 'old')
    await recordAndStop()
    expect(shown()).toMatchObject({
      error: 'The composition service failed to compose the track.\nDetail: Error: HTTP 404',
      compositionPhase: 'idle',
      song: 'old',
    })
    expect(rec()).toMatchObject({ recordingState: 'idle', error: null, diagnostics: { lastError: null, failedRecordings: 0 } })
  })

  it('a recorder that does not start returns to idle', async () => {
    host.on(COMMAND.START_RECORDING, () => {
      throw 'Microphone permission denied'
    })
    await initListeners()
    await rec().triggerStartRecording()
    expect(rec()).toMatchObject({
      recordingState: 'idle',
      error: 'Microphone permission denied',
      diagnostics: { lastError: 'Microphone permission denied', failedRecordings: 1, recordingAttempts: 1 },
    })
    expect(host.commands()).not.toContain('start_live_stream')
  })

  it('a live transcriber that does not start leaves the recording going', async () => {
    host.on('start_live_stream', () => {
      throw 'whisper-stream missing'
    })
    await initListeners()
    await rec().triggerStartRecording()
    expect(rec()).toMatchObject({ recordingState: 'recording', isStreaming: false })
    expect(console.warn).toHaveBeenCalledWith('[Recording] Live streaming unavailable:', 'whisper-stream missing')
  })
})

describe('presses at the wrong time', () => {
  it('ignores a stop while idle and a start while transcribing', async () => {
    await rec().triggerStopRecording()
    expect(console.log).toHaveBeenCalledWith('[Recording] Ignoring stop - not recording')

    const held = deferred<string>()
    host.on('transcribe_file', () => held.promise)
    await rec().triggerStartRecording()
    const stopping = rec().triggerStopRecording()
    await vi.advanceTimersByTimeAsync(0)
    expect(rec().recordingState).toBe('transcribing')
    await rec().triggerStartRecording()
    expect(console.log).toHaveBeenCalledWith('[Recording] Ignoring start - not idle')
    expect(host.commands().filter((c) => c === COMMAND.START_RECORDING)).toHaveLength(1)
    held.resolve('x')
    await stopping
  })

  it('a stop pressed while the start is under way waits for it, then stops recorder and stream', async () => {
    await initListeners()
    const recorderStarted = deferred()
    const streamStarted = deferred()
    host.on(COMMAND.START_RECORDING, () => recorderStarted.promise)
    host.on('start_live_stream', () => streamStarted.promise)
    host.calls.length = 0

    const starting = rec().triggerStartRecording()
    const stopping = rec().triggerStopRecording()
    await vi.advanceTimersByTimeAsync(0)
    expect(rec().recordingState).toBe('transcribing')
    expect(host.commands()).toEqual([COMMAND.START_RECORDING])

    recorderStarted.resolve(null)
    await vi.advanceTimersByTimeAsync(0)
    expect(host.commands()).toEqual([COMMAND.START_RECORDING, 'start_live_stream'])
    streamStarted.resolve(null)
    await Promise.all([starting, stopping])

    expect(host.commands().slice(0, 4)).toEqual([
      COMMAND.START_RECORDING,
      'start_live_stream',
      'stop_live_stream',
      COMMAND.STOP_RECORDING,
    ])
    expect(Recorder.getInstance().isRecording).toBe(false)
    expect(rec()).toMatchObject({ recordingState: 'idle', isStreaming: false, diagnostics: { successfulRecordings: 1 } })
  })

  it('a stop pressed while a start fails sends no stop and counts one failure', async () => {
    const recorderStarted = deferred()
    host.on(COMMAND.START_RECORDING, () => recorderStarted.promise)
    const starting = rec().triggerStartRecording()
    const stopping = rec().triggerStopRecording()
    recorderStarted.reject('Device busy')
    await Promise.all([starting, stopping])
    expect(host.commands()).toEqual([COMMAND.START_RECORDING])
    expect(rec()).toMatchObject({ recordingState: 'idle', diagnostics: { failedRecordings: 1, lastError: 'Device busy' } })
  })
})

describe('cancelling', () => {
  // After the start: nothing but the recorder's cancel (and the live
  // transcriber's stop) is sent; nothing is transcribed, stored, copied,
  // announced or composed.
  it.each([
    { name: 'with the live transcriber', stream: true, after: ['stop_live_stream', COMMAND.CANCEL_RECORDING] },
    { name: 'without the live transcriber', stream: false, after: [COMMAND.CANCEL_RECORDING] },
  ])('drops the recording $name and returns to idle', async ({ stream, after }) => {
    host.on('check_stream_available', () => stream)
    host.on(COMMAND.CANCEL_RECORDING, () => null)
    await initListeners()
    await songs().createNewSong('Untitled', 'old')
    await rec().triggerStartRecording()
    await vi.advanceTimersByTimeAsync(1000)
    const sent = host.commands().length

    await rec().triggerCancelRecording()
    await vi.advanceTimersByTimeAsync(1000)
    expect(host.commands().slice(sent)).toEqual(after)
    expect(composer.requests).toHaveLength(0)
    expect(shown()).toMatchObject({ song: 'old', lastInstruction: '', compositionPhase: 'idle', error: null })
    expect(rec()).toMatchObject({ recordingState: 'idle', waveformLevel: 0, isStreaming: false, streamingText: '', error: null })
    expect(Recorder.getInstance().isRecording).toBe(false)

    // The microphone is free for the next recording.
    await rec().triggerStartRecording()
    expect(rec().recordingState).toBe('recording')
  })

  it('a cancel while the start is under way waits for it, then cancels', async () => {
    host.on(COMMAND.CANCEL_RECORDING, () => null)
    const started = deferred<null>()
    host.on(COMMAND.START_RECORDING, () => started.promise)
    const start = rec().triggerStartRecording()
    const cancel = rec().triggerCancelRecording()
    started.resolve(null)
    await Promise.all([start, cancel])
    expect(host.commands()).toEqual([COMMAND.START_RECORDING, COMMAND.CANCEL_RECORDING])
    expect(rec().recordingState).toBe('idle')
  })

  it('is ignored unless recording', async () => {
    await rec().triggerCancelRecording()
    expect(host.commands()).toEqual([])
    expect(console.log).toHaveBeenCalledWith('[Recording] Ignoring cancel - not recording')
  })

  it('a cancel the recorder refuses is shown, and the workflow is idle again', async () => {
    host.on(COMMAND.CANCEL_RECORDING, () => {
      throw 'Failed to delete the cancelled recording: Permission denied'
    })
    await rec().triggerStartRecording()
    await rec().triggerCancelRecording()
    expect(host.commands()).not.toContain(COMMAND.STOP_RECORDING)
    expect(composer.requests).toHaveLength(0)
    expect(rec()).toMatchObject({
      recordingState: 'idle',
      error: 'Failed to delete the cancelled recording: Permission denied',
      diagnostics: { failedRecordings: 1 },
    })
    expect(Recorder.getInstance().isRecording).toBe(false)
  })
})

describe('the speech check', () => {
  const MODEL = '/opt/mirlo/resources/whisper/models/ggml-tiny.en-q5_0.bin'
  it.each([
    { name: 'all present', available: true, info: null, speech: { available: true, modelPath: null, modelPresent: true }, answer: true },
    {
      name: 'no model',
      available: false,
      info: { name: 'ggml-tiny.en-q5_0', path: MODEL, size: 0, available: false },
      speech: { available: false, modelPath: MODEL, modelPresent: false },
      answer: false,
    },
    {
      name: 'no program',
      available: false,
      info: { name: 'ggml-tiny.en-q5_0', path: MODEL, size: 16, available: true },
      speech: { available: false, modelPath: MODEL, modelPresent: true },
      answer: false,
    },
    { name: 'no model, and no model description', available: false, info: 'no resources', speech: { available: false, modelPath: null, modelPresent: false }, answer: false },
    { name: 'a check that fails', available: 'no resources', info: null, speech: null, answer: true },
  ])('$name', async ({ available, info, speech, answer }) => {
    host.on('check_whisper_available', () => {
      if (typeof available === 'string') throw available
      return available
    })
    host.on('get_model_info', () => {
      if (typeof info === 'string') throw info
      return info
    })
    await initListeners()
    expect(rec().speech).toEqual(speech)
    expect(await rec().checkSpeech()).toBe(answer)
  })

  it('a transcription that finds no model asks again, so the page can say what is missing', async () => {
    let present = true
    host.on('check_whisper_available', () => present)
    host.on('get_model_info', () => ({ name: 'ggml-tiny.en-q5_0', path: MODEL, size: 0, available: false }))
    host.on('transcribe_file', () => {
      throw `Whisper model not found at: ${MODEL}`
    })
    await initListeners()
    expect(rec().speech).toMatchObject({ available: true })
    present = false
    await recordAndStop()
    expect(rec()).toMatchObject({
      recordingState: 'idle',
      error: `Whisper model not found at: ${MODEL}`,
      speech: { available: false, modelPath: MODEL, modelPresent: false },
    })
  })
})

describe('a change of song while composing', () => {
  async function composeWhile(change: () => Promise<void>) {
    useComposer(
      goodStream({
        pieces: [sseLine({ type: 'partial', song: 'partial' }), { wait: 1000 }, ...goodStream().pieces!],
      }),
    )
    const stopping = (async () => {
      await rec().triggerStartRecording()
      await rec().triggerStopRecording()
    })()
    await until(() => progress().compositionPhase === 'streaming')
    await change()
    await vi.advanceTimersByTimeAsync(1000)
    await stopping
    await vi.advanceTimersByTimeAsync(0)
  }

  it('stores the result as a version of the song it was made for and leaves the shown one alone', async () => {
    const a = await songs().createNewSong('A', 'code A')
    const b = await songs().createNewSong('B', 'code B')
    await songs().selectSong(a.id)

    await composeWhile(() => songs().selectSong(b.id))

    expect(JSON.parse(composer.requests[0].body)).toMatchObject({ song: 'code A', song_id: a.id })
    expect(db.versions.filter((v) => v.song_id === b.id)).toHaveLength(1)
    expect(db.versions.filter((v) => v.song_id === a.id).at(-1)).toMatchObject({
      code: 'setcpm(30)\n$: s("bd sd")',
      instruction: 'add some drums',
      explanation: 'Added drums',
      diff_json: JSON.stringify(DIFF),
    })
    expect(shown()).toMatchObject({
      currentSongId: b.id,
      song: 'code B',
      title: 'B',
      changeDescription: null,
      currentDiff: null,
      compositionPhase: 'idle',
      error: null,
    })
    expect(songs().history.every((v) => v.song_id === b.id)).toBe(true)
    expect(songs().songs.find((s) => s.id === a.id)).toMatchObject({ title: 'Drums' })
  })

  it('reports the loss when the song was deleted meanwhile', async () => {
    const a = await songs().createNewSong('A', 'code A')
    await composeWhile(() => songs().deleteSong(a.id))
    expect(db.songs).toHaveLength(0)
    expect(songs()).toMatchObject({ currentSongId: null, song: '', error: 'Query returned no rows' })
  })

  it('does not take over a song selected after a composition for no song began', async () => {
    const b = await songs().createNewSong('B', 'code B')
    songs().clearCurrentSong()
    await composeWhile(() => songs().selectSong(b.id))
    expect(songs()).toMatchObject({ currentSongId: b.id, song: 'code B' })
    expect(db.songs.map((s) => s.title)).toEqual(['B', 'Drums'])
    expect(songs().songs.map((s) => s.title)).toEqual(['Drums', 'B'])
  })
})

describe('listeners', () => {
  it('are set up once until cleaned up, then anew', async () => {
    const cleanup = await initListeners()
    expect(await rec().initializeListeners()).toBeInstanceOf(Function)
    expect(console.log).toHaveBeenCalledWith('[Recording] Listeners already initialized, skipping')
    expect(host.listenerCount('whisper-stream-chunk')).toBe(1)
    expect(rec().isStreamingAvailable).toBe(true)

    host.fire('whisper-stream-chunk', { text: 'x', accumulated: 'while idle', latest_words: 'idle' })
    expect(rec()).toMatchObject({ streamingText: 'while idle', latestWords: 'idle' })

    cleanup()
    await vi.advanceTimersByTimeAsync(0)
    expect(host.listenerCount('whisper-stream-chunk')).toBe(0)
    await initListeners()
    expect(host.listenerCount('whisper-stream-chunk')).toBe(1)
    expect(host.commands().filter((c) => c === 'check_stream_available')).toHaveLength(2)
  })

  it('treat a failed availability check as unavailable', async () => {
    host.on('check_stream_available', () => {
      throw 'no resources'
    })
    await initListeners()
    expect(rec().isStreamingAvailable).toBe(false)
  })

  // Leaves the module's flag set, as it must: keep this test last in the file.
  it('stay marked when registering fails, and availability is not asked', async () => {
    host.on('plugin:event|listen', () => {
      throw 'not allowed'
    })
    await expect(rec().initializeListeners()).rejects.toBe('not allowed')
    await rec().initializeListeners()
    expect(console.log).toHaveBeenCalledWith('[Recording] Listeners already initialized, skipping')
    expect(host.commands()).not.toContain('check_stream_available')
    expect(rec().isStreamingAvailable).toBe(false)
  })
})
