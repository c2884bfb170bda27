// songs/ holds the songs and their versions: the one song store (the list,
// the song shown and its versions), the
// "TRACKS" and "HISTORY" panels, the "NEW TRACK" button and the panels'
// date texts. This file is what the rest of the page takes from it.

export { NewTrackButton } from './NewTrackButton'
export { SongHistory } from './SongHistory'
export { SongList } from './SongList'
export {
  createSongAside,
  saveVersionOf,
  useSongStore,
  type SongState,
} from './songStore'
