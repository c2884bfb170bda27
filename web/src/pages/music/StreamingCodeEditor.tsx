// The code view of the music page: the partial code while a composition
// streams in (no marks, following its end), else the song's code with the
// marks of its last change.

import { memo } from 'react'
import { useShallow } from 'zustand/react/shallow'
import { StrudelCodeEditor } from '../../components/music/StrudelCodeEditor'
import { useSongStore } from '../../stores/songStore'

export const StreamingCodeEditor = memo(function StreamingCodeEditor() {
  const { streamingSong, song, currentDiff } = useSongStore(
    useShallow((s) => ({ streamingSong: s.streamingSong, song: s.song, currentDiff: s.currentDiff })),
  )
  const streaming = streamingSong !== ''
  return (
    <StrudelCodeEditor
      code={streaming ? streamingSong : song}
      diff={streaming ? null : currentDiff}
      autoScroll={streaming}
    />
  )
})
