// The code view's editor is a chunk of its own: what needs no editor shows
// without it, and the chunk is fetched once there is a song to show.
import { act, cleanup, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import '../../test/jsdomLayout'
import type * as StreamingModule from './StreamingCodeEditor'
import type * as StoreModule from '../songs'

// Counts the editor's fetches; `first` settles when the first one starts.
const fetched = vi.hoisted(() => ({ count: 0, started: () => {}, first: Promise.resolve() }))
vi.mock('./StrudelCodeEditor', async (importOriginal) => {
  fetched.count += 1
  fetched.started()
  await new Promise((r) => setTimeout(r, 1500))
  return importOriginal()
})

// Each test imports the editor afresh; on a busy machine that takes a while.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

let streaming: typeof StreamingModule
let store: typeof StoreModule

// A fresh page each time: nothing fetched yet.
beforeEach(async () => {
  vi.resetModules()
  fetched.count = 0
  fetched.first = new Promise((started) => (fetched.started = started))
  streaming = await import('./StreamingCodeEditor')
  store = await import('../songs')
})

afterEach(cleanup)

// The test's own wait for the chunk the view fetches: the view has its answer
// once this settles, however long a busy machine takes to import it.
const editorIn = () => act(() => streaming.loadCodeEditor().then(() => {}))
const song = { id: 1, title: 'Tune', code: 's("bd")', created_at: 0, updated_at: 0 }

function Preloader() {
  streaming.useCodeEditorPreload()
  return null
}

describe('StreamingCodeEditor', () => {
  test('no song listed or chosen: the editor is not fetched', async () => {
    render(<Preloader />)
    // A fetch starts in the effect, which has run by now; let an import
    // that did start reach the count.
    await new Promise((r) => setTimeout(r, 20))
    expect(fetched.count).toBe(0)
  })

  test('a listed song fetches the editor before one is chosen', async () => {
    store.useSongStore.setState({ songs: [song] })
    render(<Preloader />)
    await fetched.first
    await streaming.loadCodeEditor()
    expect(fetched.count).toBe(1)
  })

  test('a song without code shows the invitation in its first frame', async () => {
    store.useSongStore.setState({ currentSongId: 1, song: '' })
    const { StreamingCodeEditor } = streaming
    render(<StreamingCodeEditor />)
    expect(screen.getByText('// AWAITING INPUT')).toBeTruthy()
    // The chosen song starts the editor's fetch; let it end inside this test.
    await editorIn()
  })

  test('code shows in the editor once its chunk is in', async () => {
    store.useSongStore.setState({ currentSongId: 1, song: 's("bd")\n.fast(2)' })
    const { StreamingCodeEditor } = streaming
    const view = render(<StreamingCodeEditor />)
    await editorIn()
    expect([...view.container.querySelectorAll('.cm-line')].map((l) => l.textContent)).toEqual(['s("bd")', '.fast(2)'])
    // Fetched once and kept: another code view shows the code in its first frame.
    cleanup()
    const again = render(<StreamingCodeEditor />)
    expect([...again.container.querySelectorAll('.cm-line')].map((l) => l.textContent)).toEqual(['s("bd")', '.fast(2)'])
  })
})
