// The player page alone in a real browser: the stand-in service (sample
// manifests, samples and soundfonts made in code), the harness page built
// with Vite against those addresses and served from a second origin under
// the application's content security policy, and Debian's chromium driven by
// playwright-core. Every server takes a free port.
//
//   const h = await startHarness()
//   await h.page.evaluate(() => window.__harness.play('s("bd")'))
//   await h.close()

import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const root = path.resolve(here, '../..')
const web = path.join(root, 'web')

export const CHROMIUM = process.env.MIRLO_CHROMIUM ?? '/usr/bin/chromium'
const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
]

// The tools live in the interface's node_modules, not beside this file.
async function importFromWeb(name) {
  const dir = path.join(web, 'node_modules', name)
  const pkg = JSON.parse(await readFile(path.join(dir, 'package.json'), 'utf8'))
  const dot = pkg.exports?.['.']
  const entry = (typeof dot === 'string' ? dot : (dot?.import?.default ?? dot?.import ?? dot?.default)) ?? pkg.module ?? pkg.main
  return import(pathToFileURL(path.join(dir, entry)).href)
}

async function startStandin() {
  const child = spawn(process.execPath, [path.join(root, 'tests/standin/composer.mjs'), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  let out = ''
  const port = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk
      const m = /composer listening on (\d+)/.exec(out)
      if (m) resolve(Number(m[1]))
    })
    child.once('exit', (code) => reject(new Error(`stand-in exited with ${code}`)))
  })
  child.stdout.resume()
  return { child, origin: `http://127.0.0.1:${port}` }
}

// The application's policy, as CMakeLists.txt builds it, with every origin
// setting pointing at the stand-in.
async function contentSecurityPolicy(origin) {
  const cmake = await readFile(path.join(root, 'CMakeLists.txt'), 'utf8')
  const m = /set\(MIRLO_CSP "([^"]+)"\)/.exec(cmake)
  if (!m) throw new Error('no MIRLO_CSP in CMakeLists.txt')
  return m[1].replace(/\$\{(\w+)\}/g, (_, name) => (name.endsWith('_ORIGIN') ? origin : ''))
}

async function buildPage(standinOrigin) {
  const outDir = await mkdtemp(path.join(os.tmpdir(), 'mirlo-player-page-'))
  const { build } = await importFromWeb('vite')
  const { default: react } = await importFromWeb('@vitejs/plugin-react')
  const { inlinedScriptsAsFiles } = await import(pathToFileURL(path.join(web, 'plugins/inlinedScriptsAsFiles.mjs')).href)
  const { transpilerStandIn } = await import(pathToFileURL(path.join(web, 'plugins/transpilerStandIn.mjs')).href)
  const env = {
    VITE_API_URL: standinOrigin,
    VITE_SAMPLE_BASE_URL: `${standinOrigin}/samples`,
    VITE_SOUNDFONT_BASE_URL: `${standinOrigin}/soundfonts`,
  }
  Object.assign(process.env, env)
  await build({
    configFile: false,
    root: path.join(here, 'harness'),
    logLevel: 'error',
    plugins: [react(), inlinedScriptsAsFiles()],
    resolve: {
      alias: [
        { find: /^(react|react-dom|zustand)(\/.*)?$/, replacement: path.join(web, 'node_modules/$1$2') },
        transpilerStandIn,
      ],
    },
    build: { outDir, emptyOutDir: true, minify: false, reportCompressedSize: false },
  })
  return outDir
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' }

async function servePage(dir, csp) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    const file = path.join(dir, url.pathname === '/' ? 'index.html' : path.normalize(url.pathname))
    if (!file.startsWith(dir)) return res.writeHead(403).end()
    try {
      const body = await readFile(file)
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': csp,
      })
      res.end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  return { server, origin: `http://127.0.0.1:${server.address().port}` }
}

/**
 * The stand-in and the built page served under the application's policy;
 * `site` is the page's address. Any browser can open it.
 */
export async function startPage() {
  const cleanups = []
  const close = async () => {
    for (const step of cleanups.reverse()) await step().catch(() => {})
  }
  try {
    const standin = await startStandin()
    cleanups.push(async () => {
      standin.child.kill()
    })
    const dist = await buildPage(standin.origin)
    cleanups.push(() => rm(dist, { recursive: true, force: true }))
    const site = await servePage(dist, await contentSecurityPolicy(standin.origin))
    cleanups.push(async () => {
      site.server.closeAllConnections()
      site.server.close()
    })
    return { site: site.origin, standin: standin.origin, close, cleanups }
  } catch (error) {
    await close()
    throw error
  }
}

/** The page in headless chromium, ready to drive through window.__harness. */
export async function startHarness() {
  const served = await startPage()
  try {
    const { chromium } = await importFromWeb('playwright-core')
    const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS })
    served.cleanups.push(() => browser.close())
    const page = await browser.newPage()
    const consoleLines = []
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`))
    page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`))
    const failedRequests = []
    page.on('requestfailed', (r) => failedRequests.push(`${r.url()} ${r.failure()?.errorText}`))
    page.on('response', (r) => r.status() >= 400 && failedRequests.push(`${r.url()} ${r.status()}`))
    await page.goto(served.site)
    await page.waitForFunction(() => window.__harness?.ready())
    return { page, standin: served.standin, consoleLines, failedRequests, close: served.close }
  } catch (error) {
    await served.close()
    throw error
  }
}

/** Waits until the analyser's level reaches `threshold`; false on timeout. */
export function sounding(page, threshold = 0.02, timeoutMs = 5000) {
  return page.evaluate(([t, ms]) => window.__harness.whenSounding(t, ms).then((at) => at !== null), [threshold, timeoutMs])
}

/** Waits until the analyser is quiet; false on timeout. */
export async function quiet(page, timeoutMs = 4000) {
  const end = Date.now() + timeoutMs
  while (Date.now() < end) {
    if ((await page.evaluate(() => window.__harness.level())) < 0.001) return true
    await new Promise((r) => setTimeout(r, 50))
  }
  return false
}
