// The framed code: the play bar, the page's message under it, the song's
// code as it streams in (or the button that starts a first track), the
// sound's visualiser, and the overlay that covers the code while a
// composition is awaited.

import { LoaderCircle } from 'lucide-react'
import { AudioVisualizer } from './AudioVisualizer'
import { NewTrackButton } from './songs'
import { MessageBox } from './MessageBox'
import { PlayBar } from './PlayBar'
import { StreamingCodeEditor } from './code'
import type { MusicPage } from './useMusicPage'

export function CodeFrame({ page }: { page: MusicPage }) {
  const { hasSong, isPlaying, compositionPhase, toolStatus, createSong } = page
  return (
    <div className="crt-frame relative mb-4 flex min-h-0 flex-1 short:mb-2 flex-col overflow-hidden border border-border bg-card/20">
      <PlayBar page={page} />
      <MessageBox page={page} />

      <div className="min-h-0 flex-1 overflow-auto p-3 short:p-2">
        {hasSong ? (
          <StreamingCodeEditor />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-4">
            <div className="data-readout text-fs-sm !text-foreground-muted/30">// INITIALIZE NEW TRACK</div>
            <NewTrackButton framed onClick={createSong} />
          </div>
        )}
      </div>

      <div className="h-12 shrink-0 short:h-8 border-t border-border/30 bg-card/30">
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
  )
}
