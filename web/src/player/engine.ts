// The Strudel engine as the player uses it. This module is only ever loaded
// with import() (see strudelPlayer.ts), so the engine lands in a chunk of its
// own that the page fetches after its first paint.
//
// One engine per page: @strudel/web's published entry is a bundle with
// private copies of @strudel/core and superdough, which would give a second
// audio context and a second sound map (sounds registered here would then be
// "not found" by the evaluator). Its source entry web.mjs imports the same
// core and superdough modules as the imports below.

import { Pattern, logger } from '@strudel/core'
import { evaluate, hush, initStrudel, webaudioOutput } from '@strudel/web/web.mjs'
import {
  getAudioContext,
  getDefaultValue,
  getSampleInfo,
  getSuperdoughAudioController,
  initAudioOnFirstClick,
  loadWorklets,
  resetGlobalEffects,
  samples,
  setAudioContext,
  setSuperdoughAudioController,
  soundMap,
} from 'superdough'
import { carriesSound, reportDestinationChannels, retireController } from './audioOutput'
import { replaceDrawings } from './drawings'
import { reportingOutput } from './engineOutput'
import { registerSoundfontInstruments } from './soundfonts'
import type { LoadedSounds } from './soundFailures'
import type { EngineReports, StrudelEngine } from './strudelEngine'
import { loadTranspiler } from './transpiler'

// Contexts whose output went away (see renewAudio).
const deadContexts: AudioContext[] = []

// The reports of the latest initialisation (a failed one is tried again).
let reports: EngineReports | null = null

export const engine: StrudelEngine = {
  initStrudel: ({ prebake, onEvalError, ...given }) => {
    const first = reports === null
    reports = { onEvalError, ...given }
    // Before the engine builds its output on the context.
    reportDestinationChannels(getAudioContext())
    if (first) {
      // The engine's logger hands each line it logs to the page as well.
      document.addEventListener(logger.key, (event) => {
        const detail = (event as CustomEvent<{ message?: unknown; type?: unknown }>).detail
        if (typeof detail?.message !== 'string') return
        reports?.onEngineLog(detail.message, typeof detail.type === 'string' ? detail.type : undefined)
      })
    }
    replaceDrawings(Pattern.prototype, (name) => reports?.onDrawing(name))
    const defaultOutput = reportingOutput(
      webaudioOutput,
      {
        onSoundPlayed: (name) => reports?.onSoundPlayed(name),
        onSoundFailure: (failure) => reports?.onSoundFailure(failure),
      },
      loadedSounds,
      () => String(getDefaultValue('s')),
    )
    // The scheduler reads the context the engine has now, not the one it
    // started with: renewAudio() replaces it.
    const getTime = () => getAudioContext().currentTime
    return initStrudel({ prebake, onEvalError, defaultOutput, getTime })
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
  silence: (fadeSeconds) => {
    const current = getSuperdoughAudioController()
    if (!carriesSound(current)) return
    const context = getAudioContext()
    // The engine's own class: the copy in its bundle, whose helpers share
    // its audio context. The package's source files hold another copy that
    // would make nodes on a context of its own, which cannot be connected.
    const Controller = current.constructor as new (context: BaseAudioContext) => typeof current
    setSuperdoughAudioController(new Controller(context))
    retireController(current, context, fadeSeconds)
  },
  renewAudio: async () => {
    // The old context's output is gone: its effects, the analysers of its
    // patterns and its master output go with it. The engine's controller is
    // made again, on the new context, by the first note that asks for it;
    // decoded samples are not bound to a context and stay cached.
    //
    // The old context is neither closed nor let go: WebKit's close() waits
    // for the context's audio thread, which waits for the output that went
    // away, and the page's main thread would wait with it for good. Kept
    // here, it is not collected either (its teardown may wait the same way).
    deadContexts.push(getAudioContext())
    resetGlobalEffects()
    setSuperdoughAudioController(null)
    const context = setAudioContext(new AudioContext())
    reportDestinationChannels(context)
    await loadWorklets()
    return context
  },
  samples: (url) => samples(url),
  getAudioContext: () => getAudioContext(),
  getSuperdoughAudioController: () => getSuperdoughAudioController(),
  registerSoundfonts: () => registerSoundfontInstruments(),
  soundNames: () => Object.keys(soundMap.get()),
}

/** The address the engine loads the event's sample from, when it is a sample. */
function sampleAddress(value: { s: string }): { label: string; url: string } | null {
  const sound = soundMap.get()[value.s.toLowerCase()] as { data?: { type?: string; samples?: unknown } } | undefined
  if (sound?.data?.type !== 'sample' || sound.data.samples == null) return null
  const { label, url } = getSampleInfo(value, sound.data.samples)
  return typeof url === 'string' ? { label, url } : null
}

// The engine keeps its sound names in lower case.
const loadedSounds: LoadedSounds = {
  sampleAddress,
  has: (name) => Object.hasOwn(soundMap.get(), name.toLowerCase()),
  hasBank: (bank) => {
    const prefix = `${bank.toLowerCase()}_`
    return Object.keys(soundMap.get()).some((name) => name.startsWith(prefix))
  },
}
