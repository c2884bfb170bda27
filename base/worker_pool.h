// The async runtime that command bodies run on.
//
// A fixed number of workers take the submitted tasks from one queue, in the
// order submitted. A flood of calls therefore waits in the queue instead of
// multiplying threads: each thread costs a stack, and a page may send
// thousands of calls at once.
//
// The rule that keeps a bounded pool from deadlocking: a task may block (a
// speech program, a save dialog, a probe tool, the main thread) but never
// waits for another task of this pool, which might sit in the queue behind
// every worker waiting the same way. The main thread never waits for the
// pool, so waiting for the main thread is fine.
#pragma once

#include <functional>

namespace base {

// How many workers run tasks at most; they start as work arrives and stay.
inline constexpr int kWorkers = 8;

// Queues task for a worker thread. Any thread; returns at once.
void spawn(std::function<void()> task);

// A seam for the tests and the fuzz target, which the application never
// calls: blocks until every submitted task has finished, so a test can look
// at what the tasks did and free what they captured. Quitting does not wait
// for the pool; the exit hooks stop what must not outlive the application.
void wait_idle();

}  // namespace base
