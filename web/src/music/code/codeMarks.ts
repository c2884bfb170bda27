// Change marks over the code view: the song diff of the last composition drawn
// as line backgrounds ("added", "modified") and as marks over the added
// characters inside modified lines.
//
// The diff comes from the composition service or from a stored history row,
// so it is advisory: entries that name no line of the shown code, ranges that
// are empty or reversed, and values of the wrong kind are skipped, never
// thrown on. Positions are UTF-16 code units, as the editor counts them.

import { StateEffect, StateField, type Range, type Text } from '@codemirror/state'
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view'
import type { SongDiff } from '../../host/records'

const addedLineDecoration = Decoration.line({ class: 'cm-line-added' })
const modifiedLineDecoration = Decoration.line({ class: 'cm-line-modified' })
const addedCharMark = Decoration.mark({ class: 'cm-char-added' })

/** Replaces the marks of a view: a diff, or null for none. */
export const setDiffEffect = StateEffect.define<SongDiff | null>()

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null

function buildMarks(doc: Text, diff: unknown): DecorationSet {
  if (!isObject(diff) || !Array.isArray(diff.lines) || diff.lines.length === 0) return Decoration.none

  const ranges: Range<Decoration>[] = []
  for (const entry of diff.lines as unknown[]) {
    if (!isObject(entry)) continue
    const { lineNumber, type, charChanges } = entry
    if (typeof lineNumber !== 'number' || !Number.isInteger(lineNumber)) continue
    if (lineNumber < 1 || lineNumber > doc.lines) continue
    const line = doc.line(lineNumber)

    if (type === 'added') {
      ranges.push(addedLineDecoration.range(line.from))
    } else if (type === 'modified') {
      ranges.push(modifiedLineDecoration.range(line.from))
      if (!Array.isArray(charChanges)) continue
      for (const change of charChanges as unknown[]) {
        if (!isObject(change)) continue
        const { start, end } = change
        if (typeof start !== 'number' || typeof end !== 'number') continue
        if (!Number.isInteger(start) || !Number.isInteger(end) || start < 0) continue
        const from = line.from + start
        const to = line.from + Math.min(end, line.length)
        if (from < to) ranges.push(addedCharMark.range(from, to))
      }
    }
  }
  // By start, then end: a line decoration (no length) comes before a mark
  // that starts at the same place.
  ranges.sort((a, b) => a.from - b.from || a.to - b.to)
  return Decoration.set(ranges, true)
}

/** The diff decorations of a view, rebuilt by `setDiffEffect`, else mapped through edits. */
export const diffField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const effect of tr.effects) {
      if (effect.is(setDiffEffect)) return buildMarks(tr.state.doc, effect.value)
    }
    return marks.map(tr.changes)
  },
  provide: (field) => EditorView.decorations.from(field),
})
