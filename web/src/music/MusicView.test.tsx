// The music page with the real song and recording stores over the fake host,
// and a stand-in for the player hook that keeps its own playing flag and
// records what the page asked of it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { StrictMode, useCallback, useState } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { MIC_RECORDER as COMMAND } from '../host/plugins'
import { NOTHING_HEARD, Recorder, useRecordingStore } from './recording'
import { useSongStore } from './songs'
import { loadCodeEditor } from './code'
import { useCompositionStore } from './composing'
import { deferred, installFakeHost, installSongDb, type FakeHost } from '../test/fakeHost'
import '../test/jsdomLayout'
import { MusicView } from './MusicView'

type Call = [name: 'play' | 'stop' | 'update' | 'setVolume', ...args: unknown[]]

const player = vi.hoisted(() => ({
  calls: [] as Call[],
  error: null as string | null,
  /** Set by a test to make the next update fail like a bad evaluation. */
  failUpdate: null as string | null,
  /** Set by a test to hold plays until it resolves (the engine still loading). */
  loading: null as Promise<void> | null,
  /** Set by a test to make plays fail like a bad evaluation, once loaded. */
  failPlay: null as string | null,
  /** Set by a test: a sound the engine reports missing once a play has started. */
  soundFailure: null as string | null,
  /** Set by a test to make plays fail as no audio output of the page's process can start. */
  outputUnavailable: false,
  /** Reports a problem of the playing pattern, a line added to the error. */
  report: (_text: string, _kind: 'error' | 'notice' = 'error') => {},
}))

vi.mock('../player/useStrudel', () => ({
  useStrudel(options: { onOutputUnavailable?: (failure: Error) => Promise<string> } = {}) {
    const [isPlaying, setIsPlaying] = useState(false)
    const [error, setError] = useState<string | null>(player.error)
    const [notices, setNotices] = useState<string[]>([])
    const show = (text: string | null) => {
      setError(text)
      setNotices([])
    }
    player.report = (text, kind = 'error') => {
      setError((shown) => (shown ? `${shown}\n${text}` : text))
      if (kind === 'notice') setNotices((listed) => [...listed, text])
    }
    const play = useCallback(async (code: string) => {
      player.calls.push(['play', code])
      show(null)
      if (player.loading) await player.loading
      if (player.outputUnavailable && options.onOutputUnavailable) {
        setIsPlaying(false)
        show(await options.onOutputUnavailable(new Error('No sound reaches the speakers: the sound output could not be started')))
        return
      }
      if (player.failPlay) {
        show(player.failPlay)
        setIsPlaying(false)
        return
      }
      setIsPlaying(true)
      if (player.soundFailure) player.report(player.soundFailure)
    }, [])
    const stop = useCallback(() => {
      player.calls.push(['stop'])
      setIsPlaying(false)
    }, [])
    const toggle = useCallback((code: string) => (isPlaying ? Promise.resolve(stop()) : play(code)), [isPlaying, play, stop])
    const update = useCallback(async (code: string) => {
      player.calls.push(['update', code])
      show(player.failUpdate)
    }, [])
    const setVolume = useCallback((value: number, rampMs?: number) => {
      player.calls.push(['setVolume', value, rampMs])
    }, [])
    return { isPlaying, error, notices, play, stop, toggle, update, setVolume }
  },
}))

// The page renders the real code view; on a busy machine that takes a while.
vi.setConfig({ testTimeout: 30_000 })

const initialSongs = useSongStore.getState()
const initialRecording = useRecordingStore.getState()
const initialComposition = useCompositionStore.getState()
const songs = () => useSongStore.getState()
const composition = () => useCompositionStore.getState()
const rec = () => useRecordingStore.getState()
const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)))
const callsOf = (name: Call[0]) => player.calls.filter((c) => c[0] === name).map((c) => c.slice(1))
const volumes = () => callsOf('setVolume')
const clearCalls = () => (player.calls.length = 0)
const button = (testId: string) => screen.getByTestId(testId) as HTMLButtonElement

let host: FakeHost

beforeEach(() => {
  useSongStore.setState(initialSongs, true)
  useRecordingStore.setState(initialRecording, true)
  useCompositionStore.setState(initialComposition, true)
  Recorder.getInstance().cleanup()
  player.calls.length = 0
  player.error = null
  player.failUpdate = null
  player.loading = null
  player.failPlay = null
  player.soundFailure = null
  player.outputUnavailable = false
  sessionStorage.clear()
  host = installFakeHost()
  installSongDb(host)
  host.on(COMMAND.START_RECORDING, () => null)
  host.on(COMMAND.STOP_RECORDING, () => '/data/rec.wav')
  host.on('check_stream_available', () => false)
  host.on('discard_recording', () => true)
  // Transcription never answers: the page stays in "transcribing".
  host.on('transcribe_file', () => new Promise(() => {}))
})

afterEach(async () => {
  cleanup()
  vi.useRealTimers()
  await settle()
  Recorder.getInstance().cleanup()
  host.uninstall()
  vi.useRealTimers()
})

async function showPage() {
  const view = render(<MusicView />)
  await settle()
  return view
}

async function withSong(code: string, title = 'Tune') {
  await showPage()
  await act(() => songs().createNewSong(title, code))
  await settle()
}

const press = async (testId: string) => {
  fireEvent.click(button(testId))
  await settle()
}

describe('live-text listener', () => {
  test('mounting twice in a row (strict mode) leaves exactly one; leaving the page removes it', async () => {
    const view = render(
      <StrictMode>
        <MusicView />
      </StrictMode>,
    )
    await settle()
    await settle()
    expect(host.listenerCount('whisper-stream-chunk')).toBe(1)
    host.fire('whisper-stream-chunk', { text: 'a', accumulated: 'play a', latest_words: 'play a' })
    expect(rec().streamingText).toBe('play a')

    view.unmount()
    await settle()
    expect(host.listenerCount('whisper-stream-chunk')).toBe(0)

    render(<MusicView />)
    await settle()
    expect(host.listenerCount('whisper-stream-chunk')).toBe(1)
  })
})

describe('record button', () => {
  test('with no song selected it first creates "Untitled", then records', async () => {
    await showPage()
    expect(screen.getByTestId('song-title').textContent).toBe('NO TRACK SELECTED')
    await press('record')
    expect(host.commands().filter((c) => c === 'create_song' || c === COMMAND.START_RECORDING)).toEqual([
      'create_song',
      COMMAND.START_RECORDING,
    ])
    expect(host.argsOf('create_song')).toEqual([{ input: { title: 'Untitled', code: '' } }])
    expect(screen.getByTestId('song-title').textContent).toBe('Untitled')
    expect(screen.getByText('RECORDING...')).toBeTruthy()
    expect(screen.getByTestId('status').textContent).toBe('REC')
  })

  test('a failed creation starts no recording and shows the error', async () => {
    host.on('create_song', () => {
      throw 'Database not initialized'
    })
    await showPage()
    await press('record')
    expect(host.commands()).not.toContain(COMMAND.START_RECORDING)
    expect(rec().recordingState).toBe('idle')
    expect(screen.getByTestId('error').textContent).toBe('ERRORDatabase not initialized')
  })

  test('a second press while "Untitled" is being made creates no second song', async () => {
    const made = deferred<unknown>()
    let creations = 0
    host.on('create_song', () => {
      creations++
      return made.promise
    })
    await showPage()
    fireEvent.click(button('record'))
    fireEvent.click(button('record'))
    made.resolve({ id: 1, title: 'Untitled', code: '', created_at: 1, updated_at: 1 })
    await settle()
    expect(creations).toBe(1)
    expect(rec().recordingState).toBe('recording')
  })

  test('cannot be pressed while transcribing or composing', async () => {
    await withSong('s("bd")')
    expect(button('record').disabled).toBe(false)
    await press('record')
    await press('record')
    expect(rec().recordingState).toBe('transcribing')
    expect(screen.getByText('PROCESSING...')).toBeTruthy()
    expect(button('record').disabled).toBe(true)

    act(() => useRecordingStore.setState({ recordingState: 'idle' }))
    act(() => composition().startComposing())
    expect(button('record').disabled).toBe(true)
  })
})

describe('cancelling a recording', () => {
  const cancelBy = {
    button: () => fireEvent.click(button('cancel-recording')),
    Escape: () => fireEvent.keyDown(document.body, { key: 'Escape' }),
  }
  test.each([
    { by: 'button' as const, song: true },
    { by: 'Escape' as const, song: true },
    { by: 'button' as const, song: false },
    { by: 'Escape' as const, song: false },
  ])('by the $by with a song selected: $song', async ({ by, song }) => {
    host.on(COMMAND.CANCEL_RECORDING, () => null)
    if (song) await withSong('s("bd")')
    else await showPage()
    await press('record')
    expect(rec().recordingState).toBe('recording')
    const sent = host.commands().length

    cancelBy[by]()
    await settle()
    await settle()
    // The song made for the recording goes with it; a chosen song stays.
    const deleting = song ? [] : ['delete_song']
    expect(host.commands().slice(sent)).toEqual([COMMAND.CANCEL_RECORDING, ...deleting])
    expect(rec().recordingState).toBe('idle')
    expect(screen.queryByText('RECORDING...')).toBeNull()
    expect(screen.queryByTestId('error')).toBeNull()
    expect(songs()).toMatchObject(song ? { song: 's("bd")', title: 'Tune' } : { currentSongId: null, songs: [] })
  })

  test('Escape does nothing when not recording', async () => {
    await withSong('s("bd")')
    fireEvent.keyDown(document.body, { key: 'Escape' })
    await settle()
    expect(host.commands()).not.toContain(COMMAND.CANCEL_RECORDING)
  })
})

describe('without the speech model', () => {
  const MODEL = '/opt/mirlo/resources/whisper/models/ggml-tiny.en-q5_0.bin'
  let installed = false
  beforeEach(() => {
    installed = false
    host.on('check_whisper_available', () => installed)
    host.on('get_model_info', () => ({ name: 'ggml-tiny.en-q5_0', path: MODEL, size: 0, available: installed }))
  })

  test('the panel says so before anything is recorded, and a press records nothing', async () => {
    await showPage()
    const notice = screen.getByTestId('speech-missing')
    expect(notice.textContent).toBe(
      'NO SPEECH MODEL' +
        'Recordings cannot be transcribed until the speech model is installed. ' +
        `The file ggml-tiny.en-q5_0.bin belongs at ${MODEL}. ` +
        'Get it with "make model" in the source folder, or copy the file there by hand.',
    )
    expect(button('record').getAttribute('aria-describedby')).toBe('speech-missing')

    await press('record')
    expect(host.commands()).not.toContain('create_song')
    expect(host.commands()).not.toContain(COMMAND.START_RECORDING)
    expect(rec().recordingState).toBe('idle')
    expect(screen.getByTestId('speech-missing')).toBeTruthy()

    // Installed meanwhile: the next press records, and the notice is gone.
    installed = true
    await press('record')
    expect(rec().recordingState).toBe('recording')
    expect(screen.queryByTestId('speech-missing')).toBeNull()
  })

  test('a recording whose transcription finds no model leaves no empty song behind', async () => {
    installed = true
    host.on('transcribe_file', () => {
      throw `Whisper model not found at: ${MODEL}`
    })
    await showPage()
    await press('record')
    expect(songs().currentSongId).not.toBeNull()
    installed = false
    await press('record')
    await settle()
    expect(host.commands()).toContain('delete_song')
    expect(songs()).toMatchObject({ currentSongId: null, songs: [] })
    expect(screen.getByTestId('speech-missing')).toBeTruthy()
  })
})

describe('a damaged speech model', () => {
  const DAMAGED =
    'The speech model at /opt/m/ggml-tiny.en-q5_0.bin could not be loaded: the file is damaged or incomplete.\n' +
    'Detail: error: failed to initialize whisper context'

  test.each([
    { chosen: false, deleted: ['delete_song'], title: 'NO TRACK SELECTED' },
    { chosen: true, deleted: [], title: 'Tune' },
  ])('a recording it cannot transcribe is said, and leaves no file; with a song chosen: $chosen', async ({ chosen, deleted, title }) => {
    host.on('check_whisper_available', () => true)
    host.on('transcribe_file', () => {
      throw DAMAGED
    })
    if (chosen) await withSong('', 'Tune')
    else await showPage()
    await press('record')
    const sent = host.commands().length
    await press('record')
    await settle()

    expect(host.commands().slice(sent)).toEqual([COMMAND.STOP_RECORDING, 'transcribe_file', 'discard_recording', ...deleted])
    expect(host.argsOf('discard_recording')).toEqual([{ filePath: '/data/rec.wav' }])
    expect(screen.getByTestId('song-title').textContent).toBe(title)
    expect(songs().songs.map((x) => x.title)).toEqual(chosen ? ['Tune'] : [])
    expect(screen.getByTestId('error').textContent).toBe(`ERROR${DAMAGED}`)
  })
})

describe('keyboard focus', () => {
  test('returns to the record button when processing ends', async () => {
    await withSong('s("bd")')
    const record = button('record')
    record.focus()
    await press('record')
    await press('record')
    expect(record.disabled).toBe(true)
    // A browser takes the focus from a button that becomes disabled; jsdom
    // does not, and blurs no disabled element, so the test does it for it.
    record.disabled = false
    record.blur()
    record.disabled = true
    expect(document.activeElement).toBe(document.body)

    act(() => useRecordingStore.setState({ recordingState: 'idle' }))
    await settle()
    expect(document.activeElement).toBe(record)
  })

  test('is given to the record button after "(CANCEL)", which goes away', async () => {
    host.on(COMMAND.CANCEL_RECORDING, () => null)
    await withSong('s("bd")')
    await press('record')
    const cancel = button('cancel-recording')
    cancel.focus()
    fireEvent.click(cancel)
    // Removed from the page: the browser leaves the focus nowhere.
    cancel.blur()
    await settle()
    await settle()
    expect(rec().recordingState).toBe('idle')
    expect(document.activeElement).toBe(button('record'))
  })

  test('is left alone when the user had moved elsewhere', async () => {
    await withSong('s("bd")')
    await press('record')
    await press('record')
    act(() => useRecordingStore.setState({ recordingState: 'idle' }))
    await settle()
    expect(document.activeElement).toBe(document.body)
  })
})

describe('ducking while recording', () => {
  // [playing, muted, volume when the recording starts, when it ends]
  test.each<[boolean, boolean, unknown[] | null, unknown[]]>([
    [true, false, [0.2, 200], [0.8, 300]],
    [true, true, [0, 200], [0, 300]],
    [false, false, null, [0.8, 300]],
    [false, true, null, [0, 300]],
  ])('playing %s, muted %s', async (playing, muted, atStart, atEnd) => {
    await withSong('s("bd")')
    if (muted) await press('mute')
    if (playing) await press('play')

    clearCalls()
    await press('record')
    expect(rec().recordingState).toBe('recording')
    expect(volumes()).toEqual(atStart ? [atStart] : [])

    clearCalls()
    await press('record')
    expect(rec().recordingState).toBe('transcribing')
    expect(volumes()).toEqual([atEnd])
  })

  test('a slider change while recording over the music takes effect at a quarter', async () => {
    await withSong('s("bd")')
    await press('play')
    await press('record')
    clearCalls()
    fireEvent.change(screen.getByLabelText('Volume'), { target: { value: '0.4' } })
    expect(volumes()).toEqual([[0.1, 200]])
  })

  test('muting stays silent through playback; the slider unmutes', async () => {
    await withSong('s("bd")')
    await press('mute')
    expect(volumes().at(-1)).toEqual([0, 50])
    await press('play')
    expect(volumes().at(-1)).toEqual([0, 300])
    expect((screen.getByLabelText('Volume') as HTMLInputElement).value).toBe('0')

    clearCalls()
    fireEvent.change(screen.getByLabelText('Volume'), { target: { value: '0.5' } })
    await settle()
    expect(volumes()).toEqual([
      [0.5, 50],
      [0.5, 300],
    ])
    expect(screen.getByLabelText('Mute')).toBeTruthy()
  })
})

describe('the player follows the song', () => {
  test('a composition that completes while playing reloads once, after composing ends', async () => {
    await withSong('setcpm(30)')
    await press('play')
    clearCalls()

    act(() => composition().startComposing())
    act(() => composition().startStreaming('setcpm(30)\n$: s("bd")'))
    act(() => composition().startStreaming('setcpm(30)\n$: s("bd sd")'))
    expect(callsOf('update')).toEqual([])
    act(() => {
      songs().setSongWithDescription('setcpm(30)\n$: s("bd sd")', 'Added drums', 'Drums', null)
      composition().finishComposing()
    })
    await settle()
    expect(callsOf('update')).toEqual([['setcpm(30)\n$: s("bd sd")']])
    expect(callsOf('stop')).toEqual([])
  })

  test('a history entry chosen while playing replaces the pattern without stopping', async () => {
    await withSong('v0')
    await act(() => songs().updateCurrentSong('v1', 'Tune', 'go', 'louder', null))
    await act(() => songs().selectSong(1))
    await press('play')
    clearCalls()

    fireEvent.click(screen.getByText('Initial creation'))
    await settle()
    expect(player.calls).toEqual([['update', 'v0']])
    expect(screen.getByTestId('song-title').textContent).toBe('Tune[viewing history]')
  })

  test('a history entry chosen while the first play still loads replaces what that play started', async () => {
    await withSong('v0')
    await act(() => songs().updateCurrentSong('v1', 'Tune', 'go', 'louder', null))
    await act(() => songs().selectSong(1))
    const loaded = deferred<void>()
    player.loading = loaded.promise
    clearCalls()

    await press('play')
    fireEvent.click(screen.getByText('Initial creation'))
    await settle()
    expect(callsOf('update')).toEqual([])

    loaded.resolve()
    await settle()
    expect(player.calls.filter((c) => c[0] !== 'setVolume')).toEqual([
      ['play', 'v1'],
      ['update', 'v0'],
    ])
    expect(screen.getByTestId('status').textContent).toBe('PLAYING')
  })

  test('another song stops the music and does not start its code', async () => {
    await withSong('a')
    await act(() => songs().createNewSong('Other', 'b'))
    await press('play')
    clearCalls()

    fireEvent.click(screen.getByText('Tune'))
    await settle()
    expect(songs().song).toBe('a')
    expect(callsOf('stop')).toEqual([[]])
    expect(callsOf('update')).toEqual([])
  })

  test('another song also stops a play of the old song that is still loading', async () => {
    await withSong('a')
    await act(() => songs().createNewSong('Other', 'b'))
    clearCalls()

    // Not playing yet as far as the page knows: the engine may still be loading.
    fireEvent.click(screen.getByText('Tune'))
    await settle()
    expect(callsOf('stop')).toEqual([[]])
    expect(callsOf('play')).toEqual([])
  })

  test.each<[string, () => unknown]>([
    ['the first version, without code, chosen', () => fireEvent.click(screen.getByText('Initial creation'))],
    ['a composition under way', () => act(() => composition().startComposing())],
  ])('Stop silences what plays with %s', async (_, showOther) => {
    await withSong('')
    await act(() => songs().updateCurrentSong('s("bd")', 'Tune', 'go', 'drums', null))
    await act(() => songs().selectSong(1))
    await press('play')
    await showOther()
    await settle()
    expect(screen.getByTestId('status').textContent).toBe('PLAYING')
    expect(button('play')).toMatchObject({ disabled: false, ariaLabel: 'Stop' })

    clearCalls()
    await press('play')
    expect(callsOf('stop')).toEqual([[]])
    expect(screen.getByTestId('status').textContent).not.toBe('PLAYING')
    // Stopped, there is nothing to play.
    expect(button('play')).toMatchObject({ disabled: true, ariaLabel: 'Play' })
  })

  test('a failed reload shows the player error and keeps playing', async () => {
    await withSong('a')
    await press('play')
    player.failUpdate = 'Syntax error: Unexpected token\n\n💡 Check for missing quotes'
    act(() => songs().setSong('b('))
    await settle()
    expect(screen.getByTestId('error').textContent).toContain('Syntax error')
    expect(screen.getByTestId('status').textContent).toBe('PLAYING')
  })

})

describe('the error box', () => {
  const SOUND = 'Sound "nope" not found. Is the name right?'
  const DRAWING = 'This player does not draw ._scope(): the pattern plays without it.'
  const shown = () => screen.queryByTestId('error')?.textContent ?? null

  /**
   * "Other" (b) and "Tune", whose first version has no code and whose latest
   * plays with a missing sound, shown and playing.
   */
  async function playingWithMissingSound() {
    await withSong('b', 'Other')
    await act(() => songs().createNewSong('Tune', ''))
    await act(() => songs().updateCurrentSong('s("nope")', 'Tune', 'add a sound', 'A sound', null))
    await act(() => songs().selectSong(songs().currentSongId!))
    await settle()
    player.soundFailure = SOUND
    await press('play')
    expect(shown()).toBe(`ERROR${SOUND}`)
  }

  test.each<[string, () => Promise<unknown> | void, string]>([
    ['Stop', () => press('play'), 'Tune'],
    ['another track selected', () => void fireEvent.click(screen.getByText('Other')), 'Other'],
    ['a track created', () => act(() => songs().createNewSong('Untitled', '')), 'Untitled'],
    ['the track deleted', () => act(() => songs().deleteSong(songs().currentSongId!)), 'NO TRACK SELECTED'],
    ['the first version, without code, chosen', () => void fireEvent.click(screen.getByText('Initial creation')), 'Tune[viewing history]'],
    [
      'a new version composed',
      () =>
        act(() => {
          songs().setSongWithDescription('s("bd")', 'Known sound', 'Tune', null)
          composition().finishComposing()
        }),
      'Tune',
    ],
  ])('a sound failure goes with %s', async (_, action, title) => {
    await playingWithMissingSound()
    await action()
    await settle()
    expect(screen.getByTestId('song-title').textContent).toBe(title)
    expect(shown()).toBeNull()
  })

  describe('a new version puts away what a failed play of the old code said', () => {
    const SYNTAX = 'Syntax error: Unexpected token (3:0)\n\n💡 Check for missing quotes, parentheses, or commas.'
    const FIX = 'note("c e g")'
    const composeFix = () =>
      act(() => {
        composition().startComposing()
        songs().setSongWithDescription(FIX, 'Closed the bracket', 'Tune', null)
        composition().finishComposing()
      })

    /** "Tune": a first version that plays, then one with a syntax error, shown. */
    async function showBroken() {
      await withSong('s("bd")', 'Tune')
      await act(() => songs().updateCurrentSong('note("c e g"\n\n)', 'Tune', 'go', 'broken', null))
      await act(() => songs().selectSong(1))
      await settle()
      player.failPlay = SYNTAX
    }

    test.each<[string, () => unknown, string]>([
      ['a fix composed', composeFix, FIX],
      ['an older version chosen', async () => fireEvent.click(screen.getByText('Initial creation')), 's("bd")'],
    ])('%s', async (_, showNew, code) => {
      await showBroken()
      await press('play')
      expect(shown()).toBe(`ERROR${SYNTAX}`)
      expect(screen.getByTestId('status').textContent).toBe('IDLE')

      await showNew()
      await settle()
      expect(songs().song).toBe(code)
      expect(shown()).toBeNull()
      // Played, the new code speaks for itself.
      player.failPlay = 'Sound "x" not found.'
      await press('play')
      expect(shown()).toBe('ERRORSound "x" not found.')
    })

    test('also when the old play fails only after the fix is shown', async () => {
      await showBroken()
      const loaded = deferred<void>()
      player.loading = loaded.promise
      await press('play')
      await composeFix()
      await settle()
      loaded.resolve()
      await settle()
      expect(callsOf('play')).toEqual([['note("c e g"\n\n)']])
      expect(songs().song).toBe(FIX)
      expect(shown()).toBeNull()
    })
  })

  test.each<[string, [string, 'error' | 'notice'][], string]>([
    ['a drawing left out', [[DRAWING, 'notice']], `NOTICE${DRAWING}`],
    ['a drawing left out and a sound missing', [[DRAWING, 'notice'], [SOUND, 'error']], `ERROR${DRAWING}\n${SOUND}`],
    ['a sound missing', [[SOUND, 'error']], `ERROR${SOUND}`],
  ])('%s is headed as what it is', async (_, lines, box) => {
    await withSong('s("bd")._scope()')
    await press('play')
    act(() => {
      for (const [text, kind] of lines) player.report(text, kind)
    })
    expect(shown()).toBe(box)
  })

  test('the box lies under the play bar, so that a message never moves Play/Stop', async () => {
    await withSong('s("bd")')
    await press('play')
    act(() => player.report(SOUND))
    const box = screen.getByTestId('error')
    expect(button('play').compareDocumentPosition(box) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    expect(box.closest('.crt-frame')).toBe(button('play').closest('.crt-frame'))
  })

  test('after Stop, only what the engine reports later is shown; a new play says it all again', async () => {
    await playingWithMissingSound()
    await press('play')
    act(() => player.report('Sound "late" not found.'))
    expect(shown()).toBe('ERRORSound "late" not found.')

    await press('play')
    expect(shown()).toBe(`ERROR${SOUND}`)
  })

  test('a newer message is shown, whoever owns it; the one it replaced does not come back', async () => {
    host.on('transcribe_file', () => '')
    host.on('add_transcription', () => 'id')
    await playingWithMissingSound()

    await press('record')
    await press('record')
    expect(shown()).toBe(`ERROR${NOTHING_HEARD}`)
    act(() => songs().setError('Failed to load songs'))
    expect(shown()).toBe('ERRORFailed to load songs')
    act(() => player.report('Sound "other" not found.'))
    expect(shown()).toMatch(/Sound "other" not found\.$/)

    // The song store clears its own; the player's line stays the newest, until Stop.
    act(() => songs().setError(null))
    expect(shown()).toMatch(/Sound "other" not found\.$/)
    await press('play')
    expect(shown()).toBeNull()
  })
})

describe('a composition belongs to its track', () => {
  const codeLines = () => [...document.querySelectorAll('.cm-line')].map((l) => l.textContent)

  test.each<[string, () => Promise<unknown>]>([
    ['a new track', () => act(() => songs().createNewSong('Untitled', ''))],
    ['another track selected', async () => fireEvent.click(screen.getByText('Other'))],
  ])('%s shows none of the code streaming into another', async (_, showOther) => {
    await withSong('', 'Other')
    await act(() => songs().createNewSong('Tune', 's("bd")'))
    act(() => composition().startComposing())
    expect(screen.getByTestId('composing-overlay')).toBeTruthy()
    act(() => composition().startStreaming('s("bd sd")\n$: note("c e'))
    // The code view shows it once the editor's chunk is in.
    await act(() => loadCodeEditor().then(() => {}))
    expect(codeLines()).toEqual(['s("bd sd")', '$: note("c e'])

    await showOther()
    await settle()
    expect(songs().title).not.toBe('Tune')
    expect(codeLines().join('\n')).not.toContain('note("c e')
    expect(screen.getByTestId('status').textContent).toBe('IDLE')
    expect(screen.queryByTestId('composing-overlay')).toBeNull()

    // Its own track still shows it, and the composition's end.
    fireEvent.click(screen.getByText('Tune'))
    await settle()
    expect(codeLines()).toEqual(['s("bd sd")', '$: note("c e'])
    expect(screen.getByTestId('status').textContent).toBe('COMPOSE')
    act(() => composition().finishComposing())
    expect(screen.getByTestId('status').textContent).toBe('IDLE')
  })
})

describe('what a recording tells the user', () => {
  const MODEL = '/opt/mirlo/resources/whisper/models/ggml-tiny.en-q5_0.bin'
  test.each([
    ['a microphone that does not start', COMMAND.START_RECORDING, 'No input device', 'No input device'],
    ['no speech model', 'transcribe_file', `Whisper model not found at: ${MODEL}`, `Whisper model not found at: ${MODEL}`],
    ['nothing heard', 'transcribe_file', '', NOTHING_HEARD],
  ])('%s: shown in the error box until the next recording starts', async (_, command, answer, shown) => {
    const fetch = vi.fn(async () => new Response('{}', { status: 500 }))
    vi.stubGlobal('fetch', fetch)
    host.on('add_transcription', () => 'id')
    host.on('plugin:clipboard-manager|write_text', () => null)
    host.on('get_device_fingerprint', () => 'device')
    const original = host.handlerOf(command)!
    host.on(command, () => {
      if (answer !== '') throw answer
      return answer
    })
    try {
      await withSong('s("bd")')
      await press('record')
      if (rec().recordingState === 'recording') await press('record')

      expect(rec().recordingState).toBe('idle')
      expect(screen.getByTestId('error').textContent).toBe(`ERROR${shown}`)
      expect(fetch).not.toHaveBeenCalled()
      expect(songs().song).toBe('s("bd")')

      host.on(command, original)
      await press('record')
      expect(rec().recordingState).toBe('recording')
      expect(screen.queryByTestId('error')).toBeNull()
    } finally {
      vi.unstubAllGlobals()
    }
  })

  test('a recording that fails while the player shows an error is said', async () => {
    host.on(COMMAND.START_RECORDING, () => {
      throw 'No input device'
    })
    await withSong('a')
    player.soundFailure = 'Sound "x" not found.'
    await press('play')
    await press('record')
    expect(screen.getByTestId('error').textContent).toBe('ERRORNo input device')
  })
})

describe('texts', () => {
  test.each([
    ['a\nb\nc', '3 lines'],
    ['a\nb\nc\n', '4 lines'],
  ])('%j shows %s', async (code, text) => {
    await withSong(code)
    expect(screen.getByTestId('line-count').textContent).toBe(text)
  })

  test('play and copy are disabled without code and while composing', async () => {
    await withSong('')
    expect([button('play').disabled, button('copy').disabled]).toEqual([true, true])
    act(() => songs().setSong('s("bd")'))
    expect([button('play').disabled, button('copy').disabled]).toEqual([false, false])
    act(() => composition().startComposing())
    expect([button('play').disabled, button('copy').disabled]).toEqual([true, true])
  })

  test('the waiting overlay shows the tool status in upper case, else "COMPOSING"', async () => {
    await withSong('a')
    act(() => composition().startComposing())
    expect(screen.getByTestId('composing-overlay').textContent).toBe('COMPOSING')
    act(() => composition().setToolStatus('Searching samples...'))
    expect(screen.getByTestId('composing-overlay').textContent).toBe('SEARCHING SAMPLES...')
    expect(screen.getByTestId('status').textContent).toBe('COMPOSE')
    act(() => composition().startStreaming('a'))
    expect(screen.queryByTestId('composing-overlay')).toBeNull()
  })

  test('the empty song shows the prompts in turn every 3 s and the code view invitation', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    const settleFake = () => act(() => vi.advanceTimersByTimeAsync(0))
    render(<MusicView />)
    await settleFake()
    await act(() => songs().createNewSong('Untitled', ''))
    await settleFake()
    const prompt = () => screen.getByText(/^TRY:/).textContent

    expect(prompt()).toBe('TRY: "Play a chill lo-fi beat"')
    expect(screen.getByText('// AWAITING INPUT')).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(3000))
    expect(prompt()).toBe('TRY: "Create a four-on-the-floor house groove"')
    await act(() => vi.advanceTimersByTimeAsync(6 * 3000))
    expect(prompt()).toBe('TRY: "Play some ethereal synth arpeggios"')
    await act(() => vi.advanceTimersByTimeAsync(3000))
    expect(prompt()).toBe('TRY: "Play a chill lo-fi beat"')
  })

  test('the change toast: 4 s from the latest description, then cleared; an empty one shows none', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms))
    render(<MusicView />)
    await advance(0)
    const toast = () => screen.queryByTestId('change-toast')

    act(() => songs().setChangeDescription(''))
    expect(toast()).toBeNull()

    act(() => songs().setChangeDescription('Added drums'))
    expect(toast()?.className).toContain('opacity-100')
    await advance(3000)
    act(() => songs().setChangeDescription('Added bass'))
    await advance(3500)
    expect(toast()?.className).toContain('opacity-100')
    expect(toast()?.textContent).toContain('Added bass')
    await advance(500)
    expect(toast()?.className).toContain('opacity-0')
    expect(songs().changeDescription).toBe('Added bass')
    await advance(300)
    expect(songs().changeDescription).toBeNull()
    expect(toast()).toBeNull()
  })

  test('closing the toast fades it and clears the description 300 ms later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    render(<MusicView />)
    await act(() => vi.advanceTimersByTimeAsync(0))
    act(() => songs().setChangeDescription('Added drums'))
    fireEvent.click(screen.getByLabelText('Close'))
    expect(screen.getByTestId('change-toast').className).toContain('opacity-0')
    await act(() => vi.advanceTimersByTimeAsync(300))
    expect(songs().changeDescription).toBeNull()
  })

  test('copy puts the code on the clipboard and says so for 1.5 s; a refusal says nothing', async () => {
    const writeText = vi.fn(async (_text: string) => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await withSong('s("bd")')
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    fireEvent.click(button('copy'))
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(writeText).toHaveBeenCalledWith('s("bd")')
    expect(button('copy').textContent).toBe('COPIED')
    await act(() => vi.advanceTimersByTimeAsync(1500))
    expect(button('copy').textContent).toBe('COPY')

    writeText.mockRejectedValueOnce(new Error('denied'))
    fireEvent.click(button('copy'))
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(button('copy').textContent).toBe('COPY')
  })

  test('"NEW TRACK" without a song creates "Untitled"; the panel toggles hide and show the panels', async () => {
    await showPage()
    expect(screen.getByText('// INITIALIZE NEW TRACK')).toBeTruthy()
    fireEvent.click(screen.getAllByText('NEW TRACK').at(-1)!)
    await settle()
    expect(screen.getByTestId('song-title').textContent).toBe('Untitled')

    fireEvent.click(screen.getByTitle('Hide tracks'))
    fireEvent.click(screen.getByTitle('Hide history'))
    expect(screen.queryByText('TRACKS')).toBeNull()
    expect(screen.queryByText('HISTORY')).toBeNull()
    fireEvent.click(screen.getByTitle('Show tracks'))
    fireEvent.click(screen.getByTitle('Show history'))
    expect(screen.getByText('TRACKS')).toBeTruthy()
    expect(screen.getByText('HISTORY')).toBeTruthy()
  })
})

describe('header', () => {
  const viewingNote = () => screen.queryByTestId('viewing-history')

  test.each([
    ['an older version', 'Initial creation', true],
    ['the latest version', 'louder', false],
  ])('"[viewing history]" with %s chosen: %s', async (_name, entryText, shown) => {
    await withSong('v0')
    await act(() => songs().updateCurrentSong('v1', 'A title long enough to be cut in a narrow header', 'go', 'louder', null))
    await act(() => songs().selectSong(1))
    await settle()
    expect(viewingNote()).toBeNull()

    fireEvent.click(screen.getByText(entryText))
    await settle()
    expect(songs().activeHistoryId).not.toBeNull()
    expect(viewingNote() !== null).toBe(shown)
    // The title gives way to a narrow header; the note is never inside
    // what gets cut.
    if (shown) expect(viewingNote()!.closest('.truncate')).toBeNull()
  })
})

describe('side panels in a narrow window', () => {
  const setWidth = (width: number) =>
    act(() => {
      Object.defineProperty(window, 'innerWidth', { value: width, configurable: true })
      window.dispatchEvent(new Event('resize'))
    })
  afterEach(() => setWidth(1024))

  test('open over the page on request, one at a time, and close with Escape, giving the keyboard back', async () => {
    await setWidth(600)
    await showPage()
    expect(screen.queryByTestId('tracks-panel')).toBeNull()
    expect(screen.queryByTestId('history-panel')).toBeNull()

    const showTracks = screen.getByTitle('Show tracks')
    showTracks.focus()
    fireEvent.click(showTracks)
    expect(screen.getByTestId('tracks-panel').contains(document.activeElement)).toBe(true)
    expect(screen.getByText('TRACKS')).toBeTruthy()

    const showHistory = screen.getByTitle('Show history')
    showHistory.focus()
    fireEvent.click(showHistory)
    expect(screen.queryByTestId('tracks-panel')).toBeNull()
    expect(screen.getByText('HISTORY')).toBeTruthy()

    fireEvent.keyDown(window, { key: 'Escape' })
    expect(screen.queryByTestId('history-panel')).toBeNull()
    expect(document.activeElement).toBe(screen.getByTitle('Show history'))

    fireEvent.click(screen.getByTitle('Show tracks'))
    fireEvent.click(screen.getByTestId('drawer-backdrop'))
    expect(screen.queryByTestId('tracks-panel')).toBeNull()

    // Wide again: both stand beside the code, as before.
    await setWidth(1200)
    expect(screen.getByTestId('tracks-panel')).toBeTruthy()
    expect(screen.getByTestId('history-panel')).toBeTruthy()
  })

  test('Escape while recording closes the open panel and keeps the recording; the next Escape cancels it', async () => {
    host.on(COMMAND.CANCEL_RECORDING, () => null)
    await setWidth(600)
    await withSong('s("bd")')
    await press('record')
    fireEvent.click(screen.getByTitle('Show history'))

    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })
    await settle()
    expect(screen.queryByTestId('history-panel')).toBeNull()
    expect(rec().recordingState).toBe('recording')

    fireEvent.keyDown(document.body, { key: 'Escape' })
    await settle()
    expect(rec().recordingState).toBe('idle')
  })
})

describe('a sound output lost for the whole web process', () => {
  test("Play has the page loaded in a new process, which shows the same track with Play ready", async () => {
    await withSong('s("bd")', 'Kept')
    await act(() => songs().createNewSong('Other', 's("hh")'))
    await act(() => songs().selectSong(songs().songs.find((x) => x.title === 'Kept')!.id))
    await settle()
    host.on('renew_page_process', () => null)
    player.outputUnavailable = true
    await press('play')
    expect(host.commands()).toContain('renew_page_process')
    expect(screen.getByTestId('error').textContent).toContain('the page loads again with a new one. Press Play once it is back.')

    // The next load of the page.
    cleanup()
    useSongStore.setState(initialSongs, true)
    clearCalls()
    await showPage()
    await settle()
    expect(screen.getByTestId('song-title').textContent).toBe('Kept')
    expect(callsOf('play')).toEqual([])
  })
})
