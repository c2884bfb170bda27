import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ThemeProvider } from '../theme/ThemeProvider'
import { SettingsAppearance } from './SettingsAppearance'

// Generous limits: the first render is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 })

const tile = (name: string) => screen.getByRole('button', { name })
const pressed = () =>
  screen
    .getAllByRole('button')
    .filter((b) => b.getAttribute('aria-pressed') === 'true')
    .map((b) => b.textContent)
const active = () => screen.getByTestId('active-theme').textContent

function openPage() {
  render(
    <ThemeProvider>
      <SettingsAppearance />
    </ThemeProvider>,
  )
}

beforeEach(() => localStorage.clear())
afterEach(() => {
  cleanup()
  localStorage.clear()
})

describe('SettingsAppearance', () => {
  it('shows the system tile and the four themes in order', () => {
    openPage()
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual([
      'SYSTEM',
      'LIGHT',
      'DARK',
      'VAMPIRE',
      'NEXUS',
    ])
  })

  it('in mode "system" marks only SYSTEM and reports System (Nexus)', () => {
    openPage()
    expect(pressed()).toEqual(['SYSTEM'])
    expect(active()).toBe('System (Nexus)')
  })

  it.each([
    ['VAMPIRE', 'vampire', 'Vampire', true],
    ['LIGHT', 'light', 'Light', false],
  ])('choosing %s applies and stores it', (name, id, shown, dark) => {
    openPage()
    fireEvent.click(tile(name))
    expect(pressed()).toEqual([name])
    expect(active()).toBe(shown)
    expect(localStorage.getItem('pipit-theme')).toBe(id)
    expect(document.documentElement.getAttribute('data-theme')).toBe(id)
    expect(document.documentElement.classList.contains('dark')).toBe(dark)
  })

  it('a stored mode that names no theme marks no tile and reports Nexus', () => {
    localStorage.setItem('pipit-theme', 'solarized')
    openPage()
    expect(pressed()).toEqual([])
    expect(active()).toBe('Nexus')
  })

  it('previews the colours of the theme in force', () => {
    localStorage.setItem('pipit-theme', 'vampire')
    openPage()
    const swatch = (label: string) =>
      (screen.getByText(label).previousElementSibling as HTMLElement).style.backgroundColor
    expect(swatch('PRIMARY')).toBe('rgb(255, 85, 85)')
    expect(swatch('ACCENT')).toBe('rgb(189, 147, 249)')
    expect(screen.getByTitle('Recording').style.backgroundColor).toBe('rgb(255, 85, 85)')
  })
})
