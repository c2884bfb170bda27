import type { Plugin } from 'vite'

export function inlinedScriptsAsFiles(): Plugin
