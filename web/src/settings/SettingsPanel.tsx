// The parts every settings page is built from: a heading with its subtitle,
// and framed panels under a small upper-case label.
import type { ReactNode } from 'react'
import { cn } from '../ui/cn'

export function SettingsHeading({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <header className="mb-6">
      <h1 className="font-display text-xl font-semibold tracking-wide text-foreground">{title}</h1>
      <p className="mt-1 text-sm text-foreground-muted">{subtitle}</p>
    </header>
  )
}

export function SettingsPanel({
  label,
  children,
  className,
}: {
  label: string
  children: ReactNode
  className?: string
}) {
  return (
    <section className={cn('crt-frame mb-6 border border-border bg-card/50 p-4', className)} aria-label={label}>
      <h2 className="data-readout mb-4 text-xs font-medium tracking-wider text-foreground-muted">{label}</h2>
      {children}
    </section>
  )
}

/** A small upper-case line under the panels. */
export function SettingsFootnote({ children }: { children: ReactNode }) {
  return <p className="data-readout text-xs tracking-wider text-foreground-muted">{children}</p>
}

/**
 * Why a button's action failed, shown beside it: a sentence the user can act
 * on, then the system's own text as detail.
 */
export function SettingsActionError({ message, detail }: { message: string; detail: string }) {
  return (
    <div role="alert" className="text-xs text-error" data-testid="action-error">
      <p className="break-words">{message}</p>
      {detail && <p className="mt-0.5 break-words font-mono text-foreground-muted">{detail}</p>}
    </div>
  )
}
