// Commands of the local store: songs, transcriptions, statistics, export,
// settings and keybinds.
#include "src/commands.h"

namespace lib {

std::span<const CommandEntry> store_commands() { return {}; }

}  // namespace lib
