// Stand-in until the music page lands: the interim record control.
import { RecordControl } from '../../app/RecordControl'

export function MusicView() {
  return <RecordControl />
}
