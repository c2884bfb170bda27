// One long-lived thread that runs the jobs posted to it, in order.
//
// The thread starts with the first job and never ends, so what it starts may
// rely on it living as long as the process: a child's parent-death signal,
// for one, is tied to the thread that forked it, not to the process.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace host {

class SerialThread {
 public:
  // `name` is shown by the system's thread lists (at most 15 characters).
  explicit SerialThread(std::string name) : name_(std::move(name)) {}

  // Queues job and returns at once. Any thread.
  void post(std::function<void()> job) {
    std::lock_guard hold(mu_);
    if (!started_) {
      std::thread([this] { loop(); }).detach();
      started_ = true;
    }
    jobs_.push_back(std::move(job));
    cv_.notify_one();
  }

  // Runs job on the thread and returns when it has finished. Not from the
  // thread itself.
  void run(const std::function<void()>& job) {
    std::promise<void> done;
    post([&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock hold(mu_);
        cv_.wait(hold, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

}  // namespace host
