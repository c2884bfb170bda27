// Building the GTK application, its event loop, and the App methods that
// are not one job's own: delivery to a page (the primitive the page channel
// goes through), events, posting to the main thread, quitting and
// restarting.
#include "host/gtk/gtk_app.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "host/gtk/app_state.h"
#include "host/gtk/renderer.h"
#include "host/main_loop.h"

namespace host {

// The payload travels as an argument of the called function, never as part
// of the script's text. An event's listeners in the page share one call: the
// handler is then the list of their handlers, which goes over as its JSON
// text (the engine hands the function no arrays) and reaches the page's
// bridge as an array.
void GtkApp::Impl::deliver_to(const std::string& webview, const Channel::Handlers& handlers, const std::string& text) {
  auto it = windows.find(webview);
  if (it == windows.end() || !it->second->alive()) return;
  GVariant* handler = nullptr;
  if (const auto* one = std::get_if<int64_t>(&handlers)) {
    handler = g_variant_new_double(static_cast<double>(*one));
  } else {
    handler = g_variant_new_string(base::to_text(base::Json(std::get<std::vector<int64_t>>(handlers))).c_str());
  }
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "handler", handler);
  g_variant_builder_add(&b, "{sv}", "message", g_variant_new_string(text.c_str()));
  // The engine only borrows the arguments: a floating reference handed to
  // it is never sunk, and every delivered text would stay in memory.
  GVariant* args = g_variant_ref_sink(g_variant_builder_end(&b));
  webkit_web_view_call_async_javascript_function(it->second->view_,
                                                 "if (window.__mirloDeliver) window.__mirloDeliver("
                                                 "typeof handler === 'string' ? JSON.parse(handler) : handler, message);",
                                                 -1, args, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(args);
}

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::setup(std::function<base::Result<void>(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(std::function<bool(Invocation&)> handler) {
  handler_ = std::move(handler);
  return *this;
}

GtkApp::GtkApp() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

GtkApp::~GtkApp() = default;

base::Result<std::unique_ptr<GtkApp>> Builder::build(Context context) {
  choose_renderer();
  if (!gtk_init_check(nullptr, nullptr)) return base::err("cannot open a display: GTK could not be initialised");
  std::unique_ptr<GtkApp> app(new GtkApp());
  GtkApp::Impl& d = *app->impl_;
  d.context = std::move(context);
  d.setup = std::move(setup_);
  for (Plugin& p : plugins_) {
    if (p.configure) p.configure(d.context);
  }
  d.channel = std::make_unique<Channel>(*app, std::move(handler_), std::move(plugins_), d.context.version,
                                        [&d](const std::string& webview, const Channel::Handlers& handlers,
                                            const std::string& text) { d.deliver_to(webview, handlers, text);
                                        });
  // Kept from the start: once an update has replaced the file, /proc/self/exe
  // names the old, deleted one, and a restart must start the new.
  std::error_code exe_error;
  d.exe_path = std::filesystem::canonical("/proc/self/exe", exe_error);
  d.automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  d.loop = g_main_loop_new(nullptr, FALSE);
  d.main_queue = std::make_unique<MainQueue>(nullptr);

  auto data_dir = base::default_app_data_dir(d.context.identifier);
  if (!data_dir) return std::move(data_dir).take_error();
  d.data_dir = *data_dir;

  const std::string web_data = (d.data_dir / "webview").string();
  const std::string web_cache = (d.data_dir / "webview-cache").string();
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                                  "base-cache-directory", web_cache.c_str(), nullptr);
  // Song code runs in the page, and the page's engine connects on its own
  // (a preconnect hint, a name looked up ahead) where the content policy has
  // no say. Every connection of the web views goes through a proxy that
  // reaches only the service's origins and looks up no other name, loopback
  // addresses included. Without it the application does not start: the page
  // is never left to reach whatever it asks for.
  auto started = OriginProxy::start(d.context.network_origins);
  if (!started) {
    g_object_unref(mgr);
    return std::move(started).take_error();
  }
  d.origin_proxy = std::move(*started);
  const gchar* no_exceptions[] = {nullptr};
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(d.origin_proxy->url().c_str(), no_exceptions);
  webkit_website_data_manager_set_network_proxy_settings(mgr, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  d.web_context = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  register_app_scheme(d);
  if (d.automation) allow_automation(d);

  // The configured status-bar item: no menu of the program's, clicks do nothing.
  TraySpec item;
  item.rgba = d.context.status_item.icon.rgba;
  item.width = d.context.status_item.icon.width;
  item.height = d.context.status_item.icon.height;
  item.menu_on_left_click = d.context.status_item.menu_on_left_click;
  auto made = app->create_tray(item);
  if (!made) return std::move(made).take_error();
  return app;
}

int GtkApp::run() {
  Impl& d = *impl_;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Impl*>(data);
        for (const auto& w : d->context.windows) d->create_window(w);
        if (d->setup) {
          auto r = d->setup(*d->self);
          if (!r) {
            std::cerr << "Failed to setup app: error encountered during setup hook: " << r.error() << std::endl;
            d->channel->exiting();
            std::_Exit(101);
          }
        }
        return G_SOURCE_REMOVE;
      },
      &d, nullptr);
  // A terminal's Ctrl-C or a session's SIGTERM quits the way Quit does, so
  // the exit hooks stop what must not outlive the application.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          auto* d = static_cast<Impl*>(data);
          d->self->exit(0);
          return G_SOURCE_CONTINUE;
        },
        &d);
  }
  g_main_loop_run(d.loop);
  // Nothing runs the loop from here on: work posted now would never run.
  d.main_queue->close();
  if (d.restart) {
    const std::string exe = d.exe_path.empty() ? "/proc/self/exe" : d.exe_path.string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    execv(exe.c_str(), argv);
  }
  return d.exit_code;
}

base::Result<std::filesystem::path> GtkApp::app_data_dir() const { return impl_->data_dir; }

base::Result<std::filesystem::path> GtkApp::resource_dir() const { return base::executable_dir(); }

void GtkApp::emit(const std::string& event, const base::Json& payload) {
  post([this, event, payload] { impl_->channel->emit(event, payload); });
}

void GtkApp::send_channel(const std::string& webview, int64_t channel, const base::Json& message) {
  post([this, webview, channel, text = base::to_text(message)] { impl_->channel->deliver(webview, channel, text); });
}

void GtkApp::post(std::function<void()> fn) { impl_->main_queue->post(std::move(fn)); }

Window* GtkApp::window(const std::string& label) {
  auto it = impl_->windows.find(label);
  return it != impl_->windows.end() && it->second->alive() ? it->second.get() : nullptr;
}

void GtkApp::restart() {
  post([this] {
    impl_->restart = true;
    exit(0);
  });
}

const Icon& GtkApp::default_window_icon() const { return impl_->context.default_window_icon; }

void GtkApp::exit(int code) {
  post([this, code] {
    Impl& d = *impl_;
    if (d.exiting) return;
    d.exiting = true;
    d.exit_code = code;
    // Quitting begins: a command that finishes now, or a stream's reader,
    // posts into a loop that will not run it again.
    d.main_queue->close();
    d.channel->exiting();
    std::error_code ec;
    if (!d.runtime_dir.empty()) std::filesystem::remove_all(d.runtime_dir, ec);
    g_main_loop_quit(d.loop);
  });
}

}  // namespace host
