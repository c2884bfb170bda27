// @vitest-environment node
// The marks are built on an editor state alone: no view, no DOM.
import { EditorState } from '@codemirror/state'
import { describe, expect, test } from 'vitest'
import type { SongDiff } from '../../host/records'
import { diffField, setDiffEffect } from './codeMarks'

// Line 2 is 10 characters long and starts at offset 7; line 3 at 18.
const DOC = ['stack(', 's("bd sd")', '.gain(0.5)', ')'].join('\n')

type Mark = [from: number, to: number, cls: string]

function marksOf(state: EditorState): Mark[] {
  const out: Mark[] = []
  state.field(diffField).between(0, state.doc.length, (from, to, deco) => {
    out.push([from, to, String(deco.spec.class ?? deco.spec.attributes?.class)])
  })
  return out
}

function withDiff(diff: unknown, doc = DOC): EditorState {
  const state = EditorState.create({ doc, extensions: [diffField] })
  return state.update({ effects: setDiffEffect.of(diff as SongDiff) }).state
}

const L2 = 7 // start of line 2

describe('diff marks', () => {
  test.each<[string, unknown, Mark[]]>([
    ['an added line', { lines: [{ lineNumber: 1, type: 'added' }] }, [[0, 0, 'cm-line-added']]],
    [
      'a modified line with a change',
      { lines: [{ lineNumber: 2, type: 'modified', charChanges: [{ start: 3, end: 5 }] }] },
      [
        [L2, L2, 'cm-line-modified'],
        [L2 + 3, L2 + 5, 'cm-char-added'],
      ],
    ],
    [
      'a change past the line end is clipped to it',
      { lines: [{ lineNumber: 2, type: 'modified', charChanges: [{ start: 2, end: 99 }] }] },
      [
        [L2, L2, 'cm-line-modified'],
        [L2 + 2, L2 + 10, 'cm-char-added'],
      ],
    ],
    [
      'empty, reversed, negative and out-of-line changes mark nothing',
      {
        lines: [
          {
            lineNumber: 2,
            type: 'modified',
            charChanges: [
              { start: 5, end: 5 },
              { start: 7, end: 3 },
              { start: -1, end: 4 },
              { start: 12, end: 20 },
              { start: '1', end: 4 },
              { start: 1.5, end: 4 },
              null,
            ],
          },
        ],
      },
      [[L2, L2, 'cm-line-modified']],
    ],
    [
      'charChanges that is not a list',
      { lines: [{ lineNumber: 2, type: 'modified', charChanges: { start: 0, end: 3 } }] },
      [[L2, L2, 'cm-line-modified']],
    ],
    [
      'an added line draws no character changes',
      { lines: [{ lineNumber: 2, type: 'added', charChanges: [{ start: 0, end: 3 }] }] },
      [[L2, L2, 'cm-line-added']],
    ],
    [
      'line numbers outside the document or not whole skip only that entry',
      {
        lines: [
          { lineNumber: 0, type: 'added' },
          { lineNumber: -1, type: 'added' },
          { lineNumber: 5, type: 'added' },
          { lineNumber: 1.5, type: 'added' },
          { lineNumber: '3', type: 'added' },
          null,
          'line 3',
          { lineNumber: 4, type: 'added' },
        ],
      },
      [[DOC.length - 1, DOC.length - 1, 'cm-line-added']],
    ],
    [
      'the same line both added and modified carries both classes',
      {
        lines: [
          { lineNumber: 3, type: 'added' },
          { lineNumber: 3, type: 'modified' },
        ],
      },
      [
        [18, 18, 'cm-line-added'],
        [18, 18, 'cm-line-modified'],
      ],
    ],
    ['another type', { lines: [{ lineNumber: 1, type: 'removed' }] }, []],
    ['no lines list', { changes: [] }, []],
    ['an empty lines list', { lines: [] }, []],
    ['null', null, []],
    ['not an object', 'added', []],
  ])('%s', (_name, diff, expected) => {
    const marks = marksOf(withDiff(diff))
    expect(marks.map(([f, t, c]) => [f, t, c]).sort()).toEqual([...expected].sort())
  })

  test('marks are out of order in the diff but drawn in document order', () => {
    const state = withDiff({
      lines: [
        { lineNumber: 3, type: 'modified', charChanges: [{ start: 1, end: 4 }] },
        { lineNumber: 1, type: 'added' },
      ],
    })
    expect(marksOf(state)).toEqual([
      [0, 0, 'cm-line-added'],
      [18, 18, 'cm-line-modified'],
      [19, 22, 'cm-char-added'],
    ])
  })

  test('characters are counted in UTF-16 code units', () => {
    const doc = 'note("🎹 c4")'
    const state = withDiff({ lines: [{ lineNumber: 1, type: 'modified', charChanges: [{ start: 6, end: 8 }] }] }, doc)
    const [, [from, to]] = marksOf(state)
    expect(doc.slice(from, to)).toBe('🎹')
  })

  test('a null diff, or an empty one, after a diff removes every mark', () => {
    for (const clearing of [null, { lines: [] }]) {
      const marked = withDiff({ lines: [{ lineNumber: 1, type: 'added' }] })
      expect(marksOf(marked)).not.toEqual([])
      const cleared = marked.update({ effects: setDiffEffect.of(clearing as SongDiff | null) }).state
      expect(marksOf(cleared)).toEqual([])
    }
  })

  test('without a new diff the marks follow the edits of the document', () => {
    const marked = withDiff({ lines: [{ lineNumber: 2, type: 'modified', charChanges: [{ start: 3, end: 5 }] }] })
    const edited = marked.update({ changes: { from: 0, insert: '// tempo\n' } }).state
    expect(marksOf(edited)).toEqual([
      [L2 + 9, L2 + 9, 'cm-line-modified'],
      [L2 + 12, L2 + 14, 'cm-char-added'],
    ])
  })

  test('only the first diff effect of a transaction counts', () => {
    const state = EditorState.create({ doc: DOC, extensions: [diffField] }).update({
      effects: [
        setDiffEffect.of({ lines: [{ lineNumber: 1, type: 'added' }] }),
        setDiffEffect.of({ lines: [{ lineNumber: 4, type: 'added' }] }),
      ],
    }).state
    expect(marksOf(state)).toEqual([[0, 0, 'cm-line-added']])
  })

  test('a diff that arrives with a replaced document is drawn against the new one', () => {
    const state = withDiff({ lines: [{ lineNumber: 1, type: 'added' }] })
    const next = state.update({
      changes: { from: 0, to: state.doc.length, insert: 'a\nb' },
      effects: setDiffEffect.of({ lines: [{ lineNumber: 2, type: 'added' }] }),
    }).state
    expect(marksOf(next)).toEqual([[2, 2, 'cm-line-added']])
  })
})
