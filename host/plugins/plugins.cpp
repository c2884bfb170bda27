// The standard plugins. Commands the interface calls are implemented; the
// others that the capability lists answer that they are not supported here.
#include <gtk/gtk.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "host/plugin.h"

namespace host {

namespace {

// Window of the caller, for dialogs to sit on.
GtkWindow* parent_of() {
  GList* tops = gtk_window_list_toplevels();
  GtkWindow* parent = nullptr;
  for (GList* l = tops; l; l = l->next) {
    if (gtk_window_is_active(GTK_WINDOW(l->data))) parent = GTK_WINDOW(l->data);
  }
  g_list_free(tops);
  return parent;
}

// A GTK message dialog for the request; `answered` runs once, when it is
// closed in any way.
void show_gtk_message_dialog(const MessageDialog& d, std::function<void(bool)> answered) {
  const GtkButtonsType buttons = d.buttons == MessageDialog::Buttons::Ok      ? GTK_BUTTONS_OK
                                 : d.buttons == MessageDialog::Buttons::YesNo ? GTK_BUTTONS_YES_NO
                                                                              : GTK_BUTTONS_NONE;
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (d.kind == "warning") type = GTK_MESSAGE_WARNING;
  if (d.kind == "error") type = GTK_MESSAGE_ERROR;
  if (buttons != GTK_BUTTONS_OK && d.kind.empty()) type = GTK_MESSAGE_QUESTION;
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(), GTK_DIALOG_MODAL, type, buttons, "%s", d.message.c_str());
  if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  if (buttons == GTK_BUTTONS_NONE) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label.empty() ? "Cancel" : d.cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.empty() ? "OK" : d.ok_label.c_str(), GTK_RESPONSE_OK);
  }
  auto* boxed = new std::function<void(bool)>(std::move(answered));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                     auto* a = static_cast<std::function<void(bool)>*>(data);
                     (*a)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                     delete a;
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                   }),
                   boxed);
  gtk_widget_show_all(dialog);
}

Plugin unsupported(const std::string& name) { return Plugin{name, {}, nullptr, nullptr}; }

}  // namespace

std::vector<std::string> shell_open_links(const std::string& website_base) {
  if (website_base.empty()) return {};
  return {website_base + "/privacy", website_base + "/terms"};
}

namespace {

// The parts of an address that decide where it leads.
struct LinkParts {
  std::string scheme, host, path;
  int port = -1;
};

std::optional<LinkParts> link_parts(const std::string& url) {
  // The parser would quietly encode a blank or a line break, and the launcher
  // would read only up to a NUL: such an address is not one of the links.
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  GUri* uri = g_uri_parse(url.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr);
  if (!uri) return std::nullopt;
  std::optional<LinkParts> parts;
  const char* host = g_uri_get_host(uri);
  if (host && *host && !g_uri_get_userinfo(uri) && !g_uri_get_query(uri) && !g_uri_get_fragment(uri)) {
    gchar* lower = g_ascii_strdown(host, -1);
    parts = LinkParts{g_uri_get_scheme(uri), lower, g_uri_get_path(uri), g_uri_get_port(uri)};
    g_free(lower);
  }
  g_uri_unref(uri);
  return parts;
}

}  // namespace

std::optional<std::string> shell_open_target(const std::string& url, const std::vector<std::string>& links) {
  const auto asked = link_parts(url);
  if (!asked) return std::nullopt;
  for (const auto& link : links) {
    const auto allowed = link_parts(link);
    if (allowed && allowed->scheme == asked->scheme && allowed->host == asked->host &&
        allowed->port == asked->port && allowed->path == asked->path) {
      return link;
    }
  }
  return std::nullopt;
}

Plugin shell_plugin(ShellOpenHooks hooks) {
  // Song code from the composition service runs in the page, and an address
  // handed to the desktop can carry anything out (in its query, to another
  // host, as a mail with an attachment): only the About page's links open.
  // It can also ask without end: each link starts the browser at most once a
  // second, and a request in between is answered as the start was, since
  // someone who clicks a link twice wants it opened once. A page that asks
  // just past that second meets a budget of starts a minute, which no one
  // clicking reaches, and is told so.
  auto links = std::make_shared<std::vector<std::string>>();
  auto starts = std::make_shared<base::StartGate>(hooks.now, kShellOpenStartsPerMinute);
  auto launch = std::move(hooks.launch);
  if (!launch) {
    launch = [](const std::string& link) -> base::Result<void> {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "cannot open " + link;
        g_clear_error(&error);
        return base::err(text);
      }
      return {};
    };
  }
  Plugin p{"shell", {}, nullptr, nullptr};
  p.configure = [links](const Context& context) { *links = shell_open_links(website_base_url(context)); };
  p.commands["open"] = [links, starts, launch](PluginCall& call) {
    const auto target = shell_open_target(base::string_or_empty(call.args, "path"), *links);
    if (!target) return call.answer(base::err(kShellOpenRefusedText));
    switch (starts->take(*target)) {
      case base::StartGate::Verdict::AsLastStart:
        return call.answer(base::Json(nullptr));
      case base::StartGate::Verdict::OverBudget:
        return call.answer(base::err(kShellOpenBudgetText));
      case base::StartGate::Verdict::Start:
        break;
    }
    // The link as configured is what opens, not the spelling the page sent.
    if (auto opened = launch(*target); !opened) {
      starts->give_back(*target);
      return call.answer(std::move(opened).take_error());
    }
    call.answer(base::Json(nullptr));
  };
  return p;
}

Plugin fs_plugin() { return unsupported("fs"); }

Plugin dialog_plugin(ShowMessageDialog show) {
  if (!show) show = show_gtk_message_dialog;
  // The page chooses the title and the text, and song code runs there: one
  // message or confirmation at a time, as for the save dialog, so it cannot
  // cover the desktop with windows that look like the system's own.
  auto open = std::make_shared<bool>(false);
  auto command = [show, open](MessageDialog::Buttons buttons, bool answers_bool) {
    return [show, open, buttons, answers_bool](PluginCall& call) {
      if (*open) return call.answer(base::err(kDialogBusyText));
      *open = true;
      MessageDialog d{base::string_or_empty(call.args, "title"),         base::string_or_empty(call.args, "message"),
                      base::string_or_empty(call.args, "kind"),          base::string_or_empty(call.args, "okButtonLabel"),
                      base::string_or_empty(call.args, "cancelButtonLabel"), buttons};
      show(d, [open, answer = std::move(call.answer), answers_bool](bool yes) {
        *open = false;
        answer(answers_bool ? base::Json(yes) : base::Json(nullptr));
      });
    };
  };
  Plugin p{"dialog", {}, nullptr, nullptr};
  p.commands["confirm"] = command(MessageDialog::Buttons::OkCancel, true);
  p.commands["ask"] = command(MessageDialog::Buttons::YesNo, true);
  p.commands["message"] = command(MessageDialog::Buttons::Ok, false);
  return p;
}

Plugin notification_plugin() { return unsupported("notification"); }

Plugin clipboard_manager_plugin() {
  Plugin p{"clipboard-manager", {}, nullptr, nullptr};
  p.commands["write_text"] = [](PluginCall& call) {
    auto it = call.args.find("text");
    if (it == call.args.end() || !it->is_string()) return call.answer(base::err("write_text needs a string `text`"));
    const std::string text = it->get<std::string>();
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(cb);
    call.answer(base::Json(nullptr));
  };
  return p;
}

Plugin process_plugin() {
  Plugin p{"process", {}, nullptr, nullptr};
  p.commands["exit"] = [](PluginCall& call) {
    auto it = call.args.find("code");
    const int code = it != call.args.end() && it->is_number_integer() ? it->get<int>() : 0;
    call.answer(base::Json(nullptr));
    call.app.exit(code);
  };
  p.commands["restart"] = [](PluginCall& call) {
    call.answer(base::Json(nullptr));
    call.app.restart();
  };
  return p;
}

Plugin os_plugin() {
  Plugin p{"os", {}, nullptr, nullptr};
  p.commands["platform"] = [](PluginCall& call) { call.answer(base::Json("linux")); };
  return p;
}

Plugin http_plugin() { return unsupported("http"); }
Plugin store_plugin() { return unsupported("store"); }
Plugin global_shortcut_plugin() { return unsupported("global-shortcut"); }

}  // namespace host
