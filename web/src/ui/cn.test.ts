import { describe, expect, it } from 'vitest'
import { cn } from './cn'

describe('cn', () => {
  it.each([
    [['px-2', 'px-4'], 'px-4'],
    [['text-foreground', 'text-primary'], 'text-primary'],
    [['text-fs-sm text-foreground-muted'], 'text-fs-sm text-foreground-muted'],
    [['text-fs-sm', 'text-primary'], 'text-fs-sm text-primary'],
    [['text-primary', 'text-fs-xs'], 'text-primary text-fs-xs'],
    [['text-fs-sm', 'text-fs-lg'], 'text-fs-lg'],
    [['text-sm', 'text-fs-2xs'], 'text-fs-2xs'],
    [['bg-primary/10', 'bg-primary/[0.08]'], 'bg-primary/[0.08]'],
    [['data-readout glow-text', 'text-fs-2xs tracking-widest'], 'data-readout glow-text text-fs-2xs tracking-widest'],
    [['a', ['b', ['c']], { d: true, e: false }, false, null, undefined, ''], 'a b c d'],
  ])('cn(...%j) is %j', (inputs, expected) => {
    expect(cn(...inputs)).toBe(expected)
  })
})
