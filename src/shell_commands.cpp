// Commands of the application shell: windows, tray, permissions, device.
#include "src/commands.h"
#include "src/wire.h"

namespace lib {

namespace {

host::Result<host::Json> update_tray_icon(host::App&, const host::Json& args) {
  // The flag is decoded (so a bad call is refused) and deliberately unused:
  // the icon does not reflect the recording state.
  (void)wire::arg(args, "isRecording", "update_tray_icon", wire::read_bool);
  return host::Json(nullptr);
}

const CommandEntry kShellCommands[] = {
    {"update_tray_icon", Mode::Async, update_tray_icon},
};

}  // namespace

std::span<const CommandEntry> shell_commands() { return kShellCommands; }

}  // namespace lib
