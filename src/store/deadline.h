// The store connection's budget, one per connection: what ends a statement
// that runs too long, checked by SQLite's progress handler between steps and
// by the connection's own LIKE inside a match.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace database {

// When the statement running on the connection must give up: once it has
// used its budget of work, measured as the processor time of the thread
// that runs it; once a ceiling on the clock has passed; or as soon as a
// newer run has been asked for (`latest` moved on from `mine`).
//
// Work, not the clock: on a machine busy with other programs a search gets
// a share of a processor, and an ordinary search over a long history would
// reach a budget on the clock while doing no more than on a quiet machine.
// Its processor time stays what it is; only a pattern that is costly in
// itself uses up the budget. The ceiling, far above what an ordinary search
// needs on a busy machine, bounds the wait of everything queued behind a
// costly one however busy the machine is.
//
// Armed, checked and disarmed on the thread that runs the statement, under
// the store's lock; `latest` is the only part other threads touch.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Reason { kNone, kNewer, kWork, kCeiling };

  // What the clocks read; the tests give their own.
  struct Clocks {
    Clock::time_point (*now)();
    std::chrono::nanoseconds (*thread_cpu)();  // the calling thread's processor time
  };
  static const Clocks kSystemClocks;

  explicit Deadline(const Clocks& clocks = kSystemClocks) : clocks_(clocks) {}

  void arm(std::chrono::nanoseconds work, std::chrono::nanoseconds ceiling, const std::atomic<uint64_t>* latest,
           uint64_t mine) {
    const Clock::time_point now = clocks_.now();
    ceiling_at_ = now + ceiling;
    // A thread's processor time grows no faster than the clock, so until
    // `work` has passed on the clock the budget cannot be spent, and its
    // clock (a system call) is not read.
    work_possible_at_ = now + work;
    cpu_start_ = clocks_.thread_cpu();
    work_ = work;
    latest_ = latest;
    mine_ = mine;
    armed_ = true;
  }
  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }
  bool passed() const { return reason() != Reason::kNone; }
  Reason reason() const {
    if (!armed_) return Reason::kNone;
    if (latest_ && latest_->load(std::memory_order_relaxed) != mine_) return Reason::kNewer;
    const Clock::time_point now = clocks_.now();
    if (now >= ceiling_at_) return Reason::kCeiling;
    if (now >= work_possible_at_ && clocks_.thread_cpu() - cpu_start_ >= work_) return Reason::kWork;
    return Reason::kNone;
  }

 private:
  Clocks clocks_;
  bool armed_ = false;
  Clock::time_point ceiling_at_{};
  Clock::time_point work_possible_at_{};
  std::chrono::nanoseconds cpu_start_{0};
  std::chrono::nanoseconds work_{0};
  const std::atomic<uint64_t>* latest_ = nullptr;
  uint64_t mine_ = 0;
};

}  // namespace database
