// Host plugins: named groups of "plugin:NAME|command" commands.
//
// A plugin command body runs on the main thread (it may start work elsewhere)
// and answers through PluginCall::answer exactly once, now or later. The
// lifecycle hooks let a plugin release what it holds when a page reloads or
// the application quits.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/start_limit.h"
#include "host/app.h"
#include "host/context.h"
#include "host/ipc.h"

namespace host {

struct PluginCall {
  App& app;
  std::string webview;  // label of the calling web view
  std::string command;  // the part after "|"
  base::Json args;
  Answerer answer;
};

struct Plugin {
  std::string name;
  std::map<std::string, std::function<void(PluginCall&)>> commands;
  std::function<void(App&, const std::string& webview)> on_page_load;
  std::function<void(App&)> on_exit;
  // Called once when the application is built, before any command, with the
  // context the plugin reads its settings from.
  std::function<void(const Context&)> configure;
};

// The answer to a plugin command no plugin has (defined by the page channel).
std::string not_supported_text(const std::string& plugin, const std::string& command);

// How shell open hands a link to the desktop, and the clock its rule of one
// start per link a second reads; empty members mean the desktop's default
// handler and the steady clock. Tests put stand-ins here.
struct ShellOpenHooks {
  std::function<base::Result<void>(const std::string& link)> launch;
  base::StartClock now;
};

// What a message or confirmation dialog shows, from the page's arguments.
struct MessageDialog {
  enum class Buttons { Ok, OkCancel, YesNo };
  std::string title, message, kind, ok_label, cancel_label;
  Buttons buttons = Buttons::Ok;
};
// Shows the dialog and calls `answered` once it is closed, with whether OK or
// Yes was chosen; main thread. Empty means the GTK dialog; tests put a
// stand-in.
using ShowMessageDialog = std::function<void(const MessageDialog&, std::function<void(bool)> answered)>;

// The standard plugins, in the form the application registers them.
Plugin shell_plugin(ShellOpenHooks hooks = {});
Plugin fs_plugin();
Plugin dialog_plugin(ShowMessageDialog show = {});  // one message or confirmation at a time
Plugin notification_plugin();
Plugin clipboard_manager_plugin();
Plugin process_plugin();
Plugin os_plugin();
Plugin http_plugin();
Plugin store_plugin();
Plugin global_shortcut_plugin();  // holds no shortcut and no handler
Plugin mic_recorder_plugin();
Plugin updater_plugin();  // host/plugins/updater/updater.cpp

// The addresses shell open starts: the About page's two links, the website
// base followed by "/privacy" and "/terms".
std::vector<std::string> shell_open_links(const std::string& website_base);

// The link of `links` that `url` names, or nothing. Compared after parsing:
// the same scheme, host and port, no user information, the same path, and
// neither query nor fragment; an address with a blank, a control character
// or a byte outside ASCII names none.
std::optional<std::string> shell_open_target(const std::string& url, const std::vector<std::string>& links);

inline constexpr const char* kDialogBusyText =
    "A dialog is already open: answer it before another one can open";

inline constexpr const char* kShellOpenRefusedText =
    "shell open refused: only the Privacy Policy and Terms of Service links are opened";
// Browser starts for links in any minute, all links together.
inline constexpr size_t kShellOpenStartsPerMinute = 6;
inline constexpr const char* kShellOpenBudgetText =
    "shell open refused: the browser was started for links 6 times in the last minute; try again in a minute";

}  // namespace host
