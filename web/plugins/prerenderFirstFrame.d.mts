import type { Plugin } from 'vite'
export function prerenderFirstFrame(options: { entry: string; path: string }): Plugin
