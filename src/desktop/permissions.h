// Permission probes for the settings pages: is the microphone usable, may the
// application use the accessibility features, and a way to the desktop's
// settings for each.
//
// The probes are deliberately coarse and rest on short-lived system programs.
// What each outcome means is fixed here; which programs run is the platform's
// business and lives in one table per platform (permissions_platform.cpp):
//  - microphone: the probe program started, whatever it then reports, means
//    "granted";
//  - accessibility: the probe program ended with status 0 means "granted",
//    any other ending (a signal included) "denied";
//  - a probe program that cannot be started gives "unknown" with the system's
//    text;
//  - a request opens the matching settings pane without waiting for the
//    opener and answers "not-determined" with the prompt shown, even when the
//    opener cannot be started;
//  - while the program that last opened a pane still runs, opening that pane
//    again (by a request or by open_microphone_settings) starts nothing and
//    answers as if it had opened, so repeated asking leaves at most one
//    settings program per pane;
//  - nor does opening a pane within a second of its last start, even when
//    that program has already handed over and ended: at most one start per
//    pane a second, the requests in between answered as if they had opened.
// The only things kept between calls are that last program of each pane and
// when it started.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace permissions {

struct PermissionInfo {
  std::string status;           // "granted", "denied", "not-determined" or "unknown"
  std::string permission_type;  // "microphone" or "accessibility"
  std::optional<bool> prompt_shown;
  std::optional<std::string> error;
};

// Every key, in order, absent values as null.
base::Json to_json(const PermissionInfo& info);

// The programs the probes start (argv; a bare name is looked up on PATH).
struct Probes {
  std::vector<std::string> microphone;
  std::vector<std::string> accessibility;
  std::vector<std::string> open_microphone_pane;
  std::vector<std::string> open_accessibility_pane;
};

// This platform's table.
const Probes& platform_probes();

PermissionInfo check_microphone(const Probes& probes = platform_probes());
PermissionInfo check_accessibility(const Probes& probes = platform_probes());
PermissionInfo request_microphone(const Probes& probes = platform_probes());
PermissionInfo request_accessibility(const Probes& probes = platform_probes());
// Fails only when the opener cannot be started, with the system's text.
base::Result<void> open_microphone_settings(const Probes& probes = platform_probes());

// Test support: forget the programs the panes were last opened with (they
// keep running) and when, so the next opening starts one again; the
// once-a-second rule then reads `now` (the steady clock when empty).
void forget_open_panes_for_tests(std::function<std::chrono::steady_clock::time_point()> now = {});

}  // namespace permissions
