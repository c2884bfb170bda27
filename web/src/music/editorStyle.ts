// The song editor's look (syntax colours and the dark editor theme) and the
// keys it leaves to the web view.

import { HighlightStyle } from '@codemirror/language'
import { EditorView, keymap } from '@codemirror/view'
import { tags as t } from '@lezer/highlight'

export const nexusSyntaxHighlighting = HighlightStyle.define([
  { tag: t.keyword, color: '#00ffd5' },
  { tag: t.operator, color: '#00ffd5' },
  { tag: t.variableName, color: 'rgba(255, 255, 255, 0.9)' },
  { tag: t.definition(t.variableName), color: '#6366f1' },
  { tag: t.function(t.variableName), color: '#6366f1' },
  { tag: t.string, color: '#f59e0b' },
  { tag: t.number, color: '#22c55e' },
  { tag: t.comment, color: 'rgba(255, 255, 255, 0.25)', fontStyle: 'italic' },
  { tag: t.propertyName, color: '#00ffd5' },
  { tag: t.function(t.propertyName), color: '#6366f1' },
  { tag: t.punctuation, color: 'rgba(255, 255, 255, 0.5)' },
  { tag: t.bracket, color: 'rgba(255, 255, 255, 0.5)' },
  { tag: t.bool, color: '#00ffd5' },
  { tag: t.atom, color: '#89ddff' },
])

// A line keeps CodeMirror's own 6px of left padding; a marked line draws its
// 2px bar in the space it takes back with a -2px margin, so its text stays
// in line with the unmarked lines around it.
const MARKED_LINE_PADDING = '6px'

export const nexusTheme = EditorView.theme(
  {
    '&': {
      backgroundColor: 'transparent',
      color: 'rgba(255, 255, 255, 0.9)',
      fontFamily: "'JetBrains Mono', 'SF Mono', 'Fira Code', 'Cascadia Code', monospace",
      fontSize: 'var(--fs-base, 14px)',
      lineHeight: '1.7',
    },
    '.cm-content': {
      caretColor: '#00ffd5',
      padding: '0',
    },
    '&.cm-focused .cm-cursor': {
      borderLeftColor: '#00ffd5',
    },
    '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': {
      backgroundColor: 'rgba(0, 255, 213, 0.15)',
    },
    '.cm-gutters': {
      backgroundColor: 'transparent',
      color: 'rgba(255, 255, 255, 0.25)',
      border: 'none',
      paddingRight: '8px',
    },
    '.cm-lineNumbers .cm-gutterElement': {
      textAlign: 'right',
      padding: '0 8px 0 0',
      minWidth: '2.5em',
      fontSize: 'var(--fs-xs, 11px)',
    },
    '.cm-activeLine': {
      backgroundColor: 'rgba(0, 255, 213, 0.02)',
    },
    '.cm-activeLineGutter': {
      backgroundColor: 'transparent',
      color: 'rgba(0, 255, 213, 0.3)',
    },
    '.cm-line-added': {
      backgroundColor: 'rgba(34, 197, 94, 0.15)',
      borderLeft: '2px solid rgba(34, 197, 94, 0.5)',
      marginLeft: '-2px',
      paddingLeft: MARKED_LINE_PADDING,
    },
    '.cm-line-modified': {
      backgroundColor: 'rgba(245, 158, 11, 0.1)',
      borderLeft: '2px solid rgba(245, 158, 11, 0.5)',
      marginLeft: '-2px',
      paddingLeft: MARKED_LINE_PADDING,
    },
    '.cm-char-added': {
      backgroundColor: 'rgba(34, 197, 94, 0.4)',
      borderRadius: '1px',
    },
  },
  { dark: true },
)

// Navigation, copy and select-all are declined (the command answers "not
// handled" and does not prevent the default), so the web view still does them
// in the read-only editor.
const declined = () => false

export const readOnlyKeymap = keymap.of(
  ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Mod-c', 'Mod-a'].map(
    (key) => ({ key, run: declined, preventDefault: false }),
  ),
)
