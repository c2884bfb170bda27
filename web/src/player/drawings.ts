// Songs written for the Strudel website often end in one of its drawings: a
// piano roll, a scope, a pitch wheel, either over the whole page (".scope()")
// or inside its code editor ("._scope()"). The engine's own versions draw on
// a canvas they lay over the whole window, above every panel, and keep
// drawing after a stop; the editor's versions do not exist outside that
// editor, so the song fails. This page has its own visualiser under the
// code, so each drawing method is replaced by one that draws nothing, tells
// the player which drawing was asked for, and hands the pattern on
// unchanged: the song plays as it would without the drawing.

export const DRAWING_METHODS = [
  'pianoroll',
  'punchcard',
  'wordfall',
  'spiral',
  'pitchwheel',
  'scope',
  'tscope',
  'fscope',
  'spectrum',
  'animate',
  'draw',
  'onPaint',
  '_pianoroll',
  '_punchcard',
  '_wordfall',
  '_spiral',
  '_pitchwheel',
  '_scope',
  '_tscope',
  '_fscope',
  '_spectrum',
] as const

/** Puts the stand-ins on the engine's pattern prototype. */
export function replaceDrawings(prototype: object, onDrawing: (name: string) => void): void {
  for (const name of DRAWING_METHODS) {
    Object.defineProperty(prototype, name, {
      configurable: true,
      writable: true,
      value: function (this: unknown) {
        onDrawing(name)
        return this
      },
    })
  }
}

/** The sentence the music page shows. */
export function describeDrawing(name: string): string {
  return `This player does not draw .${name}(): the pattern plays without it, and the bars under the code show its sounds.`
}
