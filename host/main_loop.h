// Handing work to a GLib main loop's thread: what App::post() does in both
// backends (the GTK application's default context, the headless app's own).
//
// Work always waits in the queue, even when the poster could run the context
// itself: GLib's own g_main_context_invoke() runs the function at once on a
// caller that can take the context, which after the loop has returned is
// every thread (so a worker would call WebKit), and on the loop's own thread
// ahead of what was posted before.
//
// States: open (posts queue and run in the order posted) and closed, from
// the moment quitting begins: what is queued and whatever is posted after
// is dropped, never run. A dropped function is destroyed on the thread that
// dropped it, without the queue's lock, so what it holds (an answerer that
// answers when dropped, a waiter) may post in turn.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

namespace host {

class MainQueue {
 public:
  // nullptr: the default context.
  explicit MainQueue(GMainContext* context);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Runs fn on the thread that runs the context, after everything posted
  // before it; dropped once closed. Any thread; returns at once.
  void post(std::function<void()> fn);
  // Quitting has begun. Any thread; the queue stays closed.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace host
