import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred, installFakeHost, type FakeHost } from '../test/fakeHost'
import {
  ACCESSIBILITY_RECHECK_MS,
  OPEN_SETTINGS_FAILED,
  SettingsPermissions,
  type PermissionInfo,
} from './SettingsPermissions'

// Generous limits: the first render is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 })

let host: FakeHost

const info = (permission_type: string, status: string): PermissionInfo => ({
  status,
  permission_type,
  prompt_shown: null,
  error: null,
})

const row = (title: 'Microphone' | 'Accessibility') => screen.getByTestId(`permission-${title.toLowerCase()}`)
const statusOf = (r: HTMLElement) => within(r).getByTestId('permission-status')
const label = (r: HTMLElement) => statusOf(r).textContent
const button = (r: HTMLElement, name: string) => within(r).queryByRole('button', { name })
const checks = () => host.commands().filter((c) => c === 'check_all_permissions').length

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve()
  })
}

beforeEach(() => {
  vi.useFakeTimers()
  host = installFakeHost()
})

afterEach(() => {
  cleanup()
  host.uninstall()
  vi.useRealTimers()
})

describe('status of a row', () => {
  it.each([
    ['granted', 'GRANTED', 'text-success', false],
    ['denied', 'DENIED', 'text-error', true],
    ['not-determined', 'NOT SET', 'text-foreground-muted', true],
    ['unknown', 'UNKNOWN', 'text-foreground-muted', true],
    ['something-else', 'UNKNOWN', 'text-foreground-muted', false],
  ])('%s reads %s', async (status, text, colour, requestable) => {
    host.on('check_all_permissions', () => ({
      microphone: info('microphone', status),
      accessibility: info('accessibility', status),
    }))
    render(<SettingsPermissions />)
    await settle()
    for (const title of ['Microphone', 'Accessibility'] as const) {
      const r = row(title)
      expect(label(r)).toBe(text)
      expect(statusOf(r).className).toContain(colour)
      expect(button(r, 'REQUEST') !== null).toBe(requestable)
    }
    expect(button(row('Microphone'), 'OPEN SETTINGS')).not.toBeNull()
    expect(button(row('Accessibility'), 'OPEN SETTINGS')).toBeNull()
  })

  it('reads UNKNOWN without REQUEST before the host answers, and keeps OPEN SETTINGS', async () => {
    const answer = deferred()
    host.on('check_all_permissions', () => answer.promise)
    render(<SettingsPermissions />)
    await settle()
    for (const title of ['Microphone', 'Accessibility'] as const) {
      expect(label(row(title))).toBe('UNKNOWN')
      expect(button(row(title), 'REQUEST')).toBeNull()
    }
    expect(button(row('Microphone'), 'OPEN SETTINGS')).not.toBeNull()
  })

  it('keeps the previous state when a check fails', async () => {
    host.on('check_all_permissions', () => {
      throw 'probe failed'
    })
    render(<SettingsPermissions />)
    await settle()
    expect(label(row('Microphone'))).toBe('UNKNOWN')
    expect(console.error).toHaveBeenCalledWith('Failed to check permissions:', 'probe failed')
  })
})

describe('requests', () => {
  let accessibility: string

  beforeEach(() => {
    accessibility = 'denied'
    host.on('check_all_permissions', () => ({
      microphone: info('microphone', 'granted'),
      accessibility: info('accessibility', accessibility),
    }))
  })

  it('checks again one second after the accessibility request', async () => {
    const answer = deferred()
    host.on('request_accessibility_permission', () => answer.promise)
    render(<SettingsPermissions />)
    await settle()
    expect(checks()).toBe(1)

    fireEvent.click(button(row('Accessibility'), 'REQUEST')!)
    await settle()
    expect(button(row('Accessibility'), 'REQUESTING...')!.hasAttribute('disabled')).toBe(true)

    accessibility = 'granted'
    await act(async () => answer.resolve(info('accessibility', 'not-determined')))
    await settle()
    // The flag clears as soon as the command answers, before the check.
    expect(button(row('Accessibility'), 'REQUESTING...')).toBeNull()
    expect(label(row('Accessibility'))).toBe('DENIED')

    act(() => void vi.advanceTimersByTime(ACCESSIBILITY_RECHECK_MS - 1))
    await settle()
    expect(checks()).toBe(1)
    act(() => void vi.advanceTimersByTime(1))
    await settle()
    expect(checks()).toBe(2)
    expect(label(row('Accessibility'))).toBe('GRANTED')
  })

  it('does not check again after leaving the page', async () => {
    host.on('request_accessibility_permission', () => info('accessibility', 'not-determined'))
    const view = render(<SettingsPermissions />)
    await settle()
    fireEvent.click(button(row('Accessibility'), 'REQUEST')!)
    await settle()
    view.unmount()
    act(() => void vi.advanceTimersByTime(ACCESSIBILITY_RECHECK_MS))
    await settle()
    expect(checks()).toBe(1)
  })

  it('asks the web view for the microphone, stops the tracks and checks again', async () => {
    host.on('check_all_permissions', () => ({
      microphone: info('microphone', 'not-determined'),
      accessibility: info('accessibility', 'granted'),
    }))
    const stop = vi.fn()
    const getUserMedia = vi.fn(async () => ({ getTracks: () => [{ stop }, { stop }] }))
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: { getUserMedia } })
    render(<SettingsPermissions />)
    await settle()
    fireEvent.click(button(row('Microphone'), 'REQUEST')!)
    await settle()
    expect(getUserMedia).toHaveBeenCalledWith({ audio: true })
    expect(stop).toHaveBeenCalledTimes(2)
    expect(checks()).toBe(2)
    expect(button(row('Microphone'), 'REQUEST')!.hasAttribute('disabled')).toBe(false)
  })

  it('logs a refused microphone and does not check again', async () => {
    host.on('check_all_permissions', () => ({
      microphone: info('microphone', 'denied'),
      accessibility: info('accessibility', 'granted'),
    }))
    const refusal = new Error('Permission denied')
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: { getUserMedia: vi.fn(async () => Promise.reject(refusal)) } })
    render(<SettingsPermissions />)
    await settle()
    fireEvent.click(button(row('Microphone'), 'REQUEST')!)
    await settle()
    expect(console.error).toHaveBeenCalledWith('Microphone request failed:', refusal)
    expect(checks()).toBe(1)
    expect(button(row('Microphone'), 'REQUEST')).not.toBeNull()
  })

  it('opens the microphone settings', async () => {
    host.on('open_microphone_settings', () => null)
    render(<SettingsPermissions />)
    await settle()
    fireEvent.click(button(row('Microphone'), 'OPEN SETTINGS')!)
    await settle()
    expect(host.commands()).toContain('open_microphone_settings')
  })

  it('shows beside OPEN SETTINGS why the settings did not open, until a later try succeeds', async () => {
    const failure = 'Failed to execute child process “gnome-control-center” (No such file or directory)'
    let fail = true
    host.on('open_microphone_settings', () => {
      if (fail) throw failure
      return null
    })
    render(<SettingsPermissions />)
    await settle()
    expect(within(row('Microphone')).queryByRole('alert')).toBeNull()

    fireEvent.click(button(row('Microphone'), 'OPEN SETTINGS')!)
    await settle()
    const alert = within(row('Microphone')).getByRole('alert')
    expect(alert.textContent).toBe(OPEN_SETTINGS_FAILED + failure)
    expect(within(row('Accessibility')).queryByRole('alert')).toBeNull()
    expect(console.error).toHaveBeenCalledWith('Failed to open microphone settings:', failure)

    fail = false
    fireEvent.click(button(row('Microphone'), 'OPEN SETTINGS')!)
    await settle()
    expect(within(row('Microphone')).queryByRole('alert')).toBeNull()
  })
})

describe('footer', () => {
  it('says what stays on the device and what goes to the composition service', async () => {
    host.on('check_all_permissions', () => ({}))
    render(<SettingsPermissions />)
    await settle()
    expect(screen.queryByText(/NEVER LEAVES YOUR DEVICE/)).toBeNull()
    expect(
      screen.getByText(
        'RECORDINGS AND THE TRANSCRIPTION HISTORY STAY ON THIS DEVICE — EACH INSTRUCTION, THE TRACK AND A DEVICE IDENTIFIER GO TO THE COMPOSITION SERVICE',
      ),
    ).toBeTruthy()
  })
})
