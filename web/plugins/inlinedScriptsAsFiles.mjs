// The engine's packages carry their audio worklets and workers inlined as
// data: addresses, which the content security policy refuses as script.
// Each is written out as a file of the bundle and its address put in place
// of the inlined one, so the policy needs no data: scripts. Shared by the
// interface's build and the player's browser tests.
const inlined = /(["'])data:text\/javascript;base64,([A-Za-z0-9+/=]+)\1/g

/** @returns {import('vite').Plugin} */
export function inlinedScriptsAsFiles() {
  return {
    name: 'mirlo-inlined-scripts-as-files',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk' || !chunk.code.includes('data:text/javascript;base64,')) continue
        chunk.code = chunk.code.replace(inlined, (_match, quote, base64) => {
          const ref = this.emitFile({ type: 'asset', name: 'worklet.js', source: Buffer.from(base64, 'base64') })
          return `${quote}/${this.getFileName(ref)}${quote}`
        })
      }
    },
  }
}
