// The Strudel engine as the player uses it. This module is only ever loaded
// with import() (see strudelPlayer.ts), so the engine lands in a chunk of its
// own that the page fetches after its first paint.
//
// One engine per page: @strudel/web's published entry is a bundle with
// private copies of @strudel/core and superdough, which would give a second
// audio context and a second sound map (sounds registered here would then be
// "not found" by the evaluator). Its source entry web.mjs imports the same
// core and superdough modules as the imports below.

import { evaluate, hush, initStrudel } from '@strudel/web/web.mjs'
import { getAudioContext, getSuperdoughAudioController, initAudioOnFirstClick, samples, soundMap } from 'superdough'
import { reportDestinationChannels } from './audioOutput'
import { registerSoundfontInstruments } from './soundfonts'
import { loadTranspiler } from './transpiler'
import type { StrudelEngine } from './strudelPlayer'

export const engine: StrudelEngine = {
  initStrudel: (options) => {
    // Before the engine builds its output on the context.
    reportDestinationChannels(getAudioContext())
    return initStrudel(options)
  },
  startAudio: () => {
    // The engine starts its audio, and loads the audio worklets its
    // oscillators and effects need, on the page's first mouse press. The
    // window plays sound without one, and a pattern may start before any
    // press (a test, a keyboard user), so the press is given here. The
    // promise is the engine's own: it settles once the worklets are in,
    // also when a real press started them.
    const ready = initAudioOnFirstClick()
    document.dispatchEvent(new MouseEvent('mousedown'))
    return ready
  },
  // The transpiler is fetched on the first evaluation (see transpiler.ts).
  evaluate: (code, autostart) => loadTranspiler().then(() => evaluate(code, autostart)),
  hush: () => hush(),
  samples: (url) => samples(url),
  getAudioContext: () => getAudioContext(),
  getSuperdoughAudioController: () => getSuperdoughAudioController(),
  registerSoundfonts: () => registerSoundfontInstruments(),
  soundNames: () => Object.keys(soundMap.get()),
}
