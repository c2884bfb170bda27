/*
 * Reads files through plain descriptor calls and turns errno values into text.
 */
#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace base {

std::string system_text(int error) { return std::system_category().message(error); }

Result<std::string> read_file(const std::filesystem::path& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(system_text(errno));
  std::string bytes;
  char buf[8192];
  // Tested only between reads of up to 8192 bytes, so the result can pass the limit by a buffer:
  // limit 10 on a 9000-byte file may return 8192.
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(system_text(e));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace base
