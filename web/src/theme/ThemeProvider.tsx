// Holds the user's theme mode (kept in local storage, so it survives restarts)
// and keeps the document element dressed in the theme it resolves to.

import { createContext, useCallback, useContext, useEffect, useMemo, useState } from 'react'
import type { ReactNode } from 'react'
import { applyTheme, resolveTheme, themes } from './themes'
import type { Theme, ThemeMode } from './themes'
import { readStoredMode, THEME_STORAGE_KEY } from './storedMode'

export { THEME_STORAGE_KEY }

export interface ThemeContextValue {
  mode: ThemeMode
  resolvedTheme: Theme
  setMode: (mode: ThemeMode) => void
  isDark: boolean
  availableThemes: Theme[]
}

export const ThemeContext = createContext<ThemeContextValue | undefined>(undefined)

export interface ThemeProviderProps {
  children?: ReactNode
  defaultMode?: ThemeMode
  storageKey?: string
}

export function ThemeProvider({
  children,
  defaultMode = 'system',
  storageKey = THEME_STORAGE_KEY,
}: ThemeProviderProps) {
  const [mode, setModeState] = useState<ThemeMode>(() => readStoredMode(storageKey) ?? defaultMode)
  const resolvedTheme = useMemo(() => resolveTheme(mode), [mode])

  useEffect(() => {
    applyTheme(resolvedTheme)
  }, [resolvedTheme])

  const setMode = useCallback(
    (next: ThemeMode) => {
      setModeState(next)
      try {
        window.localStorage.setItem(storageKey, next)
      } catch (error) {
        // The choice still holds for this run.
        console.warn('[theme] Could not store the theme mode:', error)
      }
    },
    [storageKey],
  )

  const value = useMemo<ThemeContextValue>(
    () => ({
      mode,
      resolvedTheme,
      setMode,
      isDark: resolvedTheme.isDark,
      availableThemes: themes,
    }),
    [mode, resolvedTheme, setMode],
  )

  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext)
  if (value === undefined) throw new Error('useTheme must be used within a ThemeProvider')
  return value
}
