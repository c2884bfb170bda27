// Microphone and accessibility permissions: their state as the host reports
// it, a request for each, and a way to the system's microphone settings.
import { useCallback, useEffect, useRef, useState } from 'react'
import { CircleExclamationPoint, CircleCheck, CircleQuestionMark, CircleX } from 'lucide-react'
import { permissions as permissionCommands } from '../host/commands'
import { cn } from '../ui/cn'
import { errorText } from '../lib/errorText'
import { SettingsActionError, SettingsFootnote, SettingsHeading, SettingsPanel } from './SettingsPanel'

import type { PermissionInfo, Permissions } from '../host/records'
export type { PermissionInfo }

/** How long after the accessibility request the permissions are read again. */
export const ACCESSIBILITY_RECHECK_MS = 1000

const REQUESTABLE = new Set(['denied', 'not-determined', 'unknown'])

function statusLook(permission: PermissionInfo | null) {
  switch (permission?.status) {
    case 'granted':
      return { Icon: CircleCheck, icon: 'text-success', label: 'GRANTED', text: 'text-success' }
    case 'denied':
      return { Icon: CircleX, icon: 'text-error', label: 'DENIED', text: 'text-error' }
    case 'not-determined':
      return { Icon: CircleExclamationPoint, icon: 'text-warning', label: 'NOT SET', text: 'text-foreground-muted' }
    default:
      return { Icon: CircleQuestionMark, icon: 'text-foreground-muted', label: 'UNKNOWN', text: 'text-foreground-muted' }
  }
}

interface PermissionRowProps {
  title: string
  description: string
  permission: PermissionInfo | null
  onRequest: () => void
  onOpenSettings?: () => void
  isLoading: boolean
  /** Why the last OPEN SETTINGS failed, shown under the row's buttons. */
  openSettingsError?: string | null
}

/** Shown when the system's settings program could not be started. */
export const OPEN_SETTINGS_FAILED =
  "The system's sound settings could not be opened. Open your desktop's sound settings yourself to allow the microphone."

const actionClasses =
  'border border-border px-3 py-1 text-xs font-medium text-foreground transition-colors hover:border-primary hover:text-primary disabled:pointer-events-none disabled:opacity-40'

export function PermissionRow({
  title,
  description,
  permission,
  onRequest,
  onOpenSettings,
  isLoading,
  openSettingsError = null,
}: PermissionRowProps) {
  const { Icon, icon, label, text } = statusLook(permission)
  const canRequest = permission !== null && REQUESTABLE.has(permission.status)
  return (
    <div className="py-3" data-testid={`permission-${title.toLowerCase()}`}>
      {/* In a narrow panel the status and buttons move under the text. */}
      <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2">
        <div className="flex min-w-0 flex-[1_1_14rem] items-center gap-3">
          <Icon size={18} className={cn('shrink-0', icon)} aria-hidden="true" />
          <div className="min-w-0">
            <div className="break-words text-sm font-medium text-foreground">{title}</div>
            <div className="break-words text-xs text-foreground-muted">{description}</div>
          </div>
        </div>
        <div className="ml-auto flex flex-wrap items-center justify-end gap-2">
          {/* Not "data-readout": its muted colour would win over the status colour. */}
          <span className={cn('font-display text-xs tracking-wider', text)} data-testid="permission-status">
            {label}
          </span>
          {canRequest && (
            <button type="button" className={actionClasses} onClick={onRequest} disabled={isLoading}>
              {isLoading ? 'REQUESTING...' : 'REQUEST'}
            </button>
          )}
          {onOpenSettings && (
            <button type="button" className={actionClasses} onClick={onOpenSettings}>
              OPEN SETTINGS
            </button>
          )}
        </div>
      </div>
      {openSettingsError !== null && (
        <div className="mt-2 flex min-w-0 justify-end text-right">
          <SettingsActionError message={OPEN_SETTINGS_FAILED} detail={openSettingsError} />
        </div>
      )}
    </div>
  )
}

export function SettingsPermissions() {
  const [permissions, setPermissions] = useState<Partial<Permissions>>({})  // nothing until the first answer
  const [requestingMicrophone, setRequestingMicrophone] = useState(false)
  const [requestingAccessibility, setRequestingAccessibility] = useState(false)
  const [openSettingsError, setOpenSettingsError] = useState<string | null>(null)
  const recheck = useRef<ReturnType<typeof setTimeout> | null>(null)

  const check = useCallback(async () => {
    try {
      setPermissions(await permissionCommands.checkAll())
    } catch (error) {
      console.error('Failed to check permissions:', error)
    }
  }, [])

  useEffect(() => {
    void check()
    return () => {
      if (recheck.current !== null) clearTimeout(recheck.current)
    }
  }, [check])

  const requestMicrophone = async () => {
    setRequestingMicrophone(true)
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true })
      stream.getTracks().forEach((track) => track.stop())
      await check()
    } catch (error) {
      console.error('Microphone request failed:', error)
    } finally {
      setRequestingMicrophone(false)
    }
  }

  const requestAccessibility = async () => {
    setRequestingAccessibility(true)
    try {
      await permissionCommands.requestAccessibility()
      // The answer only says the settings pane was opened; read the state
      // again once the user has had a moment there.
      if (recheck.current !== null) clearTimeout(recheck.current)
      recheck.current = setTimeout(() => {
        recheck.current = null
        void check()
      }, ACCESSIBILITY_RECHECK_MS)
    } catch (error) {
      console.error('Accessibility request failed:', error)
    } finally {
      setRequestingAccessibility(false)
    }
  }

  const openMicrophoneSettings = async () => {
    setOpenSettingsError(null)
    try {
      await permissionCommands.openMicrophoneSettings()
    } catch (error) {
      console.error('Failed to open microphone settings:', error)
      setOpenSettingsError(errorText(error))
    }
  }

  return (
    <div className="max-w-3xl">
      <SettingsHeading title="PERMISSIONS" subtitle="Required for Mirlo to work properly" />
      <SettingsPanel label="REQUIRED">
        <div className="divide-y divide-border">
          <PermissionRow
            title="Microphone"
            description="Required to record audio for transcription"
            permission={permissions.microphone ?? null}
            onRequest={() => void requestMicrophone()}
            onOpenSettings={() => void openMicrophoneSettings()}
            isLoading={requestingMicrophone}
            openSettingsError={openSettingsError}
          />
          <PermissionRow
            title="Accessibility"
            description="Required for global keyboard shortcuts (macOS)"
            permission={permissions.accessibility ?? null}
            onRequest={() => void requestAccessibility()}
            isLoading={requestingAccessibility}
          />
        </div>
      </SettingsPanel>
      {/* What the composition client sends with each instruction: its text,
          the song (code and title) and the device identifier. */}
      <SettingsFootnote>
        RECORDINGS AND THE TRANSCRIPTION HISTORY STAY ON THIS DEVICE — EACH INSTRUCTION, THE TRACK AND A DEVICE
        IDENTIFIER GO TO THE COMPOSITION SERVICE
      </SettingsFootnote>
    </div>
  )
}
