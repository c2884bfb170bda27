#include <condition_variable>
#include <mutex>

#include "host/app.h"

namespace host {

void App::run_on_main_and_wait(std::function<void()> fn) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  post([&] {
    fn();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
}

}  // namespace host
