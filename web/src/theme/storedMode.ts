// Where the theme mode is kept between runs. Shared by the provider and the
// start-up script, which must not pull the UI library in.

export const THEME_STORAGE_KEY = 'pipit-theme'

/** The stored mode, or null when nothing (or an empty text) is stored or storage is unusable. */
export function readStoredMode(storageKey: string = THEME_STORAGE_KEY): string | null {
  try {
    const stored = window.localStorage.getItem(storageKey)
    return stored === null || stored === '' ? null : stored
  } catch {
    return null
  }
}
