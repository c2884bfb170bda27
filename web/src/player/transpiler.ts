// The engine's code transpiler as the engine's own modules import it (the
// build points "@strudel/transpiler" here). The real one (a JavaScript parser
// and code generator, a third of the engine's code) is needed only to
// evaluate a song, so it is fetched on the first evaluation instead of with
// the engine when the music page mounts: the page's first screen plays
// nothing. Registrations made before it is in are handed on once it is.

type Transpile = (input: string, options?: object) => { output: string }

interface RealTranspiler {
  transpiler: Transpile
  evaluate: (code: string) => Promise<unknown>
  registerWidgetType: (type: string) => void
  registerLanguage: (type: string, config: unknown) => void
  getWidgetID: (widgetConfig: unknown) => string
}

let real: RealTranspiler | null = null
let loading: Promise<RealTranspiler> | null = null
let pending: ((t: RealTranspiler) => void)[] = []

/** Fetches the transpiler once; a failed fetch is tried again on the next call. */
export function loadTranspiler(): Promise<void> {
  if (loading === null) {
    loading = (import('@strudel/transpiler/index.mjs') as Promise<RealTranspiler>).then(
      (module) => {
        real = module
        for (const register of pending) register(module)
        pending = []
        return module
      },
      (error: unknown) => {
        loading = null
        throw error
      },
    )
  }
  return loading.then(() => undefined)
}

function loaded(): RealTranspiler {
  if (real === null) throw new Error('The code transpiler is not loaded yet')
  return real
}

export function transpiler(input: string, options?: object): { output: string } {
  return loaded().transpiler(input, options)
}

export async function evaluate(code: string): Promise<unknown> {
  await loadTranspiler()
  return loaded().evaluate(code)
}

export function registerWidgetType(type: string): void {
  if (real) real.registerWidgetType(type)
  else pending.push((t) => t.registerWidgetType(type))
}

export function registerLanguage(type: string, config: unknown): void {
  if (real) real.registerLanguage(type, config)
  else pending.push((t) => t.registerLanguage(type, config))
}

export function getWidgetID(widgetConfig: unknown): string {
  return loaded().getWidgetID(widgetConfig)
}

