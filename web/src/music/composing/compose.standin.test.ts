// @vitest-environment node
// Composes against the stand-in composition service, run as its own process
// on a free loopback port, over real HTTP.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type * as Compose from './compose'

const SCRIPT = fileURLToPath(new URL('../../../../tests/standin/composer.mjs', import.meta.url))

let server: ChildProcessWithoutNullStreams
let base = ''
let compose: typeof Compose

function startServer(): Promise<string> {
  server = spawn(process.execPath, [SCRIPT, '--port', '0'])
  return new Promise((resolve, reject) => {
    let out = ''
    server.stdout.on('data', (data: Buffer) => {
      out += data.toString()
      const ready = /composer listening on (\d+)/.exec(out)
      if (ready) resolve(`http://127.0.0.1:${ready[1]}`)
    })
    server.on('exit', (code) => reject(new Error(`stand-in exited early (${code})`)))
    setTimeout(() => reject(new Error('stand-in did not start')), 10_000)
  })
}

const control = (body: object) =>
  fetch(`${base}/__control`, { method: 'POST', body: JSON.stringify(body) })

beforeAll(async () => {
  base = await startServer()
  vi.stubEnv('VITE_API_URL', base)
  vi.resetModules()
  compose = await import('./compose')
})

afterAll(() => {
  server?.kill()
})

beforeEach(async () => {
  await fetch(`${base}/__reset`, { method: 'POST' })
})

async function run(text: string, song: string) {
  const partials: string[] = []
  const tools: string[] = []
  const result = await compose.composeTextStream(
    text,
    song,
    {
      onPartial: (code) => partials.push(code),
      onToolCall: (name) => tools.push(`call ${name}`),
      onToolResult: (name) => tools.push(`result ${name}`),
    },
    { fingerprintId: 'f'.repeat(64), songId: 3, songTitle: 'Old', os: 'linux' },
  )
  return { result, partials, tools }
}

const SONG = 'setcpm(30)\n$: note("c4 e4 g4 b4").s("sine")'

// Real processes and sockets: allow for a loaded machine.
describe('against the stand-in service', { timeout: 20_000 }, () => {
  it('answers the preflight of the app page', async () => {
    const res = await fetch(`${base}/compose-text/stream`, {
      method: 'OPTIONS',
      headers: {
        Origin: 'app://localhost',
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'content-type',
      },
    })
    expect(res.status).toBe(204)
    expect(res.headers.get('access-control-allow-origin')).toBe('app://localhost')
    expect(res.headers.get('access-control-allow-headers')).toMatch(/content-type/i)
  })

  it.each(['normal', 'split'])('streams a song built on the code sent (%s)', async (mode) => {
    await control({ mode, times: 1 })
    const { result, partials, tools } = await run('add some drums and make it faster', SONG)

    expect(result.song).toBe('setcpm(40)\n$: note("c4 e4 g4 b4").s("sine")\n$: s("bd*2 [~ bd] sd ~")')
    expect(result.title).toBe('Drums Faster')
    expect(result.explanation).toContain('faster · drums —')
    expect(result.diff).toEqual({
      lines: [
        { lineNumber: 1, type: 'modified', charChanges: [{ start: 7, end: 8 }] },
        { lineNumber: 3, type: 'added' },
      ],
    })
    expect(partials.at(-1)).toBe(result.song)
    expect(tools).toEqual(['call listSamples', 'result listSamples'])

    const sent = await (await fetch(`${base}/__requests`)).json()
    expect(sent).toEqual([
      { text: 'add some drums and make it faster', song: SONG, fingerprint_id: 'f'.repeat(64), song_id: 3, song_title: 'Old', os: 'linux' },
    ])
  })

  it('retries after a failed first attempt', async () => {
    await control({ mode: 'http', status: 503, error: 'Composer busy', times: 1 })
    const { result } = await run('piano please', '')
    expect(result.song).toContain('s("piano")')
    expect(await (await fetch(`${base}/__requests`)).json()).toHaveLength(2)
  })

  it.each([
    { how: { mode: 'http', status: 404 }, error: 'HTTP 404', requests: 1 },
    { how: { mode: 'http-text', status: 502 }, error: 'Request failed (HTTP 502): Bad gateway', requests: 2 },
    { how: { mode: 'no-complete' }, error: /^Stream ended without complete event \(received 4 events, \d+ms elapsed\)$/, requests: 2 },
    { how: { mode: 'error' }, error: 'Stream error', requests: 1 },
    { how: { mode: 'empty' }, error: 'No response body for streaming', requests: 2 },
  ])('reports $how.mode', async ({ how, error, requests }) => {
    await control(how)
    await expect(run('bass', '')).rejects.toThrow(error)
    expect(await (await fetch(`${base}/__requests`)).json()).toHaveLength(requests)
  })

  // What the music page shows: a sentence first, the client's text as detail.
  it.each([
    { how: { mode: 'http', status: 429 }, shown: 'The composition service is busy. Try again shortly.\nDetail: Error: HTTP 429' },
    { how: { mode: 'http', status: 500, error: 'Model crashed' }, shown: 'The composition service failed to compose the track.\nDetail: Error: Model crashed' },
    { how: { mode: 'http-text', status: 502 }, shown: 'The composition service failed to compose the track.\nDetail: Error: Request failed (HTTP 502): Bad gateway' },
    { how: { mode: 'error', error: 'quota' }, shown: 'The composition service failed to compose the track.\nDetail: Error: quota' },
    {
      how: { mode: 'no-complete' },
      shown: /^The composition service stopped before the track was finished\. Try again\.\nDetail: Error: Stream ended without complete event \(received 4 events, \d+ms elapsed\)$/,
    },
  ])('tells the user about $how.mode $how.status', async ({ how, shown }) => {
    await control(how)
    const failure = await run('bass', '').catch((error: unknown) => error)
    expect(compose.failureForUser(failure)).toMatch(shown)
  })

  it('tells the user when the service cannot be reached, naming its host', async () => {
    const port = new URL(base).port
    server.kill()
    await new Promise((resolve) => server.once('exit', resolve))
    const failure = await run('bass', '').catch((error: unknown) => error)
    expect(compose.failureForUser(failure)).toMatch(
      new RegExp(`^Cannot reach the composition service at 127\\.0\\.0\\.1:${port}\\. .*\\nDetail: TypeError: `),
    )
  })
})
