// The host's updater and process plugins: asking for a newer version,
// downloading and installing it with progress, and restarting into it.

import { invoke, openChannel } from './bridge'

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown }

/** What the check answers about an available update. */
export interface UpdateMetadata {
  rid: number
  version: string
  currentVersion: string
  date: string | null
  body: string | null
}

export interface Update extends UpdateMetadata {
  /** Resolves once installed; rejects with the host's error text. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>
}

/** Asks the configured endpoint for a newer version; null when up to date. */
export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check')
  if (metadata === null || metadata === undefined) return null
  return {
    ...metadata,
    async downloadAndInstall(onEvent) {
      const channel = openChannel<DownloadEvent>((event) => onEvent?.(event))
      try {
        await invoke('plugin:updater|download_and_install', { rid: metadata.rid, onEvent: channel.id })
      } finally {
        channel.close()
      }
    },
  }
}

/** Restarts the application (into the installed version after an update). */
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart')
}
