// The music page: record a spoken instruction, watch the composed code arrive
// with its changes marked, play it, and move between songs and versions.
// It keeps no song data of its own: the song store, the recording workflow
// and the player hook hold it; the page turns their state into controls and
// keeps the player in step (new code while playing, stop on a song switch,
// music ducked while the user speaks).

import {
  Check,
  Copy,
  LoaderCircle,
  Mic,
  PanelLeftClose,
  PanelLeftOpen,
  PanelRightClose,
  PanelRightOpen,
  Play,
  Plus,
  Square,
  Volume2,
  VolumeX,
  X,
} from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { AudioVisualizer } from './AudioVisualizer'
import { SongHistory } from './SongHistory'
import { SongList } from './SongList'
import { cn } from '../ui/cn'
import { useStrudel } from '../player/useStrudel'
import { useRecordingStore } from './recordingStore'
import { useSongStore } from './songStore'
import { holdRecordingListeners } from './recordingListeners'
import { StreamingCodeEditor, useCodeEditorPreload } from './StreamingCodeEditor'

export const EXAMPLE_PROMPTS = [
  'Play a chill lo-fi beat',
  'Create a four-on-the-floor house groove',
  'Make a jazzy piano chord progression',
  'Build a trap beat with hi-hats',
  'Play ambient pads with reverb',
  'Create a funky bass line',
  'Make a simple drum pattern',
  'Play some ethereal synth arpeggios',
]

const PROMPT_INTERVAL_MS = 3000
const TOAST_MS = 4000
const TOAST_FADE_MS = 300
const COPIED_MS = 1500
const DUCKED_SHARE = 0.25

export function MusicView() {
  const song = useSongStore((s) => s.song)
  const title = useSongStore((s) => s.title)
  const currentSongId = useSongStore((s) => s.currentSongId)
  const compositionPhase = useSongStore((s) => s.compositionPhase)
  const lastInstruction = useSongStore((s) => s.lastInstruction)
  const changeDescription = useSongStore((s) => s.changeDescription)
  const activeHistoryId = useSongStore((s) => s.activeHistoryId)
  const toolStatus = useSongStore((s) => s.toolStatus)
  const storeError = useSongStore((s) => s.error)
  const composing = compositionPhase !== 'idle'

  const recordingState = useRecordingStore((s) => s.recordingState)
  const waveformLevel = useRecordingStore((s) => s.waveformLevel)
  const recordingError = useRecordingStore((s) => s.error)
  const recording = recordingState === 'recording'
  const transcribing = recordingState === 'transcribing'

  const { isPlaying, error: playerError, toggle, stop, update, setVolume } = useStrudel()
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

  useEffect(() => {
    void useSongStore.getState().loadSongs()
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
  const playerCodeRef = useRef('')
  useEffect(() => {
    const songSwitched = seenSongIdRef.current !== currentSongId
    seenSongIdRef.current = currentSongId
    if (isPlaying && song && song !== playerCodeRef.current && !composing && !songSwitched) {
      console.log('[MusicView] Song changed while playing, hot-reloading...')
      playerCodeRef.current = song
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

  // One song creation at a time: a second press while "Untitled" is being
  // made must not make another.
  const creatingRef = useRef(false)
  const recordAction = async () => {
    if (creatingRef.current) return
    if (useSongStore.getState().currentSongId === null && useRecordingStore.getState().recordingState !== 'recording') {
      creatingRef.current = true
      try {
        await useSongStore.getState().createNewSong('Untitled', '')
      } catch {
        return // the store shows the failure; no recording without a song
      } finally {
        creatingRef.current = false
      }
    }
    const workflow = useRecordingStore.getState()
    if (workflow.recordingState === 'recording') await workflow.triggerStopRecording()
    else await workflow.triggerStartRecording()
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

  const createTrack = () => useSongStore.getState().createNewSong('Untitled', '').catch(() => {})

  const shownError = storeError || playerError || recordingError
  const status = isPlaying
    ? { dot: 'bg-success shadow-[0_0_6px_var(--color-success)]', label: 'PLAYING' }
    : recording
      ? { dot: 'bg-error shadow-[0_0_6px_var(--color-error)]', label: 'REC' }
      : composing
        ? { dot: 'bg-warning shadow-[0_0_6px_var(--color-warning)]', label: 'COMPOSE' }
        : { dot: 'bg-foreground-muted/20', label: 'IDLE' }

  return (
    <div className="flex h-full">
      {!tracksHidden && (
        <aside className="panel-compact w-56 shrink-0 border-r border-border bg-card/30">
          <SongList />
        </aside>
      )}

      <div className="flex min-w-0 flex-1 flex-col p-5">
        {/* Header */}
        <div className="mb-4 flex items-center justify-between gap-3">
          <button
            type="button"
            title={tracksHidden ? 'Show tracks' : 'Hide tracks'}
            onClick={() => setTracksHidden((v) => !v)}
            className="flex h-7 w-7 shrink-0 items-center justify-center text-foreground-muted transition-colors hover:text-foreground"
          >
            {tracksHidden ? <PanelLeftOpen size={16} /> : <PanelLeftClose size={16} />}
          </button>

          <div className="min-w-0 flex-1">
            {title ? (
              <h1 data-testid="song-title" className="font-display truncate text-fs-lg tracking-wide text-foreground">
                {title}
                {activeHistoryId !== null && (
                  <span className="ml-2 font-mono text-fs-sm normal-case tracking-normal text-foreground-muted/60">
                    [viewing history]
                  </span>
                )}
              </h1>
            ) : (
              <h1 data-testid="song-title" className="font-display truncate text-fs-lg tracking-wide text-foreground-muted/40">
                {hasSong ? 'UNTITLED' : 'NO TRACK SELECTED'}
              </h1>
            )}
          </div>

          <div className="flex shrink-0 items-center gap-3">
            <div className="flex items-center" data-testid="status">
              <span className={cn('h-1.5 w-1.5 rounded-full', status.dot)} />
              <span className="data-readout ml-1.5 text-fs-3xs !text-foreground-muted/40">{status.label}</span>
            </div>
            <button
              type="button"
              title={historyHidden ? 'Show history' : 'Hide history'}
              onClick={() => setHistoryHidden((v) => !v)}
              className="flex h-7 w-7 items-center justify-center text-foreground-muted transition-colors hover:text-foreground"
            >
              {historyHidden ? <PanelRightOpen size={16} /> : <PanelRightClose size={16} />}
            </button>
          </div>
        </div>

        {/* Record panel */}
        <div className="mb-3 flex items-center gap-4 rounded border border-border/50 bg-card/30 p-3">
          <button
            type="button"
            data-testid="record"
            data-state={recordingState}
            aria-label={recording ? 'Stop recording' : 'Record'}
            disabled={composing || transcribing}
            onClick={() => void recordAction()}
            className={cn(
              'relative flex h-12 w-12 shrink-0 items-center justify-center rounded-full border-2 transition-all disabled:opacity-30',
              recording
                ? 'border-error bg-error/20'
                : transcribing
                  ? 'border-warning bg-warning/10'
                  : 'border-error/50 bg-error/5 hover:border-error hover:bg-error/10',
            )}
          >
            {recording ? (
              <>
                <span className="absolute inset-0 animate-ping rounded-full border-2 border-error opacity-50" />
                <span
                  className="h-4 w-4 rounded-full bg-error"
                  style={{
                    transform: `scale(${1 + 0.5 * waveformLevel})`,
                    transition: 'transform 50ms',
                    boxShadow: `0 0 ${8 + 15 * waveformLevel}px rgba(255, 0, 64, ${0.4 + 0.4 * waveformLevel})`,
                  }}
                />
              </>
            ) : transcribing ? (
              <LoaderCircle size={20} className="animate-spin text-warning" />
            ) : (
              <Mic size={20} className="text-error" />
            )}
          </button>

          <div className="min-w-0 flex-1">
            {recording ? (
              <div className="flex items-center gap-3">
                <span className="data-readout text-fs-sm !text-error">RECORDING...</span>
                <button
                  type="button"
                  onClick={() => void recordAction()}
                  className="data-readout text-fs-2xs !text-error/60 transition-colors hover:!text-error"
                >
                  (CANCEL)
                </button>
              </div>
            ) : transcribing ? (
              <span className="data-readout text-fs-sm !text-warning">PROCESSING...</span>
            ) : (
              <>
                <div className="data-readout animate-pulse text-fs-sm">
                  <span className="font-semibold text-error">RECORD</span>
                  <span className="ml-1 text-error/50">TO EDIT</span>
                </div>
                {!hasCode && hasSong ? (
                  <div className="mt-1 truncate font-mono text-fs-xs text-foreground-muted/60">
                    TRY:{' '}
                    <span key={promptIndex} className="animate-fade-in inline-block">
                      "{EXAMPLE_PROMPTS[promptIndex]}"
                    </span>
                  </div>
                ) : lastInstruction ? (
                  <div className="mt-1 truncate font-mono text-fs-xs text-foreground-muted/50">
                    LAST: "{lastInstruction}"
                  </div>
                ) : null}
              </>
            )}
          </div>
        </div>

        {/* Error box */}
        {shownError && (
          <div data-testid="error" className="mb-3 border border-error/30 bg-error/5 p-3">
            <div className="data-readout mb-1 text-fs-3xs !text-error/60">ERROR</div>
            <div className="whitespace-pre-wrap text-fs-sm text-error/80">{shownError}</div>
          </div>
        )}

        {/* Code frame */}
        <div className="crt-frame relative mb-4 flex min-h-0 flex-1 flex-col overflow-hidden border border-border bg-card/20">
          <div className="flex items-center gap-3 border-b border-border/50 bg-card/40 px-3 py-2">
            <button
              type="button"
              data-testid="play"
              aria-label={isPlaying ? 'Stop' : 'Play'}
              disabled={!hasCode || composing}
              onClick={() => {
                if (!isPlaying) playerCodeRef.current = song
                void toggle(song)
              }}
              className={cn(
                'relative flex h-12 w-12 shrink-0 items-center justify-center rounded-full border-2 transition-all disabled:opacity-30',
                isPlaying
                  ? 'border-success bg-success/20 text-success'
                  : 'border-primary/50 bg-primary/5 text-primary hover:border-primary hover:bg-primary/10',
              )}
            >
              {isPlaying ? (
                <>
                  <span className="absolute inset-0 animate-ping rounded-full border-2 border-success opacity-40" />
                  <Square size={16} />
                </>
              ) : (
                <Play size={18} className="translate-x-0.5" />
              )}
            </button>
            <div className="flex flex-col">
              <span className="data-readout text-fs-xs !text-foreground-muted/70">{isPlaying ? 'PLAYING' : 'PLAY'}</span>
              {hasCode && (
                <span data-testid="line-count" className="font-mono text-fs-3xs text-foreground-muted/30">
                  {song.split('\n').length} lines
                </span>
              )}
            </div>

            <div className="ml-auto flex items-center gap-3">
              <button
                type="button"
                data-testid="mute"
                title={muted ? 'Unmute' : 'Mute'}
                aria-label={muted ? 'Unmute' : 'Mute'}
                onClick={toggleMute}
                className="text-foreground-muted transition-colors hover:text-foreground"
              >
                {muted ? <VolumeX size={16} /> : <Volume2 size={16} />}
              </button>
              <input
                type="range"
                aria-label="Volume"
                min={0}
                max={1}
                step={0.01}
                value={muted ? 0 : volume}
                onChange={(e) => changeVolume(Number(e.target.value))}
                className={cn(
                  'h-1 w-20 cursor-pointer appearance-none rounded-full bg-border/50',
                  '[&::-webkit-slider-thumb]:h-3 [&::-webkit-slider-thumb]:w-3 [&::-webkit-slider-thumb]:appearance-none',
                  '[&::-webkit-slider-thumb]:rounded-full [&::-webkit-slider-thumb]:bg-primary',
                  '[&::-moz-range-thumb]:h-3 [&::-moz-range-thumb]:w-3 [&::-moz-range-thumb]:rounded-full',
                  '[&::-moz-range-thumb]:border-0 [&::-moz-range-thumb]:bg-primary',
                )}
              />
              <button
                type="button"
                data-testid="copy"
                disabled={!hasCode || composing}
                onClick={() => void copyCode()}
                className={cn(
                  'data-readout flex items-center gap-1.5 text-fs-2xs transition-colors disabled:opacity-30',
                  copied ? 'glow-text-subtle !text-success' : 'hover:!text-foreground',
                )}
              >
                {copied ? <Check size={12} /> : <Copy size={12} />}
                {copied ? 'COPIED' : 'COPY'}
              </button>
            </div>
          </div>

          <div className="min-h-0 flex-1 overflow-auto p-3">
            {hasSong ? (
              <StreamingCodeEditor />
            ) : (
              <div className="flex h-full flex-col items-center justify-center gap-4">
                <div className="data-readout text-fs-sm !text-foreground-muted/30">// INITIALIZE NEW TRACK</div>
                <button
                  type="button"
                  onClick={createTrack}
                  className="data-readout flex items-center gap-2 border border-primary/30 px-4 py-2 text-fs-sm !tracking-wider !text-primary transition-colors hover:bg-primary/10"
                >
                  <Plus size={14} />
                  NEW TRACK
                </button>
              </div>
            )}
          </div>

          <div className="h-12 shrink-0 border-t border-border/30 bg-card/30">
            <AudioVisualizer isPlaying={isPlaying} className="h-full" />
          </div>

          {compositionPhase === 'waiting' && (
            <div
              data-testid="composing-overlay"
              className="absolute inset-0 z-10 flex flex-col items-center justify-center bg-black/70 backdrop-blur-[2px]"
            >
              <LoaderCircle size={24} className="glow-text animate-spin text-primary" />
              <div className="data-readout glow-text-subtle mt-3 !tracking-widest !text-primary/80">
                {toolStatus ? toolStatus.toUpperCase() : 'COMPOSING'}
              </div>
            </div>
          )}
        </div>

        {/* Change toast */}
        {changeDescription && (
          <div
            data-testid="change-toast"
            className={cn(
              'glow-border fixed bottom-6 left-1/2 z-40 w-[calc(100%-2rem)] max-w-md -translate-x-1/2 border border-primary/20 bg-card/95 p-3 backdrop-blur transition-opacity duration-300',
              toastVisible ? 'opacity-100' : 'opacity-0',
            )}
          >
            <div className="flex items-start gap-3">
              <div className="min-w-0 flex-1">
                <div className="data-readout mb-1 !tracking-widest !text-primary">CHANGES APPLIED</div>
                <div className="text-fs-sm text-foreground/70">{changeDescription}</div>
              </div>
              <button
                type="button"
                aria-label="Close"
                onClick={closeToast}
                className="text-foreground-muted transition-colors hover:text-foreground"
              >
                <X size={14} />
              </button>
            </div>
          </div>
        )}
      </div>

      {!historyHidden && (
        <aside className="panel-compact w-64 shrink-0 border-l border-border bg-card/30">
          <SongHistory />
        </aside>
      )}
    </div>
  )
}
