/*
 * Puts new content in place of a file through one descriptor held by Writer. The order is open,
 * any number of writes, then commit; replace_file runs all three. fd_ and temp_ record what is
 * still held, so abandon can clean up wherever a step failed.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/files.h"

namespace atomic_file {

namespace fs = std::filesystem;

namespace {

base::Result<void> system_error(int e) { return base::err(base::system_text(e)); }

}  // namespace

Writer::~Writer() { abandon(); }

// Resets both fields, so a repeated call does nothing. In-place targets leave temp_ empty and are
// closed but not unlinked.
void Writer::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

base::Result<void> Writer::open(const fs::path& target) {
  abandon();
  target_ = target;
  struct stat link;
  if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target_ = std::move(resolved);
  }
  struct stat old;
  const bool exists = ::stat(target_.c_str(), &old) == 0;
  in_place_ = exists && !S_ISREG(old.st_mode);
  if (in_place_) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) return system_error(errno);
    return {};
  }

  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; fd_ < 0; ++attempt) {
    // Stays in the target's directory because rename cannot cross file systems. For /d/a.json,
    // process 42 and counter 0 this gives /d/.a.json.tmp-42-0.
    temp_ = target_.parent_path() / ("." + target_.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter++));
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
      const int e = errno;
      // The name may belong to another writer's file, which abandon must not unlink.
      temp_.clear();
      return system_error(e);
    }
  }
  // The new file keeps the permissions of the one it replaces, as a rewrite
  // in place would.
  if (exists && ::fchmod(fd_, old.st_mode & 07777) != 0) {
    // Saved first, since the close and unlink in abandon may change errno.
    const int e = errno;
    abandon();
    return system_error(e);
  }
  return {};
}

base::Result<void> Writer::write(std::string_view bytes) {
  if (fd_ < 0) return system_error(EBADF);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      abandon();
      return system_error(e);
    }
    // A write may take fewer bytes: if 4 of 10 went out, the next call sends 6 from offset 4.
    done += static_cast<size_t>(n);
  }
  return {};
}

base::Result<void> Writer::commit() {
  if (fd_ < 0) return system_error(EBADF);
  // A full disk or a network file system may report the failure only here.
  if (!in_place_ && ::fsync(fd_) != 0) {
    const int e = errno;
    abandon();
    return system_error(e);
  }
  const int closed = ::close(fd_);
  // Cleared even when close failed, so abandon cannot close a number that another thread may have
  // been given since.
  fd_ = -1;
  if (closed != 0) {
    const int e = errno;
    abandon();
    return system_error(e);
  }
  if (in_place_) return {};
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    abandon();
    return system_error(e);
  }
  // The name is gone after the rename; clearing it leaves the destructor nothing to unlink.
  temp_.clear();
  return {};
}

base::Result<void> replace_file(const fs::path& target, std::string_view text) {
  Writer w;
  if (auto r = w.open(target); !r) return r;
  if (auto r = w.write(text); !r) return r;
  return w.commit();
}

}  // namespace atomic_file
