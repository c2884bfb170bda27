import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, TransportFailure, type FakeHost } from '../test/fakeHost'
import { emit, invoke, listen, platform, writeText, type HostEvent } from './bridge'

let host: FakeHost
beforeEach(() => {
  host = installFakeHost()
})
afterEach(() => host.uninstall())

describe('invoke', () => {
  it('sends the command and its arguments as JSON text and answers the value', async () => {
    const sent: string[] = []
    const real = window.webkit!.messageHandlers!.mirlo!.postMessage
    window.webkit!.messageHandlers!.mirlo!.postMessage = (m: string) => {
      sent.push(m)
      return real(m)
    }
    host.on('get_song', ({ id }) => ({ id, title: 'A' }))

    await expect(invoke('get_song', { id: 7, skipped: undefined })).resolves.toEqual({
      id: 7,
      title: 'A',
    })
    expect(sent).toEqual(['{"cmd":"get_song","args":{"id":7}}'])
  })

  it('sends an empty argument object when there are none', async () => {
    host.on('get_songs', () => [])
    await invoke('get_songs')
    expect(host.calls).toEqual([{ cmd: 'get_songs', args: {} }])
  })

  it.each([
    ['an error answer', () => Promise.reject('Query returned no rows'), 'Query returned no rows'],
    ['a thrown Error', () => { throw new Error('disk full') }, 'disk full'],
    ['a transport failure', () => { throw new TransportFailure('handler gone') }, 'handler gone'],
  ])('rejects with plain text on %s', async (_name, handler, text) => {
    host.on('cmd', handler)
    const failure = await invoke('cmd').catch((e: unknown) => e)
    expect(failure).toBe(text)
  })

  it('rejects with text when the host is missing', async () => {
    host.uninstall()
    window.webkit = undefined
    await expect(invoke('anything')).rejects.toBe('Native host is not available')
  })
})

describe('events', () => {
  it('listen registers with the host, receives deliveries, unlisten stops them', async () => {
    const got: HostEvent[] = []
    const unlisten = await listen('whisper-stream-chunk', (e) => got.push(e))

    const [args] = host.argsOf('plugin:event|listen')
    expect(args).toMatchObject({ event: 'whisper-stream-chunk', target: { kind: 'Any' } })
    expect(typeof args.handler).toBe('number')

    host.fire('whisper-stream-chunk', { text: 'hi', accumulated: 'hi', latest_words: 'hi' })
    expect(got).toEqual([
      {
        event: 'whisper-stream-chunk',
        id: 1,
        payload: { text: 'hi', accumulated: 'hi', latest_words: 'hi' },
      },
    ])

    await unlisten()
    expect(host.argsOf('plugin:event|unlisten')).toEqual([
      { event: 'whisper-stream-chunk', eventId: 1 },
    ])
    // Even a host that still delivered would not reach the dropped handler.
    window.__mirloDeliver!([args.handler as number], '{"event":"x","ids":[1],"payload":1}')
    host.fire('whisper-stream-chunk', {})
    expect(got).toHaveLength(1)

    await unlisten() // a second call sends nothing more
    expect(host.argsOf('plugin:event|unlisten')).toHaveLength(1)
  })

  it('ignores unknown handler ids and keeps delivering after a handler throws', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const got: unknown[] = []
    await listen('e', () => {
      throw new Error('boom')
    })
    await listen('e', (ev) => got.push(ev.payload))

    expect(() => window.__mirloDeliver!(123456, '{}')).not.toThrow()
    host.fire('e', 5)
    expect(got).toEqual([5])
    expect(errors).toHaveBeenCalled()
  })

  it('drops the page handler when the host refuses the registration', async () => {
    host.on('plugin:event|listen', () => {
      throw 'not allowed'
    })
    let handlerId = 0
    const real = window.webkit!.messageHandlers!.mirlo!.postMessage
    window.webkit!.messageHandlers!.mirlo!.postMessage = (m: string) => {
      handlerId = JSON.parse(m).args.handler
      return real(m)
    }
    const handler = vi.fn()
    await expect(listen('e', handler)).rejects.toBe('not allowed')
    window.__mirloDeliver!([handlerId], '{"event":"e","ids":[1],"payload":null}')
    expect(handler).not.toHaveBeenCalled()
  })

  it('one delivery reaches each listed handler with its id, the text read once', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const handlerIds: number[] = []
    const real = window.webkit!.messageHandlers!.mirlo!.postMessage
    window.webkit!.messageHandlers!.mirlo!.postMessage = (m: string) => {
      const { cmd, args } = JSON.parse(m)
      if (cmd === 'plugin:event|listen') handlerIds.push(args.handler)
      return real(m)
    }
    const got: Array<[string, HostEvent]> = []
    await listen('e', (e) => got.push(['a', e]))
    await listen('e', () => {
      throw new Error('boom')
    })
    const unlistenC = await listen('e', (e) => got.push(['c', e]))
    await listen('e', (e) => got.push(['d', e]))
    await unlistenC()

    const parse = vi.spyOn(JSON, 'parse')
    const payload = { text: 'x'.repeat(16384) }
    window.__mirloDeliver!(
      [...handlerIds, 424242],
      JSON.stringify({ event: 'e', ids: [11, 12, 13, 14, 15], payload }),
    )
    expect(parse).toHaveBeenCalledTimes(1)
    parse.mockRestore()
    expect(got).toEqual([
      ['a', { event: 'e', id: 11, payload }],
      ['d', { event: 'e', id: 14, payload }],
    ])
    expect(errors).toHaveBeenCalledTimes(1)

    got.length = 0
    for (const broken of ['{"event":"e","payload":1}', 'not json', 'null']) {
      expect(() => window.__mirloDeliver!(handlerIds, broken)).not.toThrow()
    }
    expect(got).toEqual([])
  })

  it("emit reaches every listener, the page's own included", async () => {
    const a = vi.fn()
    const b = vi.fn()
    await listen('transcription-added', a)
    await listen('transcription-added', b)
    await emit('transcription-added', { id: 'u1', text: 'hello' })

    expect(host.argsOf('plugin:event|emit')).toEqual([
      { event: 'transcription-added', payload: { id: 'u1', text: 'hello' } },
    ])
    for (const fn of [a, b]) {
      expect(fn).toHaveBeenCalledWith(
        expect.objectContaining({ payload: { id: 'u1', text: 'hello' } }),
      )
    }
  })
})

describe('host services', () => {
  it('writeText sends the clipboard command', async () => {
    host.on('plugin:clipboard-manager|write_text', () => null)
    await writeText('copied')
    expect(host.calls).toEqual([
      { cmd: 'plugin:clipboard-manager|write_text', args: { text: 'copied' } },
    ])
  })

  it('platform reads the injected name without a command, else "unknown"', () => {
    expect(platform()).toBe('linux')
    window.__MIRLO_OS__ = undefined
    expect(platform()).toBe('unknown')
    expect(host.calls).toEqual([])
  })
})
