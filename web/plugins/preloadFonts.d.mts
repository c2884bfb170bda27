import type { Plugin } from 'vite'

export function preloadFonts(options: { fonts: string[] }): Plugin
