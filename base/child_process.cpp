#include "base/child_process.h"

#include <gio/gio.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "base/serial_thread.h"

namespace child_process {

namespace {

// The watcher's parent-death signal; blocked, and only waited for.
constexpr int kProgramGone = SIGUSR1;

std::vector<const char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<const char*> v;
  v.reserve(argv.size() + 1);
  for (const auto& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  return v;
}

bool holds_nul(const std::vector<std::string>& argv) {
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return true;
  }
  return false;
}

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

std::string bytes_to_string(GBytes* b) {
  if (!b) return {};
  gsize n = 0;
  const auto* p = static_cast<const char*>(g_bytes_get_data(b, &n));
  std::string s(p ? p : "", n);
  g_bytes_unref(b);
  return s;
}

// Runs in the watcher: waits until the program (its parent) is gone, then
// ends the group. Async-signal-safe calls only; never returns.
[[noreturn]] void watch_group(pid_t program) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  // Holding none of the application's descriptors: no pipe stays open, no
  // file stays busy because of the watcher.
  if (syscall(SYS_close_range, 0u, ~0u, 0u) != 0) {
    for (int fd = 0; fd < 1024; ++fd) close(fd);
  }
  prctl(PR_SET_PDEATHSIG, kProgramGone);
  if (getppid() == program) {
    sigset_t gone;
    sigemptyset(&gone);
    sigaddset(&gone, kProgramGone);
    while (sigwaitinfo(&gone, nullptr) < 0) {
    }
  }
  kill(-program, SIGKILL);
  _exit(0);
}

// GIO calls this in the child between fork and exec. Async-signal-safe calls
// only.
void keep_child(gpointer data) {
  const pid_t app = static_cast<pid_t>(GPOINTER_TO_INT(data));
  // The program starts with no signal blocked, whatever the forking thread
  // had blocked (the command driver blocks its quit signals).
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setpgid(0, 0);
  const pid_t program = getpid();
  if (fork() == 0) watch_group(program);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The application died before the signal was set up.
  if (getppid() != app) _exit(127);
}

// The one thread every child is forked on.
base::SerialThread& spawner() {
  static auto* s = new base::SerialThread("child-spawner");
  return *s;
}

}  // namespace

base::Result<GSubprocess*> start(const std::vector<std::string>& argv, int flags) {
  if (argv.empty()) return base::err("no program to run");
  if (holds_nul(argv)) return base::err(kNulArgumentText);
  auto args = c_argv(argv);
  GSubprocess* proc = nullptr;
  GError* error = nullptr;
  spawner().run([&] {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(GSubprocessFlags(flags));
    g_subprocess_launcher_set_child_setup(launcher, keep_child, GINT_TO_POINTER(getpid()), nullptr);
    proc = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
  });
  if (!proc) return base::err(take_message(error));
  return proc;
}

void end_group(GSubprocess* proc) {
  if (!proc) return;
  // No identifier once reaped: the group may no longer be ours to signal.
  if (const char* id = g_subprocess_get_identifier(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(id));
    if (pid > 0) kill(-pid, SIGKILL);
  }
}

base::Result<Output> run(const std::vector<std::string>& argv) {
  auto started = start(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE);
  if (!started) return std::move(started).take_error();
  GSubprocess* proc = *started;
  GError* error = nullptr;
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  if (!g_subprocess_communicate(proc, nullptr, nullptr, &out, &err, &error)) {
    std::string text = take_message(error);
    end_group(proc);
    g_subprocess_wait(proc, nullptr, nullptr);
    g_object_unref(proc);
    return base::err(text);
  }
  Output o;
  o.out = bytes_to_string(out);
  o.err = bytes_to_string(err);
  if (g_subprocess_get_if_exited(proc)) {
    o.exited = true;
    o.exit_code = g_subprocess_get_exit_status(proc);
  } else if (g_subprocess_get_if_signaled(proc)) {
    o.term_signal = g_subprocess_get_term_sig(proc);
  }
  g_object_unref(proc);
  return o;
}

namespace {

base::Result<GSubprocess*> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return base::err("no program to run");
  if (holds_nul(argv)) return base::err(kNulArgumentText);
  auto args = c_argv(argv);
  GError* error = nullptr;
  GSubprocess* proc = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_NONE, &error);
  if (!proc) return base::err(take_message(error));
  return proc;
}

}  // namespace

base::Result<void> spawn_detached(const std::vector<std::string>& argv) {
  auto proc = start_detached(argv);
  if (!proc) return std::move(proc).take_error();
  // GIO keeps watching the child after the last reference goes and reaps it.
  g_object_unref(*proc);
  return {};
}

DesktopProgram::~DesktopProgram() { forget(); }

base::Result<bool> DesktopProgram::open(const std::vector<std::string>& argv) {
  std::lock_guard hold(mu_);
  // GIO reaps the child on its own worker thread and drops the identifier
  // just after; between the two the process is already gone, which the
  // signal check sees, so a program that has ended never counts as running.
  if (last_) {
    const char* id = g_subprocess_get_identifier(last_);
    if (id && ::kill(static_cast<pid_t>(std::atoi(id)), 0) == 0) return false;
  }
  auto proc = start_detached(argv);
  if (!proc) return std::move(proc).take_error();
  if (last_) g_object_unref(last_);
  last_ = *proc;
  return true;
}

void DesktopProgram::forget() {
  std::lock_guard hold(mu_);
  if (last_) g_object_unref(last_);
  last_ = nullptr;
}

}  // namespace child_process
