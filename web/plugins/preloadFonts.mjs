// The music page's first frame is drawn before the script runs, with text in
// the interface's web fonts. Left to the stylesheet, each font is asked for
// only once layout finds text that needs it, and until it is in, every size
// and weight of that text is looked up again in the font stack's fallbacks,
// which are then drawn and replaced. The fonts the first frame uses are named
// here, by the file name of their package, and preloaded from the head beside
// the stylesheet; the build fails when one is no longer in the bundle.

/**
 * @param {{ fonts: string[] }} options file-name stems, such as "orbitron-latin-400-normal"
 * @returns {import('vite').Plugin}
 */
export function preloadFonts({ fonts }) {
  return {
    name: 'mirlo-preload-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const files = Object.keys(ctx.bundle ?? {})
        const links = fonts.map((stem) => {
          const file = files.find((name) => name.startsWith(`assets/${stem}-`) && name.endsWith('.woff2'))
          if (!file) throw new Error(`preloadFonts: no woff2 file for ${stem} in the bundle`)
          return `<link rel="preload" as="font" type="font/woff2" crossorigin href="/${file}">`
        })
        const stylesheet = /<link rel="stylesheet"[^>]*>/
        if (!stylesheet.test(html)) throw new Error('preloadFonts: the entry document has no stylesheet link')
        return html.replace(stylesheet, (link) => [link, ...links].join('\n    '))
      },
    },
  }
}
