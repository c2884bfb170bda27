import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useSettingsStore } from './settingsStore'
import { installFakeHost, type FakeHost } from '../test/fakeHost'
import { RECORD_TIMEOUT_MS, SettingsKeyboard } from './SettingsKeyboard'

// Generous limits: the first render is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 })

const initialStore = useSettingsStore.getState()
const STORED = { quit: 'CmdOrCtrl+Q', reset: 'CmdOrCtrl+R', micRecord: 'Alt+M' }

let host: FakeHost

const shortcut = (label: string) => screen.getByRole('button', { name: `${label} shortcut` })
const stored = () => host.argsOf('set_keybind')

/** Lets the host's answers (promises) reach the page. */
async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve()
  })
}

async function openPage() {
  render(<SettingsKeyboard />)
  await settle()
}

function press(init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
  act(() => void window.dispatchEvent(event))
  return event
}

beforeEach(() => {
  vi.useFakeTimers()
  useSettingsStore.setState(initialStore, true)
  host = installFakeHost()
  const keybinds = { ...STORED }
  host.on('get_keybinds', () => ({ ...keybinds }))
  host.on('set_keybind', ({ name, accelerator }) => {
    keybinds[name as keyof typeof keybinds] = String(accelerator)
    return null
  })
})

afterEach(() => {
  cleanup()
  host.uninstall()
  vi.useRealTimers()
})

describe('recording a shortcut', () => {
  it.each([
    ['Ctrl+K', 'CmdOrCtrl+K', [{ key: 'k', ctrlKey: true }]],
    ['Command+K', 'CmdOrCtrl+K', [{ key: 'k', metaKey: true }]],
    ['Ctrl+Alt+Shift+P', 'CmdOrCtrl+Alt+Shift+P', [{ key: 'P', ctrlKey: true, altKey: true, shiftKey: true }]],
    ['a single key', 'R', [{ key: 'r' }]],
    ['a named key', 'ENTER', [{ key: 'Enter' }]],
    ['modifiers first, then the key', 'CmdOrCtrl+Shift+J', [{ key: 'Control', ctrlKey: true }, { key: 'Shift', ctrlKey: true, shiftKey: true }, { key: 'J', ctrlKey: true, shiftKey: true }]],
  ])('%s is stored as %s', async (_what, accelerator, presses) => {
    await openPage()
    fireEvent.click(shortcut('Record'))
    expect(shortcut('Record').textContent).toBe('PRESS KEYS...')
    const events = presses.map(press)
    await settle()
    expect(events.every((e) => e.defaultPrevented)).toBe(true)
    expect(stored()).toEqual([{ name: 'micRecord', accelerator }])
    expect(shortcut('Record').textContent).toBe(accelerator)
    expect(useSettingsStore.getState().keybinds.micRecord).toBe(accelerator)
  })

  it.each([
    ['Shift alone', [{ key: 'Shift', shiftKey: true }], 'PRESS KEYS...'],
    ['Meta alone', [{ key: 'Meta', metaKey: true }], 'PRESS KEYS...'],
    ['Escape', [{ key: 'Escape' }], 'Alt+M'],
  ])('%s stores nothing', async (_what, presses, shown) => {
    await openPage()
    fireEvent.click(shortcut('Record'))
    presses.forEach(press)
    await settle()
    expect(stored()).toEqual([])
    expect(shortcut('Record').textContent).toBe(shown)
  })

  it('ends after the time limit without storing, and lets keys through again', async () => {
    await openPage()
    fireEvent.click(shortcut('Quit'))
    act(() => void vi.advanceTimersByTime(RECORD_TIMEOUT_MS - 1))
    expect(shortcut('Quit').textContent).toBe('PRESS KEYS...')
    act(() => void vi.advanceTimersByTime(1))
    expect(shortcut('Quit').textContent).toBe('CmdOrCtrl+Q')

    const later = press({ key: 'k', ctrlKey: true })
    await settle()
    expect(later.defaultPrevented).toBe(false)
    expect(stored()).toEqual([])
  })

  it('an earlier recording’s timer does not end a later one', async () => {
    await openPage()
    fireEvent.click(shortcut('Reset'))
    act(() => void vi.advanceTimersByTime(3000))
    press({ key: 'Escape' })
    fireEvent.click(shortcut('Reset'))
    act(() => void vi.advanceTimersByTime(3000))
    expect(shortcut('Reset').textContent).toBe('PRESS KEYS...')
    press({ key: 'x', altKey: true })
    await settle()
    expect(stored()).toEqual([{ name: 'reset', accelerator: 'Alt+X' }])
  })

  it('a second click records the new shortcut only', async () => {
    await openPage()
    fireEvent.click(shortcut('Record'))
    fireEvent.click(shortcut('Quit'))
    expect(shortcut('Record').textContent).toBe('Alt+M')
    press({ key: 'k', ctrlKey: true })
    await settle()
    expect(stored()).toEqual([{ name: 'quit', accelerator: 'CmdOrCtrl+K' }])

    // Nothing is left listening.
    const after = press({ key: 'z' })
    await settle()
    expect(after.defaultPrevented).toBe(false)
    expect(stored()).toHaveLength(1)
  })

  it('leaving the page ends the recording: keys typed elsewhere are not taken', async () => {
    await openPage()
    fireEvent.click(shortcut('Record'))
    cleanup()

    const search = document.body.appendChild(document.createElement('input'))
    const typed = new KeyboardEvent('keydown', { key: 'd', bubbles: true, cancelable: true })
    search.dispatchEvent(typed)
    act(() => void vi.advanceTimersByTime(RECORD_TIMEOUT_MS))
    await settle()
    expect(typed.defaultPrevented).toBe(false)
    expect(stored()).toEqual([])
    search.remove()
  })
})

describe('shown shortcuts', () => {
  it('shows the defaults, then the stored shortcuts once loaded', async () => {
    host.on('get_keybinds', () => ({ ...STORED, micRecord: 'CmdOrCtrl+Shift+M' }))
    render(<SettingsKeyboard />)
    expect(shortcut('Record').textContent).toBe('Alt+M')
    await settle()
    expect(host.commands()).toContain('get_keybinds')
    expect(shortcut('Record').textContent).toBe('CmdOrCtrl+Shift+M')
    expect(shortcut('Quit').textContent).toBe('CmdOrCtrl+Q')
    expect(shortcut('Reset').textContent).toBe('CmdOrCtrl+R')
  })

  it('keeps the previous shortcut when storing fails', async () => {
    host.on('set_keybind', ({ name }) => {
      throw `Unknown keybind: ${name}`
    })
    await openPage()
    fireEvent.click(shortcut('Record'))
    press({ key: 'k', ctrlKey: true })
    await settle()
    expect(shortcut('Record').textContent).toBe('Alt+M')
  })
})
