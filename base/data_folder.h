// Files a command may hand to another program: only the app data folder's own.
//
// File paths reach the native side from stored records and from the page,
// where song code from the composition service runs, so a command that gives
// a file to a program (the player, the transcriber) first makes sure the path
// leads into the app data folder and stays there: neither ".." nor a link
// may lead out. The recordings and temporary audio files all live there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace data_folder {

// The real path of file_path when it lies inside data_dir, following links
// only as long as they stay inside. Otherwise an error text that names what
// was asked (`verb`): "Refused to <verb> a file outside the app data folder:
// <path>", "Refused to <verb> a path that holds a NUL character", or
// "Audio file not found: <path>" for a path inside that names nothing.
// Callers hand the returned path on, not file_path, so a link swapped in
// after the check is not followed.
host::Result<std::filesystem::path> resolve_inside(const std::filesystem::path& data_dir, const std::string& file_path,
                                                   std::string_view verb);

}  // namespace data_folder
