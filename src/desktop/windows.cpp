/*
 * Answers window commands from a worker thread by handing each window operation to the main thread
 * through post_to_window, which finds the window by label only when the operation runs. Commands
 * return null without waiting for those operations; placing the record button is the exception, as
 * it first waits for the monitor query. Renewing the page must also pass a start limit shared by
 * the whole process.
 */
#include "src/desktop/windows.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/start_limit.h"

namespace windows {

namespace {

constexpr const char* kMainLabel = "main";
constexpr const char* kRecordButtonLabel = "record-button";
constexpr double kButtonSize = 100.0;
constexpr double kBottomMargin = 40.0;

// Hands one operation to the main thread. The window is looked up there, at
// the time the operation runs: it may have gone meanwhile, which is no error.
void post_to_window(host::App& app, const char* label, std::function<base::Result<void>(host::Window&)> op) {
  // app is captured by reference and label as a bare pointer, so both must still exist when the
  // task runs, possibly after the caller has returned.
  app.post([&app, label, op = std::move(op)] {
    if (host::Window* w = app.window(label)) (void)op(*w);
  });
}

}  // namespace

int32_t saturate_i32(double v) {
  // NaN has to go first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(v));
}

std::pair<int32_t, int32_t> record_button_position(const host::Monitor& m) {
  // A 1920x1080 monitor at (1920, 0) gives x = 910 + 1920 = 2830 and y = 1080 - 100 - 40 = 940.
  const double x = (static_cast<double>(m.width) - kButtonSize) * 0.5 + static_cast<double>(m.x);
  const double y = ((static_cast<double>(m.height) + static_cast<double>(m.y)) - kButtonSize) - kBottomMargin;
  return {saturate_i32(x), saturate_i32(y)};
}

base::Result<base::Json> focus_main_window(host::App& app) {
  post_to_window(app, kMainLabel, [](host::Window& w) { return w.focus(); });
  post_to_window(app, kMainLabel, [](host::Window& w) { return w.unminimize(); });
  return base::Json(nullptr);
}

namespace {

constexpr auto kPageRenewalQuiet = std::chrono::seconds(10);

base::StartLimit& page_renewals() {
  static auto* renewals = new base::StartLimit({}, kPageRenewalQuiet);
  return *renewals;
}

}  // namespace

base::Result<base::Json> renew_page_process(host::App& app) {
  if (!page_renewals().take(kMainLabel)) {
    return base::err("The page was started afresh less than 10 seconds ago; wait a few seconds and try again");
  }
  post_to_window(app, kMainLabel, [](host::Window& w) { return w.renew_web_process(); });
  return base::Json(nullptr);
}

void forget_page_renewals_for_tests(std::function<std::chrono::steady_clock::time_point()> now) {
  page_renewals().forget();
  page_renewals().set_clock(std::move(now));
}

base::Result<base::Json> create_record_button_window(host::App& app) {
  // Empty when there is no such window, which the shipped configuration never has.
  std::optional<base::Result<std::optional<host::Monitor>>> monitor;
  // Waiting here is what allows the lambda to write to a local by reference.
  app.run_on_main_and_wait([&] {
    if (host::Window* w = app.window(kRecordButtonLabel)) monitor.emplace(w->primary_monitor());
  });
  if (!monitor) return base::Json(nullptr);
  if (!*monitor) return base::err(monitor->error());
  if (const std::optional<host::Monitor>& m = monitor->value()) {
    const auto [x, y] = record_button_position(*m);
    // The coordinates are copied because the task can outlive this call.
    post_to_window(app, kRecordButtonLabel, [x = x, y = y](host::Window& w) { return w.set_position(x, y); });
  }
  post_to_window(app, kRecordButtonLabel, [](host::Window& w) { return w.show(); });
  return base::Json(nullptr);
}

}  // namespace windows
