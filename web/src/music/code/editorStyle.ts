// The song editor's look (syntax colours and the editor theme, in the
// colours of the dark or light application theme) and the keys it leaves to
// the web view.

import { HighlightStyle } from '@codemirror/language'
import { EditorView, keymap } from '@codemirror/view'
import { tags as t } from '@lezer/highlight'

// The code's colours are custom properties of the editor, so one highlight
// style serves every theme. Dark themes (the document element carries the
// class "dark") draw the plain text in white at several opacities and the
// accents in bright colours on their near-black backgrounds. Light themes
// take the theme's foreground at those places instead, and darker accents:
// white or a bright cyan on white would not be seen. Each colour stands at
// a contrast of at least 4.5 against its theme's background; comments and
// line numbers, which are meant to step back, at least 3.
const DARK_CODE_COLORS = {
  '--code-text': 'rgba(255, 255, 255, 0.9)',
  '--code-punctuation': 'rgba(255, 255, 255, 0.5)',
  '--code-comment': 'rgba(255, 255, 255, 0.4)',
  '--code-keyword': '#00ffd5',
  '--code-definition': '#818cf8',
  '--code-string': '#f59e0b',
  '--code-number': '#22c55e',
  '--code-atom': '#89ddff',
}

const foregroundAt = (percent: number) => `color-mix(in srgb, var(--color-foreground) ${percent}%, transparent)`

const LIGHT_CODE_COLORS: typeof DARK_CODE_COLORS = {
  '--code-text': foregroundAt(90),
  '--code-punctuation': foregroundAt(60),
  '--code-comment': foregroundAt(50),
  '--code-keyword': '#0f766e',
  '--code-definition': '#4f46e5',
  '--code-string': '#b45309',
  '--code-number': '#15803d',
  '--code-atom': '#0369a1',
}

const code = (name: keyof typeof DARK_CODE_COLORS) => `var(${name})`

export const nexusSyntaxHighlighting = HighlightStyle.define([
  { tag: t.keyword, color: code('--code-keyword') },
  { tag: t.operator, color: code('--code-keyword') },
  { tag: t.variableName, color: code('--code-text') },
  { tag: t.definition(t.variableName), color: code('--code-definition') },
  { tag: t.function(t.variableName), color: code('--code-definition') },
  { tag: t.string, color: code('--code-string') },
  { tag: t.number, color: code('--code-number') },
  { tag: t.comment, color: code('--code-comment'), fontStyle: 'italic' },
  { tag: t.propertyName, color: code('--code-keyword') },
  { tag: t.function(t.propertyName), color: code('--code-definition') },
  { tag: t.punctuation, color: code('--code-punctuation') },
  { tag: t.bracket, color: code('--code-punctuation') },
  { tag: t.bool, color: code('--code-keyword') },
  { tag: t.atom, color: code('--code-atom') },
])

// A line keeps CodeMirror's own 6px of left padding; a marked line draws its
// 2px bar in the space it takes back with a -2px margin, so its text stays
// in line with the unmarked lines around it.
const MARKED_LINE_PADDING = '6px'

export const nexusTheme = EditorView.theme(
  {
    '&': {
      ...DARK_CODE_COLORS,
      backgroundColor: 'transparent',
      color: code('--code-text'),
      fontFamily: "'JetBrains Mono', 'SF Mono', 'Fira Code', 'Cascadia Code', monospace",
      fontSize: 'var(--fs-base, 14px)',
      lineHeight: '1.7',
    },
    ':root:not(.dark) &': LIGHT_CODE_COLORS,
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
      color: code('--code-comment'),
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
