// Addresses fixed when the interface is built (VITE_* variables at build time).
// The defaults point at a composer on loopback, which is what development and
// the test stand-in use.

function setting(value: string | undefined, fallback: string): string {
  const chosen = value && value.trim() !== '' ? value.trim() : fallback
  // Callers append paths that start with "/".
  return chosen.replace(/\/+$/, '')
}

/** Base address of the composition service. */
export const API_URL = setting(import.meta.env.VITE_API_URL, 'http://127.0.0.1:8787')

/** Where the player's sample manifests live. */
export const SAMPLE_BASE_URL = setting(
  import.meta.env.VITE_SAMPLE_BASE_URL,
  'http://127.0.0.1:8787/samples',
)

/**
 * Where the General MIDI soundfont files live (`<base>/<font name>.js`, the
 * soundfont library's layout). A setting like the sample base, so no sound
 * data comes from a source the build did not name.
 */
export const SOUNDFONT_BASE_URL = setting(
  import.meta.env.VITE_SOUNDFONT_BASE_URL,
  'http://127.0.0.1:8787/soundfonts',
)

/** The product website; the About page opens "/privacy" and "/terms" under it. */
export const WEBSITE_BASE_URL = setting(
  import.meta.env.VITE_WEBSITE_BASE_URL,
  'http://127.0.0.1:8787/site',
)
