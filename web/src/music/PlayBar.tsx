// The play bar above the code: play or stop, the song's line count, mute,
// the volume slider and the copy button.

import { Check, Copy, Play, Square, Volume2, VolumeX } from 'lucide-react'
import { cn } from '../ui/cn'
import type { MusicPage } from './useMusicPage'

export function PlayBar({ page }: { page: MusicPage }) {
  const { song, hasCode, composing, isPlaying, playEnabled, togglePlay, muted, volume, toggleMute, changeVolume, copied, copyCode } = page
  return (
    <div className="flex items-center gap-3 border-b border-border/50 bg-card/40 px-3 py-2 short:py-1">
      <button
        type="button"
        data-testid="play"
        aria-label={isPlaying ? 'Stop' : 'Play'}
        disabled={!playEnabled}
        onClick={togglePlay}
        className={cn(
          'relative flex h-12 w-12 shrink-0 items-center justify-center rounded-full border-2 transition-all disabled:opacity-30',
          isPlaying
            ? 'border-success bg-success/20 text-success'
            : 'border-primary/50 bg-primary/5 text-primary hover:border-primary hover:bg-primary/10',
        )}
      >
        {isPlaying ? (
          <>
            <span data-testid="play-ring" className="absolute inset-0 animate-ping-few rounded-full border-2 border-success opacity-40" />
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
  )
}
