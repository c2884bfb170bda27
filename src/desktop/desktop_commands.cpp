// Commands of the desktop: windows, tray, permissions, device.
#include "src/commands/registry.h"
#include "src/desktop/device.h"
#include "src/desktop/permissions.h"
#include "src/desktop/windows.h"
#include "base/wire.h"

namespace commands {

namespace {

using base::Json;
using base::Result;

Result<Json> focus_main_window(host::App& app, const Args&) { return windows::focus_main_window(app); }

Result<Json> create_record_button_window(host::App& app, const Args&) {
  return windows::create_record_button_window(app);
}

Result<Json> renew_page_process(host::App& app, const Args&) { return windows::renew_page_process(app); }

// Answers null once isRecording has been read; if that throws, run_body answers with the error
// text.
Result<Json> update_tray_icon(host::App&, const Args& args) {
  // The flag is decoded (so a bad call is refused) and deliberately unused:
  // the icon does not reflect the recording state.
  (void)args.get("isRecording", wire::read_bool);
  return Json(nullptr);
}

// A probe program that cannot start is not an error here: the answer is still a record, with
// status "unknown" and the reason in its error field.
Result<Json> check_microphone_permission(host::App&, const Args&) {
  return to_answer(permissions::check_microphone());
}

Result<Json> check_accessibility_permission(host::App&, const Args&) {
  return to_answer(permissions::check_accessibility());
}

Result<Json> check_all_permissions(host::App&, const Args&) {
  // The probes run one after the other, and one that ends "unknown" does not keep the other from
  // being reported.
  Json all = Json::object();
  all["microphone"] = to_answer(permissions::check_microphone());
  all["accessibility"] = to_answer(permissions::check_accessibility());
  return all;
}

// Answers "not-determined" with prompt_shown true even when opening the pane failed, because
// prompted drops that result.
Result<Json> request_microphone_permission(host::App&, const Args&) {
  return to_answer(permissions::request_microphone());
}

Result<Json> request_accessibility_permission(host::App&, const Args&) {
  return to_answer(permissions::request_accessibility());
}

// Unlike the request, this passes a failure on: the page gets null when the pane opened or counts
// as open, and an error text when the opener cannot start or the minute's budget of six starts is
// spent.
Result<Json> open_microphone_settings(host::App&, const Args&) {
  return answer(permissions::open_microphone_settings());
}

Result<Json> get_device_fingerprint(host::App&, const Args&) {
  return answer(device::get_device_fingerprint());
}

// The Sync entry runs on the thread that calls dispatch and holds it until the answer is given;
// the Async ones go to the worker pool.
const Entry kDesktopCommands[] = {
    {"focus_main_window", Mode::Async, focus_main_window},
    {"create_record_button_window", Mode::Async, create_record_button_window},
    {"renew_page_process", Mode::Async, renew_page_process},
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

std::span<const Entry> desktop_commands() { return kDesktopCommands; }

}  // namespace commands
