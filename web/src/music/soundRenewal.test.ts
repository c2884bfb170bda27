import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeHost, type FakeHost } from '../test/fakeHost'
import { renewForSound, takeTrackShown } from './soundRenewal'

let host: FakeHost
beforeEach(() => {
  sessionStorage.clear()
  host = installFakeHost()
})
afterEach(() => host.uninstall())

describe('renewing the page for its sound', () => {
  it('keeps the track for the next load of the page, which takes it once', async () => {
    host.on('renew_page_process', () => null)
    await expect(renewForSound(7)).resolves.toBeNull()
    expect(host.commands()).toEqual(['renew_page_process'])
    expect(takeTrackShown()).toBe(7)
    expect(takeTrackShown()).toBeNull()
  })

  it('a refusal is answered in words and keeps nothing', async () => {
    host.on('renew_page_process', () => {
      throw 'The page was started afresh less than 10 seconds ago; wait a few seconds and try again'
    })
    await expect(renewForSound(7)).resolves.toBe(
      'The page was started afresh less than 10 seconds ago; wait a few seconds and try again',
    )
    expect(takeTrackShown()).toBeNull()
  })

  it.each([
    ['no track', JSON.stringify({ songId: null })],
    ['a text', JSON.stringify({ songId: '7' })],
    ['a fraction', JSON.stringify({ songId: 1.5 })],
    ['no JSON', '{'],
  ])('a kept value that is no track id (%s) shows no track', (_, kept) => {
    sessionStorage.setItem('mirlo.trackAfterRenewal', kept)
    expect(takeTrackShown()).toBeNull()
    expect(sessionStorage.getItem('mirlo.trackAfterRenewal')).toBeNull()
  })
})
