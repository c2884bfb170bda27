// The player in WebKitGTK, the web view the application embeds (its
// MiniBrowser, driven through WebKitWebDriver), with the real engine and the
// stand-in's sounds. Needs a display, a session bus and a sound server:
// run.sh starts them.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import net from 'node:net'
import { createRequire } from 'node:module'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import { startPage } from './harness.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const { Builder } = createRequire(path.join(here, '../e2e/package.json'))('selenium-webdriver')
const MINIBROWSER = process.env.MIRLO_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'

async function freePort() {
  const server = net.createServer().listen(0, '127.0.0.1')
  await new Promise((r) => server.once('listening', r))
  const { port } = server.address()
  await new Promise((r) => server.close(r))
  return port
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    const ok = await new Promise((r) => {
      const s = net.connect(port, '127.0.0.1', () => (s.end(), r(true)))
      s.once('error', () => r(false))
    })
    if (ok) return
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error(`WebKitWebDriver did not start on port ${port}`)
}

let served
let driverProc
let driver

// Runs an async function body in the page and answers its result.
const inPage = (body, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ thrown: String(e) }))`,
    ...args,
  )

before(async () => {
  served = await startPage()
  const port = await freePort()
  driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1', NO_AT_BRIDGE: '1' },
    stdio: 'ignore',
  })
  await waitForPort(port, 60000)
  driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'MiniBrowser',
      // The application's web view settings for sound.
      'webkitgtk:browserOptions': {
        binary: MINIBROWSER,
        args: ['--automation', '--media-playback-requires-user-gesture=false', '--autoplay-policy=allow'],
      },
    })
    .build()
  await driver.manage().setTimeouts({ script: 120000 })
  await driver.get(served.site)
  await inPage('while (!window.__harness?.ready()) await new Promise((r) => setTimeout(r, 50))')
  await inPage('await window.__harness.init()')
})

after(async () => {
  await driver?.quit().catch(() => {})
  driverProc?.kill()
  await served?.close()
})

for (const { name, code, sound } of [
  { name: 'a built-in synth', code: 'note("c3 e3 g3 c4").s("sawtooth")', sound: 'sawtooth' },
  { name: 'the stand-in samples', code: 's("bd hh sd hh").bank("RolandTR808")', sound: 'RolandTR808_hh' },
  { name: 'a General MIDI instrument', code: 'note("c4 e4 g4 c5").s("gm_piano")', sound: 'gm_piano' },
  // The engine's audio worklets, loaded as files of the page under its policy.
  { name: 'a worklet oscillator through a worklet effect', code: 'note("c3 e3 g3").s("supersaw").crush(6)', sound: 'supersaw' },
]) {
  test(`${name} sounds in WebKitGTK`, async () => {
    const result = await inPage(
      `const h = window.__harness
       h.stop()
       const end = performance.now() + 4000
       while (h.level() >= 0.001 && performance.now() < end) await new Promise((r) => setTimeout(r, 50))
       await h.play(arguments[0])
       // The page shows the play's outcome some time after the play itself
       // has finished, longer under load.
       const state = await h.shownState()
       const at = await h.whenSounding(0.02, 20000)
       // The pattern's later events reach the tracker up to a cycle after the first sound.
       const tracked = performance.now() + 15000
       while (!h.trackedSounds().includes(arguments[1]) && performance.now() < tracked)
         await new Promise((r) => setTimeout(r, 50))
       return { state, sounding: at !== null, tracked: h.trackedSounds() }`,
      code,
      sound,
    )
    assert.deepEqual(result.state, { isPlaying: true, error: null })
    assert.ok(result.sounding, 'signal on the analyser')
    assert.ok(result.tracked.includes(sound), `${sound} reached the tracker`)
  })
}

// WebKit words these failures its own way ("Can't find variable: ...",
// the rewritten code quoted): the page says them as in any browser.
test('songs written for the Strudel website are told what to write instead in WebKitGTK', async () => {
  const shown = await inPage(
    `const h = window.__harness
     const shown = []
     for (const code of arguments[0]) {
       h.stop()
       const before = h.state().error
       await h.play(code)
       // The page shows the new error some time after the play has failed.
       const end = performance.now() + 10000
       while (h.state().error === before && performance.now() < end) await new Promise((r) => setTimeout(r, 20))
       shown.push(h.state())
     }
     return shown`,
    ['note("<c3 eb3 g3>").piano().room(0.5)', 's("bd*4, hh*8").bank("RolandTR808").gain(slider(0.8, 0, 1))'],
  )
  assert.deepEqual(shown, [
    {
      isPlaying: false,
      error:
        "Strudel website function: .piano() comes from the Strudel website's own set-up, which this player does not load" +
        '\n\n💡 Write .s("piano") instead of .piano(): it plays the same piano samples.',
    },
    {
      isPlaying: false,
      error:
        "Strudel website control: slider(0.8, 0, 1) is a slider of the Strudel website's editor, which this player does not have" +
        '\n\n💡 Write a number in place of each slider(...), such as 0.8 for slider(0.8, 0, 1).',
    },
  ])
})

test('fifty stops of a song with .djf() leave no filter processor running on the audio thread of WebKitGTK', async () => {
  const live = await inPage(
    `const count = await window.__harness.processorsAfterCycles('note("c3 e3").s("sawtooth").djf(0.3)', 'sawtooth', 'djf-processor', 50)
     window.__harness.stop()
     return count`,
  )
  console.log(`DJ filter processors running while a song with .djf() plays, after 50 play/stop cycles: ${live}`)
  assert.equal(live, 1)
})
