#!/usr/bin/env node
// A stand-in for the remote composition service, for tests and for running
// the interface without the real one. It answers POST /compose-text/stream
// with the service's line protocol ("data: " + one JSON event per line): a
// tool-call/tool-result pair, growing "partial" code, then "complete" with the
// song, title, explanation and diff. The song is built from the instruction's
// words, layered onto the code that was sent.
//
//   node tests/standin/composer.mjs [--port 8787]     (0 picks a free port)
//
// Once ready it prints "composer listening on PORT". Only loopback is served.
//
// Misbehaviour on request, for the client's failure paths. Either per request
// with query parameters (POST /compose-text/stream?mode=stall) or for the next
// requests with POST /__control {"mode": ..., "status": ..., "error": ...,
// "times": N, "delayMs": D} ("times" = how many requests it applies to, then
// back to "normal"; omitted = until changed). GET /__requests lists the
// request bodies received, oldest first; POST /__reset clears it and control.
//
// Modes:
//   normal      the protocol as it should be
//   split       the same bytes written five at a time (lines and UTF-8
//               characters cut across writes), lines ending in CRLF
//   silent      headers, then nothing until the client gives up
//   stall       one event, then nothing
//   no-complete partial code, then the end of the stream
//   error       an "error" event with the text `error` (or none, if empty)
//   http        status `status` (default 500); JSON {"error": `error`} when
//               `error` is given, else JSON {} ; mode http-text: a plain-text body
//   empty       204 without a body

import http from 'node:http'
import { serveSound } from './sounds.mjs'

function parsePort(argv) {
  const at = argv.indexOf('--port')
  if (at === -1) return 8787
  const port = Number(argv[at + 1])
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('usage: composer.mjs [--port PORT]')
    process.exit(2)
  }
  return port
}

// ---------------------------------------------------------------------------
// Composing: a few canned layers chosen by the instruction's words.

const LAYERS = [
  { words: ['drum', 'drums', 'beat', 'kick', 'percussion'], sound: 'drums', line: '$: s("bd*2 [~ bd] sd ~")' },
  { words: ['hat', 'hats', 'hihat', 'hi-hat', 'hi-hats'], sound: 'hats', line: '$: s("hh*8").gain(0.4)' },
  { words: ['bass', 'bassline'], sound: 'bass', line: '$: note("c2 c2 eb2 g1").s("sawtooth").lpf(600)' },
  { words: ['piano', 'melody', 'keys', 'chords'], sound: 'piano', line: '$: n("0 2 4 <5 7>").scale("C:minor").s("piano")' },
  { words: ['pad', 'pads', 'ambient', 'strings'], sound: 'pad', line: '$: note("<c3 eb3 g3>").s("triangle").room(0.8).slow(2)' },
]
const FALLBACK_LINE = '$: note("c4 e4 g4 b4").s("sine")'
const TEMPO = /^setcpm\((\d+)\)$/

const FILLER = new Set(['some', 'more', 'make', 'with', 'that', 'this', 'them', 'just', 'please', 'also'])

function titleFrom(words) {
  const kept = words.filter((w) => w.length > 3 && !FILLER.has(w)).slice(0, 3)
  if (kept.length === 0) return 'Untitled'
  return kept.map((w) => w[0].toUpperCase() + w.slice(1)).join(' ')
}

// Marks of the new code against the old: a line that is new is "added"; a
// line standing where a line of the same kind stood is "modified", with the
// changed span of characters.
function diffLines(oldLines, newLines) {
  const lines = []
  newLines.forEach((line, i) => {
    if (oldLines.includes(line)) return
    const before = oldLines[i]
    if (before !== undefined && before.slice(0, 6) === line.slice(0, 6)) {
      let start = 0
      while (start < line.length && line[start] === before[start]) start++
      let end = line.length
      let endBefore = before.length
      while (end > start && endBefore > start && line[end - 1] === before[endBefore - 1]) {
        end--
        endBefore--
      }
      lines.push({ lineNumber: i + 1, type: 'modified', charChanges: [{ start, end }] })
    } else {
      lines.push({ lineNumber: i + 1, type: 'added' })
    }
  })
  return { lines }
}

function composeSong(instruction, song) {
  const words = (instruction.toLowerCase().match(/[a-z][a-z-]*/g) ?? [])
  const oldLines = song.trim() === '' ? [] : song.split('\n')
  const lines = [...oldLines]
  const changes = []

  let tempoAt = lines.findIndex((l) => TEMPO.test(l))
  if (tempoAt === -1) {
    lines.unshift('setcpm(30)')
    tempoAt = 0
  }
  const tempo = Number(TEMPO.exec(lines[tempoAt])[1])
  if (words.includes('faster')) {
    lines[tempoAt] = `setcpm(${tempo + 10})`
    changes.push('faster')
  } else if (words.includes('slower')) {
    lines[tempoAt] = `setcpm(${Math.max(10, tempo - 10)})`
    changes.push('slower')
  }

  const sounds = []
  for (const layer of LAYERS) {
    if (!layer.words.some((w) => words.includes(w))) continue
    sounds.push(layer.sound)
    if (!lines.includes(layer.line)) {
      lines.push(layer.line)
      changes.push(layer.sound)
    }
  }
  if (changes.length === 0) {
    const line = lines.includes(FALLBACK_LINE) ? `// ${instruction.replace(/\s+/g, ' ').trim()}` : FALLBACK_LINE
    lines.push(line)
    changes.push(line === FALLBACK_LINE ? 'melody' : 'note')
  }

  const code = lines.join('\n')
  return {
    song: code,
    title: titleFrom(words),
    explanation: `Changed: ${changes.join(' · ')} — from “${instruction.trim()}”`,
    diff: diffLines(oldLines, lines),
    query: sounds[0] ?? 'synths',
  }
}

function eventsFor(instruction, song) {
  const made = composeSong(instruction, song)
  const lines = made.song.split('\n')
  const events = [
    { type: 'tool-call', toolName: 'listSamples', args: { query: made.query } },
    { type: 'tool-result', toolName: 'listSamples', result: { count: 3 } },
  ]
  for (let n = 1; n <= lines.length; n++) {
    events.push({ type: 'partial', song: lines.slice(0, n).join('\n') })
  }
  events.push({ type: 'complete', song: made.song, title: made.title, explanation: made.explanation, diff: made.diff })
  return events
}

// ---------------------------------------------------------------------------
// Serving.

const requests = []
let control = { mode: 'normal' }

function takeMode(url) {
  const q = url.searchParams
  if (q.has('mode')) {
    return {
      mode: q.get('mode'),
      status: q.has('status') ? Number(q.get('status')) : undefined,
      error: q.get('error') ?? undefined,
      delayMs: q.has('delayMs') ? Number(q.get('delayMs')) : undefined,
    }
  }
  const now = { ...control }
  if (typeof control.times === 'number' && --control.times <= 0) control = { mode: 'normal' }
  return now
}

function corsHeaders(req) {
  return {
    'Access-Control-Allow-Origin': req.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'POST, GET, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  }
}

function sendJson(req, res, status, value) {
  res.writeHead(status, { ...corsHeaders(req), 'Content-Type': 'application/json' })
  res.end(JSON.stringify(value))
}

function readBody(req, limit = 1 << 20) {
  return new Promise((resolve, reject) => {
    const parts = []
    let size = 0
    req.on('data', (part) => {
      size += part.length
      if (size > limit) {
        reject(new Error('too large'))
        req.destroy()
      } else parts.push(part)
    })
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')))
    req.on('error', reject)
  })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function stream(req, res, body, how) {
  const delay = how.delayMs ?? 5
  let closed = false
  res.on('close', () => (closed = true))
  res.writeHead(200, {
    ...corsHeaders(req),
    'Content-Type': 'text/event-stream; charset=utf-8',
    'Cache-Control': 'no-cache',
  })
  res.flushHeaders()

  let events = eventsFor(body.text, typeof body.song === 'string' ? body.song : '')
  switch (how.mode) {
    case 'silent':
      return // left open: the client's time limit ends it
    case 'stall':
      res.write(`data: ${JSON.stringify(events[0])}\n\n`)
      return
    case 'no-complete':
      events = events.filter((e) => e.type !== 'complete')
      break
    case 'error':
      events = [events[0], { type: 'error', ...(how.error ? { error: how.error } : {}) }]
      break
  }

  const eol = how.mode === 'split' ? '\r\n' : '\n'
  const text = events.map((e) => `data: ${JSON.stringify(e)}${eol}${eol}`).join('')
  if (how.mode === 'split') {
    const bytes = Buffer.from(text, 'utf8')
    for (let at = 0; at < bytes.length && !closed; at += 5) {
      res.write(bytes.subarray(at, at + 5))
      await sleep(1) // a pause keeps the pieces apart on the wire
    }
  } else {
    for (const line of text.split(/(?<=\n\n)/)) {
      if (closed) return
      res.write(line)
      await sleep(delay)
    }
  }
  res.end()
}

async function compose(req, res, url) {
  let raw
  try {
    raw = await readBody(req)
  } catch {
    return sendJson(req, res, 413, { error: 'Request body too large' })
  }
  let body
  try {
    body = JSON.parse(raw)
  } catch {
    return sendJson(req, res, 400, { error: 'Request body is not JSON' })
  }
  if (!body || typeof body.text !== 'string') {
    return sendJson(req, res, 400, { error: 'Missing instruction text' })
  }
  requests.push(body)
  if (requests.length > 100) requests.shift()

  const how = takeMode(url)
  switch (how.mode) {
    case 'http':
      return sendJson(req, res, how.status ?? 500, how.error ? { error: how.error } : {})
    case 'http-text':
      res.writeHead(how.status ?? 502, { ...corsHeaders(req), 'Content-Type': 'text/plain' })
      return res.end('Bad gateway')
    case 'empty':
      res.writeHead(204, corsHeaders(req))
      return res.end()
    default:
      return stream(req, res, body, how)
  }
}

async function route(req, res) {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1')
  if (req.method === 'OPTIONS') {
    res.writeHead(204, corsHeaders(req))
    return res.end()
  }
  if (req.method === 'POST' && url.pathname === '/compose-text/stream') return compose(req, res, url)
  if (req.method === 'POST' && url.pathname === '/__control') {
    try {
      control = { mode: 'normal', ...JSON.parse(await readBody(req)) }
    } catch {
      return sendJson(req, res, 400, { error: 'Control body is not JSON' })
    }
    return sendJson(req, res, 200, control)
  }
  if (req.method === 'POST' && url.pathname === '/__reset') {
    control = { mode: 'normal' }
    requests.length = 0
    return sendJson(req, res, 200, { ok: true })
  }
  if (req.method === 'GET' && url.pathname === '/__requests') return sendJson(req, res, 200, requests)
  if (serveSound(req, res, url)) return
  return sendJson(req, res, 404, { error: 'Not found' })
}

const server = http.createServer((req, res) => {
  route(req, res).catch((error) => {
    console.error('composer: request failed:', error)
    if (!res.headersSent) sendJson(req, res, 500, { error: 'Stand-in failure' })
    else res.destroy()
  })
})

server.listen(parsePort(process.argv.slice(2)), '127.0.0.1', () => {
  console.log(`composer listening on ${server.address().port}`)
})

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    server.closeAllConnections?.()
    server.close(() => process.exit(0))
  })
}
