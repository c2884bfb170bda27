// channel_bench: what a page's messages make the main thread carry, on the
// page channel as the GTK backend drives it (a message arrives on the main
// thread; events leave it, a copy for each page they reach). The web view's
// own delivery is not here: emit_bench measures emits in the real window.
//
//   channel_bench [MESSAGES]     (default 64 in the flood)
//
// One emit: 256 listeners on one event and a single emit of a 7 MiB payload:
// the bytes handed towards the page at once, the main thread's longest stall,
// and the memory the process holds afterwards.
//
// A flood: MESSAGES messages of just under 8 MiB (a long array of numbers,
// the costliest to decode per byte) sent without waiting, then a cheap call:
// the main thread's longest stall, how long the cheap call waits for its
// answer, and how many of the large ones were refused at once.
//
// Each runs the way the application takes a page's message and, as the
// reference in the same run, decoded where it arrives (the way the driver and
// the tests call the channel, and the way the application took them before).
// A stall is measured by a heartbeat posted to the main thread every
// millisecond: the longest wait of one beat. Figures are printed, never
// judged.
#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/worker_pool.h"
#include "host/channel/channel.h"
#include "host/channel/message.h"
#include "host/headless/headless_app.h"
#include "table.h"

namespace {

using Clock = std::chrono::steady_clock;
using base::Json;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The process's resident memory, in MiB.
double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Beats on the main thread every millisecond; the longest a beat waited is
// the longest the main thread was busy with something else.
class Heartbeat {
 public:
  explicit Heartbeat(host::App& app) : app_(app) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto sent = Clock::now();
        std::unique_lock lock(mu_);
        bool beat = false;
        app_.post([this, sent, &beat] {
          std::lock_guard l(mu_);
          longest_ = std::max(longest_, ms_since(sent));
          beat = true;
          cv_.notify_all();
        });
        cv_.wait(lock, [&] { return beat; });
        ++beats_;
        cv_.notify_all();
        lock.unlock();
        // The beat's pace, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~Heartbeat() {
    stop_ = true;
    thread_.join();
  }
  double longest() {
    std::lock_guard l(mu_);
    return longest_;
  }
  // Waits until a beat sent after this call has run: the main thread has
  // done what was posted to it before, and the longest wait counts it.
  void caught_up() {
    std::unique_lock l(mu_);
    const size_t now = beats_;
    cv_.wait(l, [&] { return beats_ >= now + 2; });
  }

 private:
  host::App& app_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  double longest_ = 0;
  size_t beats_ = 0;
  std::thread thread_;
};

// Counts answers and waits for them.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  size_t answered = 0, refused = 0;
  std::string last_error;
  host::Answerer one() {
    return [this](base::Result<Json> r) {
      std::lock_guard l(mu);
      ++answered;
      if (!r.ok()) {
        ++refused;
        last_error = r.error();
      }
      cv.notify_all();
    };
  }
  void wait_for(size_t n) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return answered >= n; });
  }
};

// Runs fn on the main thread and waits until it has run.
void on_main(host::App& app, const std::function<void()>& fn) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  app.post([&] {
    fn();
    std::lock_guard l(mu);
    done = true;
    cv.notify_all();
  });
  std::unique_lock l(mu);
  cv.wait(l, [&] { return done; });
}

// How a message reaches the channel on the main thread.
struct Road {
  const char* name;
  std::function<void(host::Channel&, const std::string& text, host::Answerer)> take;
};

std::vector<Road> roads() {
  return {
      {"decoded where it arrives (reference)",
       [](host::Channel& c, const std::string& text, host::Answerer a) {
         c.receive_unbounded(text, "main", std::move(a));
       }},
      {"the application's",
       // The page's bytes, as the web view hands them over.
       [](host::Channel& c, const std::string& text, host::Answerer a) {
         auto bytes = std::make_shared<const std::string>(text);
         c.receive_bounded_in_order(*bytes, bytes, "main", [a = std::move(a)](std::string reply, std::shared_ptr<void>) {
           const Json r = Json::parse(reply);
           a(r["ok"] == true ? base::Result<Json>(r["value"]) : base::Result<Json>(base::err(r["error"].get<std::string>())));
         });
       }},
  };
}

// What the GTK backend does with each delivery: the text is copied into the
// call to the page's function and held until the web process takes it,
// which is after the main thread's turn.
struct WebProcessQueue {
  std::vector<GVariant*> waiting;
  size_t bytes = 0, peak = 0;
  void deliver(const std::string& text) {
    waiting.push_back(g_variant_ref_sink(g_variant_new_string(text.c_str())));
    bytes += text.size();
    peak = std::max(peak, bytes);
  }
  void taken() {
    for (GVariant* v : waiting) g_variant_unref(v);
    waiting.clear();
    bytes = 0;
  }
};

struct Emit {
  double stall_ms = 0, held_mib = 0, handed_mib = 0;
};

Emit one_emit(const Road& road, size_t payload) {
  host::HeadlessApp app;
  WebProcessQueue web;
  host::Channel channel(app, nullptr, {}, "",
                        [&](const std::string&, const host::Channel::Handlers&, const std::string& text) {
                          web.deliver(text);
                        });
  for (int i = 0; i < 256; ++i) {
    auto r = channel.call("plugin:event|listen", Json{{"event", "song-saved"}, {"handler", i}}, "main",
                          std::chrono::seconds(5));
    if (!r.ok()) std::printf("  listen failed: %s\n", r.error().c_str());
  }
  const std::string text = R"({"cmd":"plugin:event|emit","args":{"event":"song-saved","payload":")" +
                           std::string(payload, 'x') + "\"}}";
  malloc_trim(0);
  const double rss_before = rss_mib();
  Answers answers;
  Emit e;
  double emit_ms = 0;
  {
    Heartbeat beat(app);
    beat.caught_up();
    // The answer may come before the emit's turn on the main thread ends.
    on_main(app, [&] {
      const auto start = Clock::now();
      road.take(channel, text, answers.one());
      emit_ms = ms_since(start);
    });
    answers.wait_for(1);
    beat.caught_up();
    std::printf("  %-38s longest stall %8.1f ms  emit's turn %8.1f ms  handed on at once %7.1f MiB  ", road.name,
                beat.longest(), emit_ms, web.peak / 1048576.0);
    e.stall_ms = beat.longest();
  }
  e.handed_mib = web.peak / 1048576.0;
  on_main(app, [&] { web.taken(); });
  e.held_mib = rss_mib() - rss_before;
  std::printf("held after %7.1f MiB  %s\n", e.held_mib,
              answers.refused ? ("refused: " + answers.last_error).c_str() : "delivered");
  return e;
}

struct Flood {
  double stall_ms = 0, cheap_ms = 0;
};

Flood flood(const Road& road, size_t messages) {
  host::HeadlessApp app;
  // A stand-in for the command table: the call goes to a worker, which
  // answers at once.
  auto commands = [](host::Invocation& inv) {
    if (inv.name != "get_songs") return false;
    base::spawn([answer = std::move(inv.answer), args = std::move(inv.args)] { answer(Json::array()); });
    return true;
  };
  host::Channel channel(app, commands);
  std::string text = R"({"cmd":"get_songs","args":{"pad":[0)";
  while (text.size() + 5 < base::kMaxMessageBytes) text += ",0";
  text += "]}}";
  Answers answers;
  std::mutex mu;
  std::condition_variable cv;
  double cheap_ms = -1;
  {
    Heartbeat beat(app);
    beat.caught_up();
    for (size_t i = 0; i < messages; ++i) app.post([&] { road.take(channel, text, answers.one()); });
    const auto sent = Clock::now();
    app.post([&] {
      road.take(channel, R"({"cmd":"get_songs"})", [&, sent](base::Result<Json> r) {
        std::lock_guard l(mu);
        cheap_ms = ms_since(sent);
        if (!r.ok()) std::printf("  the cheap call was refused: %s\n", r.error().c_str());
        cv.notify_all();
      });
    });
    {
      std::unique_lock l(mu);
      cv.wait(l, [&] { return cheap_ms >= 0; });
    }
    answers.wait_for(messages);
    base::wait_idle();
    beat.caught_up();
    std::printf("  %-38s longest stall %8.1f ms  cheap call answered after %8.1f ms  refused at once %3zu of %zu\n",
                road.name, beat.longest(), cheap_ms, answers.refused, messages);
    return {beat.longest(), cheap_ms};
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t messages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const auto both = roads();
  std::printf("one emit of 7 MiB to 256 listeners:\n");
  // What a page's emit does without its bounds: the way the application's
  // own events go, a copy for each page that listens.
  const Road every_listener = {"unbounded, once a page (reference)",
                               [](host::Channel& c, const std::string& text, host::Answerer a) {
                                 auto m = host::decode_message(text);
                                 c.emit(m->args["event"].get<std::string>(), m->args["payload"]);
                                 a(Json(nullptr));
                               }};
  const Emit ref_emit = one_emit(every_listener, 7 << 20), emit = one_emit(both[1], 7 << 20);
  table_row("longest main-thread stall, one 7 MiB emit to 256 listeners", "<= 100 ms", 100, emit.stall_ms, "ms");
  char goal[96];
  std::snprintf(goal, sizeof goal, "<= %.1f MiB (unbounded: %.0f MiB)",
                host::kMaxEmitPayloadBytes / 1048576.0, ref_emit.handed_mib);
  table_row("handed on at once, one 7 MiB emit to 256 listeners", goal, host::kMaxEmitPayloadBytes / 1048576.0,
            emit.handed_mib, "MiB");
  std::printf("the largest emit the application lets through, to 256 listeners (one delivery to their page):\n");
  const Emit largest = one_emit(both[1], host::kMaxEmitPayloadBytes - 64);
  table_row("longest main-thread stall, the largest emit allowed to 256 listeners", "<= 100 ms", 100,
            largest.stall_ms, "ms");

  std::printf("a flood of %zu messages of just under %zu MiB, then a cheap call:\n", messages,
              base::kMaxMessageBytes >> 20);
  const Flood ref_flood = flood(both[0], messages), flooded = flood(both[1], messages);
  table_row("longest main-thread stall, a flood of 8 MiB messages", "<= 100 ms", 100, flooded.stall_ms, "ms");
  std::snprintf(goal, sizeof goal, "<= a tenth of decoding where it arrives (%.0f ms)", ref_flood.cheap_ms);
  table_row("a cheap call's answer during a flood of 8 MiB messages", goal, ref_flood.cheap_ms / 10, flooded.cheap_ms,
            "ms");
  return 0;
}
