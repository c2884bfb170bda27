// The "NEW TRACK" button that starts a song where there is none yet: framed
// in the empty code frame, plain under the empty track list.

import { Plus } from 'lucide-react'

export function NewTrackButton({ onClick, framed = false }: { onClick: () => void; framed?: boolean }) {
  const look = framed
    ? 'gap-2 border border-primary/30 px-4 py-2 !tracking-wider hover:bg-primary/10'
    : 'gap-1.5 hover:!text-primary/80'
  return (
    <button
      type="button"
      onClick={onClick}
      className={`data-readout flex items-center text-fs-sm !text-primary transition-colors ${look}`}
    >
      <Plus size={framed ? 14 : 12} />
      NEW TRACK
    </button>
  )
}
