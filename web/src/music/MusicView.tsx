// The music page: record a spoken instruction, watch the composed code arrive
// with its changes marked, play it, and move between songs and versions.
// Its behaviour is the useMusicPage hook's; this file only lays out the
// views: the tracks panel, the header, the record panel, the error box, the
// code frame, the change toast and the history panel.
//
// music/ is this page's folder: the page's hook and views, the song and
// recording stores, the composition client, the recorder and the code
// editor, each with its tests beside it. The sound engine is player/'s.

import { ChangeToast } from './ChangeToast'
import { CodeFrame } from './CodeFrame'
import { MusicHeader } from './MusicHeader'
import { RecordPanel } from './RecordPanel'
import { SongHistory } from './SongHistory'
import { SongList } from './SongList'
import { useMusicPage } from './useMusicPage'

export { EXAMPLE_PROMPTS } from './useMusicPage'

export function MusicView() {
  const page = useMusicPage()
  const { shownError, tracksHidden, historyHidden } = page

  return (
    <div className="flex h-full">
      {!tracksHidden && (
        <aside className="panel-compact w-56 shrink-0 border-r border-border bg-card/30">
          <SongList />
        </aside>
      )}

      <div className="flex min-w-0 flex-1 flex-col p-5">
        <MusicHeader page={page} />
        <RecordPanel page={page} />

        {shownError && (
          <div data-testid="error" className="mb-3 border border-error/30 bg-error/5 p-3">
            <div className="data-readout mb-1 text-fs-3xs !text-error/60">ERROR</div>
            <div className="whitespace-pre-wrap text-fs-sm text-error/80">{shownError}</div>
          </div>
        )}

        <CodeFrame page={page} />
        <ChangeToast page={page} />
      </div>

      {!historyHidden && (
        <aside className="panel-compact w-64 shrink-0 border-l border-border bg-card/30">
          <SongHistory />
        </aside>
      )}
    </div>
  )
}
