#include "src/speech/audio.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>

#include "base/data_folder.h"
#include "base/files.h"
#include "base/kept_child.h"
#include "src/speech/whisper.h"

namespace audio {

namespace fs = std::filesystem;

namespace {

// The one platform-specific piece of playback. paplay (PulseAudio) reads its
// options with getopt, so "--" keeps a path that starts with "-" a path.
#if defined(__APPLE__)
constexpr const char* kPlayer = "afplay";
constexpr bool kPlayerTakesEndOfOptions = false;
#else
constexpr const char* kPlayer = "paplay";
constexpr bool kPlayerTakesEndOfOptions = true;
#endif

struct Player {
  std::mutex mu;
  std::string found;                        // full path, once found on PATH
  std::optional<fs::path> test_program;     // replaces the player in tests
};

Player& player() {
  static Player* p = new Player;
  return *p;
}

struct Slot {
  kept_child::SlotLock lock;
  kept_child::Child child;
};

// Never destroyed: a quitting process must not tear it down under a worker.
Slot& AUDIO_PLAYER() {
  static Slot* slot = new Slot;
  return *slot;
}

// Saves check the quota and write one at a time, so two of them cannot both
// fit under it and together pass it.
std::mutex& save_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}

struct FolderUse {
  size_t entries = 0;
  uint64_t bytes = 0;
};

// What the folder holds besides `replaced` (a save overwrites it), counting
// every entry as it is, links not followed. Answers 0 or the system's error.
int folder_use(int dirfd, const std::string& replaced, FolderUse& use) {
  const int fd = ::dup(dirfd);
  if (fd < 0) return errno;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // Read from the start whatever the descriptor's position.
  ::rewinddir(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == replaced) continue;
    ++use.entries;
    struct stat st;
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) use.bytes += static_cast<uint64_t>(st.st_size);
  }
  ::closedir(d);
  return 0;
}

// Why the save would pass the folder's quota, or nothing.
std::optional<std::string> over_quota(const FolderUse& use, uint64_t size, const fs::path& dir) {
  const std::string where = " Delete files from " + whisper::path_text(dir) + " to make room.";
  if (use.entries + 1 > kTempMaxFiles) {
    return "The temporary folder is full: it holds " + std::to_string(use.entries) + " files and keeps at most " +
           std::to_string(kTempMaxFiles) + "." + where;
  }
  if (size > kTempMaxBytes - std::min(use.bytes, kTempMaxBytes)) {
    return "The temporary folder is full: " + std::to_string(size) + " bytes more would bring it to " +
           std::to_string(use.bytes + size) + " bytes, and it keeps at most " + std::to_string(kTempMaxBytes) +
           "." + where;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> player_command(const std::string& file_path) {
  Player& p = player();
  std::string program;
  {
    std::lock_guard hold(p.mu);
    if (p.test_program) {
      program = p.test_program->native();
    } else {
      if (p.found.empty()) {
        if (gchar* path = g_find_program_in_path(kPlayer)) {
          p.found = path;
          g_free(path);
        }
      }
      // Not found yet: the bare name makes the start fail with the system's
      // own text, and the next play looks again.
      program = p.found.empty() ? kPlayer : p.found;
    }
  }
  std::vector<std::string> argv = {program};
  if (kPlayerTakesEndOfOptions) argv.push_back("--");
  argv.push_back(file_path);
  return argv;
}

base::Result<void> stop_audio_playback() {
  Slot& slot = AUDIO_PLAYER();
  kept_child::Locked guard(slot.lock);
  if (guard.poisoned()) return base::err(kept_child::kPoisonedText);
  kept_child::Child old = std::move(slot.child);
  kept_child::kill_and_reap(old);
  return {};
}

base::Result<void> play_audio_file(const host::App& app, const std::string& file_path) {
  if (auto r = stop_audio_playback(); !r) return r;
  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::move(data_dir).take_error();
  auto real = data_folder::resolve_inside(*data_dir, file_path, "play");
  if (!real) return std::move(real).take_error();
  struct stat st;
  if (::stat(real->c_str(), &st) != 0) return base::err("Audio file not found: " + file_path);
  // The player gets the resolved path, so a link swapped in after the check
  // is not followed.
  auto child = kept_child::spawn(player_command(real->native()), kept_child::Stdio::Inherit, kept_child::Stdio::Inherit,
                                 kept_child::Stdio::Inherit);
  if (!child) return base::err("Failed to play audio: " + child.error());

  Slot& slot = AUDIO_PLAYER();
  kept_child::Locked guard(slot.lock);
  if (guard.poisoned()) return base::err(kept_child::kPoisonedText);  // the dropped child is killed
  // A play that overlapped this one may have stored its player meanwhile:
  // stop it rather than leave it playing out of reach.
  kept_child::kill_and_reap(slot.child);
  slot.child = std::move(*child);
  return {};
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

base::Result<fs::path> get_temp_dir(const host::App& app) {
  auto data = app.app_data_dir();
  if (!data) return std::move(data).take_error();
  fs::path dir = *data / "temp";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::err(ec.message());
  return dir;
}

base::Result<std::string> save_audio_to_temp(const host::App& app, const std::string& filename,
                                             const std::vector<uint8_t>& data) {
  whisper::log_line("[audio] save_audio_to_temp called, filename: " + filename + ", data size: " +
                    std::to_string(data.size()) + " bytes");
  if (!is_plain_file_name(filename)) return base::err("Invalid file name: " + filename);
  auto dir = get_temp_dir(app);
  if (!dir) return std::move(dir).take_error();
  whisper::log_line("[audio] Temp dir: " + whisper::path_text(*dir));
  const fs::path target = *dir / filename;
  whisper::log_line("[audio] Writing to: " + whisper::path_text(target));

  auto fail = [](int error) -> base::Result<std::string> {
    whisper::log_line("[audio] ERROR: Failed to write file: " + base::system_text(error));
    return base::err(base::system_text(error));
  };

  // Every step works relative to the folder itself, so neither the folder
  // nor the file name can be swapped for a link in between.
  const int dirfd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) return fail(errno);
  std::lock_guard one_at_a_time(save_mu());
  FolderUse use;
  if (const int error = folder_use(dirfd, filename, use)) {
    ::close(dirfd);
    return fail(error);
  }
  if (auto why = over_quota(use, data.size(), *dir)) {
    ::close(dirfd);
    whisper::log_line("[audio] ERROR: " + *why);
    return base::err(*why);
  }
  std::random_device rd;
  std::string temp_name;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp_name = ".mirlo-save-" + std::to_string(rd()) + std::to_string(rd()) + ".part";
    fd = ::openat(dirfd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    ::close(dirfd);
    return fail(error);
  }
  int error = 0;
  for (size_t done = 0; done < data.size() && !error;) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::renameat(dirfd, temp_name.c_str(), dirfd, filename.c_str()) != 0) error = errno;
  if (error) ::unlinkat(dirfd, temp_name.c_str(), 0);
  ::close(dirfd);
  if (error) return fail(error);

  whisper::log_line("[audio] File saved successfully");
  return whisper::path_text(target);
}

void shutdown() {
  Slot& slot = AUDIO_PLAYER();
  std::lock_guard hold(slot.lock.mu);
  kept_child::kill_and_reap(slot.child);
}

void set_player_for_tests(std::optional<fs::path> program) {
  std::lock_guard hold(player().mu);
  player().test_program = std::move(program);
}

void poison_for_tests() {
  std::lock_guard hold(AUDIO_PLAYER().lock.mu);
  AUDIO_PLAYER().lock.poisoned = true;
}

void reset_for_tests() {
  shutdown();
  std::lock_guard hold(AUDIO_PLAYER().lock.mu);
  AUDIO_PLAYER().lock.poisoned = false;
}

}  // namespace audio
