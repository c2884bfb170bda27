// Child processes through GIO: started directly (never through a shell).
// run() gives its child the null device as standard input and drains both
// output pipes together so neither can fill up and stall the child; start()
// takes the streams from its flags (a kept child may inherit standard input).
//
// No child outlives the application, however the application ends. Each
// child started by start() (so by run() and by the kept children of
// base/kept_child.h) is kept by three things:
//  - It leads a process group of its own, so stopping it ends everything it
//    started too (end_group()).
//  - It gets SIGKILL when the application dies (PR_SET_PDEATHSIG). The
//    kernel sends that signal when the *thread* that forked the child ends,
//    so every child is forked on one spawner thread that lives as long as
//    the process, never on a worker that may retire.
//  - A watcher, forked in the child before it runs the program, waits in the
//    same group for the program to die (its own parent-death signal) and
//    then kills the group, so grandchildren do not survive a program killed
//    with the application. The watcher closes every descriptor first and
//    calls only async-signal-safe functions.
// Programs handed to the desktop (spawn_detached) are left out on purpose:
// a settings window the user asked for stays open.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

typedef struct _GSubprocess GSubprocess;

namespace child_process {

struct Output {
  bool exited = false;    // ended by exit (not by a signal)
  int exit_code = -1;     // when exited
  int term_signal = 0;    // when ended by a signal
  std::string out;        // standard output, raw bytes
  std::string err;        // standard error, raw bytes
  bool success() const { return exited && exit_code == 0; }
};

// The answer when an argument holds a NUL: the C calls would see a shorter
// text than the one that was checked.
inline constexpr const char* kNulArgumentText = "Refused to run a program with an argument that holds a NUL character";

// Starts argv with the given GSubprocessFlags, kept as described above.
// argv[0] without a slash is looked up on PATH. Fails with the system's text
// when the program cannot be started.
base::Result<GSubprocess*> start(const std::vector<std::string>& argv, int flags);

// SIGKILL to the child's whole process group while the child has not been
// reaped; nothing afterwards (its watcher has ended the group by then).
void end_group(GSubprocess* proc);

// Runs argv and waits for it. argv[0] without a slash is looked up on PATH.
// Fails only when the program cannot be started, with the system's text.
base::Result<Output> run(const std::vector<std::string>& argv);

// Starts argv and does not wait for it; the child is reaped when it ends.
base::Result<void> spawn_detached(const std::vector<std::string>& argv);

// One program handed to the desktop, started as spawn_detached does and
// remembered while it runs, so that asking again and again (a page may, and
// song code runs there) leaves at most one of it running. Forgetting it
// (destruction, forget()) never ends the program.
class DesktopProgram {
 public:
  DesktopProgram() = default;
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  // Starts argv unless the program this one started last still runs; then
  // nothing starts. True when it started, false when the last one still runs.
  // Fails only when the program cannot be started, with the system's text.
  base::Result<bool> open(const std::vector<std::string>& argv);
  void forget();

 private:
  std::mutex mu_;
  GSubprocess* last_ = nullptr;
};

}  // namespace child_process
