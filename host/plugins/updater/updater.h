// The updater plugin: "check" asks the configured manifest address for a newer
// version; "download_and_install" fetches that version's package, checks its
// minisign signature against the configured key and puts it in place of the
// running executable.
//
// States of one run: no update known → (check finds one) pending update held
// by id → (download_and_install) downloading → verifying and installing on a
// worker → done or failed. Fetching uses libsoup's asynchronous calls on the
// main thread; verification and the file work run on a worker thread. Nothing
// happens at start.
//
// Settings come from the application configuration ("endpoints", "pubkey").
// For test and deployment runs the environment variables
// MIRLO_UPDATE_ENDPOINT and MIRLO_UPDATE_PUBKEY, read when the context is
// built, take their place.
//
// Each fetch (the manifest, the package) is bounded as a whole, not only
// each read: it fails once it has run for a deadline, or when, once the body
// flows, a window of time brings fewer than a least number of bytes. The
// environment variables MIRLO_UPDATE_DEADLINE (seconds) and
// MIRLO_UPDATE_LOWEST_RATE ("BYTES/SECONDS") set them in place of the
// defaults, read when the plugin is configured.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/plugin.h"
#include "base/result.h"

namespace host {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-"
// and build metadata after "+", which takes no part in the order. A leading
// "v" is accepted.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
};
std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive as a orders before, with or after b.
int compare_versions(const Version& a, const Version& b);

struct UpdateLimits {
  std::chrono::milliseconds deadline{std::chrono::minutes(20)};
  // At least lowest_bytes in every rate_window: about 1 KiB a second.
  uint64_t lowest_bytes = 64 * 1024;
  std::chrono::milliseconds rate_window{std::chrono::minutes(1)};
};
// The defaults, or what the environment sets in their place.
UpdateLimits update_limits_from_environment();

// Update addresses: https anywhere; plain http only to a loopback host
// (127.0.0.0/8, ::1, localhost).
bool update_url_allowed(const std::string& url);

// Writes `bytes` beside `target` under a temporary name, flushes it to disk,
// gives it the target's permissions and renames it over the target. On any
// failure the target is left as it was and the temporary is removed.
Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace host
