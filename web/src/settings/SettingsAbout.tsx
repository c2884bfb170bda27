// The application's version, platform and engine, and the legal links (opened
// in the system's browser).
import { useEffect, useState } from 'react'
import { ExternalLink } from 'lucide-react'
import { appVersion, openLink as openInBrowser } from '../host/plugins'
import { WEBSITE_BASE_URL } from '../config'
import { errorText } from '../lib/errorText'
import { SettingsActionError, SettingsHeading, SettingsPanel } from './SettingsPanel'

/** The application's version as built into it. */
export function getVersion(): Promise<string> {
  return appVersion()
}

/** Shown beside a link that no browser opened; the address follows it. */
export const LINK_FAILED = 'No browser opened this link. You can visit the address yourself:'

/** Opens the address; answers why it failed, or null. */
async function openLink(address: string): Promise<string | null> {
  try {
    await openInBrowser(address)
    return null
  } catch (error) {
    console.error('Failed to open link:', error)
    return errorText(error)
  }
}

const LINKS = [
  { label: 'Privacy Policy', path: '/privacy' },
  { label: 'Terms of Service', path: '/terms' },
]

export function SettingsAbout() {
  const [version, setVersion] = useState('...')
  // The link whose last opening failed, and the host's text.
  const [failure, setFailure] = useState<{ path: string; detail: string } | null>(null)

  useEffect(() => {
    let gone = false
    getVersion().then(
      (answer) => !gone && setVersion(answer),
      () => !gone && setVersion('unknown'),
    )
    return () => {
      gone = true
    }
  }, [])

  return (
    <div className="max-w-3xl">
      <SettingsHeading title="ABOUT" subtitle="Information about Mirlo" />

      <SettingsPanel label="APPLICATION">
        <div className="flex items-center gap-4">
          <div className="flex h-14 w-14 items-center justify-center border border-primary/30 bg-primary/10 text-primary">
            <svg
              viewBox="0 0 24 24"
              width="28"
              height="28"
              fill="none"
              stroke="currentColor"
              strokeWidth="2"
              strokeLinecap="round"
              strokeLinejoin="round"
              aria-hidden="true"
            >
              <polyline points="15 6 9 12 15 18" />
            </svg>
          </div>
          <div>
            <div className="font-display text-lg font-semibold tracking-wide text-foreground">MIRLO</div>
            <div className="font-mono text-xs text-foreground-muted" data-testid="app-version">
              V{version}
            </div>
          </div>
        </div>
        <p className="mt-4 text-sm text-foreground-muted">
          Voice-powered music composition tool. Speak your ideas and Mirlo translates them into live-coded music
          using Strudel.
        </p>
        <div className="mt-4 grid grid-cols-2 gap-3">
          <div className="border border-border bg-muted/30 px-3 py-2">
            <div className="data-readout text-xs tracking-wider text-foreground-muted">PLATFORM</div>
            <div className="mt-1 font-mono text-sm text-foreground">{navigator.platform}</div>
          </div>
          <div className="border border-border bg-muted/30 px-3 py-2">
            <div className="data-readout text-xs tracking-wider text-foreground-muted">ENGINE</div>
            <div className="mt-1 font-mono text-sm text-foreground">Strudel + Whisper</div>
          </div>
        </div>
      </SettingsPanel>

      <SettingsPanel label="LINKS">
        <div className="space-y-2">
          {LINKS.map(({ label, path }) => (
            <div key={path}>
              <button
                type="button"
                onClick={() => {
                  setFailure(null)
                  void openLink(WEBSITE_BASE_URL + path).then((detail) => detail !== null && setFailure({ path, detail }))
                }}
                className="flex w-full items-center justify-between border border-border px-4 py-2 text-sm text-foreground transition-colors hover:border-primary/50 hover:bg-muted/30"
              >
                {label}
                <ExternalLink size={14} className="text-foreground-muted" />
              </button>
              {failure?.path === path && (
                <div className="mt-1 px-1">
                  <SettingsActionError
                    message={`${LINK_FAILED} ${WEBSITE_BASE_URL + path}`}
                    detail={failure.detail}
                  />
                </div>
              )}
            </div>
          ))}
        </div>
      </SettingsPanel>
    </div>
  )
}
