// Writes the music page's first frame, as markup, into the entry document's
// root element at build time (see src/prerender.tsx). The application's
// modules expect a browser, so they are loaded through Vite's server-side
// module loader inside a jsdom window at the page's address.
import { JSDOM } from 'jsdom'
import { createServer } from 'vite'

const ROOT_ELEMENT = '<div id="root"></div>'

async function renderInWindow(root, entry, path) {
  const dom = new JSDOM('<!doctype html><html><body></body></html>', { url: `http://localhost${path}` })
  const added = []
  for (const key of Object.getOwnPropertyNames(dom.window)) {
    if (key in globalThis) continue
    Object.defineProperty(globalThis, key, { configurable: true, get: () => dom.window[key] })
    added.push(key)
  }
  const server = await createServer({
    root,
    configFile: false,
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  })
  try {
    const module = await server.ssrLoadModule(entry)
    return module.renderFirstFrame(path)
  } finally {
    await server.close()
    for (const key of added) delete globalThis[key]
    dom.window.close()
  }
}

/**
 * @param {{ entry: string, path: string }} options the module exporting
 *   renderFirstFrame, and the route the window opens at
 * @returns {import('vite').Plugin}
 */
export function prerenderFirstFrame({ entry, path }) {
  let root = ''
  return {
    name: 'mirlo-prerender-first-frame',
    apply: 'build',
    configResolved(config) {
      root = config.root
    },
    transformIndexHtml: {
      order: 'post',
      async handler(html) {
        if (!html.includes(ROOT_ELEMENT)) throw new Error(`the entry document has no empty ${ROOT_ELEMENT}`)
        const markup = await renderInWindow(root, entry, path)
        return html.replace(ROOT_ELEMENT, `<div id="root">${markup}</div>`)
      },
    },
  }
}

