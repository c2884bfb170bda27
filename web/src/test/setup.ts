// Keeps the tagged console lines out of the test output; tests that care
// about a line read it back from the spy (vi.mocked(console.log)).
import { beforeEach, vi } from 'vitest'

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation(() => {})
  }
})
