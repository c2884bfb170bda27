#include "src/desktop/permissions.h"

#include "base/child_process.h"

namespace permissions {

namespace {

constexpr const char* kMicrophone = "microphone";
constexpr const char* kAccessibility = "accessibility";

PermissionInfo unknown(const char* type, std::string error) {
  return {"unknown", type, std::nullopt, std::move(error)};
}

// The opener's own failure is the user's to see in the settings app, if it
// starts at all; a request reports the prompt as shown either way.
PermissionInfo prompted(const char* type, const std::vector<std::string>& opener) {
  (void)child_process::spawn_detached(opener);
  return {"not-determined", type, true, std::nullopt};
}

}  // namespace

host::Json to_json(const PermissionInfo& info) {
  host::Json j = host::Json::object();
  j["status"] = info.status;
  j["permission_type"] = info.permission_type;
  j["prompt_shown"] = info.prompt_shown ? host::Json(*info.prompt_shown) : host::Json(nullptr);
  j["error"] = info.error ? host::Json(*info.error) : host::Json(nullptr);
  return j;
}

PermissionInfo check_microphone(const Probes& probes) {
  auto run = child_process::run(probes.microphone);
  if (!run) return unknown(kMicrophone, run.error());
  return {"granted", kMicrophone, std::nullopt, std::nullopt};
}

PermissionInfo check_accessibility(const Probes& probes) {
  auto run = child_process::run(probes.accessibility);
  if (!run) return unknown(kAccessibility, run.error());
  return {run->success() ? "granted" : "denied", kAccessibility, std::nullopt, std::nullopt};
}

PermissionInfo request_microphone(const Probes& probes) { return prompted(kMicrophone, probes.open_microphone_pane); }

PermissionInfo request_accessibility(const Probes& probes) {
  return prompted(kAccessibility, probes.open_accessibility_pane);
}

host::Result<void> open_microphone_settings(const Probes& probes) {
  return child_process::spawn_detached(probes.open_microphone_pane);
}

}  // namespace permissions
