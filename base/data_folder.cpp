#include "base/data_folder.h"

namespace data_folder {

namespace fs = std::filesystem;

namespace {

bool is_inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin(), p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

}  // namespace

host::Result<fs::path> resolve_inside(const fs::path& data_dir, const std::string& file_path, std::string_view verb) {
  const std::string refused = "Refused to " + std::string(verb) + " a file outside the app data folder: ";
  // No file name holds a NUL; the C calls would look at a shorter path.
  if (file_path.find('\0') != std::string::npos) {
    return host::err("Refused to " + std::string(verb) + " a path that holds a NUL character");
  }
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::absolute(data_dir, ec), ec);
  if (ec) return host::err(refused + file_path);
  // Outside the folder by its very text (".." included): refused before the
  // disk is asked, so the answer tells nothing about other people's files.
  const fs::path asked = fs::absolute(fs::path(file_path), ec).lexically_normal();
  if (ec || (!is_inside(data_dir.lexically_normal(), asked) && !is_inside(folder, asked))) {
    return host::err(refused + file_path);
  }
  const fs::path real = fs::canonical(asked, ec);
  if (ec) return host::err("Audio file not found: " + file_path);
  // A link inside the folder may point anywhere: what counts is where the
  // path ends up.
  if (!is_inside(folder, real)) return host::err(refused + file_path);
  return real;
}

}  // namespace data_folder
