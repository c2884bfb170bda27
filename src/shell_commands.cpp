// Commands of the application shell: windows, tray, permissions, device.
#include "src/commands.h"
#include "src/device.h"
#include "src/permissions.h"
#include "src/windows.h"
#include "src/wire.h"

namespace lib {

namespace {

host::Result<host::Json> update_tray_icon(host::App&, const host::Json& args) {
  // The flag is decoded (so a bad call is refused) and deliberately unused:
  // the icon does not reflect the recording state.
  (void)wire::arg(args, "isRecording", "update_tray_icon", wire::read_bool);
  return host::Json(nullptr);
}

host::Result<host::Json> check_microphone_permission(host::App&, const host::Json&) {
  return permissions::to_json(permissions::check_microphone());
}

host::Result<host::Json> check_accessibility_permission(host::App&, const host::Json&) {
  return permissions::to_json(permissions::check_accessibility());
}

host::Result<host::Json> check_all_permissions(host::App&, const host::Json&) {
  // Both checks run afresh on each call, and each value has the same form as the answer of the
  // matching single check, so a caller can read either alike.
  host::Json all = host::Json::object();
  all["microphone"] = permissions::to_json(permissions::check_microphone());
  all["accessibility"] = permissions::to_json(permissions::check_accessibility());
  return all;
}

// Answers with what the request itself returned, converted by the same to_json as the check; no
// second check follows.
host::Result<host::Json> request_microphone_permission(host::App&, const host::Json&) {
  return permissions::to_json(permissions::request_microphone());
}

host::Result<host::Json> request_accessibility_permission(host::App&, const host::Json&) {
  return permissions::to_json(permissions::request_accessibility());
}

host::Result<host::Json> open_microphone_settings(host::App&, const host::Json&) {
  // Success carries no value, so it becomes null; a failure passes the module's error on
  // unchanged.
  if (auto r = permissions::open_microphone_settings(); !r) return std::move(r).take_error();
  return host::Json(nullptr);
}

host::Result<host::Json> get_device_fingerprint(host::App&, const host::Json&) {
  auto id = device::get_device_fingerprint();
  // The error test must come before value() is taken; both the error and the text are moved out,
  // so id is not usable afterwards.
  if (!id) return std::move(id).take_error();
  return host::Json(std::move(id).value());
}

// Ties each command name to its mode and handler. The name is a string the compiler cannot check
// against its callers, so renaming a function does not rename its command. get_device_fingerprint
// is the one Sync entry; check what its handler relies on before changing a mode.
const CommandEntry kShellCommands[] = {
    {"focus_main_window", Mode::Async, focus_main_window},
    {"create_record_button_window", Mode::Async, create_record_button_window},
    {"update_tray_icon", Mode::Async, update_tray_icon},
    {"check_microphone_permission", Mode::Async, check_microphone_permission},
    {"check_accessibility_permission", Mode::Async, check_accessibility_permission},
    {"check_all_permissions", Mode::Async, check_all_permissions},
    {"request_microphone_permission", Mode::Async, request_microphone_permission},
    {"request_accessibility_permission", Mode::Async, request_accessibility_permission},
    {"open_microphone_settings", Mode::Async, open_microphone_settings},
    {"get_device_fingerprint", Mode::Sync, get_device_fingerprint},
};

}  // namespace

// The span points into a table with static storage, so it stays valid after the return, and it
// takes its length from the array: a new row needs no change here.
std::span<const CommandEntry> shell_commands() { return kShellCommands; }

}  // namespace lib
