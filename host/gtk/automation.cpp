// Driving the application from the end-to-end tests: when the web engine's
// inspector server is asked for (WEBKIT_INSPECTOR_SERVER), a WebDriver
// session may start and is handed the main window's view rather than a new
// one, so the tests drive the application's own page.
#include "base/build_config.h"
#include "host/gtk/app_state.h"

namespace host {

namespace {

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data);

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "mirlo");
  webkit_application_info_set_version(info, MIRLO_VERSION_MAJOR, MIRLO_VERSION_MINOR, MIRLO_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* d = static_cast<GtkApp::Impl*>(data);
  auto it = d->windows.find("main");
  return it != d->windows.end() && it->second->alive() ? it->second->view_ : nullptr;
}

}  // namespace

void allow_automation(GtkApp::Impl& d) {
  webkit_web_context_set_automation_allowed(d.web_context, TRUE);
  g_signal_connect(d.web_context, "automation-started", G_CALLBACK(on_automation_started), &d);
}

}  // namespace host
