// The interface's four colour themes and how one is put in force: as CSS
// custom properties on the document element, which the stylesheet and every
// colour utility read. Nothing here touches storage; the provider (and the
// start-up script that runs before the first paint) decide which theme.

export type ThemeId = 'light' | 'dark' | 'vampire' | 'nexus'

/** "system" or a theme id; any other stored text is kept but resolves to nexus. */
export type ThemeMode = 'system' | ThemeId | (string & {})

export type ThemeIcon = 'sun' | 'moon' | 'droplet' | 'terminal'

export interface ThemePalette {
  primary: string
  background: string
  foreground: string
  card: string
  cardForeground: string
  border: string
  muted: string
  mutedForeground: string
  accent: string
  accentForeground: string
  success: string
  warning: string
  error: string
  info: string
}

export interface RecordButtonColors {
  idle: string
  preparing: string
  recording: string
  processing: string
  icon: string
  pulseRing: string
}

export interface Theme {
  id: ThemeId
  name: string
  icon: ThemeIcon
  isDark: boolean
  palette: ThemePalette
  recordButton: RecordButtonColors
}

export const lightTheme: Theme = {
  id: 'light',
  name: 'Light',
  icon: 'sun',
  isDark: false,
  palette: {
    primary: '#6366f1',
    background: '#ffffff',
    foreground: '#111827',
    card: '#ffffff',
    cardForeground: '#111827',
    border: '#e5e7eb',
    muted: '#f3f4f6',
    mutedForeground: '#6b7280',
    accent: '#6366f1',
    accentForeground: '#ffffff',
    success: '#22c55e',
    warning: '#f59e0b',
    error: '#ef4444',
    info: '#3b82f6',
  },
  recordButton: {
    idle: '#e5e7eb',
    preparing: '#fbbf24',
    recording: '#22c55e',
    processing: '#f59e0b',
    icon: '#374151',
    pulseRing: 'rgba(34, 197, 94, 0.3)',
  },
}

export const darkTheme: Theme = {
  id: 'dark',
  name: 'Dark',
  icon: 'moon',
  isDark: true,
  palette: {
    primary: '#818cf8',
    background: '#111827',
    foreground: '#f9fafb',
    card: '#1f2937',
    cardForeground: '#f9fafb',
    border: '#374151',
    muted: '#374151',
    mutedForeground: '#9ca3af',
    accent: '#818cf8',
    accentForeground: '#ffffff',
    success: '#4ade80',
    warning: '#fbbf24',
    error: '#f87171',
    info: '#60a5fa',
  },
  recordButton: {
    idle: '#374151',
    preparing: '#fbbf24',
    recording: '#4ade80',
    processing: '#fbbf24',
    icon: '#e5e7eb',
    pulseRing: 'rgba(74, 222, 128, 0.3)',
  },
}

export const vampireTheme: Theme = {
  id: 'vampire',
  name: 'Vampire',
  icon: 'droplet',
  isDark: true,
  palette: {
    primary: '#ff5555',
    background: '#0d0d0d',
    foreground: '#f8f8f2',
    card: '#1a1a1a',
    cardForeground: '#f8f8f2',
    border: '#2d2d2d',
    muted: '#2d2d2d',
    mutedForeground: '#6272a4',
    accent: '#bd93f9',
    accentForeground: '#f8f8f2',
    success: '#50fa7b',
    warning: '#ffb86c',
    error: '#ff5555',
    info: '#8be9fd',
  },
  recordButton: {
    idle: '#bd93f9',
    preparing: '#ffb86c',
    recording: '#ff5555',
    processing: '#ffb86c',
    icon: '#f8f8f2',
    pulseRing: 'rgba(255, 85, 85, 0.3)',
  },
}

export const nexusTheme: Theme = {
  id: 'nexus',
  name: 'Nexus',
  icon: 'terminal',
  isDark: true,
  palette: {
    primary: '#00ffd5',
    background: '#000000',
    foreground: '#d4d4d8',
    card: '#080812',
    cardForeground: '#d4d4d8',
    border: '#1a1a2e',
    muted: '#111122',
    mutedForeground: '#4a4a6a',
    accent: '#00ffd5',
    accentForeground: '#000000',
    success: '#00ff41',
    warning: '#ff9500',
    error: '#ff0040',
    info: '#00b4ff',
  },
  recordButton: {
    idle: '#1a1a2e',
    preparing: '#ff9500',
    recording: '#ff0040',
    processing: '#00ffd5',
    icon: '#d4d4d8',
    pulseRing: 'rgba(255, 0, 64, 0.3)',
  },
}

/** In the order the appearance page shows them. */
export const themes: Theme[] = [lightTheme, darkTheme, vampireTheme, nexusTheme]

export function getTheme(id: string): Theme | undefined {
  return themes.find((theme) => theme.id === id)
}

export function getDefaultTheme(): Theme {
  return nexusTheme
}

/** "system" and unknown modes both land on the default theme. */
export function resolveTheme(mode: string): Theme {
  if (mode === 'system') return getDefaultTheme()
  return getTheme(mode) ?? getDefaultTheme()
}

/** Shifts each channel of "#rrggbb" by `delta`, clamped to 0..255. */
export function adjustColor(color: string, delta: number): string {
  const v = parseInt(color.replace('#', ''), 16)
  const clamp = (channel: number) => Math.min(255, Math.max(0, channel))
  const red = clamp((v >> 16) + delta)
  const green = clamp(((v >> 8) & 255) + delta)
  const blue = clamp((v & 255) + delta)
  return '#' + (red * 65536 + green * 256 + blue).toString(16).padStart(6, '0')
}

// The few values that are not in a palette: the nexus theme has its own,
// the other dark themes share one set, and light has its own.
function byTheme(theme: Theme, nexus: string, dark: string, light: string): string {
  if (theme.id === 'nexus') return nexus
  return theme.isDark ? dark : light
}

/** The custom properties a theme puts on the document element, in the order they are set. */
export function themeVariables(theme: Theme): [string, string][] {
  const p = theme.palette
  const r = theme.recordButton
  const delta = theme.isDark ? 20 : -20
  return [
    ['--color-background', p.background],
    ['--color-background-secondary', p.muted],
    ['--color-background-tertiary', p.card],
    ['--color-card', p.card],
    ['--color-card-hover', byTheme(theme, '#0f0f20', '#2d3748', '#f9fafb')],
    ['--color-foreground', p.foreground],
    ['--color-foreground-secondary', p.cardForeground],
    ['--color-foreground-muted', p.mutedForeground],
    ['--color-border', p.border],
    ['--color-border-hover', byTheme(theme, '#2a2a4e', '#4b5563', '#d1d5db')],
    ['--color-primary', p.primary],
    ['--color-primary-hover', adjustColor(p.primary, delta)],
    ['--color-primary-foreground', p.accentForeground],
    ['--color-accent', p.accent],
    ['--color-accent-hover', adjustColor(p.accent, delta)],
    ['--color-accent-foreground', p.accentForeground],
    ['--accent-color', p.accent],
    ['--color-success', p.success],
    ['--color-success-foreground', '#ffffff'],
    ['--color-warning', p.warning],
    ['--color-warning-foreground', '#000000'],
    ['--color-error', p.error],
    ['--color-error-foreground', '#ffffff'],
    ['--color-info', p.info],
    ['--color-info-foreground', '#ffffff'],
    ['--color-muted', p.muted],
    ['--color-muted-foreground', p.mutedForeground],
    ['--color-record-idle', r.idle],
    ['--color-record-preparing', r.preparing],
    ['--color-record-recording', r.recording],
    ['--color-record-processing', r.processing],
    ['--color-record-icon', r.icon],
    ['--color-record-pulse', r.pulseRing],
    [
      '--color-scrollbar-thumb',
      byTheme(theme, 'rgba(0, 255, 213, 0.15)', 'rgba(255, 255, 255, 0.2)', 'rgba(0, 0, 0, 0.2)'),
    ],
    [
      '--color-scrollbar-thumb-hover',
      byTheme(theme, 'rgba(0, 255, 213, 0.3)', 'rgba(255, 255, 255, 0.3)', 'rgba(0, 0, 0, 0.3)'),
    ],
  ]
}

/** Puts `theme` in force on the document element. */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement
  root.classList.toggle('dark', theme.isDark)
  root.setAttribute('data-theme', theme.id)
  for (const [name, value] of themeVariables(theme)) {
    root.style.setProperty(name, value)
  }
}
