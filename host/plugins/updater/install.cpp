#include "host/plugins/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/files.h"
#include "host/plugins/updater/minisign.h"

namespace host {

base::Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) {
    return base::err("cannot read " + target.string() + ": " + base::system_text(errno));
  }
  // The writer would write anything else in place, half-done on a failure.
  if (!S_ISREG(old.st_mode)) return base::err(target.string() + " is not a regular file");
  const std::filesystem::path dir = target.parent_path();
  atomic_file::Writer file;
  if (auto r = file.open(target); !r) return base::err("cannot create a file in " + dir.string() + ": " + r.error());
  if (auto r = file.write(bytes); !r) return base::err("cannot write the new " + target.string() + ": " + r.error());
  if (auto r = file.commit(); !r) return base::err("cannot replace " + target.string() + ": " + r.error());
  // The rename itself reaches the disk with the folder.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

base::Result<void> verify_and_install(const std::string& pubkey, const UpdatePackage& package,
                                      const std::filesystem::path& target, const std::string& target_error,
                                      std::string_view bytes) {
  auto key = minisign::parse_public_key(pubkey);
  if (!key) return base::err("Update refused: " + key.error());
  auto sig = minisign::parse_signature(package.signature);
  if (!sig) return base::err("Update refused: " + sig.error());
  if (auto ok = minisign::verify(*key, *sig, bytes); !ok) return base::err("Update refused: " + ok.error());
  // The signature alone says only that the key's owner once released these
  // bytes; the trusted comment, signed with them, says as which version. An
  // older package offered under a newer manifest version is refused here.
  const std::string expected = std::string(kSignedVersionPrefix) + package.version;
  if (sig->trusted_comment != expected) {
    return base::err("Update refused: the signature's trusted comment is \"" + sig->trusted_comment +
                     "\", but version " + package.version + " needs \"" + expected + "\"");
  }
  if (target.empty()) return base::err("Update install failed: " + target_error);
  if (auto ok = replace_executable(target, bytes); !ok) return base::err("Update install failed: " + ok.error());
  return {};
}

}  // namespace host
