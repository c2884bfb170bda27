// The application as system code sees it: paths, windows by label, events to
// the page, the main thread, a save dialog, the tray and exit.
//
// Thread model (kept throughout host/):
//  - The main thread runs the GLib/GTK event loop. Every Window method, the
//    tray, plugin command bodies that touch GTK, and the setup hook run there.
//  - post() and emit() may be called from any thread; they hand work to the
//    main thread and return at once. Work runs there in the order posted,
//    never on the poster's thread; after quitting begins it is dropped.
//  - save_file_dialog() is called from a worker thread only: it runs the dialog
//    on the main thread and blocks the caller until the user answers.
//  - Paths are fixed at start and may be read from any thread.
//
// Two implementations exist: the GTK application (host/gtk/) and the
// headless one used by the command-line driver and the tests
// (host/headless/). Calls from a page, the driver and the tests go through
// the page channel (host/channel/), which both share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace host {

struct Monitor {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
};

// A top-level window with a web view. Main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual base::Result<void> focus() = 0;
  virtual base::Result<void> unminimize() = 0;
  virtual base::Result<void> show() = 0;
  virtual base::Result<void> set_position(int32_t x, int32_t y) = 0;
  virtual base::Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual base::Result<void> set_transparent_background() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  // Ends the page's web process and loads the page again in a new one: what
  // the page's own reload cannot give it (a media stack that lost its sound
  // server stays broken for the life of its process).
  virtual base::Result<void> renew_web_process() { return base::err("this window has no web process"); }
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::string suggested_name;
};

struct MenuItemSpec {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

class App;

struct TraySpec {
  std::vector<uint8_t> rgba;  // icon image, rows top to bottom
  int width = 0;
  int height = 0;
  std::string tooltip;
  std::vector<MenuItemSpec> menu;
  bool menu_on_left_click = false;
  std::function<void(App&, const std::string& id)> on_menu;
  std::function<void(App&, const TrayIconEvent&)> on_icon;
};

struct Icon {
  std::vector<uint8_t> rgba;
  int width = 0;
  int height = 0;
};

class App {
 public:
  virtual ~App() = default;

  virtual base::Result<std::filesystem::path> app_data_dir() const = 0;
  virtual base::Result<std::filesystem::path> resource_dir() const = 0;

  // Delivers an event to every listener in every page. Any thread.
  virtual void emit(const std::string& event, const base::Json& payload) = 0;
  // Sends one message to the channel a page opened for a command's progress
  // (its handler id), in the web view with that label. Any thread; messages
  // arrive in the order sent.
  virtual void send_channel(const std::string& webview, int64_t channel, const base::Json& message) {}
  // Runs fn on the main thread, after everything posted before it (from the
  // main thread too). Once quitting has begun, fn is dropped, never run. Any
  // thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn on the main thread and waits for it, or only until it is dropped
  // when the application is quitting. Never call from the main thread.
  void run_on_main_and_wait(std::function<void()> fn);

  // Main thread only; nullptr when no window has that label.
  virtual Window* window(const std::string& label) = 0;

  // Worker thread only. The chosen path, or nothing when cancelled.
  virtual std::optional<std::filesystem::path> save_file_dialog(const SaveDialogOptions& options) = 0;

  // Main thread. The icon stays registered for the rest of the run.
  virtual base::Result<void> create_tray(const TraySpec& spec) = 0;
  virtual const Icon& default_window_icon() const = 0;

  // Ends the event loop; the process exits with code. Any thread.
  virtual void exit(int code) = 0;
  // Ends the event loop as exit(0) does, then starts the program afresh.
  virtual void restart() = 0;
};

}  // namespace host
