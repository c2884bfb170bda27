// Keyboard shortcuts: a click on a shortcut records the next key combination
// and stores it.
//
// Recording states: none → (click) recording a name → none on a complete
// combination (stored), on Escape, after RECORD_TIMEOUT_MS, on a click on
// another shortcut (which then records instead) or on leaving the page.
// While recording, a key listener on the window swallows every key press, so
// no listener may outlive its recording: a forgotten one would take keys
// typed anywhere else in the interface and store them as a shortcut.
import { useCallback, useEffect, useRef, useState } from 'react'
import { useSettingsStore } from './settingsStore'
import { cn } from '../ui/cn'
import { SettingsFootnote, SettingsHeading, SettingsPanel } from './SettingsPanel'

export type KeybindName = 'micRecord' | 'quit' | 'reset'

export const RECORD_TIMEOUT_MS = 5000

const MODIFIER_KEYS = new Set(['CONTROL', 'ALT', 'SHIFT', 'META'])

/** The accelerator a key press gives, or null while only modifiers are held. */
export function acceleratorOf(event: KeyboardEvent): string | null {
  const key = event.key.toUpperCase()
  if (MODIFIER_KEYS.has(key)) return null
  const parts: string[] = []
  if (event.metaKey || event.ctrlKey) parts.push('CmdOrCtrl')
  if (event.altKey) parts.push('Alt')
  if (event.shiftKey) parts.push('Shift')
  parts.push(key)
  return parts.join('+')
}

interface KeybindRowProps {
  label: string
  description: string
  value: string
  onRecord: () => void
  isRecording: boolean
}

export function KeybindRow({ label, description, value, onRecord, isRecording }: KeybindRowProps) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2 py-3">
      <div className="min-w-0">
        <div className="break-words text-sm font-medium text-foreground">{label}</div>
        <div className="break-words text-xs text-foreground-muted">{description}</div>
      </div>
      {/* Never narrower than its text: a long shortcut moves the button under
          the label, and one longer than the panel breaks inside the box. */}
      <button
        type="button"
        onClick={onRecord}
        aria-label={`${label} shortcut`}
        className={cn(
          'ml-auto min-w-[7rem] max-w-full shrink-0 break-all border px-3 py-1.5 font-mono text-xs transition-colors',
          isRecording
            ? 'glow-border border-primary bg-primary/10 text-primary'
            : 'border-border bg-muted/30 text-foreground hover:border-border-hover',
        )}
      >
        {isRecording ? 'PRESS KEYS...' : value}
      </button>
    </div>
  )
}

const ROWS: { name: KeybindName; label: string; description: string }[] = [
  { name: 'micRecord', label: 'Record', description: 'Start/stop recording' },
  { name: 'quit', label: 'Quit', description: 'Close the application' },
  { name: 'reset', label: 'Reset', description: 'Reset the current view' },
]

interface Recording {
  name: KeybindName
  onKey: (event: KeyboardEvent) => void
  timer: ReturnType<typeof setTimeout>
}

export function SettingsKeyboard() {
  const keybinds = useSettingsStore((s) => s.keybinds)
  const loadKeybinds = useSettingsStore((s) => s.loadKeybinds)
  const updateKeybind = useSettingsStore((s) => s.updateKeybind)

  const [recordingName, setRecordingName] = useState<KeybindName | null>(null)
  const recording = useRef<Recording | null>(null)

  // Detaches the current recording's listener and timer, if there is one.
  const detach = useCallback(() => {
    const current = recording.current
    if (!current) return
    window.removeEventListener('keydown', current.onKey)
    clearTimeout(current.timer)
    recording.current = null
  }, [])

  const stop = useCallback(() => {
    detach()
    setRecordingName(null)
  }, [detach])

  const start = (name: KeybindName) => {
    detach()
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault()
      if (event.key === 'Escape') {
        stop()
        return
      }
      const accelerator = acceleratorOf(event)
      if (accelerator === null) return
      stop()
      void updateKeybind(name, accelerator)
    }
    const timer = setTimeout(() => {
      if (recording.current?.onKey === onKey) stop()
    }, RECORD_TIMEOUT_MS)
    recording.current = { name, onKey, timer }
    window.addEventListener('keydown', onKey)
    setRecordingName(name)
  }

  useEffect(() => {
    void loadKeybinds()
  }, [loadKeybinds])

  // Leaving the page ends a recording in progress.
  useEffect(() => detach, [detach])

  return (
    <div className="max-w-3xl">
      <SettingsHeading title="KEYBOARD" subtitle="Customize keyboard shortcuts" />
      <SettingsPanel label="SHORTCUTS">
        <div className="divide-y divide-border">
          {ROWS.map(({ name, label, description }) => (
            <KeybindRow
              key={name}
              label={label}
              description={description}
              value={keybinds[name]}
              isRecording={recordingName === name}
              onRecord={() => start(name)}
            />
          ))}
        </div>
      </SettingsPanel>
      <SettingsFootnote>CLICK A SHORTCUT TO RECORD — PRESS ESC TO CANCEL</SettingsFootnote>
    </div>
  )
}
