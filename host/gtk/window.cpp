// Windows and their web views: making them, what a view may load, and the
// messages its page posts, which go to the page channel once the view is
// known to hold one of the application's own pages.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>

#include "host/channel/message.h"
#include "host/gtk/app_state.h"
#include "host/gtk/view_menu.h"

namespace host {

namespace {

constexpr const char* kHandlerName = "mirlo";

// Read by the page's bridge without a command.
constexpr const char* kBootstrapScript =
    "Object.defineProperty(window, '__MIRLO_OS__', {value: Object.freeze({platform: 'linux'}), "
    "writable: false, configurable: false});";

std::string label_of(gpointer object) {
  const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(object), "mirlo-label"));
  return l ? l : "";
}

gboolean on_window_state(GtkWidget* w, GdkEventWindowState* e, gpointer data) {
  auto* d = static_cast<GtkApp::Impl*>(data);
  auto it = d->windows.find(label_of(w));
  if (it != d->windows.end()) it->second->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void on_window_destroy(GtkWidget* w, gpointer data) {
  auto* d = static_cast<GtkApp::Impl*>(data);
  const std::string label = label_of(w);
  auto it = d->windows.find(label);
  if (it != d->windows.end()) it->second->destroyed();
  d->channel->page_closed(label);
  bool any = false;
  for (auto& [_, win] : d->windows) any = any || win->alive();
  if (!any && !d->exiting) d->self->exit(0);
}

void on_view_close(WebKitWebView* view, gpointer data) {
  auto* d = static_cast<GtkApp::Impl*>(data);
  if (GtkWindowImpl* w = d->window_for_view(view); w && w->alive()) gtk_widget_destroy(w->window_);
}

void keep_top_frame_home(WebKitWebView* view);

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkApp::Impl*>(data)->channel->page_loading(label_of(view));
  // Committed, the new page has replaced the old; finished without that, the
  // old one stays.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
    static_cast<GtkApp::Impl*>(data)->channel->page_loaded(label_of(view));
  }
  if (event == WEBKIT_LOAD_COMMITTED) keep_top_frame_home(view);
}

// Sub-frames may hold about:blank and about:srcdoc (below), the top frame
// only the application's own pages. A navigation decision does not say
// which frame it is for, and those two are committed without a response
// to decide on, so the top frame is checked once it has committed (only the
// top frame's loads reach load-changed): one that left the application (song
// code setting location to about:blank, say) is taken back to its start
// page at once instead of leaving a blank window until a restart.
void keep_top_frame_home(WebKitWebView* view) {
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

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  return trim_view_menu(menu, webkit_hit_test_result_context_is_editable(hit)) ? FALSE : TRUE;
}

// A page whose web process is gone has lost what it had started (a
// recording, the live transcriber) as surely as one that reloads, and the
// plugins are told the same way before the page is loaded afresh. A page
// that takes its process down again within seconds of coming back would do
// so for ever: it is left blank, and the log says why.
constexpr auto kCrashReloadQuiet = std::chrono::seconds(10);

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* d = static_cast<GtkApp::Impl*>(data);
  if (d->exiting) return;  // the plugins' exit hooks see to what the page started
  const std::string label = label_of(view);
  d->channel->page_loading(label);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  using Clock = std::chrono::steady_clock;
  auto* last = static_cast<Clock::time_point*>(g_object_get_data(G_OBJECT(view), "mirlo-crash-reload"));
  const Clock::time_point now = Clock::now();
  if (last && now - *last < kCrashReloadQuiet) {
    std::cerr << "[window] " << label << ": the page's web process ended again right after it was reloaded; "
              << "not reloading it" << std::endl;
    return;
  }
  g_object_set_data_full(G_OBJECT(view), "mirlo-crash-reload", new Clock::time_point(now),
                         [](gpointer p) { delete static_cast<Clock::time_point*>(p); });
  std::cerr << "[window] " << label << ": the page's web process ended ("
            << (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed")
            << "); loading the page again" << std::endl;
  webkit_web_view_reload(view);
}

// Only the application's own pages are shown; links to anything else go
// through the shell plugin, and no page may open a window. Sub-frames may
// also hold about:blank and about:srcdoc (the top frame is kept home by
// keep_top_frame_home).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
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

// A page may ask the engine to look a name up ahead of any request: a
// <link rel=dns-prefetch>, or an early-hints header naming another origin.
// The engine answers such a request from the network process before it
// knows that its connections go through a proxy, and the name it looks up
// is itself data sent out, so the page gets no such hints.
void turn_off_name_lookups_ahead(WebKitSettings* s) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    const std::string id = webkit_feature_get_identifier(f);
    if (id == "LinkDNSPrefetch" || id == "LinkPreconnectEarlyHints") webkit_settings_set_feature_enabled(s, f, FALSE);
  }
  webkit_feature_list_unref(features);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && is_app_uri(webkit_web_view_get_uri(view))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The answer counts against the page (`received`) until it is handed over;
// a reply dropped unanswered answers that it was.
struct PageReply {
  App& app;
  WebKitScriptMessageReply* reply;
  JSCContext* jsc;
  std::atomic<bool> done{false};

  void send(std::string text, std::shared_ptr<void> received) {
    if (done.exchange(true)) return;
    app.post([reply = reply, jsc = jsc, text = std::move(text), received = std::move(received)] {
      JSCValue* v = jsc_value_new_string(jsc, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(jsc);
    });
  }
  ~PageReply() {
    if (!done) send(reply_text(base::err("command dropped without an answer")), nullptr);
  }
};

Channel::Reply make_reply(App& app, WebKitScriptMessageReply* reply, JSCContext* jsc) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(jsc);
  auto page = std::make_shared<PageReply>(app, reply, jsc);
  return [page](std::string text, std::shared_ptr<void> received) { page->send(std::move(text), std::move(received)); };
}

struct Sender {
  GtkApp::Impl* impl;
  WebKitWebView* view;
};

// IPC is taken only from the application's own pages; navigation elsewhere
// is refused, so this is also the top-level frame.
void handle_message(GtkApp::Impl& d, WebKitWebView* sender, JSCValue* value, WebKitScriptMessageReply* reply) {
  Channel::Reply answer = make_reply(*d.self, reply, jsc_value_get_context(value));
  GtkWindowImpl* win = sender ? d.window_for_view(sender) : nullptr;
  if (!win || !is_app_uri(webkit_web_view_get_uri(sender))) {
    answer(reply_text(base::err("IPC refused: the page is not the application's own")), nullptr);
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer(reply_text(base::err("IPC message must be a JSON string")), nullptr);
    return;
  }
  // The whole text by its length: read as a C string it would end at the
  // first NUL, and the channel's checks would pass judgement on a prefix
  // while the rest went unseen. Read in place, not copied: the channel
  // judges its size before anything else holds more of it, and keeps the
  // bytes until it has decoded them, off the main thread when they are many.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  std::shared_ptr<const void> holder(bytes, [](const void* b) {
    if (b) g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(b)));
  });
  d.channel->receive_bounded_in_order(data ? std::string_view(data, size) : std::string_view(), std::move(holder),
                                      win->label(), std::move(answer));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* s = static_cast<Sender*>(data);
  handle_message(*s->impl, s->view, value, reply);
  return TRUE;
}

}  // namespace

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

base::Result<void> GtkWindowImpl::focus() {
  if (!alive()) return base::err("window destroyed");
  // Focus never shows a hidden window: that is the tray's job.
  if (gtk_widget_get_visible(window_)) gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

base::Result<void> GtkWindowImpl::unminimize() {
  if (!alive()) return base::err("window destroyed");
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

base::Result<void> GtkWindowImpl::show() {
  if (!alive()) return base::err("window destroyed");
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

base::Result<void> GtkWindowImpl::set_position(int32_t x, int32_t y) {
  if (!alive()) return base::err("window destroyed");
  const int scale = gtk_widget_get_scale_factor(window_);
  gtk_window_move(GTK_WINDOW(window_), x / scale, y / scale);
  return {};
}

base::Result<std::optional<Monitor>> GtkWindowImpl::primary_monitor() {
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

base::Result<void> GtkWindowImpl::renew_web_process() {
  if (!alive()) return base::err("window destroyed");
  // Ended by the API, the web process is not reloaded by the handler of its
  // end (which tells the channel and the plugins that the page's load is
  // over): the reload here starts the new process.
  webkit_web_view_terminate_web_process(view_);
  webkit_web_view_reload(view_);
  return {};
}

base::Result<void> GtkWindowImpl::set_transparent_background() {
  if (!alive()) return base::err("window destroyed");
  GdkScreen* screen = gtk_widget_get_screen(window_);
  GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
  if (!visual) return base::err("the screen has no transparent visual");
  gtk_widget_set_visual(window_, visual);
  gtk_widget_set_app_paintable(window_, TRUE);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  return {};
}

WebKitWebView* GtkApp::Impl::create_view(bool for_automation) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBootstrapScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  if (context.service_override) {
    const ServiceAddresses& a = *context.service_override;
    base::Json service = base::Json::object();
    service["apiUrl"] = a.api_url;
    service["sampleBaseUrl"] = a.sample_base_url;
    service["soundfontBaseUrl"] = a.soundfont_base_url;
    service["websiteBaseUrl"] = a.website_base_url;
    const std::string text = "Object.defineProperty(window, '__MIRLO_SERVICE__', {value: Object.freeze(" +
                             base::to_text(service) + "), writable: false, configurable: false});";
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
  turn_off_name_lookups_ahead(s);
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  return view;
}

void GtkApp::Impl::create_window(const WindowConfig& cfg) {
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

GtkWindowImpl* GtkApp::Impl::window_for_view(WebKitWebView* view) {
  auto it = windows.find(label_of(view));
  return it == windows.end() ? nullptr : it->second.get();
}

}  // namespace host
