// The async runtime that command bodies run on.
//
// Bodies may block for a long time (a speech program, a save dialog, a probe
// tool), so the pool never lets queued work wait behind them: when a task is
// submitted and no worker is idle, a new worker is started. Workers beyond the
// resident ones leave after a while without work.
#pragma once

#include <functional>

namespace host {

// Runs task on a worker thread. Any thread; returns at once.
void spawn(std::function<void()> task);

// Blocks until every submitted task has finished (used at shut-down and by
// the command-line driver).
void wait_idle();

}  // namespace host
