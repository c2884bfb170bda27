// The page's side of the native host's channel. Everything the interface asks
// of the host goes through `invoke`; everything the host tells the page
// arrives through `window.__mirloDeliver`.
//
// host/ is everything that talks to the native host: this channel, one typed
// binding per native command (commands.ts), the plugin commands the pages use
// (plugins.ts), the records that cross the channel (records.ts), the updater
// and the host-event hook. Pages and stores call those, never a command by
// its name.
//
// Wire format, page → host: postMessage(JSON text of { cmd, args }) on the
// "mirlo" script message handler; the returned promise resolves with the JSON
// text {"ok":true,"value":…} or {"ok":false,"error":"…"}.
// Host → page: __mirloDeliver(handlerId, JSON text) for a command's channel
// (openChannel), and __mirloDeliver([handlerId, …], JSON text of
// { event, ids: [eventId, …], payload }) once a page for an event: the
// handlers registered with "plugin:event|listen" for it in this page, with
// their listener ids in the same order. The text is read once; each
// handler gets { event, id, payload } with the one payload.
//
// Failures are plain texts, never Error objects, so callers can show or store
// them as they are.

export type InvokeArgs = Record<string, unknown>

export interface HostEvent<T = unknown> {
  event: string
  id: number
  payload: T
}

export type EventCallback<T = unknown> = (event: HostEvent<T>) => void

/** Drops the page's handler and tells the host to stop delivering. */
export type UnlistenFn = () => Promise<void>

interface HostReply {
  ok: boolean
  value?: unknown
  error?: string
}

interface MessageHandler {
  postMessage(message: string): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { mirlo?: MessageHandler } }
    __mirloDeliver?: (handlers: number | number[], message: string) => void
    __MIRLO_OS__?: { platform?: string }
  }
}

function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  if (reason && typeof reason === 'object' && 'message' in reason) {
    return String((reason as { message: unknown }).message)
  }
  return String(reason)
}

function hostHandler(): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.mirlo
}

/** Sends one command to the host; resolves with its value, rejects with its error text. */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const handler = hostHandler()
  if (!handler) throw 'Native host is not available'

  let raw: unknown
  try {
    raw = await handler.postMessage(JSON.stringify({ cmd, args }))
  } catch (reason) {
    throw failureText(reason)
  }

  let reply: HostReply
  try {
    reply = (typeof raw === 'string' ? JSON.parse(raw) : raw) as HostReply
  } catch {
    throw `Malformed reply to ${cmd}`
  }
  if (!reply || typeof reply !== 'object') throw `Malformed reply to ${cmd}`
  if (reply.ok) return reply.value as T
  throw typeof reply.error === 'string' ? reply.error : String(reply.error)
}

// handlerId → callback. Ids are random rather than counted from 1 so that a
// reloaded page never reuses an id the host may still hold for the old page.
const callbacks = new Map<number, EventCallback>()

function freshHandlerId(): number {
  const buffer = new Uint32Array(1)
  for (;;) {
    crypto.getRandomValues(buffer)
    const id = buffer[0]
    if (id !== 0 && !callbacks.has(id)) return id
  }
}

interface EventDelivery {
  event: string
  ids: unknown[]
  payload: unknown
}

function deliverEvent(handlerIds: unknown[], message: string): void {
  let delivery: EventDelivery
  try {
    delivery = JSON.parse(message) as EventDelivery
  } catch (error) {
    console.error('[bridge] Undecodable event for handlers', handlerIds, error)
    return
  }
  if (!delivery || typeof delivery !== 'object' || !Array.isArray(delivery.ids)) {
    console.error('[bridge] Malformed event for handlers', handlerIds)
    return
  }
  handlerIds.forEach((handlerId, at) => {
    const callback = typeof handlerId === 'number' ? callbacks.get(handlerId) : undefined
    if (!callback) return
    const id = delivery.ids[at]
    // One listener's fault must not keep the others from the event.
    try {
      callback({ event: delivery.event, id: typeof id === 'number' ? id : 0, payload: delivery.payload })
    } catch (error) {
      console.error('[bridge] Event handler failed:', delivery.event, error)
    }
  })
}

function deliver(handlers: number | number[], message: string): void {
  if (Array.isArray(handlers)) return deliverEvent(handlers, message)
  const handlerId = handlers
  const callback = callbacks.get(handlerId)
  if (!callback) return
  let event: HostEvent
  try {
    event = (typeof message === 'string' ? JSON.parse(message) : message) as HostEvent
  } catch (error) {
    console.error('[bridge] Undecodable event for handler', handlerId, error)
    return
  }
  // One listener's fault must not keep the host's delivery loop from the others.
  try {
    callback(event)
  } catch (error) {
    console.error('[bridge] Event handler failed:', event?.event, error)
  }
}

if (typeof window !== 'undefined') {
  window.__mirloDeliver = deliver
}

/** A page-side channel a command can stream messages back on. */
export interface Channel {
  /** The handler id to pass to the command. */
  id: number
  /** Stops delivery to the callback. */
  close(): void
}

/**
 * Opens a channel for one command's progress messages: the host delivers
 * each message, a JSON text, through `__mirloDeliver` with this channel's id.
 */
export function openChannel<T = unknown>(callback: (message: T) => void): Channel {
  const id = freshHandlerId()
  callbacks.set(id, callback as unknown as EventCallback)
  return { id, close: () => void callbacks.delete(id) }
}

/** Registers `handler` for an application-wide event. */
export async function listen<T = unknown>(
  event: string,
  handler: EventCallback<T>,
): Promise<UnlistenFn> {
  const handlerId = freshHandlerId()
  callbacks.set(handlerId, handler as EventCallback)
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: handlerId,
    })
  } catch (error) {
    callbacks.delete(handlerId)
    throw error
  }

  let active = true
  return async () => {
    if (!active) return
    active = false
    callbacks.delete(handlerId)
    await invoke('plugin:event|unlisten', { event, eventId })
  }
}

/** Sends an event to every listener in the application, this page's included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload })
}

/** Puts `text` on the system clipboard. */
export async function writeText(text: string): Promise<void> {
  await invoke('plugin:clipboard-manager|write_text', { text })
}

/** The operating system's name as the host injected it before the page loaded. */
export function platform(): string {
  const name = typeof window !== 'undefined' ? window.__MIRLO_OS__?.platform : undefined
  return typeof name === 'string' && name !== '' ? name : 'unknown'
}
