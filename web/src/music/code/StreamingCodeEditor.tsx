// The code view of the music page: the partial code while a composition
// streams into the song shown (no marks, following its end), else the song's
// code with the marks of its last change.
//
// The editor (CodeMirror) is a chunk of its own: the music page paints its
// first frame without it, and a song without code shows the invitation,
// which needs no editor. The chunk is fetched once there is a song it could
// show (a listed or a current one), so it is usually there by the time a
// song's code is.

import { memo, useEffect, useState } from 'react'
import { useShallow } from 'zustand/react/shallow'
import { CodeEmptyState } from './CodeEmptyState'
import { useShownStreamingSong } from '../composing'
import { useSongStore } from '../songs'

type EditorModule = typeof import('./StrudelCodeEditor')

let editorModule: EditorModule | null = null
let editorLoading: Promise<EditorModule> | null = null

/** Fetches the editor's chunk once; a failed fetch is tried again on the next call. */
export function loadCodeEditor(): Promise<EditorModule> {
  if (editorLoading === null) {
    editorLoading = import('./StrudelCodeEditor').then(
      (module) => (editorModule = module),
      (error: unknown) => {
        editorLoading = null
        throw error
      },
    )
  }
  return editorLoading
}

/** Starts fetching the editor as soon as the song store has a song to show. */
export function useCodeEditorPreload(): void {
  const wanted = useSongStore((s) => s.songs.length > 0 || s.currentSongId !== null)
  useEffect(() => {
    if (!wanted || editorModule !== null) return
    loadCodeEditor().catch((error) => console.error('[StreamingCodeEditor] Failed to load the code editor:', error))
  }, [wanted])
}

const FAILED = 'failed' as const

/** The editor's module once fetched; fetching starts with the first use. */
function useEditorModule(): EditorModule | typeof FAILED | null {
  const [module, setModule] = useState<EditorModule | typeof FAILED | null>(editorModule)
  useEffect(() => {
    if (module !== null) return
    let current = true
    loadCodeEditor().then(
      (loaded) => {
        if (current) setModule(loaded)
      },
      (error) => {
        console.error('[StreamingCodeEditor] Failed to load the code editor:', error)
        if (current) setModule(FAILED)
      },
    )
    return () => {
      current = false
    }
  }, [module])
  return module
}

export const StreamingCodeEditor = memo(function StreamingCodeEditor() {
  const streamingSong = useShownStreamingSong()
  const { song, currentDiff } = useSongStore(useShallow((s) => ({ song: s.song, currentDiff: s.currentDiff })))
  const editor = useEditorModule()
  const streaming = streamingSong !== ''
  const code = streaming ? streamingSong : song
  if (editor !== null && editor !== FAILED) {
    return (
      <editor.StrudelCodeEditor
        code={code}
        diff={streaming ? null : currentDiff}
        autoScroll={streaming}
      />
    )
  }
  if (!code) return <CodeEmptyState />
  if (editor === FAILED) {
    return (
      <div data-testid="code-view-error" className="text-fs-sm text-error/80">
        The code view could not be loaded. Restart Mirlo to see the song's code.
      </div>
    )
  }
  // The editor is on its way; the code area stays empty for that moment.
  return <div className="h-full" />
})
