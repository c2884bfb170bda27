// Keeps the tagged console lines out of the test output; tests that care
// about a line read it back from the spy (vi.mocked(console.log)).
import { webcrypto } from 'node:crypto'
import { configure } from '@testing-library/dom'
import { beforeEach, vi } from 'vitest'

// waitFor and findBy give up after a second by default, which a loaded
// machine can spend on one render or one chunk import.
configure({ asyncUtilTimeout: 10_000 })

// The web view has WebCrypto; Node 18 only offers it as a module.
if (globalThis.crypto?.subtle === undefined) {
  Object.defineProperty(globalThis, 'crypto', { value: webcrypto, configurable: true })
}

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation(() => {})
  }
})
