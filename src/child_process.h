// Child processes through GIO: started directly (never through a shell),
// standard input from the null device, both output pipes drained together so
// neither can fill up and stall the child.
#pragma once

#include <string>
#include <vector>

#include "host/result.h"

namespace child_process {

struct Output {
  bool exited = false;    // ended by exit (not by a signal)
  int exit_code = -1;     // when exited
  int term_signal = 0;    // when ended by a signal
  std::string out;        // standard output, raw bytes
  std::string err;        // standard error, raw bytes
  bool success() const { return exited && exit_code == 0; }
};

// Runs argv and waits for it. argv[0] without a slash is looked up on PATH.
// Fails only when the program cannot be started, with the system's text.
host::Result<Output> run(const std::vector<std::string>& argv);

// Starts argv and does not wait for it; the child is reaped when it ends.
host::Result<void> spawn_detached(const std::vector<std::string>& argv);

}  // namespace child_process
