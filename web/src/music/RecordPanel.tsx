// The record panel: the record button (its light follows the microphone's
// level), what the recording workflow is doing, and below it an example
// instruction for an empty song or the last instruction given. When the
// speech program or model is missing it says so instead, before anything is
// recorded, with where the model belongs and how to get it.

import { LoaderCircle, Mic } from 'lucide-react'
import { cn } from '../ui/cn'
import type { SpeechCheck } from './recording'
import { EXAMPLE_PROMPTS, type MusicPage } from './useMusicPage'

const MODEL_FILE = 'ggml-tiny.en-q5_0.bin'

/** The heading and sentence shown while recordings cannot be transcribed. */
export function speechMissingNotice(speech: SpeechCheck): { heading: string; text: string } {
  if (speech.modelPresent) {
    return {
      heading: 'NO SPEECH PROGRAM',
      text:
        "Recordings cannot be transcribed: the speech program whisper-cli is missing from the application's resources. " +
        'Build it with "make build" in the source folder.',
    }
  }
  const where = speech.modelPath
    ? `at ${speech.modelPath}`
    : `in the application's resources/whisper/models folder`
  return {
    heading: 'NO SPEECH MODEL',
    text:
      `Recordings cannot be transcribed until the speech model is installed. The file ${MODEL_FILE} belongs ${where}. ` +
      'Get it with "make model" in the source folder, or copy the file there by hand.',
  }
}

export function RecordPanel({ page }: { page: MusicPage }) {
  const { recordingState, recording, transcribing, waveformLevel, composing, recordAction, hasCode, hasSong } = page
  const missing = page.speech?.available === false ? speechMissingNotice(page.speech) : null
  return (
    <div
      ref={page.recordPanelRef}
      className="mb-3 flex items-center gap-4 rounded border border-border/50 bg-card/30 p-3 short:mb-2 short:p-2"
    >
      <button
        ref={page.recordButtonRef}
        type="button"
        data-testid="record"
        data-state={recordingState}
        aria-label={recording ? 'Stop recording' : 'Record'}
        aria-describedby={missing && !recording && !transcribing ? 'speech-missing' : undefined}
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
              data-testid="cancel-recording"
              aria-label="Cancel recording"
              onClick={() => void page.cancelRecording()}
              className="data-readout text-fs-2xs !text-error/60 transition-colors hover:!text-error"
            >
              (CANCEL)
            </button>
          </div>
        ) : transcribing ? (
          <span className="data-readout text-fs-sm !text-warning">PROCESSING...</span>
        ) : missing ? (
          // Held to a few lines, as the error box is, so that in a small
          // window it leaves the play bar and some code in view.
          <div
            id="speech-missing"
            data-testid="speech-missing"
            role="status"
            tabIndex={0}
            className="max-h-[min(6rem,15vh)] overflow-y-auto"
          >
            <div className="data-readout text-fs-sm !text-warning">{missing.heading}</div>
            {/* The model's path is one long word: it may break anywhere. */}
            <div className="mt-1 text-fs-xs text-foreground-muted" style={{ overflowWrap: 'anywhere' }}>
              {missing.text}
            </div>
          </div>
        ) : (
          <>
            <div className="data-readout animate-pulse text-fs-sm">
              <span className="font-semibold text-error">RECORD</span>
              <span className="ml-1 text-error/50">TO EDIT</span>
            </div>
            {!hasCode && hasSong ? (
              <div className="mt-1 truncate font-mono text-fs-xs text-foreground-muted/60">
                TRY:{' '}
                <span key={page.promptIndex} className="animate-fade-in inline-block">
                  "{EXAMPLE_PROMPTS[page.promptIndex]}"
                </span>
              </div>
            ) : page.lastInstruction ? (
              <div className="mt-1 truncate font-mono text-fs-xs text-foreground-muted/50">
                LAST: "{page.lastInstruction}"
              </div>
            ) : null}
          </>
        )}
      </div>
    </div>
  )
}
