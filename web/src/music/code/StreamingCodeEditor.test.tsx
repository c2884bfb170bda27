// The code view's editor is a chunk of its own: what needs no editor shows
// without it, and the chunk is fetched once there is a song to show.
import { cleanup, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import '../../test/jsdomLayout'
import type * as StreamingModule from './StreamingCodeEditor'
import type * as StoreModule from '../songs'

const fetched = vi.hoisted(() => ({ count: 0 }))
vi.mock('./StrudelCodeEditor', async (importOriginal) => {
  fetched.count += 1
  return importOriginal()
})

let streaming: typeof StreamingModule
let store: typeof StoreModule

// A fresh page each time: nothing fetched yet.
beforeEach(async () => {
  vi.resetModules()
  fetched.count = 0
  streaming = await import('./StreamingCodeEditor')
  store = await import('../songs')
})

afterEach(cleanup)

const settle = () => new Promise((r) => setTimeout(r, 20))
const song = { id: 1, title: 'Tune', code: 's("bd")', created_at: 0, updated_at: 0 }

function Preloader() {
  streaming.useCodeEditorPreload()
  return null
}

describe('StreamingCodeEditor', () => {
  test('no song listed or chosen: the editor is not fetched', async () => {
    render(<Preloader />)
    await settle()
    expect(fetched.count).toBe(0)
  })

  test('a listed song fetches the editor before one is chosen', async () => {
    store.useSongStore.setState({ songs: [song] })
    render(<Preloader />)
    await waitFor(() => expect(fetched.count).toBe(1))
  })

  test('a song without code shows the invitation in its first frame', async () => {
    store.useSongStore.setState({ currentSongId: 1, song: '' })
    const { StreamingCodeEditor } = streaming
    render(<StreamingCodeEditor />)
    expect(screen.getByText('// AWAITING INPUT')).toBeTruthy()
    // The chosen song starts the editor's fetch; let it end inside this test.
    await settle()
  })

  test('code shows in the editor once its chunk is in', async () => {
    store.useSongStore.setState({ currentSongId: 1, song: 's("bd")\n.fast(2)' })
    const { StreamingCodeEditor } = streaming
    const view = render(<StreamingCodeEditor />)
    await waitFor(() =>
      expect([...view.container.querySelectorAll('.cm-line')].map((l) => l.textContent)).toEqual([
        's("bd")',
        '.fast(2)',
      ]),
    )
    // Fetched once and kept: another code view shows the code in its first frame.
    cleanup()
    const again = render(<StreamingCodeEditor />)
    expect([...again.container.querySelectorAll('.cm-line')].map((l) => l.textContent)).toEqual(['s("bd")', '.fast(2)'])
  })
})
