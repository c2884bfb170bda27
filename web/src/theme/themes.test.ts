import { describe, expect, it } from 'vitest'
import { adjustColor, applyTheme, getDefaultTheme, getTheme, themes, themeVariables } from './themes'

// Each theme's custom properties, in the order they are set.
const variables: [string, string, string, string, string][] = [
  ['--color-background', '#ffffff', '#111827', '#0d0d0d', '#000000'],
  ['--color-background-secondary', '#f3f4f6', '#374151', '#2d2d2d', '#111122'],
  ['--color-background-tertiary', '#ffffff', '#1f2937', '#1a1a1a', '#080812'],
  ['--color-card', '#ffffff', '#1f2937', '#1a1a1a', '#080812'],
  ['--color-card-hover', '#f9fafb', '#2d3748', '#2d3748', '#0f0f20'],
  ['--color-foreground', '#111827', '#f9fafb', '#f8f8f2', '#d4d4d8'],
  ['--color-foreground-secondary', '#111827', '#f9fafb', '#f8f8f2', '#d4d4d8'],
  ['--color-foreground-muted', '#6b7280', '#9ca3af', '#6272a4', '#4a4a6a'],
  ['--color-border', '#e5e7eb', '#374151', '#2d2d2d', '#1a1a2e'],
  ['--color-border-hover', '#d1d5db', '#4b5563', '#4b5563', '#2a2a4e'],
  ['--color-primary', '#6366f1', '#818cf8', '#ff5555', '#00ffd5'],
  ['--color-primary-hover', '#4f52dd', '#95a0ff', '#ff6969', '#14ffe9'],
  ['--color-primary-foreground', '#ffffff', '#ffffff', '#f8f8f2', '#000000'],
  ['--color-accent', '#6366f1', '#818cf8', '#bd93f9', '#00ffd5'],
  ['--color-accent-hover', '#4f52dd', '#95a0ff', '#d1a7ff', '#14ffe9'],
  ['--color-accent-foreground', '#ffffff', '#ffffff', '#f8f8f2', '#000000'],
  ['--accent-color', '#6366f1', '#818cf8', '#bd93f9', '#00ffd5'],
  ['--color-success', '#22c55e', '#4ade80', '#50fa7b', '#00ff41'],
  ['--color-success-foreground', '#ffffff', '#ffffff', '#ffffff', '#ffffff'],
  ['--color-warning', '#f59e0b', '#fbbf24', '#ffb86c', '#ff9500'],
  ['--color-warning-foreground', '#000000', '#000000', '#000000', '#000000'],
  ['--color-error', '#ef4444', '#f87171', '#ff5555', '#ff0040'],
  ['--color-error-foreground', '#ffffff', '#ffffff', '#ffffff', '#ffffff'],
  ['--color-info', '#3b82f6', '#60a5fa', '#8be9fd', '#00b4ff'],
  ['--color-info-foreground', '#ffffff', '#ffffff', '#ffffff', '#ffffff'],
  ['--color-muted', '#f3f4f6', '#374151', '#2d2d2d', '#111122'],
  ['--color-muted-foreground', '#6b7280', '#9ca3af', '#6272a4', '#4a4a6a'],
  ['--color-record-idle', '#e5e7eb', '#374151', '#bd93f9', '#1a1a2e'],
  ['--color-record-preparing', '#fbbf24', '#fbbf24', '#ffb86c', '#ff9500'],
  ['--color-record-recording', '#22c55e', '#4ade80', '#ff5555', '#ff0040'],
  ['--color-record-processing', '#f59e0b', '#fbbf24', '#ffb86c', '#00ffd5'],
  ['--color-record-icon', '#374151', '#e5e7eb', '#f8f8f2', '#d4d4d8'],
  [
    '--color-record-pulse',
    'rgba(34, 197, 94, 0.3)',
    'rgba(74, 222, 128, 0.3)',
    'rgba(255, 85, 85, 0.3)',
    'rgba(255, 0, 64, 0.3)',
  ],
  [
    '--color-scrollbar-thumb',
    'rgba(0, 0, 0, 0.2)',
    'rgba(255, 255, 255, 0.2)',
    'rgba(255, 255, 255, 0.2)',
    'rgba(0, 255, 213, 0.15)',
  ],
  [
    '--color-scrollbar-thumb-hover',
    'rgba(0, 0, 0, 0.3)',
    'rgba(255, 255, 255, 0.3)',
    'rgba(255, 255, 255, 0.3)',
    'rgba(0, 255, 213, 0.3)',
  ],
]

const order = ['light', 'dark', 'vampire', 'nexus'] as const

describe('themes', () => {
  it('lists the four themes in the order the appearance page shows them', () => {
    expect(themes.map((t) => [t.id, t.name, t.icon, t.isDark])).toEqual([
      ['light', 'Light', 'sun', false],
      ['dark', 'Dark', 'moon', true],
      ['vampire', 'Vampire', 'droplet', true],
      ['nexus', 'Nexus', 'terminal', true],
    ])
  })

  it.each(order.map((id, column) => [id, column + 1] as const))(
    'gives %s its 35 custom properties in order',
    (id, column) => {
      expect(themeVariables(getTheme(id)!)).toEqual(variables.map((row) => [row[0], row[column]]))
    },
  )

  it.each(order.map((id, column) => [id, column + 1] as const))(
    'applyTheme writes %s onto the document element',
    (id, column) => {
      const root = document.documentElement
      applyTheme(getTheme(id)!)
      expect(root.getAttribute('data-theme')).toBe(id)
      expect(root.classList.contains('dark')).toBe(id !== 'light')
      for (const row of variables) expect(root.style.getPropertyValue(row[0])).toBe(row[column])
    },
  )

  it('getTheme finds by id only; the default is always nexus', () => {
    expect(getTheme('vampire')?.name).toBe('Vampire')
    expect(getTheme('Vampire')).toBeUndefined()
    expect(getTheme('system')).toBeUndefined()
    expect(getDefaultTheme().id).toBe('nexus')
  })

  it.each([
    ['#6366f1', -20, '#4f52dd'],
    ['#00ffd5', 20, '#14ffe9'],
    ['#ffffff', 20, '#ffffff'],
    ['#000000', -20, '#000000'],
    ['#0a0a0a', -20, '#000000'],
    ['#bd93f9', 20, '#d1a7ff'],
  ])('adjustColor(%s, %i) is %s', (color, delta, expected) => {
    expect(adjustColor(color, delta)).toBe(expected)
  })
})
