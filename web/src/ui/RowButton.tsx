// A list row that is one button: a click chooses it, and so do Enter and
// Space while the row itself has the keyboard focus (a control inside the
// row keeps its own keys). The current row is marked for assistive
// technology with aria-current.

import type { HTMLAttributes } from 'react'

type RowButtonProps = Omit<HTMLAttributes<HTMLDivElement>, 'role' | 'tabIndex' | 'onClick' | 'onKeyDown'> & {
  current: boolean
  onChoose: () => void
}

export function RowButton({ current, onChoose, ...rest }: RowButtonProps) {
  return (
    <div
      {...rest}
      role="button"
      tabIndex={0}
      aria-current={current || undefined}
      onClick={() => onChoose()}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault()
          onChoose()
        }
      }}
    />
  )
}
