import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

function fakeTranspiler() {
  return {
    transpiler: vi.fn((input: string) => ({ output: `/*t*/${input}` })),
    evaluate: vi.fn(async (code: string) => `ran ${code}`),
    registerWidgetType: vi.fn(),
    registerLanguage: vi.fn(),
    getWidgetID: vi.fn(() => 'widget_1'),
  }
}

let real: ReturnType<typeof fakeTranspiler>
let fetches: number
let failFetches: number

// Each test gets a fresh stand-in and counts the fetches of the real module.
beforeEach(() => {
  real = fakeTranspiler()
  fetches = 0
  failFetches = 0
  vi.resetModules()
  vi.doMock('@strudel/transpiler/index.mjs', () => {
    fetches += 1
    if (failFetches > 0) {
      failFetches -= 1
      throw new Error('Load failed')
    }
    return real
  })
})

afterEach(() => {
  vi.doUnmock('@strudel/transpiler/index.mjs')
})

const standIn = () => import('./transpiler')

describe('the engine transpiler fetched on first use', () => {
  it('is not fetched until an evaluation, which waits for it', async () => {
    const { evaluate, getWidgetID, loadTranspiler, transpiler } = await standIn()

    expect(fetches).toBe(0)
    expect(() => transpiler('s("bd")')).toThrow('The code transpiler is not loaded yet')

    await expect(evaluate('s("bd")')).resolves.toBe('ran s("bd")')
    expect(transpiler('s("bd")')).toEqual({ output: '/*t*/s("bd")' })
    expect(getWidgetID({})).toBe('widget_1')
    await loadTranspiler()
    expect(fetches).toBe(1)
  })

  it('hands on registrations made before it was in, in order, and later ones at once', async () => {
    const { loadTranspiler, registerLanguage, registerWidgetType } = await standIn()

    registerWidgetType('_pianoroll')
    registerLanguage('mondo', { getLocations: () => [] })
    expect(real.registerWidgetType).not.toHaveBeenCalled()

    await loadTranspiler()
    expect(real.registerWidgetType).toHaveBeenCalledWith('_pianoroll')
    expect(real.registerLanguage).toHaveBeenCalledWith('mondo', expect.any(Object))

    registerWidgetType('_scope')
    expect(real.registerWidgetType).toHaveBeenLastCalledWith('_scope')
    expect(real.registerWidgetType).toHaveBeenCalledTimes(2)
  })

  it('tries again after a failed fetch', async () => {
    failFetches = 1
    const { evaluate } = await standIn()

    // The test runner wraps the fetch's own error.
    await expect(evaluate('x')).rejects.toHaveProperty('cause.message', 'Load failed')
    await expect(evaluate('x')).resolves.toBe('ran x')
    expect(fetches).toBe(2)
  })
})
