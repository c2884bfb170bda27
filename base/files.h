// Reading a whole file, and the system's words for a failed call.
//
// The settings files and the machine identifier are read the same way: to
// the end, past interrupted reads, with the system's text on a failure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "base/result.h"

namespace base {

// The system's text for an errno value ("No such file or directory"); safe
// on any thread, unlike strerror.
std::string system_text(int error);

// The file's bytes, to its end or until it holds more than `limit` of them
// (a caller with a limit tells a file too large by the size). Fails with the
// system's text when the file cannot be opened or read.
Result<std::string> read_file(const std::filesystem::path& path,
                              size_t limit = std::numeric_limits<size_t>::max());

}  // namespace base
