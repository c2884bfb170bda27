/*
 * Splits the name of a page's plugin call into plugin and command, and decides from a fixed table
 * whether the calling window may run it. The table is flattened once into a set of joined keys,
 * which both the check and the count read. The channel splits first, passes the parts to the
 * check, and answers a refusal with the text built here; a name that does not split goes to the
 * application's own commands without this check.
 */
#include "host/capability.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace host {

namespace {

// Being listed only lets a call past the check: the channel still answers "not supported" when no
// plugin it holds has the command.
const std::vector<std::pair<const char*, std::vector<const char*>>> kAllowed = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "framework_version", "version"}},
    {"clipboard-manager", {"write_text"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
    {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"mic-recorder", {"cancel_recording", "start_recording", "stop_recording"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
      "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme",
      "title"}},
};

// Built on the first call and only read afterwards; the language makes that first initialization
// safe when threads race for it.
const std::set<std::string>& allowed() {
  static const std::set<std::string> s = [] {
    std::set<std::string> out;
    for (const auto& [plugin, cmds] : kAllowed) {
      // The plugin is part of the key, so "menu|get" and "store|get" stay separate entries.
      for (const char* c : cmds) out.insert(std::string(plugin) + "|" + c);
    }
    return out;
  }();
  return s;
}

}  // namespace

// Writes the two outputs only on success. For "plugin:fs|exists" the prefix goes, the bar is found
// at 2, and the parts are "fs" and "exists".
bool split_plugin_command(std::string_view full, std::string* plugin, std::string* command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (full.substr(0, kPrefix.size()) != kPrefix) return false;
  full.remove_prefix(kPrefix.size());
  const auto bar = full.find('|');
  // Both parts must be non-empty: "fs|" has its bar at 2 and size 3, so it fails. Only the first
  // bar splits, so a later one stays in the command and then matches no listed key.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == full.size()) return false;
  *plugin = std::string(full.substr(0, bar));
  *command = std::string(full.substr(bar + 1));
  return true;
}

bool capability_allows(std::string_view window_label, std::string_view plugin, std::string_view command) {
  // Labels are compared exactly, and both windows share the same table.
  if (window_label != "main" && window_label != "record-button") return false;
  return allowed().count(std::string(plugin) + "|" + std::string(command)) > 0;
}

size_t capability_command_count() { return allowed().size(); }

std::string refused_text(std::string_view plugin, std::string_view command) {
  return std::string(plugin) + "." + std::string(command) + " not allowed by the application's capability";
}

}  // namespace host
