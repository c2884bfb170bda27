// One spoken instruction composed into a song: the song shown when the
// instruction arrives is taken with it to the composition service, the
// service's partial code and tool calls are shown as they stream in, and the
// answer becomes a new version of the song the request was made for (stored
// aside when the user has moved on to another song meanwhile). A failure is
// kept in the song store as text, in a user's words with the raw text below;
// the composition always ends.

import { platform } from '../../host/bridge'
import { device } from '../../host/commands'
import { composeTextStream, failureForUser, type ComposeMetadata, type ComposeResult } from './compose'
import { createSongAside, saveVersionOf, useSongStore } from '../songs'
import { useCompositionStore } from './compositionStore'

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')
}

interface TakenSong {
  song: string
  title: string
  id: number | null
}

async function deviceMetadata(taken: TakenSong): Promise<ComposeMetadata | undefined> {
  try {
    const identifier = await device.getFingerprint()
    if (typeof identifier !== 'string') throw new Error('Device identifier is not text')
    return {
      fingerprintId: await sha256Hex(identifier),
      songId: taken.id ?? 0,
      songTitle: taken.title,
      os: platform(),
    }
  } catch (error) {
    console.warn('[Recording] Failed to get device metadata:', error)
    return undefined
  }
}

function toolStatus(toolName: string): string {
  return `Searching ${toolName === 'listSamples' ? 'samples' : toolName}...`
}

/** Sends one instruction and the song it was spoken for to the composition service. */
export async function composeInstruction(text: string): Promise<void> {
  const songs = useSongStore.getState()
  const taken: TakenSong = { song: songs.song, title: songs.title, id: songs.currentSongId }
  console.log('[Recording] Music mode enabled, composing...')
  songs.setLastInstruction(text)
  const progress = useCompositionStore.getState()
  progress.startComposing()

  try {
    const metadata = await deviceMetadata(taken)
    const result = await composeTextStream(
      text,
      taken.song,
      {
        onPartial: (code) => progress.startStreaming(code),
        onToolCall: (toolName) => progress.setToolStatus(toolStatus(toolName)),
        onToolResult: () => progress.setToolStatus(null),
      },
      metadata,
    )
    // Awaited only when there is something to wait for: the song shown must
    // get its new code and the end of the composition in the same turn, or a
    // reader sees the new code while still "streaming" and never again.
    const storing = applyResult(taken, text, result)
    if (storing) await storing
    console.log('[Recording] Composition complete:', result.title, '-', result.explanation)
  } catch (error) {
    console.error('[Recording] Composition failed:', error)
    useSongStore.getState().setError(failureForUser(error))
  } finally {
    progress.finishComposing()
  }
}

// The result belongs to the song whose code was sent. Only when that song is
// still the one shown does it replace what is shown; otherwise it is stored
// where it belongs and the user's new choice is left alone.
function applyResult(taken: TakenSong, text: string, result: ComposeResult): Promise<unknown> | void {
  const now = useSongStore.getState()
  if (taken.id !== null && now.currentSongId === taken.id) {
    // Synchronous on purpose: the page must see the new code and the end of
    // the composition in the same turn (it reloads the playing pattern then).
    now.setSongWithDescription(result.song, result.explanation, result.title, result.diff)
    return
  }
  if (taken.id !== null) {
    console.log('[Recording] Song changed while composing; storing result in song:', taken.id)
    return saveVersionOf(taken.id, result.song, result.title, text, result.explanation, result.diff)
  }
  if (now.currentSongId === null) {
    console.log('[Recording] No song selected, creating new song...')
    return now.createNewSong(result.title, result.song).then(() => {
      if (result.diff) useSongStore.getState().setDiff(result.diff)
    })
  }
  console.log('[Recording] Song selected while composing; storing result as a new song')
  return createSongAside(result.title, result.song)
}
