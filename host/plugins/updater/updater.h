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
#pragma once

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

// Update addresses: https anywhere; plain http only to a loopback host
// (127.0.0.0/8, ::1, localhost).
bool update_url_allowed(const std::string& url);

// Writes `bytes` beside `target` under a temporary name, flushes it to disk,
// gives it the target's permissions and renames it over the target. On any
// failure the target is left as it was and the temporary is removed.
Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace host
