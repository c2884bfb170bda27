#include "host/main_loop.h"

#include <deque>
#include <mutex>
#include <utility>

namespace host {

// Shared with the idle source while one is attached, so a context that
// outlives the queue (the default one) never runs into freed state.
struct MainQueue::State {
  GMainContext* context = nullptr;
  std::mutex mu;
  std::deque<std::function<void()>> queue;
  bool scheduled = false;  // an idle source is attached and will drain the queue
  bool closed = false;

  // One idle source drains the queue; it runs at most what was queued when
  // it started, so work that posts more lets the loop's other sources in
  // between.
  static gboolean drain(gpointer data) {
    auto& self = **static_cast<std::shared_ptr<State>*>(data);
    size_t batch;
    {
      std::lock_guard lock(self.mu);
      batch = self.queue.size();
    }
    for (; batch > 0; --batch) {
      std::function<void()> fn;
      {
        std::lock_guard lock(self.mu);
        if (self.closed || self.queue.empty()) break;
        fn = std::move(self.queue.front());
        self.queue.pop_front();
      }
      fn();
    }
    std::lock_guard lock(self.mu);
    if (!self.closed && !self.queue.empty()) return G_SOURCE_CONTINUE;
    self.scheduled = false;
    return G_SOURCE_REMOVE;
  }
};

MainQueue::MainQueue(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context = context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default());
}

MainQueue::~MainQueue() {
  close();
  g_main_context_unref(state_->context);
}

void MainQueue::post(std::function<void()> fn) {
  State& s = *state_;
  {
    std::unique_lock lock(s.mu);
    if (!s.closed) {
      s.queue.push_back(std::move(fn));
      if (s.scheduled) return;
      s.scheduled = true;
      lock.unlock();
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, &State::drain, new std::shared_ptr<State>(state_),
                            [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
      g_source_attach(source, s.context);
      g_source_unref(source);
      return;
    }
  }
  fn = nullptr;  // dropped, outside the lock
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    dropped.swap(state_->queue);
  }
}

}  // namespace host
