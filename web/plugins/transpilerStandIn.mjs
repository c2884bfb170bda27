// The engine's modules import "@strudel/transpiler". Every build of the
// player points them at its stand-in (src/player/transpiler.ts), which
// fetches the real transpiler on the first evaluation.
import { fileURLToPath } from 'node:url'

/** @type {import('vite').Alias} */
export const transpilerStandIn = {
  find: /^@strudel\/transpiler$/,
  replacement: fileURLToPath(new URL('../src/player/transpiler.ts', import.meta.url)),
}
