import { act, cleanup, render, renderHook } from '@testing-library/react'
import type { ReactNode } from 'react'
import { afterEach, describe, expect, it } from 'vitest'
import { ThemeProvider, useTheme } from './ThemeProvider'

const root = document.documentElement

function wrapper({ children }: { children: ReactNode }) {
  return <ThemeProvider>{children}</ThemeProvider>
}

afterEach(() => {
  cleanup()
  localStorage.clear()
  root.removeAttribute('style')
  root.removeAttribute('data-theme')
  root.classList.remove('dark')
})

describe('ThemeProvider', () => {
  it.each([
    // stored text, mode, resolved theme
    [null, 'system', 'nexus'],
    ['', 'system', 'nexus'],
    ['light', 'light', 'light'],
    ['vampire', 'vampire', 'vampire'],
    ['solarized', 'solarized', 'nexus'],
  ])('stored %j gives mode %s and the %s theme on the document', (stored, mode, theme) => {
    if (stored !== null) localStorage.setItem('pipit-theme', stored)
    const { result } = renderHook(() => useTheme(), { wrapper })
    expect(result.current.mode).toBe(mode)
    expect(result.current.resolvedTheme.id).toBe(theme)
    expect(root.getAttribute('data-theme')).toBe(theme)
    expect(root.style.getPropertyValue('--color-background')).toBe(
      result.current.resolvedTheme.palette.background,
    )
  })

  it('setMode stores the mode and re-dresses the document', () => {
    const { result } = renderHook(() => useTheme(), { wrapper })
    expect(root.classList.contains('dark')).toBe(true)

    act(() => result.current.setMode('light'))
    expect(localStorage.getItem('pipit-theme')).toBe('light')
    expect(result.current).toMatchObject({ mode: 'light', isDark: false })
    expect(root.classList.contains('dark')).toBe(false)
    expect(root.getAttribute('data-theme')).toBe('light')
    expect(root.style.getPropertyValue('--color-primary')).toBe('#6366f1')

    act(() => result.current.setMode('vampire'))
    expect(root.style.getPropertyValue('--color-primary-hover')).toBe('#ff6969')
    expect(root.style.getPropertyValue('--color-accent-hover')).toBe('#d1a7ff')
    expect(result.current.availableThemes.map((t) => t.id)).toEqual(['light', 'dark', 'vampire', 'nexus'])
  })

  it('a mode chosen in one run is the mode of the next', () => {
    const first = renderHook(() => useTheme(), { wrapper })
    act(() => first.result.current.setMode('dark'))
    first.unmount()

    const second = renderHook(() => useTheme(), { wrapper })
    expect(second.result.current.mode).toBe('dark')
    expect(second.result.current.resolvedTheme.id).toBe('dark')
  })

  it('honours its defaultMode and storageKey properties', () => {
    localStorage.setItem('other-key', 'vampire')
    const { result } = renderHook(() => useTheme(), {
      wrapper: ({ children }) => (
        <ThemeProvider storageKey="other-key" defaultMode="light">
          {children}
        </ThemeProvider>
      ),
    })
    expect(result.current.mode).toBe('vampire')
    act(() => result.current.setMode('system'))
    expect(localStorage.getItem('other-key')).toBe('system')
    expect(localStorage.getItem('pipit-theme')).toBeNull()
  })

  it('useTheme outside the provider throws', () => {
    function Reader() {
      useTheme()
      return null
    }
    expect(() => render(<Reader />)).toThrow('useTheme must be used within a ThemeProvider')
  })
})
