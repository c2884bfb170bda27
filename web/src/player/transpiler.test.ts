import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  evaluate,
  getWidgetID,
  loadTranspiler,
  registerLanguage,
  registerWidgetType,
  resetTranspilerForTests,
  transpiler,
} from './transpiler'

function fakeTranspiler() {
  return {
    transpiler: vi.fn((input: string) => ({ output: `/*t*/${input}` })),
    evaluate: vi.fn(async (code: string) => `ran ${code}`),
    registerWidgetType: vi.fn(),
    registerLanguage: vi.fn(),
    getWidgetID: vi.fn(() => 'widget_1'),
  }
}

describe('the engine transpiler fetched on first use', () => {
  afterEach(() => resetTranspilerForTests())

  it('is not fetched until an evaluation, which waits for it', async () => {
    const real = fakeTranspiler()
    const load = vi.fn(async () => real)
    resetTranspilerForTests(load)

    expect(load).not.toHaveBeenCalled()
    expect(() => transpiler('s("bd")')).toThrow('The code transpiler is not loaded yet')

    await expect(evaluate('s("bd")')).resolves.toBe('ran s("bd")')
    expect(transpiler('s("bd")')).toEqual({ output: '/*t*/s("bd")' })
    expect(getWidgetID({})).toBe('widget_1')
    await loadTranspiler()
    expect(load).toHaveBeenCalledTimes(1)
  })

  it('hands on registrations made before it was in, in order, and later ones at once', async () => {
    const real = fakeTranspiler()
    resetTranspilerForTests(async () => real)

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
    const real = fakeTranspiler()
    const load = vi.fn().mockRejectedValueOnce(new Error('Load failed')).mockResolvedValue(real)
    resetTranspilerForTests(load)

    await expect(evaluate('x')).rejects.toThrow('Load failed')
    await expect(evaluate('x')).resolves.toBe('ran x')
    expect(load).toHaveBeenCalledTimes(2)
  })
})
