import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeHost } from '../test/fakeHost'
import type { FakeHost } from '../test/fakeHost'
import { DEFAULT_KEYBINDS, DEFAULT_SETTINGS, useSettingsStore } from './settingsStore'

// The defaults as the native side answers them for a missing file: its test
// holds its own to the same file.
const nativeDefaults = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/settings/defaults.json'), 'utf8'),
)

const initial = useSettingsStore.getState()
let host: FakeHost

beforeEach(() => {
  useSettingsStore.setState(initial, true)
  host = installFakeHost()
})
afterEach(() => host.uninstall())

const stored = {
  accentColor: '#ff0000',
  allowAnalytics: false,
  allowSounds: false,
  allowAutoUpdate: false,
  allowNotifications: false,
  notificationType: 'none',
  showDockIcon: false,
  showTrayIcon: false,
  startMinimized: true,
  quitOnWindowClose: true,
  theme: 'dark',
  liveTranscriptionEnabled: true,
}

describe('useSettingsStore', () => {
  it('holds the defaults before anything is loaded', () => {
    const state = useSettingsStore.getState()
    expect(DEFAULT_SETTINGS).toEqual(nativeDefaults.settings)
    // In the order the native side writes them, which updateSettings keeps.
    expect(Object.keys(DEFAULT_SETTINGS)).toEqual(Object.keys(nativeDefaults.settings))
    expect(state).toMatchObject({ ...DEFAULT_SETTINGS, isLoading: false, error: null })
    expect(DEFAULT_KEYBINDS).toEqual(nativeDefaults.keybinds)
    expect(state.keybinds).toEqual(DEFAULT_KEYBINDS)
  })

  it('loadSettings copies the twelve answered fields and is loading meanwhile', async () => {
    host.on('get_settings', () => ({ ...stored, extra: 'ignored' }))
    useSettingsStore.setState({ error: 'old failure' })
    const loading = useSettingsStore.getState().loadSettings()
    expect(useSettingsStore.getState()).toMatchObject({ isLoading: true, error: null })
    await loading
    const state = useSettingsStore.getState()
    expect(state).toMatchObject({ ...stored, isLoading: false, error: null })
    expect(state).not.toHaveProperty('extra')
  })

  it('loadSettings keeps a failure as text and the previous values', async () => {
    host.on('get_settings', () => {
      throw 'Failed to read settings: Permission denied'
    })
    await useSettingsStore.getState().loadSettings()
    expect(useSettingsStore.getState()).toMatchObject({
      ...DEFAULT_SETTINGS,
      isLoading: false,
      error: 'Failed to read settings: Permission denied',
    })
  })

  it('updateSettings sends all twelve keys, the others with the current values', async () => {
    host.on('get_settings', () => stored)
    host.on('set_settings', () => null)
    await useSettingsStore.getState().loadSettings()
    await useSettingsStore.getState().updateSettings({ theme: 'nexus' })
    const [{ settings }] = host.argsOf('set_settings')
    expect(Object.keys(settings as object)).toEqual(Object.keys(DEFAULT_SETTINGS))
    expect(settings).toEqual({ ...stored, theme: 'nexus' })
    expect(useSettingsStore.getState().theme).toBe('nexus')
  })

  it('a failed updateSettings leaves the values and records the failure', async () => {
    host.on('set_settings', () => {
      throw 'No space left on device (os error 28)'
    })
    await useSettingsStore.getState().updateSettings({ startMinimized: true })
    expect(useSettingsStore.getState()).toMatchObject({
      startMinimized: false,
      error: 'No space left on device (os error 28)',
    })
  })

  it('loadKeybinds takes the answer; updateKeybind changes one entry', async () => {
    host.on('get_keybinds', () => ({ quit: 'Ctrl+W', reset: 'Ctrl+R', micRecord: 'F9' }))
    host.on('set_keybind', () => null)
    await useSettingsStore.getState().loadKeybinds()
    await useSettingsStore.getState().updateKeybind('micRecord', 'Alt+Shift+R')
    expect(host.argsOf('set_keybind')).toEqual([{ name: 'micRecord', accelerator: 'Alt+Shift+R' }])
    expect(useSettingsStore.getState().keybinds).toEqual({
      quit: 'Ctrl+W',
      reset: 'Ctrl+R',
      micRecord: 'Alt+Shift+R',
    })
  })

  it.each([
    ['updateKeybind', () => useSettingsStore.getState().updateKeybind('launch', 'F1'), 'set_keybind', 'Unknown keybind: launch'],
    ['loadKeybinds', () => useSettingsStore.getState().loadKeybinds(), 'get_keybinds', 'Failed to read keybinds'],
  ] as const)('a failed %s leaves keybinds unchanged and keeps the text', async (_, act, cmd, text) => {
    host.on(cmd, () => {
      throw text
    })
    await act()
    expect(useSettingsStore.getState().keybinds).toEqual(DEFAULT_KEYBINDS)
    expect(useSettingsStore.getState().error).toBe(text)
  })
})
