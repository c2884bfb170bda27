// Theme choice: the "system" mode and one tile per theme, the theme in force,
// and a preview of its colours.
import { Droplet, Monitor, Moon, Sun, Terminal, type LucideIcon } from 'lucide-react'
import { useTheme } from '../theme/ThemeProvider'
import { cn } from '../ui/cn'
import { SettingsHeading, SettingsPanel } from './SettingsPanel'

export const THEME_ICONS: Record<string, LucideIcon> = {
  sun: Sun,
  moon: Moon,
  droplet: Droplet,
  terminal: Terminal,
}

interface ThemeTile {
  id: string
  name: string
  Icon: LucideIcon
  isDark: boolean
  accent: string
}

export function SettingsAppearance() {
  const { mode, setMode, availableThemes, resolvedTheme } = useTheme()

  const tiles: ThemeTile[] = [
    { id: 'system', name: 'System', Icon: Monitor, isDark: false, accent: '#6b7280' },
    ...availableThemes.map((theme) => ({
      id: theme.id,
      name: theme.name,
      Icon: THEME_ICONS[theme.icon] ?? Sun,
      isDark: theme.isDark,
      accent: theme.palette.accent,
    })),
  ]

  const { palette, recordButton } = resolvedTheme
  const swatches: [string, string][] = [
    ['PRIMARY', palette.primary],
    ['ACCENT', palette.accent],
    ['SUCCESS', palette.success],
    ['WARNING', palette.warning],
    ['ERROR', palette.error],
    ['INFO', palette.info],
    ['BG', palette.background],
    ['FG', palette.foreground],
  ]
  const recordStates: [string, string][] = [
    ['Idle', recordButton.idle],
    ['Recording', recordButton.recording],
    ['Processing', recordButton.processing],
  ]

  return (
    <div className="max-w-3xl">
      <SettingsHeading title="APPEARANCE" subtitle="Customize how Mirlo looks" />

      <SettingsPanel label="THEME">
        <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
          {tiles.map(({ id, name, Icon, isDark, accent }) => {
            const selected = mode === id
            return (
              <button
                key={id}
                type="button"
                aria-pressed={selected}
                onClick={() => setMode(id)}
                className={cn(
                  'flex flex-col items-center gap-2 border p-4 transition-colors',
                  selected
                    ? 'border-primary bg-primary/10 glow-border'
                    : 'border-border hover:border-border-hover hover:bg-muted/30',
                )}
              >
                <span
                  className={cn(
                    'flex h-10 w-10 items-center justify-center rounded-full',
                    !selected && (isDark ? 'bg-card' : 'bg-muted'),
                  )}
                  style={selected ? { backgroundColor: accent } : undefined}
                >
                  <Icon size={18} className={selected ? 'text-white' : 'text-foreground-muted'} />
                </span>
                <span
                  className={cn(
                    'font-display text-xs tracking-wider',
                    selected ? 'text-foreground' : 'text-foreground-muted',
                  )}
                >
                  {name.toUpperCase()}
                </span>
              </button>
            )
          })}
        </div>

        <div className="mt-4 flex items-center justify-between border border-border bg-muted/30 px-3 py-2">
          <span className="data-readout text-xs tracking-wider text-foreground-muted">ACTIVE</span>
          <span className="text-sm text-foreground" data-testid="active-theme">
            {mode === 'system' ? `System (${resolvedTheme.name})` : resolvedTheme.name}
          </span>
        </div>
      </SettingsPanel>

      <SettingsPanel label="PREVIEW">
        <div className="grid grid-cols-4 gap-3 md:grid-cols-8">
          {swatches.map(([label, colour]) => (
            <div key={label} className="flex flex-col items-center gap-1">
              <div className="h-8 w-full border border-border" style={{ backgroundColor: colour }} title={colour} />
              <span className="data-readout text-xs tracking-wider text-foreground-muted">{label}</span>
            </div>
          ))}
        </div>
        <div className="mt-4 flex items-center gap-4">
          <span className="data-readout text-xs tracking-wider text-foreground-muted">RECORD BTN</span>
          {recordStates.map(([state, colour]) => (
            <div
              key={state}
              title={state}
              className="flex h-8 w-8 items-center justify-center rounded-full"
              style={{ backgroundColor: colour }}
            >
              <div className="h-3 w-3 rounded-sm" style={{ backgroundColor: recordButton.icon }} />
            </div>
          ))}
        </div>
      </SettingsPanel>
    </div>
  )
}
