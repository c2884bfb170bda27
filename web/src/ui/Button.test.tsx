import { cleanup, render, screen } from '@testing-library/react'
import { createRef } from 'react'
import { afterEach, describe, expect, it } from 'vitest'
import { Button, buttonVariants } from './Button'
import { Input } from './Input'

afterEach(cleanup)

describe('Button and Input', () => {
  it.each([
    [{}, 'bg-primary/10 text-primary', 'h-9 px-4 py-2'],
    [{ variant: 'destructive', size: 'sm' }, 'bg-error/10 text-error', 'h-7 px-3 text-xs'],
    [{ variant: 'ghost', size: 'icon' }, 'text-foreground-muted', 'h-9 w-9'],
  ] as const)('buttonVariants(%j) has its variant and size classes', (options, variant, size) => {
    const classes = buttonVariants(options)
    expect(classes).toContain(variant)
    expect(classes).toContain(size)
    expect(classes).toContain('focus-visible:ring-primary/50 disabled:pointer-events-none')
  })

  it('the caller\'s classes come last and win; the native button gets the ref and attributes', () => {
    const ref = createRef<HTMLButtonElement>()
    render(
      <Button ref={ref} size="sm" className="px-1 text-fs-xs" disabled title="Go">
        Go
      </Button>,
    )
    const button = screen.getByRole('button')
    expect(ref.current).toBe(button)
    expect(button.className).toMatch(/ px-1 text-fs-xs$/)
    expect(button.className).not.toMatch(/\bpx-3\b|\btext-xs\b/)
    expect(button).toHaveProperty('disabled', true)
  })

  it('Input passes type, ref and classes through', () => {
    const ref = createRef<HTMLInputElement>()
    render(<Input ref={ref} type="search" className="h-8" placeholder="Search" />)
    const input = screen.getByPlaceholderText('Search')
    expect(ref.current).toBe(input)
    expect(input.getAttribute('type')).toBe('search')
    expect(input.className).toMatch(/^flex w-full rounded-md/)
    expect(input.className).toMatch(/ h-8$/)
    expect(input.className).not.toMatch(/\bh-10\b/)
  })
})
