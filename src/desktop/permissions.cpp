#include "src/desktop/permissions.h"

#include "base/child_process.h"
#include "base/start_limit.h"

namespace permissions {

namespace {

constexpr const char* kMicrophone = "microphone";
constexpr const char* kAccessibility = "accessibility";

PermissionInfo unknown(const char* type, std::string error) {
  return {"unknown", type, std::nullopt, std::move(error)};
}

// The settings program each pane was last opened with. The page may ask any
// number of times (song code runs there); while that program still runs, the
// pane counts as open and no second one starts. Never destroyed: a quitting
// process must not tear them down under a worker.
child_process::DesktopProgram& microphone_pane() {
  static auto* pane = new child_process::DesktopProgram;
  return *pane;
}

child_process::DesktopProgram& accessibility_pane() {
  static auto* pane = new child_process::DesktopProgram;
  return *pane;
}

// When each pane was last opened, and how many starts of any pane the last
// minute saw. A settings program that hands the pane to one already running
// and exits at once is not running by the next request, so a burst would
// start it again and again; requests spaced just past the second would too,
// without the budget, which nobody opening the settings by hand meets.
constexpr size_t kPaneStartsPerMinute = 6;

base::StartGate& pane_starts() {
  static auto* starts = new base::StartGate({}, kPaneStartsPerMinute);
  return *starts;
}

// A second request for the same pane within the second is answered as the
// first was: the pane is on its way. A request that finds the pane's program
// still running starts nothing and costs neither limit.
base::Result<void> open_pane(const char* type, child_process::DesktopProgram& pane,
                             const std::vector<std::string>& opener) {
  switch (pane_starts().take(type)) {
    case base::StartGate::Verdict::AsLastStart:
      return {};
    case base::StartGate::Verdict::OverBudget:
      return base::err("The settings were opened " + std::to_string(kPaneStartsPerMinute) +
                       " times in the last minute; try again in a minute");
    case base::StartGate::Verdict::Start:
      break;
  }
  auto opened = pane.open(opener);
  if (!opened) {
    pane_starts().give_back(type);
    return std::move(opened).take_error();
  }
  if (!*opened) pane_starts().give_back(type);
  return {};
}

// The opener's own failure is the user's to see in the settings app, if it
// starts at all; a request reports the prompt as shown either way.
PermissionInfo prompted(const char* type, child_process::DesktopProgram& pane,
                        const std::vector<std::string>& opener) {
  (void)open_pane(type, pane, opener);
  return {"not-determined", type, true, std::nullopt};
}

}  // namespace

base::Json to_json(const PermissionInfo& info) {
  base::Json j = base::Json::object();
  j["status"] = info.status;
  j["permission_type"] = info.permission_type;
  j["prompt_shown"] = info.prompt_shown ? base::Json(*info.prompt_shown) : base::Json(nullptr);
  j["error"] = info.error ? base::Json(*info.error) : base::Json(nullptr);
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

PermissionInfo request_microphone(const Probes& probes) {
  return prompted(kMicrophone, microphone_pane(), probes.open_microphone_pane);
}

PermissionInfo request_accessibility(const Probes& probes) {
  return prompted(kAccessibility, accessibility_pane(), probes.open_accessibility_pane);
}

base::Result<void> open_microphone_settings(const Probes& probes) {
  return open_pane(kMicrophone, microphone_pane(), probes.open_microphone_pane);
}

void forget_open_panes_for_tests(std::function<std::chrono::steady_clock::time_point()> now) {
  microphone_pane().forget();
  accessibility_pane().forget();
  pane_starts().forget();
  pane_starts().set_clock(now);
}

}  // namespace permissions
