// Joins class names and lets the later of two conflicting utilities win, so a
// caller's className overrides a component's defaults.

import { extendTailwindMerge } from 'tailwind-merge'

// Our own font-size scale (text-fs-*) must be known as font sizes: otherwise
// the resolver reads "text-fs-sm" as a text colour and drops it next to one.
const twMerge = extendTailwindMerge({
  extend: {
    classGroups: {
      'font-size': [{ text: ['fs-3xs', 'fs-2xs', 'fs-xs', 'fs-sm', 'fs-md', 'fs-base', 'fs-lg'] }],
    },
  },
})

export type ClassDictionary = Record<string, unknown>
export type ClassValue = string | number | bigint | null | boolean | undefined | ClassDictionary | ClassValue[]

function collect(input: ClassValue, into: string[]): void {
  if (!input) return
  if (typeof input === 'string' || typeof input === 'number' || typeof input === 'bigint') {
    into.push(String(input))
  } else if (Array.isArray(input)) {
    for (const item of input) collect(item, into)
  } else if (typeof input === 'object') {
    for (const [name, wanted] of Object.entries(input)) if (wanted) into.push(name)
  }
}

export function cn(...inputs: ClassValue[]): string {
  const pieces: string[] = []
  for (const input of inputs) collect(input, pieces)
  return twMerge(pieces.join(' '))
}
