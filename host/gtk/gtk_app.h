// The desktop application on GTK 3 and WebKitGTK 4.1.
//
// Owns the event loop, the windows and their web views, the "app" URI scheme
// that serves the embedded web build, the IPC channel ("mirlo" script
// message handler with replies), page event listeners, the status-bar items
// and the plugins. Everything here runs on the main thread except the App
// methods documented as callable from any thread (see host/app.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/paths.h"
#include "host/app.h"
#include "host/context.h"
#include "host/ipc.h"
#include "host/plugin.h"

namespace host {

class GtkApp;

class Builder {
 public:
  Builder& plugin(Plugin p);
  Builder& setup(std::function<Result<void>(App&)> hook);
  Builder& invoke_handler(std::function<bool(Invocation&)> handler);
  const std::vector<Plugin>& plugins() const { return plugins_; }

  // Initialises GTK, creates the configured status-bar item and readies the
  // windows to be created when the loop starts.
  Result<std::unique_ptr<GtkApp>> build(Context context);

 private:
  std::vector<Plugin> plugins_;
  std::function<Result<void>(App&)> setup_;
  std::function<bool(Invocation&)> handler_;
};

class GtkApp : public App {
 public:
  ~GtkApp() override;

  // Runs the event loop; creates the windows, then calls the setup hook once.
  // Answers the exit code.
  int run();

  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> resource_dir() const override;
  void emit(const std::string& event, const Json& payload) override;
  void send_channel(const std::string& webview, int64_t channel, const Json& message) override;
  void post(std::function<void()> fn) override;
  Window* window(const std::string& label) override;
  std::optional<std::filesystem::path> save_file_dialog(const SaveDialogOptions& options) override;
  Result<void> create_tray(const TraySpec& spec) override;
  const Icon& default_window_icon() const override;
  void exit(int code) override;
  void restart() override;

  struct Impl;

 private:
  friend class Builder;
  GtkApp();
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
