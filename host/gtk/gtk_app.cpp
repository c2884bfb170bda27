#include "host/gtk/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "base/build_config.h"
#include "host/capability.h"
#include "host/channel/message.h"
#include "host/context.h"
#include "host/gtk/renderer.h"
#include "base/worker_pool.h"

namespace host {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost";
constexpr const char* kHandlerName = "mirlo";

// Read by the page's bridge without a command.
constexpr const char* kBootstrapScript =
    "Object.defineProperty(window, '__MIRLO_OS__', {value: Object.freeze({platform: 'linux'}), "
    "writable: false, configurable: false});";

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  const std::string u(uri);
  const std::string prefix = std::string(kOrigin) + "/";
  return u.rfind(prefix, 0) == 0 || u == kOrigin;
}

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  auto* copy = static_cast<guchar*>(g_memdup2(icon.rgba.data(), icon.rgba.size()));
  return gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
                                  [](guchar* px, gpointer) { g_free(px); }, nullptr);
}

}  // namespace

struct Listener {
  std::string webview;
  std::string event;
  int64_t handler = 0;
  int64_t id = 0;
};

class GtkWindowImpl : public Window {
 public:
  GtkWindowImpl(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  const std::string& label() const override { return label_; }

  Result<void> focus() override {
    if (!alive()) return err("window destroyed");
    // Focus never shows a hidden window: that is the tray's job.
    if (gtk_widget_get_visible(window_)) gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  }
  Result<void> unminimize() override {
    if (!alive()) return err("window destroyed");
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Result<void> show() override {
    if (!alive()) return err("window destroyed");
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Result<void> set_position(int32_t x, int32_t y) override {
    if (!alive()) return err("window destroyed");
    const int scale = gtk_widget_get_scale_factor(window_);
    gtk_window_move(GTK_WINDOW(window_), x / scale, y / scale);
    return {};
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!m) return std::optional<Monitor>();
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int scale = gdk_monitor_get_scale_factor(m);
    Monitor mon;
    mon.width = static_cast<uint32_t>(g.width * scale);
    mon.height = static_cast<uint32_t>(g.height * scale);
    mon.x = g.x * scale;
    mon.y = g.y * scale;
    return std::optional<Monitor>(mon);
  }
  Result<void> set_transparent_background() override {
    if (!alive()) return err("window destroyed");
    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (!visual) return err("the screen has no transparent visual");
    gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    return {};
  }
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
  std::vector<Plugin> plugins;
  std::function<Result<void>(App&)> setup;
  std::function<bool(Invocation&)> handler;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exiting = false;
  bool restart = false;
  bool automation = false;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows;
  std::vector<Listener> listeners;
  int64_t next_event_id = 1;
  std::vector<AppIndicator*> indicators;
  std::vector<TraySpec> trays;
  std::filesystem::path runtime_dir;
  std::filesystem::path exe_path;  // the running executable, resolved at start
  std::filesystem::path data_dir;

  // ---- plugins and lifecycle ----

  Plugin* find_plugin(const std::string& name) {
    for (auto& p : plugins) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }

  void run_exit_hooks() {
    for (auto& p : plugins) {
      if (p.on_exit) p.on_exit(*self);
    }
  }

  void page_loading(const std::string& label) {
    std::erase_if(listeners, [&](const Listener& l) { return l.webview == label; });
    for (auto& p : plugins) {
      if (p.on_page_load) p.on_page_load(*self, label);
    }
  }

  // ---- windows ----

  WebKitWebView* create_view(bool for_automation) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const char* allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kBootstrapScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    if (context.service_override) {
      const ServiceAddresses& a = *context.service_override;
      Json service = Json::object();
      service["apiUrl"] = a.api_url;
      service["sampleBaseUrl"] = a.sample_base_url;
      service["soundfontBaseUrl"] = a.soundfont_base_url;
      service["websiteBaseUrl"] = a.website_base_url;
      const std::string text = "Object.defineProperty(window, '__MIRLO_SERVICE__', {value: Object.freeze(" +
                               to_text(service) + "), writable: false, configurable: false});";
      WebKitUserScript* service_script =
          webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(ucm, service_script);
      webkit_user_script_unref(service_script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", ucm, "is-controlled-by-automation",
                                              for_automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    // The message signal does not name the view, so each view's manager is
    // connected with its view in hand.
    g_signal_connect_data(ucm, ("script-message-with-reply-received::" + std::string(kHandlerName)).c_str(),
                          G_CALLBACK(on_script_message), new Sender{this, view},
                          [](gpointer p, GClosure*) { delete static_cast<Sender*>(p); }, GConnectFlags(0));

    WebKitSettings* s = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
    webkit_settings_set_enable_media_stream(s, TRUE);
    webkit_settings_set_enable_webaudio(s, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    return view;
  }

  void create_window(const WindowConfig& cfg) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(win), cfg.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorations);
    GdkPixbuf* icon = pixbuf_from_icon(context.default_window_icon);
    gtk_window_set_icon(GTK_WINDOW(win), icon);
    g_object_unref(icon);
    if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(win));

    WebKitWebView* view = create_view(automation && cfg.label == "main");
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_object_set_data_full(G_OBJECT(view), "mirlo-label", g_strdup(cfg.label.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(win), "mirlo-label", g_strdup(cfg.label.c_str()), g_free);
    g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), this);

    windows[cfg.label] = std::make_unique<GtkWindowImpl>(cfg.label, win, view);
    // The default theme's background, in the window and the web view, until
    // the page paints its own: the window never flashes light at start.
    GdkRGBA background = {0, 0, 0, 1};
    webkit_web_view_set_background_color(view, &background);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #000000; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // The entry document is served at the origin's root, which is also the
    // interface's root route.
    const std::string page = cfg.url == "index.html" ? "" : cfg.url;
    const std::string start = std::string(kOrigin) + "/" + page;
    g_object_set_data_full(G_OBJECT(view), "mirlo-start-page", g_strdup(start.c_str()), g_free);
    webkit_web_view_load_uri(view, start.c_str());
    if (cfg.visible) gtk_widget_show_all(win);
  }

  static std::string label_of(gpointer object) {
    const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(object), "mirlo-label"));
    return l ? l : "";
  }

  GtkWindowImpl* window_for_view(WebKitWebView* view) {
    auto it = windows.find(label_of(view));
    return it == windows.end() ? nullptr : it->second.get();
  }

  static gboolean on_window_state(GtkWidget* w, GdkEventWindowState* e, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    auto it = d->windows.find(label_of(w));
    if (it != d->windows.end()) it->second->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  static void on_window_destroy(GtkWidget* w, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    const std::string label = label_of(w);
    auto it = d->windows.find(label);
    if (it != d->windows.end()) it->second->destroyed();
    std::erase_if(d->listeners, [&](const Listener& l) { return l.webview == label; });
    bool any = false;
    for (auto& [_, win] : d->windows) any = any || win->alive();
    if (!any && !d->exiting) d->self->exit(0);
  }

  static void on_view_close(WebKitWebView* view, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (GtkWindowImpl* w = d->window_for_view(view); w && w->alive()) gtk_widget_destroy(w->window_);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<Impl*>(data)->page_loading(label_of(view));
    if (event == WEBKIT_LOAD_COMMITTED) keep_top_frame_home(view);
  }

  // Sub-frames may hold about:blank and about:srcdoc (below), the top frame
  // only the application's own pages. A navigation decision does not say
  // which frame it is for, and those two are committed without a response
  // to decide on, so the top frame is checked once it has committed (only the
  // top frame's loads reach load-changed): one that left the application (song
  // code setting location to about:blank, say) is taken back to its start
  // page at once instead of leaving a blank window until a restart.
  static void keep_top_frame_home(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    const char* start = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "mirlo-start-page"));
    if (is_app_uri(uri) || !start) return;
    std::cerr << "[window] " << label_of(view) << ": the page left the application for " << (uri ? uri : "(none)")
              << "; loading " << start << " again" << std::endl;
    // Started once the committing load has been dealt with, not inside it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          auto* v = WEBKIT_WEB_VIEW(p);
          const char* home = static_cast<const char*>(g_object_get_data(G_OBJECT(v), "mirlo-start-page"));
          if (home && !is_app_uri(webkit_web_view_get_uri(v))) webkit_web_view_load_uri(v, home);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
  }

  // Only the application's own pages are shown; links to anything else go
  // through the shell plugin, and no page may open a window. Sub-frames may
  // also hold about:blank and about:srcdoc (the top frame is kept home by
  // keep_top_frame_home).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      const std::string u = uri ? uri : "";
      if (!is_app_uri(uri) && u != "about:blank" && u != "about:srcdoc") {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && is_app_uri(webkit_web_view_get_uri(view))) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // ---- the app:// scheme ----

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    Asset asset = lookup_asset(path ? path : "/");
    if (!asset.found) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    const gsize size = asset.bytes.size();
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(asset.bytes.data(), size), size, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, asset.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", d->context.content_security_policy.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- IPC ----

  Answerer make_answerer(WebKitScriptMessageReply* reply, JSCContext* jsc) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(jsc);
    auto answer = [this, reply, jsc](Result<Json> r) {
      std::string text = reply_text(std::move(r));
      self->post([reply, jsc, text = std::move(text)] {
        JSCValue* v = jsc_value_new_string(jsc, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(jsc);
      });
    };
    return answer_once(answer);
  }

  struct Sender {
    Impl* impl;
    WebKitWebView* view;
  };

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* s = static_cast<Sender*>(data);
    s->impl->handle_message(s->view, value, reply);
    return TRUE;
  }

  // IPC is taken only from the application's own pages; navigation elsewhere
  // is refused, so this is also the top-level frame.
  void handle_message(WebKitWebView* sender, JSCValue* value, WebKitScriptMessageReply* reply) {
    Answerer answer = make_answerer(reply, jsc_value_get_context(value));
    GtkWindowImpl* win = sender ? window_for_view(sender) : nullptr;
    if (!win || !is_app_uri(webkit_web_view_get_uri(sender))) {
      answer(err("IPC refused: the page is not the application's own"));
      return;
    }
    if (!jsc_value_is_string(value)) {
      answer(err("IPC message must be a JSON string"));
      return;
    }
    // The whole text by its length: read as a C string it would end at the
    // first NUL, and the checks below would pass judgement on a prefix while
    // the rest went unseen.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    const std::string raw = data ? std::string(data, size) : std::string();
    if (bytes) g_bytes_unref(bytes);
    auto msg = decode_message(raw);
    if (!msg) {
      answer(std::move(msg).take_error());
      return;
    }
    Invocation inv;
    inv.name = std::move(msg->cmd);
    inv.args = std::move(msg->args);
    inv.app = self;
    inv.webview_label = win->label();
    inv.answer = std::move(answer);
    route(inv);
  }

  void route(Invocation& inv) {
    std::string plugin, command;
    if (split_plugin_command(inv.name, &plugin, &command)) {
      if (!capability_allows(inv.webview_label, plugin, command)) {
        inv.answer(err(refused_text(plugin, command)));
        return;
      }
      PluginCall call{*self, inv.webview_label, command, std::move(inv.args), std::move(inv.answer)};
      if (plugin == "event") return event_plugin(call);
      if (plugin == "app" && command == "version") return call.answer(Json(context.version));
      Plugin* p = find_plugin(plugin);
      if (p) {
        auto it = p->commands.find(command);
        if (it != p->commands.end()) {
          try {
            it->second(call);
          } catch (const std::exception& e) {
            call.answer(err(e.what()));
          }
          return;
        }
      }
      call.answer(err(not_supported_text(plugin, command)));
      return;
    }
    const std::string name = inv.name;
    Answerer keep = inv.answer;
    if (!handler || !handler(inv)) keep(err(not_found_text(name)));
  }

  void event_plugin(PluginCall& call) {
    Json& a = call.args;
    auto str = [&](const char* k) -> std::string {
      auto it = a.find(k);
      return it != a.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (call.command == "listen") {
      auto h = a.find("handler");
      if (str("event").empty() || h == a.end() || !h->is_number_integer()) {
        return call.answer(err("listen needs `event` and a numeric `handler`"));
      }
      Listener l{call.webview, str("event"), h->get<int64_t>(), next_event_id++};
      listeners.push_back(l);
      return call.answer(Json(l.id));
    }
    if (call.command == "unlisten") {
      auto id = a.find("eventId");
      if (id == a.end() || !id->is_number_integer()) return call.answer(err("unlisten needs a numeric `eventId`"));
      const int64_t eid = id->get<int64_t>();
      const std::string ev = str("event");
      std::erase_if(listeners, [&](const Listener& l) {
        return l.id == eid && l.webview == call.webview && (ev.empty() || l.event == ev);
      });
      return call.answer(Json(nullptr));
    }
    if (call.command == "emit" || call.command == "emit_to") {
      if (str("event").empty()) return call.answer(err("emit needs `event`"));
      auto payload = a.find("payload");
      deliver(str("event"), payload != a.end() ? std::move(*payload) : Json(nullptr));
      return call.answer(Json(nullptr));
    }
    call.answer(err(not_supported_text("event", call.command)));
  }

  // The payload travels as an argument of the called function, never as part
  // of the script's text.
  void deliver(const std::string& event, Json payload) {
    // The payload is written out once, not copied into every listener's message.
    std::string payload_text;
    bool written = false;
    for (const Listener& l : listeners) {
      if (l.event != event) continue;
      auto it = windows.find(l.webview);
      if (it == windows.end() || !it->second->alive()) continue;
      if (!written) {
        payload_text = to_text(payload);
        written = true;
      }
      Json head = Json::object();
      head["event"] = event;
      head["id"] = l.id;
      std::string text = to_text(head);
      text.pop_back();  // the closing brace
      text += ",\"payload\":" + payload_text + "}";
      deliver_to(it->second->view_, l.handler, text);
    }
  }

  void deliver_to(WebKitWebView* view, int64_t handler, const std::string& text) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "handler", g_variant_new_double(static_cast<double>(handler)));
    g_variant_builder_add(&b, "{sv}", "message", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(view,
                                                   "if (window.__mirloDeliver) window.__mirloDeliver(handler, message);",
                                                   -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  }

  // ---- automation ----

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "mirlo");
    webkit_application_info_set_version(info, MIRLO_VERSION_MAJOR, MIRLO_VERSION_MINOR, MIRLO_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    auto it = d->windows.find("main");
    return it != d->windows.end() && it->second->alive() ? it->second->view_ : nullptr;
  }
};


// ---------------------------------------------------------------------------

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::setup(std::function<Result<void>(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(std::function<bool(Invocation&)> handler) {
  handler_ = std::move(handler);
  return *this;
}

GtkApp::GtkApp() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

GtkApp::~GtkApp() = default;

Result<std::unique_ptr<GtkApp>> Builder::build(Context context) {
  choose_renderer();
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open a display: GTK could not be initialised");
  std::unique_ptr<GtkApp> app(new GtkApp());
  GtkApp::Impl& d = *app->impl_;
  d.context = std::move(context);
  d.plugins = std::move(plugins_);
  d.setup = std::move(setup_);
  d.handler = std::move(handler_);
  for (Plugin& p : d.plugins) {
    if (p.configure) p.configure(d.context);
  }
  // Kept from the start: once an update has replaced the file, /proc/self/exe
  // names the old, deleted one, and a restart must start the new.
  std::error_code exe_error;
  d.exe_path = std::filesystem::canonical("/proc/self/exe", exe_error);
  d.automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  d.loop = g_main_loop_new(nullptr, FALSE);

  auto data_dir = default_app_data_dir(d.context.identifier);
  if (!data_dir) return std::move(data_dir).take_error();
  d.data_dir = *data_dir;

  const std::string web_data = (d.data_dir / "webview").string();
  const std::string web_cache = (d.data_dir / "webview-cache").string();
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                                  "base-cache-directory", web_cache.c_str(), nullptr);
  d.web_context = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  webkit_web_context_register_uri_scheme(d.web_context, kScheme, GtkApp::Impl::on_scheme_request, &d, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(d.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
  if (d.automation) {
    webkit_web_context_set_automation_allowed(d.web_context, TRUE);
    g_signal_connect(d.web_context, "automation-started", G_CALLBACK(GtkApp::Impl::on_automation_started), &d);
  }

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
            d->run_exit_hooks();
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
  if (d.restart) {
    const std::string exe = d.exe_path.empty() ? "/proc/self/exe" : d.exe_path.string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    execv(exe.c_str(), argv);
  }
  return d.exit_code;
}

Result<std::filesystem::path> GtkApp::app_data_dir() const { return impl_->data_dir; }

Result<std::filesystem::path> GtkApp::resource_dir() const { return executable_dir(); }

void GtkApp::emit(const std::string& event, const Json& payload) {
  post([this, event, payload]() mutable { impl_->deliver(event, std::move(payload)); });
}

void GtkApp::send_channel(const std::string& webview, int64_t channel, const Json& message) {
  post([this, webview, channel, text = to_text(message)] {
    auto it = impl_->windows.find(webview);
    if (it != impl_->windows.end() && it->second->alive()) impl_->deliver_to(it->second->view_, channel, text);
  });
}

void GtkApp::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Window* GtkApp::window(const std::string& label) {
  auto it = impl_->windows.find(label);
  return it != impl_->windows.end() && it->second->alive() ? it->second.get() : nullptr;
}

std::optional<std::filesystem::path> GtkApp::save_file_dialog(const SaveDialogOptions& options) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::filesystem::path> chosen;
  };
  auto wait = std::make_shared<Wait>();
  post([this, options, wait] {
    GtkWindow* parent = nullptr;
    if (auto* w = dynamic_cast<GtkWindowImpl*>(window("main"))) parent = GTK_WINDOW(w->window_);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.c_str(), parent,
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
    auto* boxed = new std::shared_ptr<Wait>(wait);
    g_object_set_data_full(G_OBJECT(dialog), "mirlo-wait", boxed,
                           [](gpointer p) { delete static_cast<std::shared_ptr<Wait>*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer) {
                       auto& w = *static_cast<std::shared_ptr<Wait>*>(g_object_get_data(G_OBJECT(dlg), "mirlo-wait"));
                       std::optional<std::filesystem::path> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
                         if (file) chosen = std::filesystem::path(file);
                         g_free(file);
                       }
                       {
                         std::lock_guard lock(w->mu);
                         w->chosen = std::move(chosen);
                         w->done = true;
                       }
                       w->cv.notify_all();
                       g_object_unref(dlg);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  std::unique_lock lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->done; });
  return wait->chosen;
}

Result<void> GtkApp::create_tray(const TraySpec& spec) {
  Impl& d = *impl_;
  // The indicator is published over D-Bus; it needs its image as a file.
  if (d.runtime_dir.empty()) {
    const char* base = g_get_user_runtime_dir();
    d.runtime_dir = std::filesystem::path(base ? base : g_get_tmp_dir()) / ("mirlo-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(d.runtime_dir, ec);
    if (ec) return err("cannot create the tray image folder: " + ec.message());
  }
  const size_t n = d.indicators.size();
  const std::string icon_path = (d.runtime_dir / ("tray-" + std::to_string(n) + ".png")).string();
  Icon icon{spec.rgba, spec.width, spec.height};
  GdkPixbuf* pix = pixbuf_from_icon(icon);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pix, icon_path.c_str(), "png", &error, nullptr);
  g_object_unref(pix);
  if (!saved) {
    std::string text = error->message;
    g_error_free(error);
    return err("cannot write the tray image: " + text);
  }
  const std::string id = n == 0 ? "main" : "mirlo-tray-" + std::to_string(n);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  AppIndicator* ind = app_indicator_new(id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!ind) return err("cannot create the tray icon");
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  if (!spec.tooltip.empty()) app_indicator_set_title(ind, spec.tooltip.c_str());

  // An indicator is not shown without a menu, so the configured item gets an
  // empty one.
  GtkWidget* menu = gtk_menu_new();
  d.trays.push_back(spec);
  const size_t tray_index = d.trays.size() - 1;
  GtkWidget* show_item = nullptr;
  for (const auto& m : spec.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(m.text.c_str());
    gtk_widget_set_sensitive(item, m.enabled);
    g_object_set_data_full(G_OBJECT(item), "mirlo-id", g_strdup(m.id.c_str()), g_free);
    g_object_set_data(G_OBJECT(item), "mirlo-tray", GSIZE_TO_POINTER(tray_index));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                       auto* d = static_cast<Impl*>(data);
                       const auto idx = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(it), "mirlo-tray"));
                       const char* mid = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "mirlo-id"));
                       if (idx < d->trays.size() && d->trays[idx].on_menu) d->trays[idx].on_menu(*d->self, mid);
                     }),
                     &d);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    if (m.id == "show") show_item = item;
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(ind, GTK_MENU(menu));
  // Indicators report no left click. The nearest event is the secondary
  // activation (a middle click), which the indicator can only deliver to an
  // item of its menu: it activates Show, which is what a left click does.
  if (show_item) app_indicator_set_secondary_activate_target(ind, show_item);
  d.indicators.push_back(ind);
  return {};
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
    d.run_exit_hooks();
    std::error_code ec;
    if (!d.runtime_dir.empty()) std::filesystem::remove_all(d.runtime_dir, ec);
    g_main_loop_quit(d.loop);
  });
}

}  // namespace host
