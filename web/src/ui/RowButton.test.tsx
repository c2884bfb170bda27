import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, expect, it, vi } from 'vitest'
import { RowButton } from './RowButton'

afterEach(cleanup)

function renderRow(current = false) {
  const onChoose = vi.fn()
  const onInner = vi.fn()
  render(
    <RowButton current={current} onChoose={onChoose} data-testid="row">
      <button type="button" onClick={onInner}>
        inner
      </button>
    </RowButton>,
  )
  return { row: screen.getByTestId('row'), inner: screen.getByText('inner'), onChoose, onInner }
}

it.each([
  ['Enter on the row chooses it', 'row', 'Enter', 1],
  ['Space on the row chooses it', 'row', ' ', 1],
  ['another key on the row does not', 'row', 'a', 0],
  ['Enter on a control inside the row does not', 'inner', 'Enter', 0],
] as const)('%s', (_, target, key, times) => {
  const r = renderRow()
  fireEvent.keyDown(target === 'row' ? r.row : r.inner, { key })
  expect(r.onChoose).toHaveBeenCalledTimes(times)
})

it('is a focusable button, chosen by a click, and marks the current row', () => {
  const r = renderRow(true)
  expect(r.row.getAttribute('role')).toBe('button')
  expect(r.row.tabIndex).toBe(0)
  expect(r.row.getAttribute('aria-current')).toBe('true')
  fireEvent.click(r.row)
  expect(r.onChoose).toHaveBeenCalledTimes(1)
  cleanup()
  expect(renderRow(false).row.hasAttribute('aria-current')).toBe(false)
})
