// Subscribes to a host event for as long as the component is mounted.
//
// The handler is read through a ref, so the subscription is made once and
// always calls the latest render's handler. Registration is asynchronous: if
// the component is gone by the time the host confirms it, the fresh
// subscription is dropped at once instead of lingering for the rest of the run.
import { useEffect, useRef } from 'react'
import { listen, type HostEvent, type UnlistenFn } from './bridge'

export function useHostEvent<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): void {
  const latest = useRef(handler)
  latest.current = handler

  useEffect(() => {
    let gone = false
    let unlisten: UnlistenFn | null = null
    listen<T>(event, (e) => latest.current(e)).then(
      (drop) => {
        if (gone) void drop().catch(() => {})
        else unlisten = drop
      },
      (error) => console.error(`Failed to listen for ${event}:`, error),
    )
    return () => {
      gone = true
      if (unlisten) void unlisten().catch(() => {})
    }
  }, [event])
}
