import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { WEBSITE_BASE_URL } from '../config'
import { deferred, installFakeHost, type FakeHost } from '../test/fakeHost'
import { LINK_FAILED, SettingsAbout } from './SettingsAbout'

// Generous limits: the first render is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 })

let host: FakeHost

const version = () => screen.getByTestId('app-version').textContent

beforeEach(() => {
  host = installFakeHost()
})

afterEach(() => {
  cleanup()
  host.uninstall()
})

describe('SettingsAbout', () => {
  it('shows "V..." until the version arrives', async () => {
    const answer = deferred<string>()
    host.on('plugin:app|version', () => answer.promise)
    render(<SettingsAbout />)
    expect(version()).toBe('V...')
    await act(async () => answer.resolve('1.1.5'))
    expect(version()).toBe('V1.1.5')
  })

  it('shows "Vunknown" when the version cannot be read', async () => {
    host.on('plugin:app|version', () => {
      throw 'not available'
    })
    render(<SettingsAbout />)
    await act(async () => {})
    expect(version()).toBe('Vunknown')
  })

  it.each([
    ['Privacy Policy', '/privacy'],
    ['Terms of Service', '/terms'],
  ])('%s opens the site’s %s in the browser', async (name, path) => {
    host.on('plugin:app|version', () => '1.1.5')
    host.on('plugin:shell|open', () => null)
    render(<SettingsAbout />)
    fireEvent.click(screen.getByRole('button', { name }))
    await act(async () => {})
    expect(host.argsOf('plugin:shell|open')).toEqual([{ path: WEBSITE_BASE_URL + path }])
  })

  it('logs a link the host refuses to open', async () => {
    host.on('plugin:app|version', () => '1.1.5')
    host.on('plugin:shell|open', () => {
      throw 'shell open refused'
    })
    render(<SettingsAbout />)
    fireEvent.click(screen.getByRole('button', { name: 'Terms of Service' }))
    await act(async () => {})
    expect(console.error).toHaveBeenCalledWith('Failed to open link:', 'shell open refused')
  })

  it('shows under the link that no browser opened it, with its address, until a later click opens one', async () => {
    host.on('plugin:app|version', () => '1.1.5')
    let answer: () => null = () => {
      throw 'Operation not supported'
    }
    host.on('plugin:shell|open', () => answer())
    render(<SettingsAbout />)
    expect(screen.queryByRole('alert')).toBeNull()

    fireEvent.click(screen.getByRole('button', { name: 'Privacy Policy' }))
    await act(async () => {})
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([
      `${LINK_FAILED} ${WEBSITE_BASE_URL}/privacy` + 'Operation not supported',
    ])
    // Beside the link that failed, not the other one.
    expect(screen.getByRole('alert').parentElement!.parentElement!.textContent).toContain('Privacy Policy')

    fireEvent.click(screen.getByRole('button', { name: 'Terms of Service' }))
    await act(async () => {})
    expect(screen.getByRole('alert').textContent).toContain(`${WEBSITE_BASE_URL}/terms`)

    answer = () => null
    fireEvent.click(screen.getByRole('button', { name: 'Terms of Service' }))
    await act(async () => {})
    expect(screen.queryByRole('alert')).toBeNull()
  })
})
