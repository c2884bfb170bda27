// Keeps the tagged console lines out of the test output; tests that care
// about a line read it back from the spy (vi.mocked(console.log)).
import { webcrypto } from 'node:crypto'
import { beforeEach, vi } from 'vitest'

// The web view has WebCrypto; Node 18 only offers it as a module.
if (globalThis.crypto?.subtle === undefined) {
  Object.defineProperty(globalThis, 'crypto', { value: webcrypto, configurable: true })
}

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation(() => {})
  }
})
