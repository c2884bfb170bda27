// Addresses fixed when the interface is built (VITE_* variables at build time).
// The defaults point at a composer on loopback, which is what development and
// the test stand-in use. When the application was started with MIRLO_API_URL
// it hands the page the addresses to use instead (window.__MIRLO_SERVICE__).

interface ServiceAddresses {
  apiUrl?: string
  sampleBaseUrl?: string
  soundfontBaseUrl?: string
  websiteBaseUrl?: string
}

const runtime: ServiceAddresses =
  (globalThis as { __MIRLO_SERVICE__?: ServiceAddresses }).__MIRLO_SERVICE__ ?? {}

function setting(value: string | undefined, fallback: string): string {
  const chosen = value && value.trim() !== '' ? value.trim() : fallback
  // Callers append paths that start with "/".
  return chosen.replace(/\/+$/, '')
}

/** Base address of the composition service. */
export const API_URL = setting(runtime.apiUrl ?? import.meta.env.VITE_API_URL, 'http://127.0.0.1:8787')

/** Where the player's sample manifests live. */
export const SAMPLE_BASE_URL = setting(
  runtime.sampleBaseUrl ?? import.meta.env.VITE_SAMPLE_BASE_URL,
  'http://127.0.0.1:8787/samples',
)

/**
 * Where the General MIDI soundfont files live (`<base>/<font name>.js`, the
 * soundfont library's layout). A setting like the sample base, so no sound
 * data comes from a source the build did not name.
 */
export const SOUNDFONT_BASE_URL = setting(
  runtime.soundfontBaseUrl ?? import.meta.env.VITE_SOUNDFONT_BASE_URL,
  'http://127.0.0.1:8787/soundfonts',
)

/** The product website; the About page opens "/privacy" and "/terms" under it. */
export const WEBSITE_BASE_URL = setting(
  runtime.websiteBaseUrl ?? import.meta.env.VITE_WEBSITE_BASE_URL,
  'http://127.0.0.1:8787/site',
)
