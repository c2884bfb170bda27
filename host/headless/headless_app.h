// The application without a display, for the command-line driver and tests.
//
// A private thread runs a GLib main loop and plays the main thread: post()
// work runs there in order. There are no windows unless a test adds its own;
// events go to a sink the owner chooses; the save dialog answers what it is
// told to. Calls reach the commands through the page channel
// (host/channel/), as they do in the GTK application.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/app.h"

namespace host {

class HeadlessApp : public App {
 public:
  HeadlessApp();
  ~HeadlessApp() override;

  // Setup: call before any command runs.
  void set_data_dir(std::filesystem::path dir) { data_dir_ = std::move(dir); }
  void set_resource_dir(std::filesystem::path dir) { resource_dir_ = std::move(dir); }
  void set_event_sink(std::function<void(const std::string&, const base::Json&)> sink);
  // nullopt: the user cancels.
  void set_save_answer(std::optional<std::filesystem::path> path);
  void add_window(std::unique_ptr<Window> window);

  base::Result<std::filesystem::path> app_data_dir() const override;
  base::Result<std::filesystem::path> resource_dir() const override;
  void emit(const std::string& event, const base::Json& payload) override;
  void post(std::function<void()> fn) override;
  Window* window(const std::string& label) override;
  std::optional<std::filesystem::path> save_file_dialog(const SaveDialogOptions& options) override;
  base::Result<void> create_tray(const TraySpec& spec) override;
  const Icon& default_window_icon() const override { return icon_; }
  void exit(int code) override;
  void restart() override { exit(0); }

  // What the program asked for, for tests to look at.
  std::optional<SaveDialogOptions> last_save_dialog() const;
  const std::vector<TraySpec>& trays() const { return trays_; }
  std::optional<int> exit_code() const;

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
  mutable std::mutex mu_;
  std::optional<std::filesystem::path> data_dir_;
  std::optional<std::filesystem::path> resource_dir_;
  std::function<void(const std::string&, const base::Json&)> sink_;
  std::optional<std::filesystem::path> save_answer_;
  std::optional<SaveDialogOptions> last_save_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<TraySpec> trays_;
  std::optional<int> exit_code_;
  Icon icon_;
};

}  // namespace host
