// What the code view shows while a song has no code: an invitation to speak.
// Kept apart from the editor so that a page without code shows it without
// loading CodeMirror.

import { cn } from '../../ui/cn'
import { EXAMPLE_INSTRUCTIONS } from './examplePrompts'

export { EXAMPLE_INSTRUCTIONS }

export function CodeEmptyState({ className = '' }: { className?: string }) {
  return (
    <div className={cn('flex flex-col items-center justify-center px-4 py-8', className)}>
      <div className="data-readout mb-6 text-fs-sm !text-foreground-muted/40">// AWAITING INPUT</div>
      <p className="mb-4 text-fs-sm text-foreground-muted/60">Try saying something like:</p>
      <div className="flex max-w-md flex-wrap justify-center gap-2">
        {EXAMPLE_INSTRUCTIONS.map((example) => (
          <span
            key={example}
            className="rounded-full border border-border/50 bg-card/30 px-3 py-1.5 font-mono text-fs-xs text-foreground-muted/70"
          >
            "{example}"
          </span>
        ))}
      </div>
    </div>
  )
}
