// composing/ holds the way from an instruction to a new version: the client
// of the remote composition service (its stream, retries and failure texts),
// the composition of one instruction into the song it was given for, and the
// running composition's progress (its phase, partial code and tool status).
// This file is what the rest of the page takes from it.

export { composeInstruction } from './composition'
export {
  useCompositionStore,
  useShownCompositionPhase,
  useShownStreamingSong,
  type CompositionPhase,
} from './compositionStore'
