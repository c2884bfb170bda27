/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url'
import { build, defineConfig } from 'vite'
import type { Plugin } from 'vite'
import react from '@vitejs/plugin-react'
import { inlinedScriptsAsFiles } from './plugins/inlinedScriptsAsFiles.mjs'
import { prerenderFirstFrame } from './plugins/prerenderFirstFrame.mjs'
import { preloadFonts } from './plugins/preloadFonts.mjs'
import { asciiScripts } from './plugins/asciiScripts.mjs'
import { transpilerStandIn } from './plugins/transpilerStandIn.mjs'

const themeBootEntry = fileURLToPath(new URL('./src/theme/boot.ts', import.meta.url))
const themeBootFile = 'assets/theme-boot.js'

// The theme has to be on the document before the first paint. Module scripts
// run only after parsing, and the content security policy allows no inline
// script, so the theme start-up code is built on its own as a classic script
// and loaded, blocking, at the top of the head.
function themeBoot(): Plugin {
  let serving = false
  return {
    name: 'mirlo-theme-boot',
    configResolved(config) {
      serving = config.command === 'serve'
    },
    // Right after the title: late enough for the character set, early enough
    // to run before the stylesheet link and the body.
    transformIndexHtml(html) {
      const script = serving
        ? '<script type="module" src="/src/theme/boot.ts"></script>'
        : `<script src="/${themeBootFile}"></script>`
      return html.replace('</title>', `</title>\n    ${script}`)
    },
    async generateBundle() {
      const result = await build({
        configFile: false,
        logLevel: 'warn',
        build: {
          write: false,
          minify: true,
          lib: { entry: themeBootEntry, formats: ['iife'], name: 'mirloThemeBoot' },
        },
      })
      const outputs = Array.isArray(result) ? result : [result]
      for (const output of outputs) {
        if (!('output' in output)) continue
        for (const chunk of output.output) {
          if (chunk.type === 'chunk' && chunk.isEntry) {
            this.emitFile({ type: 'asset', fileName: themeBootFile, source: chunk.code })
          }
        }
      }
    },
  }
}

// The host serves dist/ from its own app://localhost/ scheme, so every asset
// address is absolute from the root.
export default defineConfig({
  base: '/',
  plugins: [
    react(),
    themeBoot(),
    inlinedScriptsAsFiles(),
    // The window opens at the music page: its first frame is in the entry
    // document, drawn before the script has loaded.
    prerenderFirstFrame({ entry: '/src/prerender.tsx', path: '/music' }),
    // The faces the first frame's text is set in.
    preloadFonts({
      fonts: ['jetbrains-mono-latin-400-normal', 'orbitron-latin-400-normal', 'orbitron-latin-600-normal'],
    }),
    asciiScripts(),
  ],
  resolve: { alias: [transpilerStandIn] },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Fonts stay files, fetched only for the faces and scripts the page
    // shows, instead of riding in the stylesheet as text that every start
    // loads and parses before the first frame.
    assetsInlineLimit: (file) => (/\.(woff2?|ttf|otf)$/.test(file) ? false : undefined),
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'plugins/**/*.test.mjs'],
    setupFiles: ['src/test/setup.ts'],
    // Ceilings for a machine at heavy load, where a test that takes a tenth
    // of a second alone can take several: the tests wait for conditions, so
    // a generous ceiling costs nothing when they pass.
    testTimeout: 30_000,
    hookTimeout: 60_000,
    restoreMocks: true,
    unstubEnvs: true,
    unstubGlobals: true,
  },
})
