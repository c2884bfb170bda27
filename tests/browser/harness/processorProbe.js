// Counts, per processor name, the audio worklet processors the audio thread
// still runs. Loaded ahead of every other worklet module of the page; the
// page asks through a "mirlo-probe" node's port.
const live = new Map()
const register = globalThis.registerProcessor
// Within the last 8 render quanta (about 20 ms): still run by the audio thread.
const RECENT_FRAMES = 128 * 8

globalThis.registerProcessor = (name, Processor) => {
  const instances = new Set()
  live.set(name, instances)
  class Probed extends Processor {
    constructor(options) {
      super(options)
      this.probeLastFrame = currentFrame
      instances.add(this)
    }

    process(inputs, outputs, parameters) {
      this.probeLastFrame = currentFrame
      const keep = super.process(inputs, outputs, parameters)
      if (!keep) instances.delete(this)
      return keep
    }
  }
  return register(name, Probed)
}

class Probe extends AudioWorkletProcessor {
  constructor() {
    super()
    this.port.onmessage = () => {
      const counts = {}
      for (const [name, instances] of live) {
        counts[name] = [...instances].filter((p) => currentFrame - p.probeLastFrame <= RECENT_FRAMES).length
      }
      this.port.postMessage(counts)
    }
  }

  process() {
    return false
  }
}
register('mirlo-probe', Probe)
