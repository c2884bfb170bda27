// The interim root: a record button wired to the recording workflow, with the
// state it is in and the song the composition lands in. The application frame
// and the music page take its place.
import { useEffect } from 'react'
import { useRecordingStore } from '../stores/recordingStore'
import { useSongStore } from '../stores/songStore'

export function RecordControl() {
  const recordingState = useRecordingStore((s) => s.recordingState)
  const lastError = useRecordingStore((s) => s.diagnostics.lastError)
  const title = useSongStore((s) => s.title)
  const currentSongId = useSongStore((s) => s.currentSongId)
  const phase = useSongStore((s) => s.compositionPhase)
  const songError = useSongStore((s) => s.error)

  useEffect(() => {
    let cleanup: (() => void) | undefined
    let cancelled = false
    useRecordingStore
      .getState()
      .initializeListeners()
      .then((fn) => (cancelled ? fn() : (cleanup = fn)))
    useSongStore.getState().loadSongs()
    return () => {
      cancelled = true
      cleanup?.()
    }
  }, [])

  const press = async () => {
    const recording = useRecordingStore.getState()
    if (recording.recordingState === 'recording') {
      await recording.triggerStopRecording()
      return
    }
    // A recording composes into the current song; without one, an empty
    // song is made first.
    const songs = useSongStore.getState()
    if (songs.currentSongId === null) {
      try {
        await songs.createNewSong('Untitled', '')
      } catch (error) {
        songs.setError(String(error))
        return
      }
    }
    await recording.triggerStartRecording()
  }

  return (
    <main className="flex h-screen flex-col items-center justify-center gap-4">
      <h1 className="text-2xl font-semibold">Mirlo</h1>
      <button
        type="button"
        data-testid="record"
        aria-pressed={recordingState === 'recording'}
        disabled={recordingState === 'transcribing'}
        onClick={press}
        className="rounded-full border px-6 py-2"
      >
        {recordingState === 'recording' ? 'STOP' : 'REC'}
      </button>
      <p data-testid="recording-state">{recordingState}</p>
      <p data-testid="song">
        {currentSongId ?? ''} {title} {phase}
      </p>
      {(lastError || songError) && <p data-testid="error">{songError ?? lastError}</p>}
    </main>
  )
}
