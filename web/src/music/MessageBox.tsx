// The page's one message, under the play bar: a failure headed "ERROR", or a
// notice (something left out that fails nothing) headed "NOTICE". It sits
// below the play bar so that Play/Stop never moves when a message comes or
// goes, and it is held to a few lines so that the code keeps its room; the
// rest scrolls, and a long address breaks anywhere rather than run past the
// box.

import { cn } from '../ui/cn'
import type { MusicPage } from './useMusicPage'

const LOOK = {
  error: { box: 'border-error/30 bg-error/5', label: '!text-error/60', text: 'text-error/80', heading: 'ERROR' },
  notice: { box: 'border-border bg-card/40', label: '!text-foreground-muted/70', text: 'text-foreground/80', heading: 'NOTICE' },
} as const

export function MessageBox({ page }: { page: MusicPage }) {
  const { boxMessage } = page
  if (!boxMessage) return null
  const look = LOOK[boxMessage.kind]
  return (
    <div
      data-testid="error"
      data-kind={boxMessage.kind}
      tabIndex={0}
      role="region"
      aria-label={boxMessage.kind === 'error' ? 'Error' : 'Notice'}
      className={cn(
        'mx-3 mt-2 max-h-[min(8rem,20vh)] shrink-0 overflow-y-auto border p-3 short:mx-2 short:p-2',
        look.box,
      )}
    >
      <div className={cn('data-readout mb-1 text-fs-3xs', look.label)}>{look.heading}</div>
      <div className={cn('whitespace-pre-wrap text-fs-sm [overflow-wrap:anywhere]', look.text)}>{boxMessage.text}</div>
    </div>
  )
}
