/*
 * Finds the application's data and executable folders from the environment and /proc, returning
 * failures as error text and creating nothing on disk.
 */
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/paths.h"

namespace host {

Result<std::filesystem::path> default_app_data_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value counts as unset: "data" with HOME=/home/u gives
  // /home/u/.local/share plus the identifier.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return err("unknown data directory: neither XDG_DATA_HOME nor HOME is set");
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

Result<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("unknown resource directory: " + ec.message());
  return exe.parent_path();
}

}  // namespace host
