// @vitest-environment node
// The message box's rules as events: the page's own tests (MusicView.test)
// show them on screen; these keep the orders that are hard to reach there.
import { describe, expect, test } from 'vitest'
import {
  NO_MESSAGE,
  nextMessage,
  shownMessage,
  type MessageEvent,
  type MessageOwner,
  type MessageTexts,
} from './pageMessage'

const seen = (texts: Partial<MessageTexts>, putAway: MessageOwner[] = []): MessageEvent => ({
  type: 'seen',
  texts: { songs: null, player: null, recording: null, ...texts },
  putAway,
})

const after = (...events: MessageEvent[]) => events.reduce(nextMessage, NO_MESSAGE)

describe('the page message', () => {
  const restart: MessageEvent = { type: 'restart', owner: 'player' }
  const both = seen({ player: 'P', songs: 'S' })
  test.each<[string, MessageEvent[], string | null]>([
    ['the newest text is shown', [seen({ player: 'P' }), both], 'S'],
    ['an older text does not come back when the newer goes', [seen({ player: 'P' }), both, seen({ player: 'P' })], null],
    [
      'a play that starts anew does not lift its old text above a newer one',
      [seen({ player: 'P' }), both, restart, seen({ songs: 'S' })],
      'S',
    ],
    ['after a new start, the same text set again is new', [seen({ player: 'P' }), both, restart, both], 'P'],
    [
      'lines added after a text was put away are shown alone',
      [seen({ player: 'P' }), { type: 'putAway', owner: 'player' }, seen({ player: 'P\nQ' })],
      'Q',
    ],
    ['a text put away as it is seen is never shown', [seen({ songs: 'S' }), seen({ player: 'P', songs: 'S' }, ['player'])], 'S'],
  ])('%s', (_, events, shown) => {
    expect(shownMessage(after(...events))?.text ?? null).toBe(shown)
  })

  test('an event that changes nothing keeps the state, where the page stops working it out', () => {
    const state = after(seen({ player: 'P' }), seen({ player: 'P', songs: 'S' }, ['player']))
    expect(nextMessage(state, seen({ player: 'P', songs: 'S' }, ['player']))).toBe(state)
  })
})
