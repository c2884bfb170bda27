// The music page's behaviour: its effects, timers and handlers, returned as
// state and actions for the thin views of the page (header, record panel,
// play bar, code frame, change toast).
//
// It keeps no song data of its own: the song store, the recording workflow
// and the player hook hold it; this hook turns their state into what the
// views show and keeps the player in step (new code while playing, stop on a
// song switch, music ducked while the user speaks). A Play that no sound
// output of this web process can sound loads the page in a new process,
// which shows the same track, Play ready (soundRenewal.ts).

import { useEffect, useReducer, useRef, useState } from 'react'
import { useStrudel } from '../player/useStrudel'
import { NO_MESSAGE, nextMessage, shownMessage, type MessageOwner } from './pageMessage'
import { EXAMPLE_PROMPTS, useCodeEditorPreload } from './code'
import { holdRecordingListeners, useRecordingStore } from './recording'
import { useCompositionStore, useShownCompositionPhase } from './composing'
import { useSongStore } from './songs'
import { RENEWING_TEXT, renewForSound, takeTrackShown } from './soundRenewal'

export { EXAMPLE_PROMPTS }

const PROMPT_INTERVAL_MS = 3000
const TOAST_MS = 4000
const TOAST_FADE_MS = 300
const COPIED_MS = 1500
const DUCKED_SHARE = 0.25

/** The message box's text, and whether it tells of a failure or only notes something. */
export interface BoxMessage {
  kind: 'error' | 'notice'
  owner: MessageOwner
  text: string
}

/** The status light of the header: what the page is doing now. */
export interface PageStatus {
  dot: string
  label: 'PLAYING' | 'REC' | 'COMPOSE' | 'IDLE'
}

export type MusicPage = ReturnType<typeof useMusicPage>

export function useMusicPage() {
  const song = useSongStore((s) => s.song)
  const title = useSongStore((s) => s.title)
  const currentSongId = useSongStore((s) => s.currentSongId)
  // A composition for another song is not this song's: no overlay, no "COMPOSE".
  const compositionPhase = useShownCompositionPhase()
  const lastInstruction = useSongStore((s) => s.lastInstruction)
  const changeDescription = useSongStore((s) => s.changeDescription)
  const activeHistoryId = useSongStore((s) => s.activeHistoryId)
  const toolStatus = useCompositionStore((s) => s.toolStatus)
  const storeError = useSongStore((s) => s.error)
  const composing = compositionPhase !== 'idle'

  const recordingState = useRecordingStore((s) => s.recordingState)
  const waveformLevel = useRecordingStore((s) => s.waveformLevel)
  const recordingError = useRecordingStore((s) => s.error)
  const speech = useRecordingStore((s) => s.speech)
  const recording = recordingState === 'recording'
  const transcribing = recordingState === 'transcribing'

  const { isPlaying, error: playerError, notices: playerNotices, toggle, stop, update, setVolume } = useStrudel({
    onOutputUnavailable: async (failure) => {
      const refusal = await renewForSound(useSongStore.getState().currentSongId)
      return refusal === null ? RENEWING_TEXT : `${failure.message}\n\n💡 ${refusal}.`
    },
  })
  useCodeEditorPreload()

  const [toastVisible, setToastVisible] = useState(false)
  const [tracksHidden, setTracksHidden] = useState(false)
  const [historyHidden, setHistoryHidden] = useState(false)
  const [volume, setVolumeValue] = useState(0.8)
  const [muted, setMuted] = useState(false)
  const [promptIndex, setPromptIndex] = useState(0)
  const [copied, setCopied] = useState(false)

  const hasSong = currentSongId !== null
  const hasCode = song !== ''

  // The code the player was last given, by Play or by a reload.
  const playerCodeRef = useRef('')

  // The message box (see pageMessage.ts). What was said about one track goes
  // when another is shown, except the recording's own failure when the page
  // drops the empty track it made for that recording. Worked out after each
  // commit that changed what it depends on (its own state too: what a
  // handler put away is taken with the texts as they are then); an effect,
  // not a layout effect, as the page's first frame is also rendered ahead
  // of time, where layout effects do not run.
  const [message, dispatchMessage] = useReducer(nextMessage, NO_MESSAGE)
  const shownTrackRef = useRef(currentSongId)
  const shownCodeRef = useRef(song)
  const droppedForRecordingRef = useRef<number | null>(null)
  useEffect(() => {
    const putAway: MessageOwner[] = []
    if (shownTrackRef.current !== currentSongId) {
      const dropped = droppedForRecordingRef.current !== null && shownTrackRef.current === droppedForRecordingRef.current
      droppedForRecordingRef.current = null
      shownTrackRef.current = currentSongId
      putAway.push('songs', 'player')
      if (!dropped) putAway.push('recording')
    }
    // What the player said was about the code it played. A new version shown
    // (a composition's result, an entry of the history) puts that away; a
    // reload of the new code, if music plays, speaks for itself. A play of the
    // old code that ends after the new version is shown is put away too.
    if (shownCodeRef.current !== song) {
      shownCodeRef.current = song
      putAway.push('player')
    }
    if (!isPlaying && song !== playerCodeRef.current) putAway.push('player')
    dispatchMessage({
      type: 'seen',
      texts: { songs: storeError, player: playerError, recording: recordingError },
      putAway,
    })
  }, [message, storeError, playerError, recordingError, currentSongId, song, isPlaying])
  const shown = shownMessage(message)
  // A line of the player's that fails nothing (a drawing left out) is a notice.
  const boxMessage: BoxMessage | null = shown && {
    ...shown,
    kind: shown.owner === 'player' && shown.text.split('\n').every((line) => playerNotices.includes(line)) ? 'notice' : 'error',
  }

  useEffect(() => {
    void useSongStore.getState().loadSongs()
    // The track of the Play that had the page's process renewed is shown
    // again. It is not played by itself: without a press of Play in the new
    // process WebKit keeps the new audio output from starting.
    const track = takeTrackShown()
    if (track !== null) void useSongStore.getState().selectSong(track)
    return holdRecordingListeners()
  }, [])

  // Another song stops the music, also a play of the old song that is still
  // loading. Checked before the reload below, which must not start the new
  // song's code in the same render.
  const seenSongIdRef = useRef(currentSongId)
  useEffect(() => {
    if (seenSongIdRef.current === currentSongId) return
    stop()
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentSongId])

  // New code while playing replaces the playing pattern, once a composition
  // has finished (partial code is never played). Compared with the code the
  // player was given, not the code last shown: a version chosen while the
  // first play was still loading must replace what that play started.
  useEffect(() => {
    const songSwitched = seenSongIdRef.current !== currentSongId
    seenSongIdRef.current = currentSongId
    if (isPlaying && song && song !== playerCodeRef.current && !composing && !songSwitched) {
      console.log('[MusicView] Song changed while playing, hot-reloading...')
      playerCodeRef.current = song
      dispatchMessage({ type: 'restart', owner: 'player' })
      void update(song)
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [song, isPlaying, composing, update, currentSongId])

  // Example prompts turn while the current song is still empty.
  const rotating = !hasCode && hasSong
  useEffect(() => {
    if (!rotating) return
    const timer = setInterval(() => setPromptIndex((i) => (i + 1) % EXAMPLE_PROMPTS.length), PROMPT_INTERVAL_MS)
    return () => clearInterval(timer)
  }, [rotating])

  // The change toast: shown for 4 s from the latest description, then faded
  // out and the description cleared.
  const clearTimerRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  const clearDescriptionSoon = () => {
    clearTimeout(clearTimerRef.current)
    clearTimerRef.current = setTimeout(() => useSongStore.getState().setChangeDescription(null), TOAST_FADE_MS)
  }
  useEffect(() => {
    if (!changeDescription) return
    clearTimeout(clearTimerRef.current)
    setToastVisible(true)
    const timer = setTimeout(() => {
      setToastVisible(false)
      clearDescriptionSoon()
    }, TOAST_MS)
    return () => clearTimeout(timer)
  }, [changeDescription])
  useEffect(() => () => clearTimeout(clearTimerRef.current), [])

  // Ducking: the music drops to a quarter while the user speaks over it. A
  // change of muted alone does not run this; the mute button sets the volume.
  const mutedRef = useRef(muted)
  mutedRef.current = muted
  useEffect(() => {
    const silent = mutedRef.current
    if (recording && isPlaying) setVolume(silent ? 0 : volume * DUCKED_SHARE, 200)
    else if (!recording) setVolume(silent ? 0 : volume, 300)
  }, [recording, isPlaying, volume, setVolume])

  const copiedTimerRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  useEffect(() => () => clearTimeout(copiedTimerRef.current), [])

  // Focus is given back to the record button when the recording or its
  // processing ends, if it was on the record panel when the user acted: the
  // button is disabled meanwhile (focus falls to the page) and "(CANCEL)" goes
  // away, and a keyboard user must not start again from the top.
  const recordPanelRef = useRef<HTMLDivElement | null>(null)
  const recordButtonRef = useRef<HTMLButtonElement | null>(null)
  const restoreFocusRef = useRef(false)
  const noteFocus = () => {
    if (recordPanelRef.current?.contains(document.activeElement)) restoreFocusRef.current = true
  }
  const processing = composing || transcribing
  useEffect(() => {
    if (processing || recording || !restoreFocusRef.current) return
    restoreFocusRef.current = false
    const active = document.activeElement
    if (active === null || active === document.body) recordButtonRef.current?.focus()
  }, [processing, recording])

  // The empty "Untitled" made by the press that started the recording, if
  // any: a recording that ends with nothing kept does not leave it behind.
  const songMadeRef = useRef<number | null>(null)
  const dropSongMadeForRecording = async () => {
    const made = songMadeRef.current
    songMadeRef.current = null
    const songs = useSongStore.getState()
    if (made === null || songs.currentSongId !== made || songs.song !== '') return
    droppedForRecordingRef.current = made
    await songs.deleteSong(made)
    // Not deleted (the store says why): the next change of track is the user's.
    if (useSongStore.getState().currentSongId === made) droppedForRecordingRef.current = null
  }

  // One start at a time: a second press while the speech check runs or
  // "Untitled" is being made must not make another song.
  const startingRef = useRef(false)
  const recordAction = async () => {
    if (startingRef.current) return
    noteFocus()
    const workflow = useRecordingStore.getState()
    if (workflow.recordingState === 'recording') {
      const failedBefore = workflow.diagnostics.failedRecordings
      await workflow.triggerStopRecording()
      // A recording that failed (no speech model, a damaged one, nothing
      // stored) keeps nothing: the empty song made for it goes too.
      const after = useRecordingStore.getState()
      if (after.diagnostics.failedRecordings > failedBefore || after.speech?.available === false) {
        await dropSongMadeForRecording()
      }
      songMadeRef.current = null
      return
    }
    if (workflow.recordingState === 'idle') {
      startingRef.current = true
      try {
        // Nobody is asked to speak when nothing can be transcribed; the
        // record panel says what is missing.
        if (!(await workflow.checkSpeech())) return
        songMadeRef.current = null
        if (useSongStore.getState().currentSongId === null) {
          try {
            songMadeRef.current = (await useSongStore.getState().createNewSong('Untitled', '')).id
          } catch {
            return // the store shows the failure; no recording without a song
          }
        }
      } finally {
        startingRef.current = false
      }
    }
    await useRecordingStore.getState().triggerStartRecording()
  }

  // "(CANCEL)" and Escape while recording: the recording is thrown away.
  const cancelRecording = async () => {
    noteFocus()
    if (useRecordingStore.getState().recordingState !== 'recording') return
    await useRecordingStore.getState().triggerCancelRecording()
    await dropSongMadeForRecording()
  }
  const cancelRef = useRef(cancelRecording)
  cancelRef.current = cancelRecording
  useEffect(() => {
    if (!recording) return
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return
      event.preventDefault()
      void cancelRef.current()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [recording])

  // Stop puts the play's message away; a new play's message is new.
  const togglePlay = () => {
    if (isPlaying) {
      dispatchMessage({ type: 'putAway', owner: 'player' })
    } else {
      playerCodeRef.current = song
      dispatchMessage({ type: 'restart', owner: 'player' })
    }
    void toggle(song)
  }

  const toggleMute = () => {
    const nowMuted = !muted
    setMuted(nowMuted)
    // Unmuting while the user speaks over the music keeps it ducked.
    const audible = recording && isPlaying ? volume * DUCKED_SHARE : volume
    setVolume(nowMuted ? 0 : audible, 50)
  }

  const changeVolume = (value: number) => {
    setVolumeValue(value)
    setMuted(false)
    if (!recording) setVolume(value, 50)
  }

  const copyCode = async () => {
    try {
      await navigator.clipboard.writeText(song)
    } catch {
      return // nothing shown: the button stays "COPY"
    }
    setCopied(true)
    clearTimeout(copiedTimerRef.current)
    copiedTimerRef.current = setTimeout(() => setCopied(false), COPIED_MS)
  }

  const closeToast = () => {
    setToastVisible(false)
    clearDescriptionSoon()
  }

  // Stop silences what plays whatever is shown: a version without code, or
  // code that a composition is about to replace. Play needs code to play.
  const playEnabled = isPlaying || (hasCode && !composing)

  const createSong = () => useSongStore.getState().createNewSong('Untitled', '').catch(() => {})

  const status: PageStatus = isPlaying
    ? { dot: 'bg-success shadow-[0_0_6px_var(--color-success)]', label: 'PLAYING' }
    : recording
      ? { dot: 'bg-error shadow-[0_0_6px_var(--color-error)]', label: 'REC' }
      : composing
        ? { dot: 'bg-warning shadow-[0_0_6px_var(--color-warning)]', label: 'COMPOSE' }
        : { dot: 'bg-foreground-muted/20', label: 'IDLE' }

  return {
    song,
    title,
    activeHistoryId,
    hasSong,
    hasCode,
    compositionPhase,
    composing,
    toolStatus,
    lastInstruction,
    changeDescription,
    toastVisible,
    closeToast,
    recordingState,
    recording,
    transcribing,
    waveformLevel,
    recordAction,
    cancelRecording,
    recordPanelRef,
    recordButtonRef,
    speech,
    promptIndex,
    isPlaying,
    playEnabled,
    togglePlay,
    volume,
    muted,
    toggleMute,
    changeVolume,
    copied,
    copyCode,
    createSong,
    boxMessage,
    status,
    tracksHidden,
    toggleTracks: () => setTracksHidden((v) => !v),
    historyHidden,
    toggleHistory: () => setHistoryHidden((v) => !v),
  }
}
