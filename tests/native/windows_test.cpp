/*
 * Runs three window commands against a fake window in a headless app and checks the answer, the
 * window calls made and their order. The fake writes its calls to a shared log, and the expected
 * lists are compared whole, so an extra call fails a case just as a missing one does. Commands may
 * answer before the main thread has done the window work, so the log and window state are read
 * only after waiting for that thread. The first two tests build a fresh app per case; the renewal
 * test keeps one app and a hand-driven clock across its steps, because its outcome depends on
 * earlier requests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/desktop/windows.h"
#include "support.h"
#include "tests/fixtures/shell/fake_window.h"

namespace {

using base::Json;
using testing_support::FakeWindow;
using testing_support::monitor;
using testing_support::WindowLog;
using Calls = std::vector<std::string>;

// The answer is what the command returned at once; the other fields are read after the main thread
// has caught up, so a late failure can leave a successful answer beside them.
struct WindowRun {
  base::Result<Json> answer;
  Calls calls;
  bool visible;
  bool minimized;
};

// Runs a command against one window and lets the main thread carry out what
// the command handed to it before looking at the window.
WindowRun run_with_window(const std::string& command, const std::string& label, FakeWindow::Options options) {
  host::HeadlessApp app;
  auto log = std::make_shared<WindowLog>();
  auto window = std::make_unique<FakeWindow>(label, log, std::move(options));
  // Taken before ownership moves to the app; the pointer is good only while the app lives, which
  // is until this function returns.
  FakeWindow* w = window.get();
  app.add_window(std::move(window));
  auto answer = testing_support::call(app, command);
  // The empty task exists only to be waited for: work the command queued earlier has its turn
  // first.
  app.run_on_main_and_wait([] {});
  return {answer, log->take(), w->is_visible(), w->is_minimized()};
}

TEST(FocusMainWindow, FocusesThenRestoresAndNeverShows) {
  struct Case {
    const char* what;
    std::string label;
    FakeWindow::Options options;
    Calls calls;
    bool visible_after;
  };
  FakeWindow::Options minimised;
  minimised.minimized = true;
  FakeWindow::Options hidden;
  hidden.visible = false;
  FakeWindow::Options focus_fails;
  focus_fails.minimized = true;
  // Pairs a call name with the error it gives. The call is still logged, and the case expects the
  // unminimize after it to take effect.
  focus_fails.failures = {{"focus", "window destroyed"}};
  const std::vector<Case> cases = {
      {"minimised main", "main", minimised, {"focus", "unminimize"}, true},
      {"hidden main stays hidden", "main", hidden, {"focus", "unminimize"}, false},
      // The focus request was handed over; its failure comes too late to answer.
      {"focus failing on the main thread", "main", focus_fails, {"focus", "unminimize"}, true},
      {"no main window", "record-button", {}, {}, true},
  };
  for (const auto& c : cases) {
    const WindowRun r = run_with_window("focus_main_window", c.label, c.options);
    // Stops the test on a failed answer, since the next check reads its value.
    ASSERT_TRUE(r.answer.ok()) << c.what << ": " << r.answer.error();
    EXPECT_TRUE(r.answer.value().is_null()) << c.what;
    EXPECT_EQ(r.calls, c.calls) << c.what;
    EXPECT_EQ(r.visible, c.visible_after) << c.what;
    // In the case without a main window the command has nothing to restore, so this state is
    // checked for "main" only.
    if (c.label == "main") EXPECT_FALSE(r.minimized) << c.what;
  }
}

TEST(CreateRecordButtonWindow, PlacesOnThePrimaryMonitorAndShows) {
  struct Case {
    const char* what;
    std::string label;
    FakeWindow::Options options;
    // Empty means the command must succeed with a null answer.
    std::optional<std::string> error;
    Calls calls;
  };
  FakeWindow::Options qhd;
  qhd.visible = false;
  qhd.monitor = std::optional<host::Monitor>(monitor(2560, 1440, 0, 0));
  FakeWindow::Options left_of_primary;
  left_of_primary.visible = false;
  // A negative origin must carry into the position. Both expected positions fit x + (width - 100)
  // / 2 and height - 140: here -1440 + 670 = -770 and 900 - 140 = 760; for 2560x1440, 1230 and
  // 1300.
  left_of_primary.monitor = std::optional<host::Monitor>(monitor(1440, 900, -1440, 0));
  FakeWindow::Options no_monitor;
  no_monitor.visible = false;
  FakeWindow::Options monitor_error;
  monitor_error.visible = false;
  // An error differs from an absent monitor: it becomes the answer and the window is not shown.
  monitor_error.monitor = base::err("the display went away");
  FakeWindow::Options move_fails = qhd;
  move_fails.failures = {{"set_position", "window destroyed"}};
  const std::vector<Case> cases = {
      {"shipped configuration: no record-button", "main", {}, std::nullopt, {}},
      {"2560x1440 at (0,0)", "record-button", qhd, std::nullopt, {"primary_monitor", "set_position 1230 1300", "show"}},
      {"monitor left of the primary", "record-button", left_of_primary, std::nullopt,
       {"primary_monitor", "set_position -770 760", "show"}},
      {"no primary monitor: shown where it is", "record-button", no_monitor, std::nullopt, {"primary_monitor", "show"}},
      {"monitor query fails", "record-button", monitor_error, "the display went away", {"primary_monitor"}},
      // Moving was handed over; its failure comes too late to answer, and showing still goes ahead.
      {"move failing on the main thread", "record-button", move_fails, std::nullopt,
       {"primary_monitor", "set_position 1230 1300", "show"}},
  };
  for (const auto& c : cases) {
    const WindowRun r = run_with_window("create_record_button_window", c.label, c.options);
    if (c.error) {
      ASSERT_FALSE(r.answer.ok()) << c.what;
      EXPECT_EQ(r.answer.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(r.answer.ok()) << c.what << ": " << r.answer.error();
      EXPECT_TRUE(r.answer.value().is_null()) << c.what;
    }
    // Exact lists: the background is left alone, unlike at start-up.
    EXPECT_EQ(r.calls, c.calls) << c.what;
  }
}

// A page may renew its web process once in 10 s; song code asking in a loop
// is answered in words and the page is left as it is.
TEST(RenewPageProcess, OnceInTenSecondsThenRefusedInWords) {
  auto now = std::chrono::steady_clock::time_point();
  // The clock reads the local variable by reference, so adding to it moves time without sleeping.
  windows::forget_page_renewals_for_tests([&now] { return now; });
  host::HeadlessApp app;
  auto log = std::make_shared<WindowLog>();
  app.add_window(std::make_unique<FakeWindow>("main", log, FakeWindow::Options{}));
  struct Step {
    const char* what;
    // Time since the previous step, not since the start: the requests fall at 0, 0, 9900 and 10000
    // ms. The last one passes, so a refusal does not restart the wait and exactly 10 s is enough.
    std::chrono::milliseconds after;
    std::optional<std::string> error;
  };
  const std::vector<Step> steps = {
      {"the first request", std::chrono::milliseconds(0), std::nullopt},
      {"again at once", std::chrono::milliseconds(0), "less than 10 seconds ago"},
      {"again 9.9 s later", std::chrono::milliseconds(9900), "less than 10 seconds ago"},
      {"10 s after the renewal", std::chrono::milliseconds(100), std::nullopt},
  };
  for (const auto& step : steps) {
    now += step.after;
    auto answer = testing_support::call(app, "renew_page_process");
    // Needed for refusals too: a renewal queued by mistake would otherwise be missed by the
    // empty-log check.
    app.run_on_main_and_wait([] {});
    if (step.error) {
      ASSERT_FALSE(answer.ok()) << step.what;
      EXPECT_NE(answer.error().find(*step.error), std::string::npos) << step.what << ": " << answer.error();
      EXPECT_TRUE(log->take().empty()) << step.what;
    } else {
      ASSERT_TRUE(answer.ok()) << step.what << ": " << answer.error();
      EXPECT_TRUE(answer.value().is_null()) << step.what;
      // Taking the calls also clears them, so the next step sees only its own.
      EXPECT_EQ(log->take(), Calls{"renew_web_process"}) << step.what;
    }
  }
  // Passes no clock this time, as the one above refers to a variable that ends with this test.
  windows::forget_page_renewals_for_tests();
}

}  // namespace
