// The GTK application's state, shared by the backend's files, one per job:
// gtk_app.cpp (building, the event loop, delivery to the page, quitting),
// window.cpp (windows, their web views, what a view may load and the
// messages it posts), scheme.cpp (the embedded interface on app://),
// automation.cpp, tray.cpp and save_dialog.cpp. Calls and events go through
// the page channel (host/channel/), which knows nothing of GTK. Main thread
// only, but for the App methods host/app.h names callable from any thread.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/channel/channel.h"
#include "host/context.h"
#include "host/gtk/gtk_app.h"
#include "host/main_loop.h"
#include "host/origin_proxy.h"

namespace host {

inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://localhost";

// True for the application's own pages (the app:// origin).
bool is_app_uri(const char* uri);
GdkPixbuf* pixbuf_from_icon(const Icon& icon);

class GtkWindowImpl : public Window {
 public:
  GtkWindowImpl(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  const std::string& label() const override { return label_; }
  base::Result<void> focus() override;
  base::Result<void> unminimize() override;
  base::Result<void> show() override;
  base::Result<void> set_position(int32_t x, int32_t y) override;
  base::Result<std::optional<Monitor>> primary_monitor() override;
  base::Result<void> set_transparent_background() override;
  base::Result<void> renew_web_process() override;
  bool is_visible() const override { return alive() && gtk_widget_get_visible(window_); }
  bool is_minimized() const override { return minimized_; }

  bool alive() const { return window_ != nullptr; }
  void destroyed() {
    window_ = nullptr;
    view_ = nullptr;
  }

  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  bool minimized_ = false;
};

struct GtkApp::Impl {
  GtkApp* self = nullptr;
  Context context;
  std::unique_ptr<Channel> channel;
  std::function<base::Result<void>(App&)> setup;
  GMainLoop* loop = nullptr;
  std::unique_ptr<MainQueue> main_queue;  // post(): closed once quitting begins
  int exit_code = 0;
  bool exiting = false;
  bool restart = false;
  bool automation = false;
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<OriginProxy> origin_proxy;  // the web views' only way to the network
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows;
  std::vector<AppIndicator*> indicators;
  std::vector<TraySpec> trays;
  std::filesystem::path runtime_dir;
  std::filesystem::path exe_path;  // the running executable, resolved at start
  std::filesystem::path data_dir;

  // window.cpp
  void create_window(const WindowConfig& cfg);
  WebKitWebView* create_view(bool for_automation);
  GtkWindowImpl* window_for_view(WebKitWebView* view);
  // gtk_app.cpp: the primitive the channel delivers through.
  void deliver_to(const std::string& webview, const Channel::Handlers& handlers, const std::string& text);
};

// scheme.cpp: serves the embedded interface on app:// in d's web context.
void register_app_scheme(GtkApp::Impl& d);
// automation.cpp: lets a WebDriver session drive the main window's view.
void allow_automation(GtkApp::Impl& d);

}  // namespace host
