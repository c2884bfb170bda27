// A song's pattern code in a read-only editor, with the change marks of the
// last composition, or, without code, an invitation to speak.
//
// The editor view lives inside a container that exists only while there is
// code: the view is created when the container appears and destroyed when it
// goes (empty code or unmount). A change of code replaces the document of the
// same view; a change of diff only replaces its marks.

import { javascript } from '@codemirror/lang-javascript'
import { syntaxHighlighting } from '@codemirror/language'
import { EditorState, type Extension } from '@codemirror/state'
import { EditorView, lineNumbers } from '@codemirror/view'
import { useEffect, useMemo, useRef } from 'react'
import { cn } from '../../ui/cn'
import type { SongDiff } from '../../host/records'
import { CodeEmptyState } from './CodeEmptyState'
import { diffField, setDiffEffect } from './codeMarks'
import { nexusSyntaxHighlighting, nexusTheme, readOnlyKeymap } from './editorStyle'

export { EXAMPLE_INSTRUCTIONS } from './CodeEmptyState'

// How close to the bottom (in pixels) a scroller must be for growing code to
// keep its end in view; further up, the user has scrolled away on purpose.
const FOLLOW_DISTANCE = 100

export interface StrudelCodeEditorProps {
  code: string
  diff?: SongDiff | null
  className?: string
  autoScroll?: boolean
}

function createExtensions(): Extension[] {
  return [
    javascript(),
    syntaxHighlighting(nexusSyntaxHighlighting),
    nexusTheme,
    lineNumbers(),
    diffField,
    EditorView.editable.of(false),
    EditorState.readOnly.of(true),
    readOnlyKeymap,
    EditorView.lineWrapping,
  ]
}

const nearEnd = (el: Element | null) =>
  el !== null && el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_DISTANCE

export function StrudelCodeEditor({ code, diff = null, className = '', autoScroll = false }: StrudelCodeEditorProps) {
  const containerRef = useRef<HTMLDivElement | null>(null)
  const endRef = useRef<HTMLDivElement | null>(null)
  const viewRef = useRef<EditorView | null>(null)
  // Whether the code area and the editor's own scroller were at their end
  // before this render's code was put in: measured first, since the new code
  // itself may add more than the follow distance.
  const followRef = useRef(false)
  const extensions = useMemo(createExtensions, [])

  useEffect(() => {
    const area = containerRef.current?.closest('.overflow-auto') ?? null
    const view = viewRef.current
    followRef.current = nearEnd(area) && (view === null || nearEnd(view.scrollDOM))
  }, [code, autoScroll])

  // Creation and destruction of the view, with its container.
  useEffect(() => {
    const container = containerRef.current
    if (code && container && !viewRef.current) {
      console.log('[StrudelCodeEditor] Initializing editor with code length:', code.length)
      const view = new EditorView({
        state: EditorState.create({ doc: code, extensions }),
        parent: container,
      })
      view.dispatch({ effects: setDiffEffect.of(diff ?? null) })
      viewRef.current = view
    } else if (!code && viewRef.current) {
      console.log('[StrudelCodeEditor] Destroying editor')
      viewRef.current.destroy()
      viewRef.current = null
    }
    // The diff is applied by its own effect below; a new view takes the
    // current one at creation.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [code, extensions])

  useEffect(
    () => () => {
      if (viewRef.current) {
        console.log('[StrudelCodeEditor] Destroying editor')
        viewRef.current.destroy()
        viewRef.current = null
      }
    },
    [],
  )

  // A new code replaces the whole document of the existing view.
  useEffect(() => {
    const view = viewRef.current
    if (!view || view.state.doc.toString() === code) return
    console.log('[StrudelCodeEditor] Updating code, length:', code.length)
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: code } })
  }, [code])

  // Marks follow the diff; run after the document update so they are built
  // against the new code.
  useEffect(() => {
    viewRef.current?.dispatch({ effects: setDiffEffect.of(diff ?? null) })
  }, [diff])

  // Following the end while code streams in, unless the user scrolled up.
  useEffect(() => {
    if (!autoScroll || !containerRef.current || !followRef.current) return
    endRef.current?.scrollIntoView?.({ behavior: 'auto', block: 'end' })
    // The editor scrolls its own content, so its end must be brought into
    // view as well: the marker alone lies outside that scroller.
    const view = viewRef.current
    if (view) view.dispatch({ effects: EditorView.scrollIntoView(view.state.doc.length, { y: 'end' }) })
  }, [code, autoScroll])

  if (!code) return <CodeEmptyState className={className} />

  return (
    <div className={cn('relative h-full', className)}>
      <div
        ref={containerRef}
        className="strudel-editor h-full [&_.cm-editor]:h-full [&_.cm-scroller]:overflow-auto"
      />
      <div ref={endRef} />
    </div>
  )
}
