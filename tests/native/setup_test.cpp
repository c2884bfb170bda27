/*
 * Checks what happens when the application starts and when a page loads. The first tests cover the
 * arithmetic that places the record button on a monitor. The next ones run the setup hook on fake
 * windows that log their calls, which shows its order: database, tray, then the button, with a
 * failure stopping what comes after it. The last test uses shell scripts in place of the
 * transcription programs and checks that a page load ends the live one and deletes recordings that
 * were transcribed but never stored.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "base/worker_pool.h"
#include "support.h"
#include "src/desktop/windows.h"
#include "src/speech/whisper.h"
#include "src/speech/whisper_stream.h"
#include "src/startup/setup.h"
#include "tests/fixtures/shell/fake_window.h"

namespace {

using testing_support::FakeWindow;
using testing_support::monitor;
using testing_support::TempDir;
using testing_support::WindowLog;
using Calls = std::vector<std::string>;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr uint32_t kUMax = std::numeric_limits<uint32_t>::max();

TEST(RecordButtonPosition, BottomCentreWithoutWrapAroundAndSaturated) {
  struct Case {
    host::Monitor m;
    int32_t x, y;
  };
  // The expected values follow x + (width - 100) / 2 and y + height - 140. For 1920x1080 at 0,0
  // that is 960 - 50 = 910 and 1080 - 140 = 940.
  const Case cases[] = {
      {monitor(1920, 1080, 0, 0), 910, 940},
      {monitor(2560, 1440, 0, 0), 1230, 1300},
      {monitor(1440, 900, -1440, 0), -770, 760},      // left of the primary
      {monitor(1365, 768, -2000, 0), -1367, 628},     // -1367.5 truncates toward zero
      {monitor(1920, 1080, 0, -1080), 910, -140},     // above the primary
      {monitor(99, 100, 0, 0), 0, -40},               // -0.5 truncates to 0
      {monitor(97, 0, 0, 0), -1, -140},               // narrower than the button
      {monitor(0, 0, 0, 0), -50, -140},               // 0 - 100 must not wrap to 4 billion
      {monitor(50, 60, -10, 5), -35, -75},
      {monitor(kUMax, kUMax, kMax, kMax), kMax, kMax},
      {monitor(0, 0, kMin, kMin), kMin, kMin},
      {monitor(kUMax, kUMax, kMin, kMin), -50, 2147483507},
  };
  for (const auto& c : cases) {
    // Only the end result has to fit 32 bits. In the last case half the width is 2147483647.5, and
    // taking off 50 and adding -2147483648 gives -50.5, which truncates to -50.
    const auto [x, y] = windows::record_button_position(c.m);
    EXPECT_EQ(x, c.x) << c.m.width << 'x' << c.m.height << " at " << c.m.x << ',' << c.m.y;
    EXPECT_EQ(y, c.y) << c.m.width << 'x' << c.m.height << " at " << c.m.x << ',' << c.m.y;
  }
}

TEST(SaturateI32, NaNIsZeroOutOfRangeSaturatesOthersTruncate) {
  const double inf = std::numeric_limits<double>::infinity();
  // In C++ it is undefined to convert a double that does not fit the integer type, so NaN and both
  // ends need an answer before the cast. Truncation goes toward zero: -2147483647.9 gives
  // -2147483647, not the minimum.
  const std::pair<double, int32_t> cases[] = {
      {std::nan(""), 0},       {-1367.5, -1367},     {1367.9, 1367}, {-0.5, 0},
      {2147483647.5, kMax},    {2147483648.0, kMax}, {1e300, kMax},  {inf, kMax},
      {-2147483648.9, kMin},   {-1e300, kMin},       {-inf, kMin},   {-2147483647.9, -2147483647},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(windows::saturate_i32(v), want) << v;
}

// Everything a test looks at is copied in here, because the application and its windows are gone
// once run_setup returns.
struct SetupRun {
  base::Result<void> result;
  size_t trays;
  bool database_open;
  Calls button_calls;
  Calls main_calls;
  bool button_visible;
};

// A fresh application with "main" and, when given, a "record-button" window;
// runs the hook as the framework does once "main" exists.
SetupRun run_setup(const std::filesystem::path& data_dir, std::optional<FakeWindow::Options> button) {
  host::HeadlessApp app;
  app.set_data_dir(data_dir);
  auto main_log = std::make_shared<WindowLog>();
  auto button_log = std::make_shared<WindowLog>();
  app.add_window(std::make_unique<FakeWindow>("main", main_log, FakeWindow::Options{}));
  FakeWindow* w = nullptr;
  if (button) {
    auto owned = std::make_unique<FakeWindow>("record-button", button_log, *button);
    // The application takes ownership of the window on the next line. This pointer is for reading
    // its visibility at the end, while the application still exists.
    w = owned.get();
    app.add_window(std::move(owned));
  }
  auto r = startup::setup_app(app);
  // Access fails while no database is open, so a trivial call tells whether setup opened one.
  const bool open = database::with_db([](sqlite3*) { return 0; }).ok();
  // The database outlives the application object, so it is closed here for the next run to start
  // without one. The check above has to come first.
  database::reset_for_tests();
  // The headless loop loses a quit that arrives before it has started
  // running; one round trip makes sure it runs before the app goes.
  app.run_on_main_and_wait([] {});
  return {r, app.trays().size(), open, button_log->take(), main_log->take(), w && w->is_visible()};
}

TEST(SetupApp, OpensTheDatabaseAndTheTrayThenPlacesTheRecordButton) {
  struct Case {
    const char* what;
    std::optional<FakeWindow::Options> button;
    std::optional<std::string> error;
    Calls calls;
  };
  FakeWindow::Options placed;
  // Hidden at first, so a visible button afterwards proves that setup showed it.
  placed.visible = false;
  placed.monitor = std::optional<host::Monitor>(monitor(1920, 1080, 0, 0));
  FakeWindow::Options opaque = placed;
  // Makes the named call fail with the given text. The fake window still logs the call, so a
  // failing step appears in the expected lists.
  opaque.failures = {{"set_transparent_background", "the screen has no transparent visual"}};
  FakeWindow::Options no_monitor;
  no_monitor.visible = false;
  FakeWindow::Options monitor_error = no_monitor;
  // Different from having no monitor: without one the button is shown where it is, but a failed
  // query ends the setup with its error.
  monitor_error.monitor = base::err("no display");
  FakeWindow::Options move_fails = placed;
  move_fails.failures = {{"set_position", "window destroyed"}};
  FakeWindow::Options show_fails = placed;
  show_fails.failures = {{"show", "window destroyed"}};

  // The button is moved before it is shown, or it would appear in its old place first.
  const Calls full = {"set_transparent_background", "primary_monitor", "set_position 910 940", "show"};
  const std::vector<Case> cases = {
      {"shipped configuration", std::nullopt, std::nullopt, {}},
      {"record-button on 1920x1080", placed, std::nullopt, full},
      {"failing background change is ignored", opaque, std::nullopt, full},
      {"no primary monitor", no_monitor, std::nullopt, {"set_transparent_background", "primary_monitor", "show"}},
      {"monitor query error", monitor_error, "no display", {"set_transparent_background", "primary_monitor"}},
      {"move fails", move_fails, "window destroyed",
       {"set_transparent_background", "primary_monitor", "set_position 910 940"}},
      {"show fails", show_fails, "window destroyed", full},
  };
  // One folder for all the cases, so from the second on setup opens a database that already
  // exists.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SetupRun r = run_setup(dir / "data", c.button);
    if (c.error) {
      ASSERT_FALSE(r.result.ok());
      EXPECT_EQ(r.result.error(), *c.error);
    } else {
      ASSERT_TRUE(r.result.ok()) << r.result.error();
      EXPECT_EQ(r.button_visible, c.button.has_value());
    }
    // Holds for the failing cases too, since the database and the tray come before the button.
    EXPECT_EQ(r.trays, 1u);
    EXPECT_TRUE(r.database_open);
    EXPECT_EQ(r.button_calls, c.calls);
    EXPECT_EQ(r.main_calls, Calls{});
  }
}

TEST(SetupApp, ADatabaseThatCannotBeOpenedFailsBeforeTheTray) {
  TempDir dir;
  testing_support::write_file(dir / "data", "a file where the data folder belongs");
  FakeWindow::Options button;
  button.visible = false;
  // The button could be placed and shown, so its empty log can only come from setup stopping
  // early.
  button.monitor = std::optional<host::Monitor>(monitor(1920, 1080, 0, 0));

  const SetupRun r = run_setup(dir / "data", button);
  ASSERT_FALSE(r.result.ok());
  EXPECT_FALSE(r.result.error().empty());
  EXPECT_EQ(r.trays, 0u);
  EXPECT_FALSE(r.database_open);
  EXPECT_EQ(r.button_calls, Calls{});
  EXPECT_FALSE(r.button_visible);
}

// A page that loads afresh has lost what it started: the live transcriber
// is killed and reaped at once, and a recording it had transcribed but not
// stored goes; a stored one, and a file it never handed on, stay.
class PageLoad : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    // As in run_setup, the loop must be running before the application can be ended.
    app.run_on_main_and_wait([] {});
    AppFixture::SetUp();
    const auto bin = dir / "res" / "resources" / "whisper" / "bin" / whisper::platform_folder();
    testing_support::write_file(bin / "whisper-cli", "#!/bin/sh\necho words\n");
    // The script notes its process id and then becomes the sleeping process through exec, keeping
    // that id. Without exec the id would be the shell's, and killing it would leave the sleep
    // running.
    testing_support::write_file(bin / "whisper-stream", "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 1000\n");
    for (const char* p : {"whisper-cli", "whisper-stream"}) std::filesystem::permissions(bin / p, std::filesystem::perms::owner_all);
    // The scripts never open the model, so its content does not matter.
    testing_support::write_file(dir / "res" / "resources" / "whisper" / "models" / whisper::kModelFile, "model");
    pid_file = bin / "pid";
  }
  void TearDown() override {
    // The stream and the list of noted recordings are not part of the fixture's application, so
    // they are cleared here and do not reach the next test. Taking the list empties it.
    whisper_stream::reset_for_tests();
    (void)whisper::take_noted_recordings();
    AppFixture::TearDown();
  }
  std::filesystem::path recording(const std::string& name) {
    const auto p = dir / "data" / name;
    testing_support::write_file(p, "RIFF");
    return p;
  }
  std::filesystem::path pid_file;
};

TEST_F(PageLoad, EndsTheLiveTranscriberAndDeletesTheRecordingsNoTranscriptionNames) {
  using testing_support::call;
  const auto stored = recording("recording-stored.wav");
  const auto unstored = recording("recording-unstored.wav");
  const auto other = recording("recording-other.wav");
  // Transcribing is what puts a recording on the list. The third file is never handed over, so the
  // page load must not touch it.
  for (const auto& p : {stored, unstored}) ASSERT_EQ(*call(app, "transcribe_file", {{"filePath", p.string()}}), "words");
  ASSERT_TRUE(call(app, "add_transcription", {{"transcription", {{"id", "t"}, {"text", "words"}, {"created_at", 1},
                                                                  {"is_favorite", false},
                                                                  {"audio_file_path", stored.string()}}}}).ok());
  ASSERT_TRUE(call(app, "start_live_stream").ok());
  int child = 0;
  // The child writes its id some time after the start. Until then the file gives no number and
  // atoi answers 0.
  testing_support::eventually([&] { return (child = std::atoi(testing_support::read_file(pid_file).c_str())) > 0; });
  ASSERT_GT(child, 0);

  const host::Plugin hook = startup::page_load_hook();
  EXPECT_EQ(hook.name, "recording");
  EXPECT_TRUE(hook.commands.empty());
  hook.on_page_load(app, "main");
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that was not
  // waited for would still count as existing, so ESRCH proves that it was reaped as well.
  EXPECT_TRUE(::kill(child, 0) != 0 && errno == ESRCH) << "the live transcriber must be killed and reaped at once";
  EXPECT_EQ(call(app, "stop_live_stream").error(), "No stream running");
  // Waits for the worker pool, because the files need not be gone yet when the hook returns.
  base::wait_idle();
  EXPECT_TRUE(std::filesystem::exists(stored));
  EXPECT_FALSE(std::filesystem::exists(unstored));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(whisper::take_noted_recordings().empty()) << "each page load looks at what was handed on since the last";
}

}  // namespace
