import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  deferred,
  installFakeHost,
  installTranscriptionDb,
  makeTranscriptions,
  transcriptionRecord,
  type FakeHost,
  type FakeTranscriptionDb,
  type TranscriptionFields,
} from '../test/fakeHost'
import { History } from './History'

// Pages of a hundred rows are slow to build in jsdom on a busy machine.
configure({ asyncUtilTimeout: 10_000 })
vi.setConfig({ testTimeout: 30_000 })

let host: FakeHost
let db: FakeTranscriptionDb

function setup(rows: TranscriptionFields[]) {
  db = installTranscriptionDb(host, rows)
}

const listCalls = () => host.argsOf('get_transcriptions')
const rows = () => screen.queryAllByTestId('transcription-row')
const card = (title: string) => screen.getByText(title).nextElementSibling!.textContent
const search = () => screen.getByPlaceholderText('Search transcriptions...')

// Role queries compute accessible names for every element: too slow over a
// hundred rows, so the big pages are searched by text.
const spinner = () => document.querySelector('[aria-label="Loading"]')
const pagerButton = (label: 'Previous' | 'Next') =>
  screen.getByText(label, { selector: 'button' }) as HTMLButtonElement

async function renderLoaded() {
  const view = render(<History />)
  await waitFor(() => expect(spinner()).toBeNull())
  return view
}

beforeEach(() => {
  host = installFakeHost()
  host.on('export_transcriptions_csv', () => ({ success: true, count: 0, cancelled: null, error: null }))
})

afterEach(() => {
  cleanup()
  host.uninstall()
})

describe('list and pager', () => {
  it('asks for one page of the newest rows with the fixed arguments', async () => {
    setup(makeTranscriptions(3))
    await renderLoaded()
    expect(listCalls()).toEqual([
      { limit: 100, offset: 0, query: null, sortBy: 'created_at', sortOrder: 'DESC', favorite: null },
    ])
    expect(rows().map((r) => r.querySelector('p')!.textContent)).toEqual([
      'Transcription 3',
      'Transcription 2',
      'Transcription 1',
    ])
  })

  it.each([
    [0, null, 0],
    [100, null, 100],
    [101, 'Page 1 of 2', 100],
  ])('%i rows: pager %s', async (count, pagerText, shown) => {
    setup(makeTranscriptions(count))
    await renderLoaded()
    expect(rows()).toHaveLength(shown)
    if (pagerText) expect(screen.getByText(pagerText)).toBeTruthy()
    else expect(screen.queryByText(/^Page \d+ of/)).toBeNull()
  })

  it('pages forward to a last page of one row and back', async () => {
    setup(makeTranscriptions(101))
    await renderLoaded()
    expect(pagerButton('Previous').disabled).toBe(true)

    fireEvent.click(pagerButton('Next'))
    await waitFor(() => expect(screen.getByText('Page 2 of 2')).toBeTruthy())
    await waitFor(() => expect(rows()).toHaveLength(1))
    expect(rows()[0].textContent).toContain('Transcription 1')
    expect(listCalls().at(-1)).toMatchObject({ offset: 100 })
    expect(pagerButton('Next').disabled).toBe(true)

    fireEvent.click(pagerButton('Previous'))
    await waitFor(() => expect(screen.getByText('Page 1 of 2')).toBeTruthy())
    expect(listCalls().at(-1)).toMatchObject({ offset: 0 })
  })

  it('shows the empty state and zero totals', async () => {
    setup([])
    await renderLoaded()
    expect(screen.getByText('No transcriptions found')).toBeTruthy()
    expect(screen.queryByText('Try a different search term')).toBeNull()
    await waitFor(() => expect(host.commands()).toContain('get_transcription_stats'))
    expect([card('Total Words Spoken'), card('Total Recording Time'), card('Total Transcriptions')]).toEqual([
      '0',
      '0s',
      '0',
    ])
  })

  it('shows age and rounded duration, and no duration when there is none', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_090_000)
    setup([
      { id: 'a', text: 'with sound', created_at: 1_700_000_000_000, audio_duration: 12.6, is_favorite: false },
      { id: 'b', text: 'no sound', created_at: 1_699_999_999_000, is_favorite: false },
    ])
    await renderLoaded()
    const [first, second] = rows()
    expect(first.textContent).toContain('1m ago')
    expect(first.textContent).toContain('13s')
    expect(second.textContent).not.toMatch(/\d+s$/)
  })
})

describe('search', () => {
  it('returns to the first page and never asks for the old page with the new text', async () => {
    setup(makeTranscriptions(250))
    await renderLoaded()
    fireEvent.click(pagerButton('Next'))
    await waitFor(() => expect(screen.getByText('Page 2 of 3')).toBeTruthy())
    fireEvent.click(pagerButton('Next'))
    await waitFor(() => expect(screen.getByText('Page 3 of 3')).toBeTruthy())

    fireEvent.change(search(), { target: { value: 'Transcription 1' } })
    await waitFor(() => expect(screen.getByText('Page 1 of 2')).toBeTruthy())
    const withText = listCalls().filter((a) => a.query !== null)
    expect(withText).toEqual([expect.objectContaining({ query: 'Transcription 1', offset: 0 })])
  })

  it('highlights the match in the stored letter case', async () => {
    setup([{ id: 'a', text: 'Hello World again', created_at: 1, is_favorite: false }])
    await renderLoaded()
    fireEvent.change(search(), { target: { value: 'world' } })
    await waitFor(() => expect(listCalls().at(-1)).toMatchObject({ query: 'world' }))
    const mark = await waitFor(() => {
      const m = rows()[0]?.querySelector('mark')
      expect(m).toBeTruthy()
      return m!
    })
    expect(mark.textContent).toBe('World')
    expect(rows()[0].querySelector('p')!.textContent).toBe('Hello World again')
  })

  it('shows both empty-state lines for a search without match', async () => {
    setup(makeTranscriptions(2))
    await renderLoaded()
    fireEvent.change(search(), { target: { value: 'zzz' } })
    await waitFor(() => expect(screen.getByText('Try a different search term')).toBeTruthy())
    expect(screen.getByText('No transcriptions found')).toBeTruthy()
  })

  it('sends the text untrimmed, keystroke by keystroke', async () => {
    setup(makeTranscriptions(2))
    await renderLoaded()
    fireEvent.change(search(), { target: { value: ' a' } })
    fireEvent.change(search(), { target: { value: ' ab ' } })
    await waitFor(() => expect(listCalls().at(-1)).toMatchObject({ query: ' ab ' }))
    expect(listCalls().map((a) => a.query)).toEqual([null, ' a', ' ab '])
  })

  it('shows the newest request\u2019s answer when an older one arrives late', async () => {
    setup([
      { id: 'drums', text: 'add drums', created_at: 2, is_favorite: false },
      { id: 'bass', text: 'add bass', created_at: 1, is_favorite: false },
    ])
    await renderLoaded()
    const answer = host.handlerOf('get_transcriptions')!
    const held: { args: Record<string, unknown>; gate: ReturnType<typeof deferred> }[] = []
    host.on('get_transcriptions', async (args) => {
      const gate = deferred()
      held.push({ args, gate })
      await gate.promise
      return answer(args)
    })

    fireEvent.change(search(), { target: { value: 'd' } })
    fireEvent.change(search(), { target: { value: 'bass' } })
    await waitFor(() => expect(held).toHaveLength(2))

    await act(async () => held[1].gate.resolve(undefined))
    await waitFor(() => expect(rows().map((r) => r.textContent)).toEqual([expect.stringContaining('add bass')]))

    // The answer for "d" (both rows) comes last and must not replace it.
    await act(async () => held[0].gate.resolve(undefined))
    await act(async () => {})
    expect(rows()).toHaveLength(1)
    expect(rows()[0].textContent).toContain('add bass')
    expect(spinner()).toBeNull()
  })
})

describe('a load that fails', () => {
  const STOPPED =
    'The search took too long and was stopped after 2 seconds of processor time; try a shorter search text'

  it.each([
    ['a search the store stopped', 'a_d_d', STOPPED, 'The search did not finish, so no transcriptions are shown for it.'],
    ['a later page', null, 'database is locked', 'The transcriptions could not be loaded.'],
  ])('%s: the page says so and why, and shows none of the rows before it', async (_, query, error, lead) => {
    setup(makeTranscriptions(101))
    await renderLoaded()
    expect(rows()).toHaveLength(100)
    const answer = host.handlerOf('get_transcriptions')!
    host.on('get_transcriptions', (args) => {
      if (args.query || args.offset) throw error
      return answer(args)
    })

    if (query) fireEvent.change(search(), { target: { value: query } })
    else fireEvent.click(pagerButton('Next'))
    const said = await screen.findByTestId('list-failure')
    expect(said.getAttribute('role')).toBe('alert')
    expect(said.textContent).toBe(lead + error)
    expect(rows()).toHaveLength(0)
    expect(screen.queryByText(/^Page \d+ of/)).toBeNull()
    expect(screen.queryByText('No transcriptions found')).toBeNull()
    expect(console.error).toHaveBeenCalledWith('Failed to load transcriptions:', error)

    // The next load that answers puts the rows back and the words away.
    if (query) fireEvent.change(search(), { target: { value: '' } })
    else host.on('get_transcriptions', answer)
    if (!query) act(() => host.fire('transcription-added', { id: 'x', text: 'x' }))
    await waitFor(() => expect(rows()).toHaveLength(query ? 100 : 1))
    expect(screen.queryByTestId('list-failure')).toBeNull()
  })

  it('a failure of an older search that a newer one replaced is not shown', async () => {
    setup([{ id: 'bass', text: 'add bass', created_at: 1, is_favorite: false }])
    await renderLoaded()
    const answer = host.handlerOf('get_transcriptions')!
    const held: ReturnType<typeof deferred>[] = []
    host.on('get_transcriptions', async (args) => {
      const gate = deferred()
      held.push(gate)
      await gate.promise
      if (args.query === 'b_') throw 'The search was stopped: a newer one replaced it'
      return answer(args)
    })
    fireEvent.change(search(), { target: { value: 'b_' } })
    fireEvent.change(search(), { target: { value: 'bass' } })
    await waitFor(() => expect(held).toHaveLength(2))
    await act(async () => held[1].resolve(undefined))
    await waitFor(() => expect(rows()).toHaveLength(1))
    await act(async () => held[0].resolve(undefined))
    await act(async () => {})
    expect(screen.queryByTestId('list-failure')).toBeNull()
    expect(rows()).toHaveLength(1)
  })
})

describe('row actions', () => {
  function actionOf(row: HTMLElement, name: string) {
    return within(row).getByRole('button', { name })
  }

  it('deletes only after the dialog confirms, without reloading the list; the totals follow', async () => {
    setup(makeTranscriptions(3))
    await renderLoaded()
    await waitFor(() => expect([card('Total Transcriptions'), card('Total Words Spoken')]).toEqual(['3', '6']))
    const answers: ReturnType<typeof deferred<boolean>>[] = []
    host.on('plugin:dialog|confirm', () => {
      const d = deferred<boolean>()
      answers.push(d)
      return d.promise
    })
    const before = host.calls.length

    fireEvent.click(actionOf(rows()[0], 'Delete'))
    await waitFor(() => expect(answers).toHaveLength(1))
    expect(host.argsOf('plugin:dialog|confirm')[0]).toMatchObject({
      message: 'Are you sure you want to delete this transcription?',
    })
    expect(host.commands()).not.toContain('delete_transcription')
    await act(async () => answers[0].resolve(false))
    expect(host.commands()).not.toContain('delete_transcription')
    expect(rows()).toHaveLength(3)

    fireEvent.click(actionOf(rows()[0], 'Delete'))
    await waitFor(() => expect(answers).toHaveLength(2))
    await act(async () => answers[1].resolve(true))
    await waitFor(() => expect(rows()).toHaveLength(2))
    expect(host.argsOf('delete_transcription')).toEqual([{ id: 't-3' }])
    expect(db.rows.map((r) => r.id)).toEqual(['t-1', 't-2'])
    await waitFor(() => expect([card('Total Transcriptions'), card('Total Words Spoken')]).toEqual(['2', '4']))
    const after = host.calls.slice(before).map((c) => c.cmd)
    expect(after).not.toContain('get_transcriptions')
    // Read once, for the deletion; the cancelled one asked for nothing.
    expect(after.filter((c) => c === 'get_transcription_stats')).toHaveLength(1)
  })

  it('keeps the pager above the new page count after deleting the last page\u2019s only row', async () => {
    setup(makeTranscriptions(101))
    host.on('plugin:dialog|confirm', () => true)
    await renderLoaded()
    fireEvent.click(pagerButton('Next'))
    await waitFor(() => expect(rows()).toHaveLength(1))
    fireEvent.click(actionOf(rows()[0], 'Delete'))
    await waitFor(() => expect(screen.getByText('No transcriptions found')).toBeTruthy())
    expect(screen.queryByText(/^Page \d+ of/)).toBeNull()
  })

  it('copies the text through the host clipboard', async () => {
    setup(makeTranscriptions(1))
    host.on('plugin:clipboard-manager|write_text', () => null)
    await renderLoaded()
    fireEvent.click(actionOf(rows()[0], 'Copy'))
    await waitFor(() =>
      expect(host.argsOf('plugin:clipboard-manager|write_text')).toEqual([{ text: 'Transcription 1' }]),
    )
  })

  it('plays one recording at a time and stops the marked one', async () => {
    setup([
      { id: 'a', text: 'first', created_at: 2, audio_file_path: '/data/a.wav', is_favorite: false },
      { id: 'b', text: 'second', created_at: 1, audio_file_path: '/data/b.wav', is_favorite: false },
      { id: 'c', text: 'no recording', created_at: 0, is_favorite: false },
    ])
    host.on('play_audio_file', () => null)
    host.on('stop_audio_playback', () => null)
    await renderLoaded()
    const [a, b, c] = rows()
    expect(within(c).queryByRole('button', { name: 'Play' })).toBeNull()
    const audioCalls = () =>
      host.calls.filter((x) => x.cmd.endsWith('audio_file') || x.cmd === 'stop_audio_playback')

    fireEvent.click(actionOf(a, 'Play'))
    await waitFor(() => expect(actionOf(a, 'Stop')).toBeTruthy())
    fireEvent.click(actionOf(b, 'Play'))
    await waitFor(() => expect(actionOf(b, 'Stop')).toBeTruthy())
    expect(actionOf(a, 'Play')).toBeTruthy()
    fireEvent.click(actionOf(b, 'Stop'))
    await waitFor(() => expect(actionOf(b, 'Play')).toBeTruthy())

    expect(audioCalls()).toEqual([
      { cmd: 'play_audio_file', args: { filePath: '/data/a.wav' } },
      { cmd: 'stop_audio_playback', args: {} },
      { cmd: 'play_audio_file', args: { filePath: '/data/b.wav' } },
      { cmd: 'stop_audio_playback', args: {} },
    ])
  })

  it.each([
    ['Delete', 'plugin:dialog|confirm', 'A dialog is already open', 'The transcription was not deleted: A dialog is already open'],
    ['Delete', 'delete_transcription', 'Failed to delete the recording /d/a.wav: Permission denied', 'The transcription was not deleted: Failed to delete the recording /d/a.wav: Permission denied'],
    ['Copy', 'plugin:clipboard-manager|write_text', 'no clipboard', 'The text was not copied: no clipboard'],
    ['Play', 'play_audio_file', 'Audio file not found: /d/a.wav', 'The recording could not be played: Audio file not found: /d/a.wav'],
  ])('says beside the list when %s fails (%s)', async (action, cmd, text, shown) => {
    setup([{ id: 'a', text: 'x', created_at: 1, audio_file_path: '/d/a.wav', is_favorite: false }])
    host.on('plugin:dialog|confirm', () => true)
    host.on(cmd, () => {
      throw text
    })
    await renderLoaded()
    fireEvent.click(actionOf(rows()[0], action))
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(shown))
    expect(rows()).toHaveLength(1)
  })

  it('marks nothing when the host refuses to play', async () => {
    setup([{ id: 'a', text: 'x', created_at: 1, audio_file_path: '/elsewhere/a.wav', is_favorite: false }])
    host.on('play_audio_file', () => {
      throw 'Audio file not found: /elsewhere/a.wav'
    })
    await renderLoaded()
    fireEvent.click(actionOf(rows()[0], 'Play'))
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith('Failed to play audio:', 'Audio file not found: /elsewhere/a.wav'),
    )
    expect(actionOf(rows()[0], 'Play')).toBeTruthy()
  })
})

describe('export', () => {
  it.each([
    ['written', { success: true, count: 3, cancelled: null, error: null }, 'Exported 3 transcriptions'],
    ['written, one row', { success: true, count: 1, cancelled: null, error: null }, 'Exported 1 transcription'],
    ['dismissed', { success: false, count: null, cancelled: true, error: null }, null],
    ['empty', { success: false, count: null, cancelled: null, error: 'No transcriptions to export' }, 'No transcriptions to export'],
  ])('%s: shows %s', async (_what, result, shown) => {
    setup(makeTranscriptions(3))
    const gate = deferred()
    host.on('export_transcriptions_csv', async () => {
      await gate.promise
      return result
    })
    await renderLoaded()
    fireEvent.click(screen.getByRole('button', { name: /Export CSV/ }))
    const busy = await screen.findByRole('button', { name: /Exporting\.\.\./ })
    expect((busy as HTMLButtonElement).disabled).toBe(true)
    await act(async () => gate.resolve(undefined))
    const button = await screen.findByRole('button', { name: /Export CSV/ })
    expect((button as HTMLButtonElement).disabled).toBe(false)
    const status = screen.queryByText(/Export|export/, { selector: '[role=status]' })
    expect(status?.textContent ?? null).toBe(shown)
  })

  it('shows a failed write', async () => {
    setup(makeTranscriptions(1))
    host.on('export_transcriptions_csv', () => {
      throw 'Failed to write CSV: Permission denied'
    })
    await renderLoaded()
    fireEvent.click(screen.getByRole('button', { name: /Export CSV/ }))
    expect((await screen.findByText(/Failed to write CSV/)).textContent).toBe(
      'Export failed: Failed to write CSV: Permission denied',
    )
    expect(console.error).toHaveBeenCalledWith('Export error:', 'Failed to write CSV: Permission denied')
  })
})

describe('transcription-added', () => {
  it('reloads the list and the totals', async () => {
    setup(makeTranscriptions(1))
    await renderLoaded()
    await waitFor(() => expect(host.listenerCount('transcription-added')).toBe(2))
    db.rows.push(
      transcriptionRecord({ id: 'new', text: 'brand new words', created_at: 1_800_000_000_000, is_favorite: false }),
    )
    act(() => host.fire('transcription-added', { id: 'new', text: 'brand new words' }))
    await waitFor(() => expect(rows()).toHaveLength(2))
    expect(rows()[0].textContent).toContain('brand new words')
    await waitFor(() => expect(screen.getByText('Total Words Spoken').nextElementSibling!.textContent).toBe('5'))
  })

  it('drops a subscription the host confirms after the page has gone', async () => {
    setup(makeTranscriptions(1))
    const register = host.handlerOf('plugin:event|listen')!
    const gate = deferred()
    host.on('plugin:event|listen', async (args) => {
      await gate.promise
      return register(args)
    })
    const view = render(<History />)
    await waitFor(() => expect(host.argsOf('plugin:event|listen')).toHaveLength(2))
    view.unmount()
    await act(async () => gate.resolve(undefined))
    await waitFor(() => expect(host.argsOf('plugin:event|unlisten')).toHaveLength(2))
    expect(host.listenerCount('transcription-added')).toBe(0)
  })

  it('closes its subscriptions when the page is left', async () => {
    setup(makeTranscriptions(1))
    const view = await renderLoaded()
    await waitFor(() => expect(host.listenerCount('transcription-added')).toBe(2))
    view.unmount()
    await waitFor(() => expect(host.listenerCount('transcription-added')).toBe(0))
  })
})
