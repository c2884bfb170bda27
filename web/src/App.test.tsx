import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { MemoryRouter, useLocation, useNavigate } from 'react-router-dom'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { App, AppRoutes } from './App'
import { installFakeHost } from './test/fakeHost'
import { ThemeProvider } from './theme/ThemeProvider'
import type { FakeHost } from './test/fakeHost'

let host: FakeHost
let location = ''
let navigate: ReturnType<typeof useNavigate>

function Probe() {
  location = useLocation().pathname
  navigate = useNavigate()
  return null
}

function openAt(...entries: string[]) {
  render(
    <ThemeProvider>
      <MemoryRouter initialEntries={entries} initialIndex={entries.length - 1}>
        <AppRoutes />
        <Probe />
      </MemoryRouter>
    </ThemeProvider>,
  )
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => {})
}

const activeRailLinks = () =>
  screen
    .getAllByRole('link')
    .filter((a) => a.getAttribute('aria-current') === 'page')
    .map((a) => a.getAttribute('href'))

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  host = installFakeHost()
  host.on('get_settings', () => ({ theme: 'dark' }))
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  host.uninstall()
})

describe('routes', () => {
  it.each([
    ['/', '/music'],
    ['/settings', '/settings/appearance'],
    ['/settings/keyboard', '/settings/keyboard'],
    ['/history', '/history'],
  ])('opening %s shows %s', async (from, to) => {
    openAt(from)
    await settle()
    expect(location).toBe(to)
  })

  it.each([
    ['/', '/music'],
    ['/settings', '/settings/appearance'],
  ])('the redirect from %s replaces its history entry, so Back skips it', async (from, to) => {
    openAt('/history', from)
    await settle()
    expect(location).toBe(to)
    await act(async () => navigate(-1))
    expect(location).toBe('/history')
  })

  it.each([
    ['/music', ['/music']],
    ['/settings/about', ['/settings', '/settings/about']],
    ['/history', []],
  ])('at %s the active links are %j', async (at, active) => {
    openAt(at)
    await settle()
    expect(activeRailLinks()).toEqual(active)
  })

  it('the rail has exactly Music and Settings, and none leads to history', async () => {
    openAt('/history')
    await settle()
    const rail = screen.getAllByRole('link').filter((a) => a.getAttribute('title'))
    expect(rail.map((a) => [a.getAttribute('title'), a.getAttribute('href')])).toEqual([
      ['Music', '/music'],
      ['Settings', '/settings'],
    ])
    expect(screen.getAllByRole('link').map((a) => a.getAttribute('href'))).not.toContain('/history')
  })

  it('the settings panel lists its four pages, and a click moves between them', async () => {
    openAt('/settings')
    await settle()
    expect(screen.getByText('SETTINGS')).toBeTruthy()
    const panel = screen
      .getAllByRole('link')
      .filter((a) => a.getAttribute('href')!.startsWith('/settings/'))
    expect(panel.map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['APPEARANCE', '/settings/appearance'],
      ['KEYBOARD', '/settings/keyboard'],
      ['PERMISSIONS', '/settings/permissions'],
      ['ABOUT', '/settings/about'],
    ])
    fireEvent.click(panel[2])
    expect(location).toBe('/settings/permissions')
    expect(activeRailLinks()).toEqual(['/settings', '/settings/permissions'])
  })

  it('an unknown path renders nothing in the frame', async () => {
    openAt('/nowhere')
    await settle()
    expect(screen.queryAllByRole('link')).toEqual([])
  })

  it('the main layout loads the settings once, and keeps them over page changes', async () => {
    openAt('/music')
    await settle()
    fireEvent.click(screen.getByTitle('Settings'))
    await settle()
    fireEvent.click(screen.getByTitle('Music'))
    await settle()
    expect(host.argsOf('get_settings')).toHaveLength(1)
  })
})

describe('App', () => {
  it('asks for the microphone once and stops the stream at once', async () => {
    const stop = vi.fn()
    const getUserMedia = vi.fn(async () => ({ getTracks: () => [{ stop }, { stop }] }))
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: { getUserMedia } })
    render(<App />)
    await settle()
    expect(getUserMedia.mock.calls).toEqual([[{ audio: true }]])
    expect(stop).toHaveBeenCalledTimes(2)
    expect(vi.mocked(console.log)).toHaveBeenCalledWith('[App] Microphone permission granted')
  })

  it('a refused microphone only warns', async () => {
    const refusal = new DOMException('Permission denied', 'NotAllowedError')
    vi.stubGlobal('navigator', {
      ...navigator,
      mediaDevices: { getUserMedia: vi.fn(async () => Promise.reject(refusal)) },
    })
    render(<App />)
    await settle()
    expect(vi.mocked(console.warn)).toHaveBeenCalledWith('[App] Microphone permission not granted:', refusal)
    expect(screen.getByTitle('Music')).toBeTruthy()
  })
})
