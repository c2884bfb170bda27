import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, test, vi } from 'vitest'
import type { SongDiff } from '../../host/records'
import '../../test/jsdomLayout'
import { StrudelCodeEditor } from './StrudelCodeEditor'

afterEach(() => {
  cleanup()
  // jsdom has no scrollIntoView; the follow tests put a spy in its place.
  delete (Element.prototype as Partial<Element>).scrollIntoView
})

const lines = (root: ParentNode) => [...root.querySelectorAll('.cm-line')]
const classesOf = (root: ParentNode) =>
  lines(root).map((l) => [...l.classList].filter((c) => c.startsWith('cm-line-')).join(' '))

describe('StrudelCodeEditor', () => {
  test('empty code shows the invitation; code creates a view; empty again destroys it; code again makes a fresh one', () => {
    const view = render(<StrudelCodeEditor code="" />)
    expect(screen.getByText('// AWAITING INPUT')).toBeTruthy()
    expect(screen.getByText('Try saying something like:')).toBeTruthy()
    expect(screen.getAllByText(/^".*"$/).map((e) => e.textContent)).toEqual([
      '"Play a chill lo-fi beat"',
      '"Create a four-on-the-floor house groove"',
      '"Make a jazzy piano chord progression"',
      '"Build a trap beat with hi-hats"',
      '"Play ambient pads with reverb"',
      '"Create a funky bass line"',
    ])

    view.rerender(<StrudelCodeEditor code={'s("bd")\n.fast(2)'} />)
    const first = view.container.querySelector('.cm-editor')
    expect(lines(view.container).map((l) => l.textContent)).toEqual(['s("bd")', '.fast(2)'])

    view.rerender(<StrudelCodeEditor code={'s("hh")'} />)
    expect(view.container.querySelector('.cm-editor')).toBe(first) // same view, new document
    expect(lines(view.container).map((l) => l.textContent)).toEqual(['s("hh")'])

    view.rerender(<StrudelCodeEditor code="" />)
    expect(view.container.querySelector('.cm-editor')).toBeNull()
    expect(vi.mocked(console.log)).toHaveBeenCalledWith('[StrudelCodeEditor] Destroying editor')
    expect(screen.getByText('// AWAITING INPUT')).toBeTruthy()

    view.rerender(<StrudelCodeEditor code="note(60)" />)
    const second = view.container.querySelector('.cm-editor')
    expect(second).not.toBeNull()
    expect(second).not.toBe(first)
    expect(lines(view.container).map((l) => l.textContent)).toEqual(['note(60)'])
  })

  test('marks follow the diff and are drawn against the new code when both change', () => {
    const diff: SongDiff = { lines: [{ lineNumber: 2, type: 'added' }] }
    const view = render(<StrudelCodeEditor code={'a\nb'} diff={diff} />)
    expect(classesOf(view.container)).toEqual(['', 'cm-line-added'])

    const next: SongDiff = {
      lines: [{ lineNumber: 3, type: 'modified', charChanges: [{ start: 1, end: 3 }] }],
    }
    view.rerender(<StrudelCodeEditor code={'a\nb\nxyz'} diff={next} />)
    expect(classesOf(view.container)).toEqual(['', '', 'cm-line-modified'])
    expect(view.container.querySelector('.cm-char-added')?.textContent).toBe('yz')

    view.rerender(<StrudelCodeEditor code={'a\nb\nxyz'} diff={null} />)
    expect(classesOf(view.container)).toEqual(['', '', ''])
    expect(view.container.querySelector('.cm-char-added')).toBeNull()
  })

  test('the editor is read-only and leaves navigation, copy and select-all keys to the web view', () => {
    const view = render(<StrudelCodeEditor code={'a\nb'} />)
    const content = view.container.querySelector('.cm-content') as HTMLElement
    expect(content.getAttribute('contenteditable')).toBe('false')
    for (const [key, mod] of [
      ['ArrowUp'],
      ['ArrowDown'],
      ['ArrowLeft'],
      ['ArrowRight'],
      ['Home'],
      ['End'],
      ['PageUp'],
      ['PageDown'],
      ['c', true],
      ['a', true],
    ] as const) {
      const notPrevented = fireEvent.keyDown(content, { key, ctrlKey: mod === true })
      expect(notPrevented, key).toBe(true)
    }
  })

  describe('following the end of growing code', () => {
    // The code area of the page: `scrolledUp` pixels above its bottom.
    function inArea(code: string, scrolledUp: number) {
      const area = document.createElement('div')
      area.className = 'overflow-auto'
      document.body.append(area)
      Object.defineProperties(area, {
        scrollHeight: { value: 1000, configurable: true },
        clientHeight: { value: 300, configurable: true },
        scrollTop: { value: 700 - scrolledUp, configurable: true, writable: true },
      })
      return render(<StrudelCodeEditor code={code} autoScroll />, { container: area })
    }

    test.each([
      [0, true],
      [99, true],
      [100, false],
      [400, false],
    ])('scrolled %i px up: follows %s', (scrolledUp, follows) => {
      const scrolls = vi.fn()
      Element.prototype.scrollIntoView = scrolls
      const view = inArea('a', scrolledUp)
      scrolls.mockClear()
      view.rerender(<StrudelCodeEditor code={'a\nb'} autoScroll />)
      expect(scrolls.mock.calls.length > 0).toBe(follows)
    })

    test('without autoScroll nothing scrolls', () => {
      const scrolls = vi.fn()
      Element.prototype.scrollIntoView = scrolls
      const view = inArea('a', 0)
      scrolls.mockClear()
      view.rerender(<StrudelCodeEditor code={'a\nb'} />)
      expect(scrolls).not.toHaveBeenCalled()
    })
  })
})
