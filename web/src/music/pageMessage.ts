// The one message of the music page's error box. Three owners keep a text
// each: the song store (songs, composition), the player (the playing
// pattern) and the recording workflow (the last recording). Each clears its
// own when it starts anew, but the box must also follow what the user does:
//
// - the newest text is shown, whoever owns it; an older one it replaced does
//   not come back when the newer one goes;
// - a text can be put away (the player's on Stop, every text when another
//   track is shown) without its owner clearing it; lines its owner adds
//   later (a sound that failed after Stop) are still shown, without the old
//   ones;
// - a text its owner cleared and then sets again is new, even when it reads
//   the same.
//
// When to put a text away is the page's: the player's goes with Stop and
// with a new version shown (it was about code no longer on screen). The page
// tells it through events, after a render or in a handler, never while React
// renders: `nextMessage` is its reducer, `shownMessage` what the box shows.

export type MessageOwner = 'songs' | 'player' | 'recording'

export type MessageTexts = Record<MessageOwner, string | null>

/** What the box shows, and whose it is. */
export interface ShownMessage {
  owner: MessageOwner
  text: string
}

interface Entry {
  /** The owner's text when last seen. */
  text: string | null
  /** The owner's text when it was put away, until the owner clears it. */
  putAway: string | null
  /** What of the text is shown, and when it last changed (0: never shown). */
  visible: string | null
  order: number
}

export interface MessageState {
  entries: Readonly<Record<MessageOwner, Entry>>
  counter: number
}

export type MessageEvent =
  /**
   * The owners' texts as they are now, those of `putAway` put away (see the
   * top); what the box shows is worked out here, from every event since the
   * last one of these.
   */
  | { type: 'seen'; texts: MessageTexts; putAway: readonly MessageOwner[] }
  /** Puts the owner's present text away. */
  | { type: 'putAway'; owner: MessageOwner }
  /** The owner starts anew (a play): whatever text it sets next is new. */
  | { type: 'restart'; owner: MessageOwner }

const OWNERS: MessageOwner[] = ['songs', 'player', 'recording']

const EMPTY: Entry = { text: null, putAway: null, visible: null, order: 0 }

export const NO_MESSAGE: MessageState = {
  entries: { songs: EMPTY, player: EMPTY, recording: EMPTY },
  counter: 0,
}

function visiblePart(text: string | null, putAway: string | null): string | null {
  if (text === null || putAway === null) return text
  if (text === putAway) return null
  if (text.startsWith(`${putAway}\n`)) return text.slice(putAway.length + 1)
  return text
}

const putAway = (entry: Entry): Entry => ({
  ...entry,
  putAway: entry.text,
  visible: visiblePart(entry.text, entry.text),
})

function seen(state: MessageState, texts: MessageTexts, away: readonly MessageOwner[]): MessageState {
  let counter = state.counter
  const entries = { ...state.entries }
  for (const owner of OWNERS) {
    const text = texts[owner] || null
    let entry: Entry = { ...entries[owner], text, putAway: text === null ? null : entries[owner].putAway }
    if (away.includes(owner)) entry = putAway(entry)
    const visible = visiblePart(entry.text, entry.putAway)
    if (visible !== entry.visible) entry = { ...entry, visible, order: visible === null ? entry.order : ++counter }
    entries[owner] = entry
  }
  const same = OWNERS.every((owner) => {
    const [a, b] = [state.entries[owner], entries[owner]]
    return a.text === b.text && a.putAway === b.putAway && a.visible === b.visible && a.order === b.order
  })
  return same ? state : { entries, counter }
}

/** The message reducer: returns the same state when an event changes nothing. */
export function nextMessage(state: MessageState, event: MessageEvent): MessageState {
  switch (event.type) {
    case 'seen':
      return seen(state, event.texts, event.putAway)
    case 'putAway':
      return { ...state, entries: { ...state.entries, [event.owner]: putAway(state.entries[event.owner]) } }
    case 'restart':
      return {
        ...state,
        entries: { ...state.entries, [event.owner]: { ...state.entries[event.owner], putAway: null, visible: null } },
      }
  }
}

/** The newest text still visible; an older one it replaced does not come back. */
export function shownMessage(state: MessageState): ShownMessage | null {
  let newest: MessageOwner = 'songs'
  for (const owner of OWNERS) if (state.entries[owner].order > state.entries[newest].order) newest = owner
  const entry = state.entries[newest]
  return entry.order > 0 && entry.visible !== null ? { owner: newest, text: entry.visible } : null
}
