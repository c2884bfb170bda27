// The interface's copy of the user's settings and keyboard shortcuts, which
// live in the native side's settings and keybinds files. The main layout
// loads the settings on mount; the keyboard page loads and changes the
// shortcuts. No action throws: a failure is kept in `error` as text and the
// previous values stay.

import { create } from 'zustand'
import { settingsFile } from '../host/commands'
import { errorText } from '../lib/errorText'

import type { Keybinds, Settings } from '../host/records'
export type { Keybinds, Settings }

export type KeybindName = keyof Keybinds

export const DEFAULT_SETTINGS: Settings = {
  accentColor: '#6366f1',
  allowAnalytics: true,
  allowSounds: true,
  allowAutoUpdate: true,
  allowNotifications: true,
  notificationType: 'system',
  showDockIcon: true,
  showTrayIcon: true,
  startMinimized: false,
  quitOnWindowClose: false,
  theme: 'system',
  liveTranscriptionEnabled: false,
}

export const DEFAULT_KEYBINDS: Keybinds = {
  quit: 'CmdOrCtrl+Q',
  reset: 'CmdOrCtrl+R',
  micRecord: 'Alt+M',
}

// In the order the native side writes them.
const SETTINGS_KEYS = Object.keys(DEFAULT_SETTINGS) as (keyof Settings)[]

function settingsOf(source: Partial<Settings>): Settings {
  const picked = {} as Record<keyof Settings, unknown>
  for (const key of SETTINGS_KEYS) picked[key] = source[key]
  return picked as Settings
}

export interface SettingsState extends Settings {
  keybinds: Keybinds
  isLoading: boolean
  error: string | null

  loadSettings: () => Promise<void>
  updateSettings: (partial: Partial<Settings>) => Promise<void>
  loadKeybinds: () => Promise<void>
  updateKeybind: (name: string, accelerator: string) => Promise<void>
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  ...DEFAULT_SETTINGS,
  keybinds: { ...DEFAULT_KEYBINDS },
  isLoading: false,
  error: null,

  loadSettings: async () => {
    set({ isLoading: true, error: null })
    try {
      const answer = await settingsFile.getSettings()
      set({ ...settingsOf(answer), isLoading: false })
    } catch (failure) {
      set({ error: errorText(failure), isLoading: false })
    }
  },

  updateSettings: async (partial) => {
    // All twelve keys go out: the native side refuses a partial record.
    const settings = settingsOf({ ...get(), ...partial })
    const changed = Object.fromEntries(
      SETTINGS_KEYS.filter((key) => key in partial).map((key) => [key, partial[key]]),
    )
    try {
      await settingsFile.setSettings(settings)
      set(changed)
    } catch (failure) {
      set({ error: errorText(failure) })
    }
  },

  loadKeybinds: async () => {
    try {
      const keybinds = await settingsFile.getKeybinds()
      set({ keybinds })
    } catch (failure) {
      set({ error: errorText(failure) })
    }
  },

  updateKeybind: async (name, accelerator) => {
    try {
      await settingsFile.setKeybind(name, accelerator)
      set((state) => ({ keybinds: { ...state.keybinds, [name]: accelerator } }))
    } catch (failure) {
      set({ error: errorText(failure) })
    }
  },
}))
