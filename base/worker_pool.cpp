#include "base/worker_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace host {

namespace {

struct Pool {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable idle_cv;
  std::deque<std::function<void()>> queue;
  int workers = 0;
  int idle = 0;
  int running = 0;  // tasks taken but not finished

  void worker_main() {
    pthread_setname_np(pthread_self(), "mirlo-worker");
    std::unique_lock lock(mu);
    for (;;) {
      ++idle;
      work_cv.wait(lock, [&] { return !queue.empty(); });
      --idle;
      auto task = std::move(queue.front());
      queue.pop_front();
      ++running;
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task answers its own errors; nothing may escape into the pool.
      }
      task = nullptr;  // what it holds goes before the pool counts it done
      lock.lock();
      --running;
      if (queue.empty() && running == 0) idle_cv.notify_all();
    }
  }
};

Pool& pool() {
  // Leaked on purpose: detached workers may still touch it during exit.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) {
  Pool& p = pool();
  std::unique_lock lock(p.mu);
  p.queue.push_back(std::move(task));
  // A new worker only while the idle ones cannot take every queued task and
  // the pool is below its size; otherwise the task waits its turn.
  if (p.idle >= static_cast<int>(p.queue.size()) || p.workers >= kWorkers) {
    p.work_cv.notify_one();
    return;
  }
  ++p.workers;
  lock.unlock();
  std::thread([&p] { p.worker_main(); }).detach();
}

void wait_idle() {
  Pool& p = pool();
  std::unique_lock lock(p.mu);
  p.idle_cv.wait(lock, [&] { return p.queue.empty() && p.running == 0; });
}

}  // namespace host
