// The interface's one store of song state: the song list, the song shown (its
// code, title and change marks) and that song's versions. It reaches the
// database only through `songDb`. A running composition's progress is
// composing/'s; its failure text is this store's `error`.
//
// Answers come back while the user goes on clicking. Each change of the
// current song bumps `selection`; an answer requested under an older value
// belongs to a song no longer shown and is dropped.

import { create } from 'zustand'
import { songDb } from '../../host/commands'
import { errorText } from '../../lib/errorText'
import type { SongDiff, SongHistoryRecord, SongRecord, UpdateSongInput } from '../../host/records'

export interface SongState {
  song: string
  title: string
  currentSongId: number | null
  songs: SongRecord[]
  isLoadingSongs: boolean
  history: SongHistoryRecord[]
  isLoadingHistory: boolean
  activeHistoryId: number | null
  isPlaying: boolean
  lastInstruction: string
  changeDescription: string | null
  musicModeEnabled: boolean
  error: string | null
  currentDiff: SongDiff | null

  setSong: (code: string) => void
  setTitle: (title: string) => void
  setCurrentSongId: (id: number | null) => void
  setPlaying: (playing: boolean) => void
  setLastInstruction: (text: string) => void
  setChangeDescription: (text: string | null) => void
  setMusicModeEnabled: (enabled: boolean) => void
  setError: (error: string | null) => void
  setDiff: (diff: SongDiff | null) => void

  loadSongs: () => Promise<void>
  createNewSong: (title: string, code: string) => Promise<SongRecord>
  selectSong: (id: number) => Promise<void>
  updateCurrentSong: (
    code: string,
    title: string,
    instruction?: string,
    explanation?: string,
    diff?: SongDiff | null,
  ) => Promise<void>
  setSongWithDescription: (
    code: string,
    description: string,
    title: string,
    diff?: SongDiff | null,
  ) => void
  deleteSong: (id: number) => Promise<void>
  clearCurrentSong: () => void
  loadHistory: (songId: number) => Promise<void>
  selectHistoryEntry: (entry: SongHistoryRecord) => void
}

/** Parses a stored diff; a text that is not JSON gives no marks. */
export function parseDiffJson(diffJson: string | null | undefined): SongDiff | null {
  if (!diffJson) return null
  try {
    return JSON.parse(diffJson) as SongDiff
  } catch (error) {
    console.warn('[songStore] Failed to parse diff_json:', error)
    return null
  }
}

/**
 * The input of one new version. The diff is stored as its compact JSON text,
 * members in the order received; absent members are not sent at all.
 */
export function versionInput(
  code: string,
  title: string,
  instruction?: string | null,
  explanation?: string | null,
  diff?: SongDiff | null,
): UpdateSongInput {
  const input: UpdateSongInput = { code, title }
  if (instruction != null) input.instruction = instruction
  if (explanation != null) input.explanation = explanation
  if (diff != null) input.diff_json = JSON.stringify(diff)
  return input
}

const initialFields = {
  song: '',
  title: '',
  currentSongId: null,
  songs: [],
  isLoadingSongs: false,
  history: [],
  isLoadingHistory: false,
  activeHistoryId: null,
  isPlaying: false,
  lastInstruction: '',
  changeDescription: null,
  musicModeEnabled: true,
  error: null,
  currentDiff: null,
}

// Bumped at every change of the current song (see the note at the top).
let selection = 0
// Bumped at every history request; only the newest one's answer is applied.
let historyRequest = 0

// The fields of a store with no song selected.
const NO_CURRENT_SONG = {
  song: '',
  title: '',
  currentSongId: null,
  lastInstruction: '',
  changeDescription: null,
  history: [],
  activeHistoryId: null,
} satisfies Partial<SongState>

export const useSongStore = create<SongState>()((set, get) => ({
  ...initialFields,

  setSong: (code) => set({ song: code, error: null }),
  setTitle: (title) => set({ title }),
  setCurrentSongId: (id) => {
    if (id !== get().currentSongId) selection++
    set({ currentSongId: id })
  },
  setPlaying: (playing) => set({ isPlaying: playing }),
  setLastInstruction: (text) => set({ lastInstruction: text }),
  setChangeDescription: (text) => set({ changeDescription: text }),
  setMusicModeEnabled: (enabled) => set({ musicModeEnabled: enabled }),
  setError: (error) => set({ error }),
  setDiff: (diff) => set({ currentDiff: diff }),

  loadSongs: async () => {
    set({ isLoadingSongs: true })
    try {
      const songs = await songDb.getSongs()
      set({ songs, isLoadingSongs: false })
    } catch (error) {
      console.error('[songStore] Failed to load songs:', error)
      set({ isLoadingSongs: false, error: errorText(error) })
    }
  },

  createNewSong: async (title, code) => {
    let record: SongRecord
    try {
      record = await songDb.createSong({ title, code })
    } catch (error) {
      console.error('[songStore] Failed to create song:', error)
      set({ error: errorText(error) })
      throw error
    }
    selection++
    set((s) => ({
      songs: [record, ...s.songs],
      song: code,
      title,
      currentSongId: record.id,
      lastInstruction: '',
      changeDescription: null,
      error: null,
    }))
    console.log('[songStore] Created new song:', record.id, title)
    void get().loadHistory(record.id)
    return record
  },

  selectSong: async (id) => {
    const token = ++selection
    try {
      const record = await songDb.getSong(id)
      if (token !== selection || !record) return
      const history = await songDb.getSongHistory(id)
      if (token !== selection) return

      const newest = history.length > 0 ? history[history.length - 1] : undefined
      const diff = newest?.diff_json ? parseDiffJson(newest.diff_json) : null
      historyRequest++ // an older history request must not overwrite this list
      set({
        song: record.code,
        title: record.title,
        currentSongId: record.id,
        lastInstruction: '',
        changeDescription: null,
        activeHistoryId: null,
        error: null,
        currentDiff: diff,
        history,
        isLoadingHistory: false,
      })
      console.log('[songStore] Selected song:', record.id, record.title, 'has diff:', diff !== null)
    } catch (error) {
      if (token !== selection) return
      console.error('[songStore] Failed to select song:', error)
      set({ error: errorText(error) })
    }
  },

  updateCurrentSong: async (code, title, instruction, explanation, diff) => {
    const id = get().currentSongId
    if (id === null) {
      console.warn('[songStore] No current song to update')
      return
    }
    try {
      await storeVersion(id, versionInput(code, title, instruction, explanation, diff))
    } catch (error) {
      console.error('[songStore] Failed to update song:', error)
      // The new code is on screen but not stored: say so rather than leave
      // the "changes applied" notice standing.
      set({ error: errorText(error), changeDescription: null })
    }
  },

  setSongWithDescription: (code, description, title, diff) => {
    set({
      song: code,
      changeDescription: description,
      title,
      activeHistoryId: null,
      error: null,
      currentDiff: diff ?? null,
    })
    const { currentSongId, lastInstruction } = get()
    if (currentSongId === null) return
    void get()
      .updateCurrentSong(code, title, lastInstruction, description, diff)
      .then(() => get().loadHistory(currentSongId))
  },

  deleteSong: async (id) => {
    try {
      await songDb.deleteSong(id)
    } catch (error) {
      console.error('[songStore] Failed to delete song:', error)
      set({ error: errorText(error) })
      return
    }
    const wasCurrent = get().currentSongId === id
    if (wasCurrent) selection++
    set((s) => ({
      songs: s.songs.filter((x) => x.id !== id),
      // The versions and marks of a deleted song are gone with it.
      ...(wasCurrent ? { ...NO_CURRENT_SONG, currentDiff: null } : {}),
    }))
    console.log('[songStore] Deleted song:', id)
  },

  clearCurrentSong: () => {
    selection++
    set({ ...NO_CURRENT_SONG, error: null })
  },

  loadHistory: async (songId) => {
    const request = ++historyRequest
    set({ isLoadingHistory: true })
    try {
      const history = await songDb.getSongHistory(songId)
      if (request !== historyRequest) return
      if (get().currentSongId !== songId) {
        set({ isLoadingHistory: false })
        return
      }
      set({ history, isLoadingHistory: false })
      console.log('[songStore] Loaded history for song:', songId, 'entries:', history.length)
    } catch (error) {
      console.error('[songStore] Failed to load history:', error)
      if (request === historyRequest) set({ isLoadingHistory: false })
    }
  },

  selectHistoryEntry: (entry) => {
    const diff = entry.diff_json ? parseDiffJson(entry.diff_json) : null
    set({
      song: entry.code,
      title: entry.title,
      activeHistoryId: entry.id,
      error: null,
      currentDiff: diff,
    })
    console.log('[songStore] Loaded history entry:', entry.id, entry.title, 'has diff:', diff !== null)
  },
}))

async function storeVersion(id: number, input: UpdateSongInput): Promise<SongRecord> {
  const record = await songDb.updateSong(id, input)
  // Replaced in place: the list keeps its order until the next load.
  useSongStore.setState((s) => ({
    songs: s.songs.map((x) => (x.id === record.id ? record : x)),
  }))
  console.log('[songStore] Updated song:', record.id, record.title)
  return record
}

/**
 * Stores a new version of a song that need not be the one shown, leaving
 * what is shown alone. Fails with the command's error text.
 */
export function saveVersionOf(
  songId: number,
  code: string,
  title: string,
  instruction?: string | null,
  explanation?: string | null,
  diff?: SongDiff | null,
): Promise<SongRecord> {
  return storeVersion(songId, versionInput(code, title, instruction, explanation, diff))
}

/** Creates a song and lists it without making it the current one. */
export async function createSongAside(title: string, code: string): Promise<SongRecord> {
  const record = await songDb.createSong({ title, code })
  useSongStore.setState((s) => ({ songs: [record, ...s.songs] }))
  console.log('[songStore] Created new song:', record.id, title)
  return record
}
