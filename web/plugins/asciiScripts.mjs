// The web view keeps a script's text, and parses it, as 8-bit characters
// only while every character fits in a byte; one emoji in a log line or one
// Greek letter in a regular expression of a dependency and the whole chunk is
// held as 16-bit text, twice its size. The minifier escapes what it can in
// strings but leaves regular expression literals as written, so the chunks
// are put in plain ASCII here, after minification.

/**
 * Writes every character outside ASCII as a \u escape (two for one outside
 * the Basic Multilingual Plane). Such characters only occur in string,
 * template and regular expression literals, identifiers and comments of the
 * minified code, where the escape means the character itself; a character
 * already escaped by a lone backslash (an identity escape) loses it.
 * @param {string} code
 * @returns {string}
 */
export function escapeNonAscii(code) {
  return code.replace(/(\\*)([^\x00-\x7f])/g, (_, slashes, ch) => {
    const kept = slashes.length % 2 === 1 ? slashes.slice(1) : slashes
    return `${kept}\\u${ch.charCodeAt(0).toString(16).padStart(4, '0')}`
  })
}

/** @returns {import('vite').Plugin} */
export function asciiScripts() {
  return {
    name: 'mirlo-ascii-scripts',
    apply: 'build',
    enforce: 'post',
    generateBundle(_, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === 'chunk') file.code = escapeNonAscii(file.code)
      }
    },
  }
}
