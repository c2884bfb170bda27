// The update notice: five seconds after start it asks the host for a newer
// version once, and offers to download, install and restart into it.
//
// States: "idle" → (check found one) "available" → (Update) "downloading" →
// "ready" or "error". Dismissing only hides the notice until the next start.

import { useEffect, useState } from 'react'
import { Download, Loader2, RefreshCw, X } from 'lucide-react'
import { check, relaunch } from '../host/updater'
import type { Update } from '../host/updater'
import { Button } from '../ui/Button'

export const UPDATE_CHECK_DELAY_MS = 5000

export type UpdateState =
  | { status: 'idle' }
  | { status: 'available'; update: Update }
  | { status: 'downloading'; progress: number }
  | { status: 'ready' }
  | { status: 'error'; message: string }

function failureMessage(failure: unknown): string {
  const message =
    typeof failure === 'string'
      ? failure
      : failure && typeof failure === 'object' && 'message' in failure
        ? String((failure as { message: unknown }).message)
        : ''
  return message !== '' ? message : 'Update failed'
}

export function UpdateToast() {
  const [state, setState] = useState<UpdateState>({ status: 'idle' })
  const [dismissed, setDismissed] = useState(false)

  useEffect(() => {
    let mounted = true
    const timer = setTimeout(async () => {
      console.log('[updater] Checking for updates...')
      try {
        const update = await check()
        if (update) {
          console.log('[updater] Update available: ' + update.version)
          if (mounted) setState({ status: 'available', update })
        } else {
          console.log('[updater] App is up to date')
        }
      } catch (error) {
        console.error('[updater] Failed to check for updates:', error)
      }
    }, UPDATE_CHECK_DELAY_MS)
    return () => {
      mounted = false
      clearTimeout(timer)
    }
  }, [])

  const install = async () => {
    if (state.status !== 'available') return
    const { update } = state
    let total = 0
    let received = 0
    setState({ status: 'downloading', progress: 0 })
    try {
      await update.downloadAndInstall((event) => {
        switch (event.event) {
          case 'Started':
            total = event.data?.contentLength ?? 0
            console.log('[updater] Downloading ' + total + ' bytes')
            break
          case 'Progress':
            received += event.data?.chunkLength ?? 0
            setState({
              status: 'downloading',
              progress: total > 0 ? Math.round((received / total) * 100) : 0,
            })
            break
          case 'Finished':
            console.log('[updater] Download complete')
            break
        }
      })
      setState({ status: 'ready' })
    } catch (error) {
      console.error('[updater] Update failed:', error)
      setState({ status: 'error', message: failureMessage(error) })
    }
  }

  const restart = () => {
    void relaunch()
  }

  if (state.status === 'idle' || dismissed) return null

  const closeButton = (
    <button
      type="button"
      aria-label="Close"
      onClick={() => setDismissed(true)}
      className="ml-1 rounded p-1 text-foreground-muted hover:bg-muted hover:text-foreground"
    >
      <X size={14} />
    </button>
  )

  let icon
  let firstLine: string
  let secondLine: string
  let actions = null
  switch (state.status) {
    case 'available':
      icon = <Download size={16} className="text-blue-500" />
      firstLine = 'Update available'
      secondLine = 'Version ' + state.update.version
      actions = (
        <>
          <Button variant="default" size="sm" onClick={install}>
            Update
          </Button>
          <Button variant="ghost" size="sm" onClick={() => setDismissed(true)}>
            Not now
          </Button>
          {closeButton}
        </>
      )
      break
    case 'downloading':
      icon = <Loader2 size={16} className="animate-spin text-blue-500" />
      firstLine = 'Updating...'
      secondLine = state.progress + '% downloaded'
      break
    case 'ready':
      icon = <RefreshCw size={16} className="text-green-500" />
      firstLine = 'Update installed'
      secondLine = 'Restart to apply'
      actions = (
        <Button variant="default" size="sm" onClick={restart}>
          Restart
        </Button>
      )
      break
    case 'error':
      icon = <Download size={16} className="text-blue-500" />
      firstLine = 'Update failed'
      secondLine = state.message
      actions = closeButton
      break
  }

  return (
    <div
      role="status"
      data-testid="update-notice"
      className="fixed bottom-4 right-4 z-50 animate-in slide-in-from-bottom-2 fade-in duration-300"
    >
      <div className="flex items-center gap-3 rounded-lg border border-border bg-card px-4 py-3 shadow-lg">
        {icon}
        <div>
          <p className="text-sm font-medium text-foreground">{firstLine}</p>
          <p className="text-xs text-foreground-muted">{secondLine}</p>
        </div>
        {actions && <div className="flex items-center gap-2">{actions}</div>}
      </div>
    </div>
  )
}
