// The tray icon with its Show / Quit menu.
//
// Built once by the setup hook and never changed afterwards: the recording
// state and the settings leave it alone. The handlers are plain functions so
// they can be exercised without a status-bar host.
#pragma once

#include <string>

#include "host/app.h"
#include "base/result.h"

namespace tray {

host::Result<void> create_tray(host::App& app);

// What the menu and the icon do; installed by create_tray.
void on_menu_event(host::App& app, const std::string& id);
void on_icon_event(host::App& app, const host::TrayIconEvent& event);

}  // namespace tray
