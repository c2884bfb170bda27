#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/app.h"

namespace host {

// The caller wakes when the posted work is gone: run, or dropped unrun
// because the application is quitting (then fn has not run).
void App::run_on_main_and_wait(std::function<void()> fn) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  struct Gone {
    std::shared_ptr<Wait> wait;
    ~Gone() {
      std::lock_guard lock(wait->mu);
      wait->done = true;
      wait->cv.notify_all();
    }
  };
  auto wait = std::make_shared<Wait>();
  auto gone = std::make_shared<Gone>();  // made in place: a copy's end would count
  gone->wait = wait;
  post([gone = std::move(gone), &fn] { fn(); });
  std::unique_lock lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->done; });
}

}  // namespace host
