import type { Alias } from 'vite'

export const transpilerStandIn: Alias
