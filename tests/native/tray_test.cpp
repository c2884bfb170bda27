/*
 * Checks the tray icon against a headless application, first how the icon and its menu are set up,
 * then what menu and icon events do. The second test passes events straight to the handlers and
 * compares two results: the calls a recording window wrote to a log, and the application's exit
 * code. Each table row gets a new application, window and log, so no row sees what an earlier one
 * left.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "src/desktop/tray.h"

namespace {

// Records what was asked of it.
class RecordingWindow : public host::Window {
 public:
  // The log belongs to the test and is only pointed to, so it must outlive the window.
  explicit RecordingWindow(std::vector<std::string>* log) : log_(log) {}
  const std::string& label() const override { return label_; }
  base::Result<void> focus() override { return note("focus"); }
  base::Result<void> unminimize() override { return note("unminimize"); }
  base::Result<void> show() override {
    (void)note("show");
    return base::err("show failed");  // a failing step must not stop the next
  }
  base::Result<void> set_position(int32_t, int32_t) override { return note("move"); }
  base::Result<std::optional<host::Monitor>> primary_monitor() override { return std::optional<host::Monitor>(); }
  base::Result<void> set_transparent_background() override { return note("transparent"); }
  bool is_visible() const override { return false; }
  bool is_minimized() const override { return false; }

 private:
  base::Result<void> note(const char* what) {
    log_->push_back(what);
    return {};
  }
  std::string label_ = "main";
  std::vector<std::string>* log_;
};

TEST(Tray, IconAndMenuAsConfigured) {
  host::HeadlessApp app;
  ASSERT_TRUE(tray::create_tray(app).ok());
  ASSERT_EQ(app.trays().size(), 1u);
  const auto& t = app.trays()[0];
  EXPECT_EQ(t.tooltip, "Mirlo");
  EXPECT_FALSE(t.menu_on_left_click);
  ASSERT_EQ(t.menu.size(), 2u);
  EXPECT_EQ(t.menu[0].id + ":" + t.menu[0].text, "show:Show");
  EXPECT_EQ(t.menu[1].id + ":" + t.menu[1].text, "quit:Quit");
  EXPECT_EQ(t.rgba, app.default_window_icon().rgba);
}

TEST(Tray, HandlersShowFocusOrQuit) {
  using K = host::TrayIconEvent::Kind;
  using B = host::MouseButton;
  using S = host::ButtonState;
  struct Case {
    std::string name;
    std::function<void(host::App&)> act;
    // Compared whole and in order, so an extra logged call, such as "unminimize" or "move", fails
    // the row as surely as a missing one.
    std::vector<std::string> window_calls;
    // nullopt means no exit was asked for, which differs from an exit with code 0, as "menu quit"
    // expects.
    std::optional<int> exit_code;
  };
  const std::vector<Case> cases = {
      {"menu show", [](host::App& a) { tray::on_menu_event(a, "show"); }, {"show", "focus"}, std::nullopt},
      {"menu quit", [](host::App& a) { tray::on_menu_event(a, "quit"); }, {}, 0},
      {"menu other", [](host::App& a) { tray::on_menu_event(a, "other"); }, {}, std::nullopt},
      {"left up", [](host::App& a) { tray::on_icon_event(a, {K::Click, B::Left, S::Up}); }, {"show", "focus"},
       std::nullopt},
      {"left down", [](host::App& a) { tray::on_icon_event(a, {K::Click, B::Left, S::Down}); }, {}, std::nullopt},
      {"right up", [](host::App& a) { tray::on_icon_event(a, {K::Click, B::Right, S::Up}); }, {}, std::nullopt},
      {"double", [](host::App& a) { tray::on_icon_event(a, {K::DoubleClick, B::Left, S::Up}); }, {}, std::nullopt},
      {"move", [](host::App& a) { tray::on_icon_event(a, {K::Move, B::Left, S::Up}); }, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Declared before the application and therefore destroyed after it, which keeps the window's
    // pointer to the log valid.
    std::vector<std::string> log;
    host::HeadlessApp app;
    app.add_window(std::make_unique<RecordingWindow>(&log));
    c.act(app);
    EXPECT_EQ(log, c.window_calls) << c.name;
    EXPECT_EQ(app.exit_code(), c.exit_code) << c.name;
  }
  // Without a main window, Show does nothing.
  host::HeadlessApp bare;
  tray::on_menu_event(bare, "show");
  EXPECT_FALSE(bare.exit_code());
}

}  // namespace
