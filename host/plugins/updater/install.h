// Installing a downloaded package: nothing is written unless its signature
// verifies against the configured key, and then the running executable is
// replaced whole or not at all. Blocking file work: a worker thread's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/plugins/updater/manifest.h"

namespace host {

// Puts `bytes` in place of `target` (a regular file) through a temporary
// file beside it that takes the target's permissions and reaches the disk
// before it is renamed over the target. On any failure the target is left as
// it was and the temporary is removed.
base::Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes);

// What the signed trusted comment of a package for version V reads: this
// prefix and V exactly as the manifest writes it ("mirlo 1.2.3").
inline constexpr const char* kSignedVersionPrefix = "mirlo ";

// Checks `bytes` against the package's signature and `pubkey`, and that the
// signature's trusted comment names the package's version, then replaces
// `target` with them. An empty target means the running executable was not
// found, for the reason `target_error`. The error is the text the update
// notice shows.
base::Result<void> verify_and_install(const std::string& pubkey, const UpdatePackage& package,
                                      const std::filesystem::path& target, const std::string& target_error,
                                      std::string_view bytes);

}  // namespace host
