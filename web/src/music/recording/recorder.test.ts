import { runInNewContext } from 'node:vm'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred, installFakeHost, type FakeHost } from '../../test/fakeHost'
import { micRecorder } from '../../host/plugins'
import { COMMAND, Recorder } from './recorder'

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

let host: FakeHost
let recorder: Recorder

beforeEach(() => {
  vi.useFakeTimers()
  host = installFakeHost()
  host.on(COMMAND.START_RECORDING, () => null)
  host.on(COMMAND.STOP_RECORDING, () => '/data/rec-1.wav')
  recorder = Recorder.getInstance()
  recorder.cleanup()
  recorder.setWaveformCallback(null)
})
afterEach(() => {
  recorder.cleanup()
  host.uninstall()
  vi.useRealTimers()
})

const logged = () => vi.mocked(console.log).mock.calls.map((c) => c.join(' '))

describe('Recorder', () => {
  it('is one shared instance', () => {
    expect(Recorder.getInstance()).toBe(recorder)
  })

  it('starts and stops through the plugin, keeping the recording id', async () => {
    const id = await recorder.startRecording()
    expect(id).toMatch(UUID_V4)
    expect(recorder.isRecording).toBe(true)

    await expect(recorder.stopRecording()).resolves.toEqual({ filePath: '/data/rec-1.wav', id })
    expect(recorder.isRecording).toBe(false)
    expect(recorder.currentRecordingId).toBe(id)
    expect(host.calls).toEqual([
      { cmd: 'plugin:mic-recorder|start_recording', args: {} },
      { cmd: 'plugin:mic-recorder|stop_recording', args: {} },
    ])
    expect(logged()).toEqual([
      '[Recorder] cleanup() called',
      '[Recorder] startRecording() called - using native mic-recorder',
      `[Recorder] Generated recording ID: ${id}`,
      '[Recorder] Starting native recording...',
      '[Recorder] Native recording started',
      '[Recorder] stopRecording() called',
      '[Recorder] Stopping native recording...',
      '[Recorder] Native recording stopped, WAV file at: /data/rec-1.wav',
    ])
  })

  it('answers the current id to a second start without a command', async () => {
    const id = await recorder.startRecording()
    await expect(recorder.startRecording()).resolves.toBe(id)
    expect(host.commands()).toEqual([COMMAND.START_RECORDING])
    expect(logged()).toContain('[Recorder] Already recording, ignoring')
  })

  it('refuses a stop without an active recording, also a second stop', async () => {
    await expect(recorder.stopRecording()).rejects.toThrow('No active recording')
    await recorder.startRecording()
    await recorder.stopRecording()
    await expect(recorder.stopRecording()).rejects.toThrow('No active recording')
    expect(console.error).toHaveBeenCalledWith('[Recorder] No active recording to stop')
    expect(host.commands().filter((c) => c === COMMAND.STOP_RECORDING)).toHaveLength(1)
  })

  it('refuses a stop while the plugin has not yet confirmed the start', async () => {
    const started = deferred()
    host.on(COMMAND.START_RECORDING, () => started.promise)
    const start = recorder.startRecording()
    await expect(recorder.stopRecording()).rejects.toThrow('No active recording')
    started.resolve(null)
    await start
    expect(recorder.isRecording).toBe(true)
  })

  it('keeps a new id but stays idle when the plugin cannot start', async () => {
    host.on(COMMAND.START_RECORDING, () => {
      throw 'No input device'
    })
    recorder.setWaveformCallback(() => {})
    await expect(recorder.startRecording()).rejects.toBe('No input device')
    expect(recorder.isRecording).toBe(false)
    expect(recorder.currentRecordingId).toMatch(UUID_V4)
    expect(vi.getTimerCount()).toBe(0)
  })

  it.each([
    // The plugin still records: ask it again next time.
    { answer: 'Failed to finalize WAV', stillRecording: true },
    // The plugin records nothing: believing otherwise would wedge every later start.
    { answer: 'No recording in progress', stillRecording: false },
  ])('after a failed stop "$answer", recording = $stillRecording', async ({ answer, stillRecording }) => {
    recorder.setWaveformCallback(() => {})
    const id = await recorder.startRecording()
    host.on(COMMAND.STOP_RECORDING, () => {
      throw answer
    })
    await expect(recorder.stopRecording()).rejects.toBe(answer)
    expect(recorder.isRecording).toBe(stillRecording)
    expect(recorder.currentRecordingId).toBe(id)
    expect(vi.getTimerCount()).toBe(0)

    host.on(COMMAND.STOP_RECORDING, () => '/data/late.wav')
    host.calls.length = 0
    if (stillRecording) {
      await expect(recorder.stopRecording()).resolves.toEqual({ filePath: '/data/late.wav', id })
    } else {
      const next = await recorder.startRecording()
      expect(next).not.toBe(id)
      expect(host.commands()).toEqual([COMMAND.START_RECORDING])
    }
  })

  it.each([
    ['an error of another realm', runInNewContext('new Error("No recording in progress")') as unknown],
    ['an error-like value', { name: 'Error', message: 'No recording in progress' }],
  ])('knows the plugin\u2019s "nothing is recording" also as %s', async (_, foreign) => {
    await recorder.startRecording()
    expect(foreign instanceof Error).toBe(false)
    const stop = vi.spyOn(micRecorder, 'stop').mockRejectedValueOnce(foreign)
    try {
      await expect(recorder.stopRecording()).rejects.toBe(foreign)
    } finally {
      stop.mockRestore()
    }
    expect(recorder.isRecording).toBe(false)
  })
})

describe('Recorder level feed', () => {
  it.each([
    { answer: null, rejects: undefined },
    { answer: 'Failed to delete the cancelled recording: Permission denied', rejects: 'Failed to delete the cancelled recording: Permission denied' },
    { answer: 'No recording in progress', rejects: 'No recording in progress' },
  ])('a cancel answered $answer sends no path, stops the feed and leaves it idle', async ({ answer, rejects }) => {
    recorder.setWaveformCallback(() => {})
    await recorder.startRecording()
    host.on(COMMAND.CANCEL_RECORDING, () => {
      if (answer !== null) throw answer
      return null
    })
    const cancel = recorder.cancelRecording()
    if (rejects) await expect(cancel).rejects.toBe(rejects)
    else await cancel
    expect(host.calls.at(-1)).toEqual({ cmd: 'plugin:mic-recorder|cancel_recording', args: {} })
    expect(recorder.isRecording).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
    await expect(recorder.cancelRecording()).rejects.toThrow('No active recording')
  })

  it('ticks every 100 ms with levels in [0.1, 0.6) until the stop', async () => {
    const levels: number[] = []
    recorder.setWaveformCallback((l) => levels.push(l))
    const random = vi.spyOn(Math, 'random')
    random.mockReturnValueOnce(0).mockReturnValueOnce(0.999999)
    await recorder.startRecording()

    await vi.advanceTimersByTimeAsync(99)
    expect(levels).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersByTimeAsync(400)
    expect(levels).toHaveLength(5)
    expect(levels[0]).toBe(0.1)
    for (const l of levels) expect(l >= 0.1 && l < 0.6).toBe(true)

    await recorder.stopRecording()
    await vi.advanceTimersByTimeAsync(1000)
    expect(levels).toHaveLength(5)
  })

  it('runs no timer for a recording started without a callback', async () => {
    await recorder.startRecording()
    const late = vi.fn()
    recorder.setWaveformCallback(late)
    await vi.advanceTimersByTimeAsync(500)
    expect(late).not.toHaveBeenCalled()
  })

  it('hands the following ticks to a replaced callback', async () => {
    const first = vi.fn()
    const second = vi.fn()
    recorder.setWaveformCallback(first)
    await recorder.startRecording()
    await vi.advanceTimersByTimeAsync(100)
    recorder.setWaveformCallback(second)
    await vi.advanceTimersByTimeAsync(200)
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).toHaveBeenCalledTimes(2)
  })

  it('cleanup stops the feed and forgets the recording without telling the plugin', async () => {
    recorder.setWaveformCallback(() => {})
    await recorder.startRecording()
    recorder.cleanup()
    expect(recorder.isRecording).toBe(false)
    expect(recorder.currentRecordingId).toBeNull()
    expect(vi.getTimerCount()).toBe(0)
    expect(host.commands()).toEqual([COMMAND.START_RECORDING])
  })
})

describe('Recorder transcription commands', () => {
  it('transcribeFile sends the path and answers the text', async () => {
    host.on('transcribe_file', ({ filePath }) => `text of ${filePath}`)
    await expect(recorder.transcribeFile('/a.wav')).resolves.toBe('text of /a.wav')
    expect(host.argsOf('transcribe_file')).toEqual([{ filePath: '/a.wav' }])
  })

  it.each([
    {
      given: ['/a.wav', 2.5, 1024] as [string, number?, number?],
      keys: ['id', 'text', 'created_at', 'audio_file_path', 'audio_duration', 'audio_file_size', 'model', 'source', 'language', 'is_favorite'],
    },
    {
      given: ['/a.wav', undefined, undefined] as [string, number?, number?],
      keys: ['id', 'text', 'created_at', 'audio_file_path', 'model', 'source', 'language', 'is_favorite'],
    },
  ])('saveTranscription stores the record with keys $keys', async ({ given, keys }) => {
    let raw = ''
    const real = window.webkit!.messageHandlers!.mirlo!.postMessage
    window.webkit!.messageHandlers!.mirlo!.postMessage = (m: string) => {
      raw = m
      return real(m)
    }
    host.on('add_transcription', () => 'u-1')
    vi.setSystemTime(1_800_000_000_123)

    await recorder.saveTranscription('u-1', 'play louder', ...given)

    const { transcription } = JSON.parse(raw).args
    expect(Object.keys(transcription)).toEqual(keys)
    expect(transcription).toMatchObject({
      id: 'u-1',
      text: 'play louder',
      created_at: 1_800_000_000_123,
      model: 'whisper-tiny-en',
      source: 'microphone',
      language: 'en',
      is_favorite: false,
    })
    expect(logged()).toContain('[Recorder] Transcription saved successfully')
  })

  it('passes a failed store on unchanged', async () => {
    host.on('add_transcription', () => {
      throw 'Database not initialized'
    })
    await expect(recorder.saveTranscription('u', 't')).rejects.toBe('Database not initialized')
  })
})
