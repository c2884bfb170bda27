// Commands of speech and audio: file and live transcription, playback.
#include "src/commands.h"

namespace lib {

std::span<const CommandEntry> speech_commands() { return {}; }

}  // namespace lib
