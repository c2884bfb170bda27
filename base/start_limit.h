// At most one start of a thing a second: a link handed to the browser, a
// settings pane. Song code runs in the page and can ask without end, and a
// program that hands over to one already running and exits at once would
// otherwise be started again and again.
//
// A request inside the second after the last start is coalesced with it: the
// caller answers as if it had started (someone clicking a link twice wants
// one browser tab, not an error). A start that failed is given back, so the
// next request tries again and can report the failure instead of hiding it.
// Any thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace base {

// What a limit reads the time from: the steady clock unless a test gives its own.
using StartClock = std::function<std::chrono::steady_clock::time_point()>;

inline StartClock steady_unless(StartClock now) {
  return now ? std::move(now) : StartClock(&std::chrono::steady_clock::now);
}

// What both limits share: the clock they read, their lock and the starts
// they remember, which forget() drops.
template <typename Starts>
class StartRecord {
 public:
  using Clock = StartClock;

  void forget() {
    std::lock_guard hold(mu_);
    starts_.clear();
  }

  void set_clock(Clock now) {
    std::lock_guard hold(mu_);
    now_ = steady_unless(std::move(now));
  }

 protected:
  explicit StartRecord(Clock now) : now_(steady_unless(std::move(now))) {}

  std::mutex mu_;
  Clock now_;
  Starts starts_;
};

// A key's one start a second, as told at the top. Any thread.
class StartLimit : public StartRecord<std::map<std::string, std::chrono::steady_clock::time_point>> {
 public:
  explicit StartLimit(Clock now = {}, std::chrono::milliseconds every = std::chrono::seconds(1))
      : StartRecord(std::move(now)), every_(every) {}

  // True when `key` may start now, which counts as its start; false within
  // the interval after its last start.
  bool take(const std::string& key) {
    std::lock_guard hold(mu_);
    const auto t = now_();
    auto it = starts_.find(key);
    if (it != starts_.end() && t - it->second < every_) return false;
    starts_[key] = t;
    return true;
  }

  // The start that take() allowed did not happen.
  void give_back(const std::string& key) {
    std::lock_guard hold(mu_);
    starts_.erase(key);
  }

 private:
  std::chrono::milliseconds every_;
};

// At most `count` starts within any `window`, whatever is started: a budget
// nobody clicking meets, which ends a page's requests spaced just past
// StartLimit's second. Any thread.
class StartBudget : public StartRecord<std::deque<std::chrono::steady_clock::time_point>> {
 public:
  explicit StartBudget(Clock now = {}, size_t count = 6,
                       std::chrono::milliseconds window = std::chrono::minutes(1))
      : StartRecord(std::move(now)), count_(count), window_(window) {}

  // True when a start fits the budget, which counts it; false when `count`
  // starts were taken within the last `window`.
  bool take() {
    std::lock_guard hold(mu_);
    const auto t = now_();
    while (!starts_.empty() && t - starts_.front() >= window_) starts_.pop_front();
    if (starts_.size() >= count_) return false;
    starts_.push_back(t);
    return true;
  }

  // The start that the last take() allowed did not happen.
  void give_back() {
    std::lock_guard hold(mu_);
    if (!starts_.empty()) starts_.pop_back();
  }

 private:
  size_t count_;
  std::chrono::milliseconds window_;
};

// Both limits at once, as a thing started for a page wants them: a key's
// second first (a request within it is answered as the start was), then the
// budget of all starts (a request past it is refused, and says so).
class StartGate {
 public:
  using Clock = StartClock;
  enum class Verdict { Start, AsLastStart, OverBudget };

  StartGate(Clock now, size_t per_minute) : limit_(now), budget_(now, per_minute) {}

  Verdict take(const std::string& key) {
    if (!limit_.take(key)) return Verdict::AsLastStart;
    if (!budget_.take()) {
      limit_.give_back(key);
      return Verdict::OverBudget;
    }
    return Verdict::Start;
  }

  // The start that take() allowed failed: it costs neither limit.
  void give_back(const std::string& key) {
    limit_.give_back(key);
    budget_.give_back();
  }

  void forget() {
    limit_.forget();
    budget_.forget();
  }

  void set_clock(const Clock& now) {
    limit_.set_clock(now);
    budget_.set_clock(now);
  }

 private:
  StartLimit limit_;
  StartBudget budget_;
};

}  // namespace base
