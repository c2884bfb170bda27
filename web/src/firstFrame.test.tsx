// The music page's first frame is drawn from the entry document's markup and
// then taken over by the interface: the markup must be exactly the
// interface's first render, and no other route may show it.
import { act, cleanup } from '@testing-library/react'
import { StrictMode } from 'react'
import { hydrateRoot, type Root } from 'react-dom/client'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { App } from './App'
import { dropFirstFrame, OTHER_ROUTE_ATTRIBUTE, showsFirstFrame, takeEntryRoute } from './firstFrame'
import { renderFirstFrame } from './prerender'
import { getStrudelPlayer } from './player/strudelPlayer'
import { installFakeHost, installSongDb, type FakeHost } from './test/fakeHost'

// The music page fetches its sound engine once it has painted; a stand-in
// keeps the real engine's chunk out of this test.
vi.mock('./player/engine', async () => ({ engine: new (await import('./test/fakeEngine')).FakeEngine() }))

let host: FakeHost

beforeEach(() => {
  host = installFakeHost()
  installSongDb(host)
  host.on('get_settings', () => ({}))
})

afterEach(() => {
  cleanup()
  host.uninstall()
  document.documentElement.removeAttribute(OTHER_ROUTE_ATTRIBUTE)
  window.history.replaceState(null, '', '/')
})

describe('the entry route', () => {
  test.each([
    ['/', '/music', false],
    ['/?a=1#b', '/music?a=1#b', false],
    ['/music', '/music', false],
    ['/settings/keyboard', '/settings/keyboard', true],
    ['/history', '/history', true],
  ])('opened at %s: the window is at %s, the first frame hidden: %s', (at, path, hidden) => {
    window.history.replaceState(null, '', at)
    takeEntryRoute()
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(path)
    expect(document.documentElement.hasAttribute(OTHER_ROUTE_ATTRIBUTE)).toBe(hidden)
  })

  test('another route drops the markup and the mark before it renders', () => {
    window.history.replaceState(null, '', '/settings')
    takeEntryRoute()
    const root = document.createElement('div')
    root.innerHTML = '<p>first frame</p>'
    expect(showsFirstFrame(root)).toBe(false)
    dropFirstFrame(root)
    expect(root.childNodes).toHaveLength(0)
    expect(document.documentElement.hasAttribute(OTHER_ROUTE_ATTRIBUTE)).toBe(false)
  })
})

describe('the first frame', () => {
  test('is the music page, and the interface takes it over as it is', async () => {
    window.history.replaceState(null, '', '/music')
    const root = document.createElement('div')
    root.innerHTML = renderFirstFrame('/music')
    document.body.append(root)
    const markup = root.innerHTML
    expect(root.querySelector('[data-testid=record]')).not.toBeNull()
    expect(root.querySelector('input[aria-label=Volume]')).not.toBeNull()
    expect(showsFirstFrame(root)).toBe(true)

    const mismatches: unknown[] = []
    let app!: Root
    await act(async () => {
      app = hydrateRoot(
        root,
        <StrictMode>
          <App />
        </StrictMode>,
        { onRecoverableError: (error) => mismatches.push(error) },
      )
    })
    const said = vi.mocked(console.error).mock.calls.map((call) => String(call[0]))
    expect(mismatches).toEqual([])
    expect(said.filter((text) => /hydrat|did not match|server/i.test(text))).toEqual([])
    // The page's own start (songs loaded, player starting) may change it
    // afterwards; the frame itself was kept, not drawn again.
    expect(root.querySelector('[data-testid=record]')).not.toBeNull()
    expect(markup.length).toBeGreaterThan(1000)
    // The engine's fetch ends inside the test, not while the runner closes.
    await act(() => getStrudelPlayer().init())
    act(() => app.unmount())
    root.remove()
  })
})
