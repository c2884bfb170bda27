// Where the application's files are: its data folder and the folder of the
// running executable, which holds the resources.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace host {

// XDG data directory joined with the identifier; honours XDG_DATA_HOME as it
// is at the time of the call.
Result<std::filesystem::path> default_app_data_dir(const std::string& identifier);
// The folder of the running executable.
Result<std::filesystem::path> executable_dir();

}  // namespace host
