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
// with a new version shown (it was about code no longer on screen).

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

const OWNERS: MessageOwner[] = ['songs', 'player', 'recording']

function visiblePart(text: string | null, putAway: string | null): string | null {
  if (text === null || putAway === null) return text
  if (text === putAway) return null
  if (text.startsWith(`${putAway}\n`)) return text.slice(putAway.length + 1)
  return text
}

export class PageMessage {
  private readonly entries = new Map<MessageOwner, Entry>(
    OWNERS.map((owner) => [owner, { text: null, putAway: null, visible: null, order: 0 }]),
  )
  private counter = 0

  /** Takes the owners' texts as they are now, so that what is put away next is these. */
  see(texts: MessageTexts): void {
    for (const owner of OWNERS) {
      const entry = this.entries.get(owner)!
      const text = texts[owner] || null
      if (text === null) entry.putAway = null
      entry.text = text
    }
  }

  /** Takes the owners' texts as they are now and answers what the box shows. */
  shown(texts: MessageTexts): ShownMessage | null {
    this.see(texts)
    let newest: Entry | null = null
    let newestOwner: MessageOwner = 'songs'
    for (const owner of OWNERS) {
      const entry = this.entries.get(owner)!
      const text = entry.text
      const visible = visiblePart(text, entry.putAway)
      if (visible !== entry.visible) {
        entry.visible = visible
        if (visible !== null) entry.order = ++this.counter
      }
      if (newest === null || entry.order > newest.order) {
        newest = entry
        newestOwner = owner
      }
    }
    return newest && newest.order > 0 && newest.visible !== null ? { owner: newestOwner, text: newest.visible } : null
  }

  /** Puts the owner's present text away (see the top). */
  putAway(owner: MessageOwner): void {
    const entry = this.entries.get(owner)!
    entry.putAway = entry.text
    entry.visible = visiblePart(entry.text, entry.putAway)
  }

  putAllAway(except?: MessageOwner): void {
    for (const owner of OWNERS) if (owner !== except) this.putAway(owner)
  }

  /** The owner starts anew (a play): whatever text it sets next is new. */
  restart(owner: MessageOwner): void {
    const entry = this.entries.get(owner)!
    entry.putAway = null
    entry.visible = null
  }
}
