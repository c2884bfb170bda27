// The music page: record a spoken instruction, watch the composed code arrive
// with its changes marked, play it, and move between songs and versions.
// Its behaviour is the useMusicPage hook's; this file only lays out the
// views: the tracks panel, the header, the record panel, the code frame
// (with the message box under its play bar), the change toast and the
// history panel.
//
// music/ is this page's folder. Its root holds the page's own files, the
// one place that joins its rooms: this layout, the hook (useMusicPage.ts),
// the views the hook feeds (header, record panel, play bar, code frame,
// message box, change toast, visualiser), the message box's rules
// (pageMessage.ts: one message from three rooms' texts), how the side panels
// fit the window (panelLayout.ts) and the page's reload for lost sound
// (soundRenewal.ts). Each view takes the hook's whole state and no room
// reaches back into the page, so none of them moves into a room, not even
// the record panel. The rooms: songs/ (the song store, the track and history
// panels), recording/ (the recorder and the record button's workflow),
// composing/ (the composition client and the running composition's
// progress) and code/ (the code view and its editor), each reached only
// through its index.ts. Tests are beside their code. The sound engine is
// player/'s.

import { useEffect, useRef, useState, type ReactNode } from 'react'
import { cn } from '../ui/cn'
import { ChangeToast } from './ChangeToast'
import { CodeFrame } from './CodeFrame'
import { MusicHeader, type PanelToggles } from './MusicHeader'
import { usePanelFit } from './panelLayout'
import { RecordPanel } from './RecordPanel'
import { SongHistory, SongList } from './songs'
import { useMusicPage } from './useMusicPage'

export { EXAMPLE_PROMPTS } from './useMusicPage'

type Side = 'tracks' | 'history'

const PANEL_CLASSES: Record<Side, string> = {
  tracks: 'panel-compact shrink-0 border-r border-border bg-card/30',
  history: 'panel-compact shrink-0 border-l border-border bg-card/30',
}

// Each panel's width at full size (and in a drawer), and where the window
// is a little short of room for both at that size.
const PANEL_WIDTHS: Record<Side, { wide: string; narrow: string }> = {
  tracks: { wide: 'w-56', narrow: 'w-44' },
  history: { wide: 'w-64', narrow: 'w-48' },
}

// A drawer opens below the header, so the two toggles stay where they were:
// its top is the header's bottom (page padding and the 28-pixel toggles) and
// the header's space below, which both tighten in a low window.
const BELOW_HEADER = 'top-14 short:top-12'

/** A side panel opened over a page too narrow to hold it beside the code. */
function Drawer({ side, onClose, children }: { side: Side; onClose: () => void; children: ReactNode }) {
  const ref = useRef<HTMLElement | null>(null)

  // The keyboard moves into the drawer, and Escape hands it back to
  // whatever opened it. The drawer takes Escape before the page does: a
  // recording under it is not thrown away by the key that closes it.
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null
    ref.current?.focus()
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return
      e.preventDefault()
      onClose()
      opener?.focus()
    }
    window.addEventListener('keydown', onKey, true)
    return () => window.removeEventListener('keydown', onKey, true)
  }, [onClose])

  return (
    <>
      <div
        data-testid="drawer-backdrop"
        aria-hidden="true"
        onClick={onClose}
        className={cn('absolute inset-x-0 bottom-0 z-20 bg-black/40', BELOW_HEADER)}
      />
      <aside
        ref={ref}
        tabIndex={-1}
        data-testid={`${side}-panel`}
        aria-label={side === 'tracks' ? 'Tracks' : 'History'}
        className={cn(
          PANEL_CLASSES[side],
          PANEL_WIDTHS[side].wide,
          'absolute bottom-0 z-30 bg-background shadow-xl outline-none',
          BELOW_HEADER,
          side === 'tracks' ? 'left-0' : 'right-0',
        )}
      >
        {/* The page's own background under the panel's tint: the code must
            not show through an open drawer. */}
        <div className="h-full bg-card/30">{children}</div>
      </aside>
    </>
  )
}

export function MusicView() {
  const page = useMusicPage()
  const { tracksHidden, historyHidden } = page
  const fit = usePanelFit()
  const docked = fit !== 'drawers'
  const width = (side: Side) => PANEL_WIDTHS[side][fit === 'narrow' ? 'narrow' : 'wide']
  const [drawer, setDrawer] = useState<Side | null>(null)

  // A drawer left open belongs to the narrow window it was opened in.
  useEffect(() => setDrawer(null), [docked])

  const closeDrawer = useRef(() => setDrawer(null)).current
  const flip = (side: Side) => setDrawer((open) => (open === side ? null : side))
  const panels: PanelToggles = docked
    ? { tracksShown: !tracksHidden, historyShown: !historyHidden, toggleTracks: page.toggleTracks, toggleHistory: page.toggleHistory }
    : {
        tracksShown: drawer === 'tracks',
        historyShown: drawer === 'history',
        toggleTracks: () => flip('tracks'),
        toggleHistory: () => flip('history'),
      }

  return (
    <div className="relative flex h-full overflow-hidden">
      {docked && !tracksHidden && (
        <aside data-testid="tracks-panel" className={cn(PANEL_CLASSES.tracks, width('tracks'))}>
          <SongList />
        </aside>
      )}

      <div className="flex min-w-0 flex-1 flex-col p-5 short:p-3">
        <MusicHeader page={page} panels={panels} />
        {!docked && drawer === 'tracks' && (
          <Drawer side="tracks" onClose={closeDrawer}>
            <SongList />
          </Drawer>
        )}
        {!docked && drawer === 'history' && (
          <Drawer side="history" onClose={closeDrawer}>
            <SongHistory />
          </Drawer>
        )}

        <RecordPanel page={page} />

        <CodeFrame page={page} />
        <ChangeToast page={page} />
      </div>

      {docked && !historyHidden && (
        <aside data-testid="history-panel" className={cn(PANEL_CLASSES.history, width('history'))}>
          <SongHistory />
        </aside>
      )}
    </div>
  )
}
