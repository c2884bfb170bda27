// @vitest-environment node
// The music page's folders meet only through their index files, and only the
// page joins them: a file outside a folder reaches none of its other files,
// and no folder reaches back into the page.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { expect, test } from 'vitest'

const MUSIC = dirname(fileURLToPath(import.meta.url))
const SRC = dirname(MUSIC)
const ROOMS = readdirSync(MUSIC).filter((name) => statSync(join(MUSIC, name)).isDirectory())
const IMPORT = /(?:from\s+|import\s*\(\s*|import\s+|vi\.mock\(\s*)'(\.[^']*)'/g

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sources(path)
    return /\.tsx?$/.test(name) ? [path] : []
  })
}

// Every relative import in web/src, as "importer -> target" paths under music/.
const imports = sources(SRC).flatMap((file) =>
  [...readFileSync(file, 'utf8').matchAll(IMPORT)].map((m) => ({
    from: relative(MUSIC, file),
    to: relative(MUSIC, resolve(dirname(file), m[1])),
  })),
)
const roomOf = (path: string) => ROOMS.find((room) => path.startsWith(room + '/') || path === room)

test('the page has its folders', () => {
  expect(ROOMS.sort()).toEqual(['code', 'composing', 'recording', 'songs'])
})

test("no file outside a folder imports the folder's files other than its index", () => {
  const reaching = imports.filter(({ from, to }) => {
    const room = roomOf(to)
    return room !== undefined && roomOf(from) !== room && to !== room && to !== `${room}/index`
  })
  expect(reaching.map(({ from, to }) => `${from} -> ${to}`)).toEqual([])
})

test('no folder imports the page that joins them', () => {
  const upward = imports.filter(
    ({ from, to }) => roomOf(from) !== undefined && !to.startsWith('..') && roomOf(to) === undefined,
  )
  expect(upward.map(({ from, to }) => `${from} -> ${to}`)).toEqual([])
})
