// Version texts of the update manifest and of the running application: which
// one is newer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace host
