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

class StartLimit {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `now` defaults to the steady clock; tests give their own.
  explicit StartLimit(Clock now = {}, std::chrono::milliseconds every = std::chrono::seconds(1))
      : now_(now ? std::move(now) : Clock(&std::chrono::steady_clock::now)), every_(every) {}

  // True when `key` may start now, which counts as its start; false within
  // the interval after its last start.
  bool take(const std::string& key) {
    std::lock_guard hold(mu_);
    const auto t = now_();
    auto it = last_.find(key);
    if (it != last_.end() && t - it->second < every_) return false;
    last_[key] = t;
    return true;
  }

  // The start that take() allowed did not happen.
  void give_back(const std::string& key) {
    std::lock_guard hold(mu_);
    last_.erase(key);
  }

  void forget() {
    std::lock_guard hold(mu_);
    last_.clear();
  }

  void set_clock(Clock now) {
    std::lock_guard hold(mu_);
    now_ = now ? std::move(now) : Clock(&std::chrono::steady_clock::now);
  }

 private:
  std::mutex mu_;
  Clock now_;
  std::chrono::milliseconds every_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_;
};

// At most `count` starts within any `window`, whatever is started: a budget
// nobody clicking meets, which ends a page's requests spaced just past
// StartLimit's second. Any thread.
class StartBudget {
 public:
  using Clock = StartLimit::Clock;

  explicit StartBudget(Clock now = {}, size_t count = 6,
                       std::chrono::milliseconds window = std::chrono::minutes(1))
      : now_(now ? std::move(now) : Clock(&std::chrono::steady_clock::now)), count_(count), window_(window) {}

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

  size_t count() const { return count_; }

  void forget() {
    std::lock_guard hold(mu_);
    starts_.clear();
  }

  void set_clock(Clock now) {
    std::lock_guard hold(mu_);
    now_ = now ? std::move(now) : Clock(&std::chrono::steady_clock::now);
  }

 private:
  std::mutex mu_;
  Clock now_;
  size_t count_;
  std::chrono::milliseconds window_;
  std::deque<std::chrono::steady_clock::time_point> starts_;
};

}  // namespace base
