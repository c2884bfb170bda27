import { afterEach, beforeEach, expect, it } from 'vitest'
import { installFakeHost, type FakeHost } from '../test/fakeHost'
import { confirm } from './plugins'

let host: FakeHost
beforeEach(() => {
  host = installFakeHost()
})
afterEach(() => host.uninstall())

// Only a clear yes deletes: the dialog's other answers all count as no.
it.each([
  [true, true],
  [false, false],
  ['true', false],
  [1, false],
  [null, false],
] as const)('confirm answers %s as %s', async (answer, expected) => {
  host.on('plugin:dialog|confirm', () => answer)
  await expect(confirm('Delete this track?')).resolves.toBe(expected)
  expect(host.calls).toEqual([{ cmd: 'plugin:dialog|confirm', args: { message: 'Delete this track?' } }])
})

it('confirm passes a failed dialog on', async () => {
  host.on('plugin:dialog|confirm', () => {
    throw 'no dialog'
  })
  await expect(confirm('Delete this track?')).rejects.toBe('no dialog')
})
