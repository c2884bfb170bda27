// A page that drives the player the way the music page does: the useStrudel
// hook, the song store, and the reload rule (new code in the store while
// playing replaces the pattern). The browser tests and the reload benchmark
// reach it through window.__harness.

import React, { useEffect, useRef } from 'react'
import ReactDOM from 'react-dom/client'
import { installFakeHost } from '../../../web/src/test/fakeHost'
import { useSongStore } from '../../../web/src/music/songs'
import { getSoundActivityTracker } from '../../../web/src/player/soundActivity'
import { getStrudelPlayer } from '../../../web/src/player/strudelPlayer'
import { useStrudel, type UseStrudel } from '../../../web/src/player/useStrudel'
import probeUrl from './processorProbe.js?url'

// Counts audio contexts: one engine makes exactly one.
let audioContexts = 0
const NativeAudioContext = window.AudioContext
window.AudioContext = class extends NativeAudioContext {
  constructor(options?: AudioContextOptions) {
    super(options)
    audioContexts += 1
  }
}

installFakeHost()

// The processor probe goes into the worklet scope ahead of every other module.
let probeLoading: Promise<void> | null = null
const addModule = AudioWorklet.prototype.addModule
AudioWorklet.prototype.addModule = function (url: string | URL, options?: WorkletOptions) {
  probeLoading ??= addModule.call(this, probeUrl)
  return probeLoading.then(() => addModule.call(this, url, options))
}

/** Per processor name, how many processors the audio thread still runs. */
async function liveProcessors(): Promise<Record<string, number>> {
  const context = getStrudelPlayer().audioContext
  if (context === null || probeLoading === null) return {}
  await probeLoading
  const probe = new AudioWorkletNode(context, 'mirlo-probe')
  try {
    return await new Promise((resolve) => {
      probe.port.onmessage = (event) => resolve(event.data as Record<string, number>)
      probe.port.postMessage('count')
    })
  } finally {
    probe.port.close()
  }
}

// How often the player was handed each problem text. The engine reports a
// problem at every event that meets it and the player tells it once a play:
// a test waits until a problem has come up again, then sees it told once.
const problemReports = new Map<string, number>()
{
  const player = getStrudelPlayer() as unknown as { tell: (key: string, text: string, ...rest: unknown[]) => void }
  const tell = player.tell
  if (typeof tell !== 'function') throw new Error('the player no longer tells problems through tell()')
  player.tell = function (key, text, ...rest) {
    problemReports.set(text, (problemReports.get(text) ?? 0) + 1)
    return tell.call(this, key, text, ...rest)
  }
}

// How many events of each sound the engine's output has played.
const soundEvents = new Map<string, number>()
{
  const tracker = getSoundActivityTracker()
  const trigger = tracker.trigger.bind(tracker)
  tracker.trigger = (name) => {
    soundEvents.set(name, (soundEvents.get(name) ?? 0) + 1)
    trigger(name)
  }
}

let hook: UseStrudel | null = null

async function waitFor(ok: () => boolean | Promise<boolean>, ms: number): Promise<void> {
  const end = performance.now() + ms
  while (!(await ok()) && performance.now() < end) await new Promise((r) => setTimeout(r, 20))
}

/**
 * Plays and stops `code` `cycles` times, each stop once its first event went
 * through the output, then plays it once more: how many processors named
 * `processor` the audio thread runs while it plays, once the stopped
 * outputs have had a second to be let go of after their fade.
 */
async function processorsAfterCycles(code: string, sound: string, processor: string, cycles: number): Promise<number> {
  const running = async () => (await liveProcessors())[processor] ?? 0
  const played = () => getSoundActivityTracker().getEntries().some((e) => e.name === sound)
  for (let cycle = 0; cycle < cycles; cycle++) {
    await hook!.play(code)
    await waitFor(played, 5000)
    hook!.stop()
  }
  await hook!.play(code)
  await waitFor(played, 5000)
  await waitFor(async () => (await running()) <= 1, 1000)
  return running()
}

function Harness() {
  const strudel = useStrudel()
  const song = useSongStore((s) => s.song)
  const lastSeen = useRef('')
  hook = strudel

  // The music page's reload rule.
  const { isPlaying, update } = strudel
  useEffect(() => {
    if (isPlaying && song !== '' && song !== lastSeen.current) void update(song)
    lastSeen.current = song
  }, [song, isPlaying, update])

  return (
    <main>
      <p id="state">{strudel.isPlaying ? 'PLAYING' : 'STOPPED'}</p>
      <pre id="error">{strudel.error ?? ''}</pre>
    </main>
  )
}

const samples = new Float32Array(2048)

/** RMS of the analyser's latest window; 0 before the player exists. */
function level(): number {
  const analyser = getStrudelPlayer().getAnalyser()
  if (analyser === null) return 0
  analyser.getFloatTimeDomainData(samples)
  let sum = 0
  for (const v of samples) sum += v * v
  return Math.sqrt(sum / samples.length)
}

/**
 * Resolves with performance.now() when the level first reaches `threshold`.
 * Polls on timers, a few ms apart: a tighter loop (message tasks) starves
 * the engine's own scheduler timer in WebKit.
 */
function whenSounding(threshold: number, timeoutMs: number): Promise<number | null> {
  const start = performance.now()
  return new Promise((resolve) => {
    const check = () => {
      const now = performance.now()
      if (level() >= threshold) resolve(now)
      else if (now - start > timeoutMs) resolve(null)
      else setTimeout(check, 2)
    }
    check()
  })
}

async function timeToSound(start: () => unknown, threshold = 0.02, timeoutMs = 3000) {
  const waiting = whenSounding(threshold, timeoutMs)
  const t0 = performance.now()
  start()
  const t1 = await waiting
  return t1 === null ? null : t1 - t0
}

const harness = {
  ready: () => hook !== null,
  init: () => getStrudelPlayer().init(),
  play: (code: string) => hook!.play(code),
  update: (code: string) => hook!.update(code),
  stop: () => hook!.stop(),
  setVolume: (v: number, ms?: number) => hook!.setVolume(v, ms),
  state: () => ({ isPlaying: hook!.isPlaying, error: hook!.error }),
  /**
   * The state once the page shows a play's outcome, playing or an error.
   * The hook's state is React's: a play has finished some time before the
   * page renders its outcome, longer under load.
   */
  shownState: async (timeoutMs = 10000) => {
    const end = performance.now() + timeoutMs
    while (!hook!.isPlaying && hook!.error === null && performance.now() < end)
      await new Promise((r) => setTimeout(r, 10))
    return { isPlaying: hook!.isPlaying, error: hook!.error }
  },
  level,
  whenSounding,
  soundNames: () => getStrudelPlayer().getSoundNames(),
  audioContexts: () => audioContexts,
  trackedSounds: () => getSoundActivityTracker().getEntries().map((e) => e.name),
  /** Waits until `times` more events of the sound have played; answers how many did within `timeoutMs`. */
  playedAgain: async (name: string, times: number, timeoutMs = 10000) => {
    const count = () => soundEvents.get(name) ?? 0
    const start = count()
    await waitFor(() => count() - start >= times, timeoutMs)
    return count() - start
  },
  /**
   * Waits until each text was handed to the player at least `times` times;
   * answers the counts, as far as they got within `timeoutMs`.
   */
  problemRepeats: async (texts: string[], times: number, timeoutMs = 10000) => {
    const count = (text: string) => problemReports.get(text) ?? 0
    await waitFor(() => texts.every((text) => count(text) >= times), timeoutMs)
    return texts.map(count)
  },
  liveProcessors,
  processorsAfterCycles,
  /** Sets the song store's code, as a finished composition does. */
  setSong: (code: string) => useSongStore.getState().setSong(code),
  /** ms from new code set in the song store to the new pattern's first signal. */
  storeToSound: (code: string) => timeToSound(() => useSongStore.getState().setSong(code)),
  /** ms from play() of the code, the scheduler stopped, to its first signal. */
  playToSound: (code: string) => timeToSound(() => void hook!.play(code)),
  /** The same for a bare engine evaluate of the code (no store, hook or wrapping). */
  evaluateToSound: async (code: string) => {
    const { engine } = await import('../../../web/src/player/engine')
    return timeToSound(() => void engine.evaluate(code, true))
  },
  /**
   * Plays the code on the bare engine: no store, hook, wrapping or
   * visualiser; the analyser listens, as it does while the player plays.
   */
  playBare: async (code: string) => {
    const player = getStrudelPlayer()
    await player.init()
    const { engine } = await import('../../../web/src/player/engine')
    if (player.audioContext!.state !== 'running') await player.audioContext!.resume()
    await engine.startAudio()
    player.connectAnalyser()
    await engine.evaluate(code, true)
  },
  /** ms a bare engine evaluate of the code takes to resolve. */
  evaluateTime: async (code: string) => {
    const { engine } = await import('../../../web/src/player/engine')
    const t0 = performance.now()
    await engine.evaluate(code, true)
    return performance.now() - t0
  },
}

declare global {
  interface Window {
    __harness: typeof harness
  }
}
window.__harness = harness

ReactDOM.createRoot(document.getElementById('root')!).render(
  <React.StrictMode>
    <Harness />
  </React.StrictMode>,
)
