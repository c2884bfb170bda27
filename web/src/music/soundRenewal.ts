// Bringing the sound back after the sound server went away. Once the audio
// output of this web process is lost, no new one in the same process reaches
// the server again (see player/strudelPlayer.ts), so a Play that cannot start
// the output asks the host for a new web process: the page is loaded again
// there. The track that was shown, and that Play was pressed for, is kept in
// the tab's session storage across that load; the music page shows it again
// with Play ready (WebKit starts the new process's output only for a press of
// Play there).

import { window as appWindow } from '../host/commands'
import { errorText } from '../lib/errorText'

const KEY = 'mirlo.trackAfterRenewal'

/** What the page says while it goes away to come back with a new output. */
export const RENEWING_TEXT = 'The sound output could not be started: the page loads again with a new one. Press Play once it is back.'

/**
 * Asks for a new web process that shows `songId` again. Answers
 * null when the page is about to go, or the host's refusal in words (asked
 * again too soon), in which case nothing is kept for a next load.
 */
export async function renewForSound(songId: number | null): Promise<string | null> {
  try {
    sessionStorage.setItem(KEY, JSON.stringify({ songId }))
    await appWindow.renewPageProcess()
    return null
  } catch (failure) {
    sessionStorage.removeItem(KEY)
    return errorText(failure)
  }
}

/**
 * The track to show after a renewal, once: the first call of a page
 * load answers it and forgets it. Null when this load is no renewal, or the
 * renewal had no track.
 */
export function takeTrackShown(): number | null {
  let kept: string | null
  try {
    kept = sessionStorage.getItem(KEY)
    sessionStorage.removeItem(KEY)
  } catch {
    return null
  }
  if (kept === null) return null
  try {
    const songId = (JSON.parse(kept) as { songId?: unknown }).songId
    return typeof songId === 'number' && Number.isSafeInteger(songId) ? songId : null
  } catch {
    return null
  }
}
