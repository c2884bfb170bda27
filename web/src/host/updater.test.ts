import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeHost } from '../test/fakeHost'
import type { FakeHost } from '../test/fakeHost'
import { check, relaunch } from './updater'
import type { DownloadEvent } from './updater'

let host: FakeHost
beforeEach(() => {
  host = installFakeHost()
})
afterEach(() => host.uninstall())

const metadata = { rid: 42, version: '1.2.0', currentVersion: '1.1.5', date: null, body: 'Fixes' }

describe('updater', () => {
  it('answers null when the check finds nothing, sending no options', async () => {
    host.on('plugin:updater|check', () => null)
    await expect(check()).resolves.toBeNull()
    expect(host.argsOf('plugin:updater|check')).toEqual([{}])
  })

  it('streams the download events on a channel of its own and closes it afterwards', async () => {
    host.on('plugin:updater|check', () => metadata)
    let channel = 0
    host.on('plugin:updater|download_and_install', ({ rid, onEvent }) => {
      expect(rid).toBe(42)
      channel = Number(onEvent)
      for (const message of [
        '{"event":"Started","data":{"contentLength":300}}',
        '{"event":"Progress","data":{"chunkLength":100}}',
        '{"event":"Progress","data":{"chunkLength":200}}',
        '{"event":"Finished"}',
      ])
        window.__mirloDeliver!(channel, message)
      return null
    })
    const update = await check()
    expect(update).toMatchObject(metadata)
    const events: DownloadEvent[] = []
    await update!.downloadAndInstall((e) => events.push(e))
    expect(events.map((e) => e.event)).toEqual(['Started', 'Progress', 'Progress', 'Finished'])
    expect(events[0]).toEqual({ event: 'Started', data: { contentLength: 300 } })

    // A late message on the closed channel reaches nobody.
    window.__mirloDeliver!(channel, '{"event":"Progress","data":{"chunkLength":1}}')
    expect(events).toHaveLength(4)
  })

  it('rejects with the host error text when the install fails', async () => {
    host.on('plugin:updater|check', () => metadata)
    host.on('plugin:updater|download_and_install', () => {
      throw 'signature verification failed'
    })
    const update = await check()
    await expect(update!.downloadAndInstall()).rejects.toBe('signature verification failed')
  })

  it('relaunch asks the process plugin to restart', async () => {
    host.on('plugin:process|restart', () => null)
    await relaunch()
    expect(host.commands()).toEqual(['plugin:process|restart'])
  })
})
