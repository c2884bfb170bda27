// Child processes kept past the call that started them (the live transcriber,
// the audio player), and the lock that guards the slot each one lives in.
//
// A Child is started through GIO, directly (never through a shell), kept to
// the application's lifetime as base/child_process.h describes. GIO reaps a
// child that ends by itself, so a finished child kept in a slot is never a
// zombie; kill_and_reap() stops one that still runs, with everything it
// started, and waits until it is gone. Dropping a Child that still holds its process kills and reaps it too:
// no process outlives its handle.
//
// SlotLock is a mutex that remembers a failure inside it. A holder that leaves
// by an exception marks it poisoned; every later holder finds it so and
// answers kPoisonedText instead of trusting a half-updated slot.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

typedef struct _GSubprocess GSubprocess;

namespace kept_child {

inline constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";

enum class Stdio { Inherit, Pipe, Null };

struct Child {
  Child() = default;
  explicit Child(GSubprocess* p) : proc(p) {}
  Child(Child&& o) noexcept : proc(o.proc) { o.proc = nullptr; }
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  GSubprocess* proc = nullptr;
};

// Starts argv (argv[0] without a slash is looked up on PATH) with the given
// standard streams; standard error is never a pipe. Fails with the system's
// text when the program cannot be started.
base::Result<Child> spawn(const std::vector<std::string>& argv, Stdio in, Stdio out, Stdio err);

// A descriptor of the child's standard output pipe that the caller owns and
// must close; -1 when the output is not a pipe.
int take_stdout_fd(Child& child);

// SIGKILL to the child's process group (no effect on a child that has
// ended), then wait until it is reaped; errors of either are ignored. The handle is empty afterwards.
void kill_and_reap(Child& child);

struct SlotLock {
  std::mutex mu;
  bool poisoned = false;
};

class Locked {
 public:
  explicit Locked(SlotLock& lock);
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  bool poisoned() const { return lock_.poisoned; }

 private:
  SlotLock& lock_;
  std::unique_lock<std::mutex> hold_;
  int exceptions_;
};

}  // namespace kept_child
