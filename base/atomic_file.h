// Replacing a file so that a failure leaves the old one whole.
//
// The new content goes to a fresh file beside the target, is synced, and is
// renamed over the target only when every byte is on disk. Until commit()
// succeeds the target is untouched; a writer dropped before then removes
// its temporary file.
//
// A target that is a link is replaced where the link points, so the link
// stays. A target that exists but is no regular file (a device, a pipe) has
// no content to keep: it is written in place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace atomic_file {

class Writer {
 public:
  Writer() = default;
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Creates the temporary file; the error is the system's text.
  host::Result<void> open(const std::filesystem::path& target);
  host::Result<void> write(std::string_view bytes);
  // Syncs, closes and renames into place.
  host::Result<void> commit();

 private:
  void abandon();
  int fd_ = -1;
  bool in_place_ = false;
  std::filesystem::path target_, temp_;
};

// The whole text in one go.
host::Result<void> replace_file(const std::filesystem::path& target, std::string_view text);

}  // namespace atomic_file
