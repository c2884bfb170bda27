import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred, installFakeHost } from '../test/fakeHost'
import type { FakeHost } from '../test/fakeHost'
import { UpdateToast } from './UpdateToast'

let host: FakeHost
beforeEach(() => {
  vi.useFakeTimers()
  host = installFakeHost()
  host.on('plugin:updater|check', () => ({
    rid: 7,
    version: '1.2.0',
    currentVersion: '1.1.5',
    date: null,
    body: null,
  }))
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  host.uninstall()
})

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => {})
}

/** Renders the notice and lets the start-up check run. */
async function mountAndCheck() {
  const view = render(<UpdateToast />)
  expect(host.commands()).toEqual([])
  await act(async () => {
    await vi.advanceTimersByTimeAsync(5000)
  })
  await settle()
  return view
}

/** A download that sends `messages` on its channel, then waits for `finish`. */
function downloadSending(messages: string[], finish = deferred<unknown>()) {
  host.on('plugin:updater|download_and_install', async ({ onEvent }) => {
    for (const m of messages) window.__mirloDeliver!(Number(onEvent), m)
    return finish.promise
  })
  return finish
}

const text = () => screen.queryByRole('status')?.textContent ?? null

describe('UpdateToast', () => {
  it('checks once, five seconds after mount, and offers the update', async () => {
    render(<UpdateToast />)
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4999)
    })
    expect(host.commands()).toEqual([])
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1)
    })
    await settle()
    expect(host.argsOf('plugin:updater|check')).toEqual([{}])
    expect(text()).toBe('Update availableVersion 1.2.0UpdateNot now')
    expect(vi.mocked(console.log)).toHaveBeenCalledWith('[updater] Update available: 1.2.0')
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000)
    })
    expect(host.argsOf('plugin:updater|check')).toHaveLength(1)
  })

  it.each([
    ['up to date', () => null],
    [
      'check fails',
      () => {
        throw 'error sending request'
      },
    ],
  ])('shows nothing when %s', async (_, answer) => {
    host.on('plugin:updater|check', answer)
    await mountAndCheck()
    expect(text()).toBeNull()
  })

  it('a timer cleared by unmounting never checks', async () => {
    const view = render(<UpdateToast />)
    view.unmount()
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000)
    })
    expect(host.commands()).toEqual([])
  })

  it.each([
    {
      total: 'a sized download',
      messages: [
        '{"event":"Started","data":{"contentLength":1000}}',
        '{"event":"Progress","data":{"chunkLength":250}}',
        '{"event":"Progress","data":{"chunkLength":416}}',
      ],
      progress: 'Updating...67% downloaded',
      logged: [],
    },
    {
      total: 'an unknown total (0% until it finishes)',
      messages: [
        '{"event":"Started","data":{"contentLength":null}}',
        '{"event":"Progress","data":{"chunkLength":4096}}',
        '{"event":"Finished"}',
      ],
      progress: 'Updating...0% downloaded',
      logged: ['[updater] Downloading 0 bytes', '[updater] Download complete'],
    },
  ])('shows the progress of $total, then the installed state and restarts', async ({ messages, progress, logged }) => {
    const finish = downloadSending(messages)
    await mountAndCheck()
    fireEvent.click(screen.getByText('Update'))
    await settle()
    expect(text()).toBe(progress)
    expect(host.argsOf('plugin:updater|download_and_install')[0]).toMatchObject({ rid: 7 })
    for (const line of logged) expect(vi.mocked(console.log)).toHaveBeenCalledWith(line)

    await act(async () => finish.resolve(null))
    await settle()
    expect(text()).toBe('Update installedRestart to applyRestart')
    host.on('plugin:process|restart', () => null)
    fireEvent.click(screen.getByText('Restart'))
    await settle()
    expect(host.commands()).toContain('plugin:process|restart')
  })

  it.each([
    ['the host error text', 'signature verification failed', 'signature verification failed'],
    ['"Update failed" for an empty failure', '', 'Update failed'],
  ])('a failed install shows %s', async (_, failure, shown) => {
    host.on('plugin:updater|download_and_install', () => {
      throw failure
    })
    await mountAndCheck()
    fireEvent.click(screen.getByText('Update'))
    await settle()
    expect(text()).toBe('Update failed' + shown)
    fireEvent.click(screen.getByLabelText('Close'))
    expect(text()).toBeNull()
  })

  it.each(['Not now', 'Close'])('%s hides the notice for the rest of the run', async (control) => {
    await mountAndCheck()
    fireEvent.click(screen.queryByText(control) ?? screen.getByLabelText(control))
    expect(text()).toBeNull()
    expect(host.commands()).toEqual(['plugin:updater|check'])
  })
})
