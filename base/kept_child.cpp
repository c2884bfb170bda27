#include "base/kept_child.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <exception>

#include "base/child_process.h"

namespace kept_child {

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    kill_and_reap(*this);
    proc = o.proc;
    o.proc = nullptr;
  }
  return *this;
}

Child::~Child() { kill_and_reap(*this); }

base::Result<Child> spawn(const std::vector<std::string>& argv, Stdio in, Stdio out, Stdio err) {
  int flags = G_SUBPROCESS_FLAGS_NONE;
  if (in == Stdio::Inherit) flags |= G_SUBPROCESS_FLAGS_STDIN_INHERIT;
  if (in == Stdio::Pipe) flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
  if (out == Stdio::Pipe) flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
  if (out == Stdio::Null) flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
  if (err == Stdio::Null) flags |= G_SUBPROCESS_FLAGS_STDERR_SILENCE;
  auto proc = child_process::start(argv, flags);
  if (!proc) return std::move(proc).take_error();
  return Child(*proc);
}

int take_stdout_fd(Child& child) {
  if (!child.proc) return -1;
  GInputStream* pipe = g_subprocess_get_stdout_pipe(child.proc);
  if (!pipe || !G_IS_UNIX_INPUT_STREAM(pipe)) return -1;
  // A copy of our own: the stream's descriptor goes with the process handle,
  // which the stop releases while the reader may still be draining the pipe.
  return fcntl(g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(pipe)), F_DUPFD_CLOEXEC, 0);
}

void kill_and_reap(Child& child) {
  if (!child.proc) return;
  child_process::end_group(child.proc);
  g_subprocess_wait(child.proc, nullptr, nullptr);
  g_object_unref(child.proc);
  child.proc = nullptr;
}

Locked::Locked(SlotLock& lock) : lock_(lock), hold_(lock.mu), exceptions_(std::uncaught_exceptions()) {}

Locked::~Locked() {
  // Leaving by an exception means the slot may be half updated.
  if (std::uncaught_exceptions() > exceptions_) lock_.poisoned = true;
}

}  // namespace kept_child
