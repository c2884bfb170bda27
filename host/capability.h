// Which plugin commands a page may call.
//
// The application's own commands are not subject to it. A plugin command is
// allowed only for windows the capability names and only when it is listed;
// everything else is refused before any plugin sees it.
#pragma once

#include <string>
#include <string_view>

namespace host {

// "plugin:NAME|cmd" split into its parts; false when the name has another form.
bool split_plugin_command(std::string_view full, std::string* plugin, std::string* command);

bool capability_allows(std::string_view window_label, std::string_view plugin, std::string_view command);

size_t capability_command_count();

std::string refused_text(std::string_view plugin, std::string_view command);

}  // namespace host
