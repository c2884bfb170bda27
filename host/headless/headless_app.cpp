#include "host/headless/headless_app.h"

#include <glib.h>

#include "base/build_config.h"
#include "base/paths.h"
#include "host/main_loop.h"

namespace host {

struct HeadlessApp::Loop {
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  MainQueue queue{ctx};
  std::thread thread{[this] {
    g_main_context_push_thread_default(ctx);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(ctx);
  }};
  ~Loop() {
    queue.close();
    // Quit from inside the loop: a quit issued before the thread has entered
    // g_main_loop_run() would be forgotten and the join would never return.
    g_main_context_invoke(
        ctx,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }
};

HeadlessApp::HeadlessApp() : loop_(std::make_unique<Loop>()) {
  // A plain 32x32 image stands in for the window icon.
  icon_.width = 32;
  icon_.height = 32;
  icon_.rgba.assign(32 * 32 * 4, 0xff);
}

HeadlessApp::~HeadlessApp() { loop_.reset(); }

void HeadlessApp::set_event_sink(std::function<void(const std::string&, const base::Json&)> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

void HeadlessApp::set_save_answer(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mu_);
  save_answer_ = std::move(path);
}

void HeadlessApp::add_window(std::unique_ptr<Window> window) { windows_.push_back(std::move(window)); }

base::Result<std::filesystem::path> HeadlessApp::app_data_dir() const {
  if (data_dir_) return *data_dir_;
  return base::default_app_data_dir(MIRLO_IDENTIFIER);
}

base::Result<std::filesystem::path> HeadlessApp::resource_dir() const {
  if (resource_dir_) return *resource_dir_;
  return base::executable_dir();
}

void HeadlessApp::emit(const std::string& event, const base::Json& payload) {
  std::function<void(const std::string&, const base::Json&)> sink;
  {
    std::lock_guard lock(mu_);
    sink = sink_;
  }
  if (sink) sink(event, payload);
}

void HeadlessApp::post(std::function<void()> fn) { loop_->queue.post(std::move(fn)); }

Window* HeadlessApp::window(const std::string& label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::optional<std::filesystem::path> HeadlessApp::save_file_dialog(const SaveDialogOptions& options) {
  std::lock_guard lock(mu_);
  last_save_ = options;
  return save_answer_;
}

base::Result<void> HeadlessApp::create_tray(const TraySpec& spec) {
  trays_.push_back(spec);
  return {};
}

void HeadlessApp::exit(int code) {
  std::lock_guard lock(mu_);
  if (!exit_code_) exit_code_ = code;
}

std::optional<SaveDialogOptions> HeadlessApp::last_save_dialog() const {
  std::lock_guard lock(mu_);
  return last_save_;
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

}  // namespace host
