// What every run of the system code does first and last, with a window or
// without: the setup hook and the release on quitting.
#pragma once

#include "base/result.h"
#include "host/app.h"

namespace startup {

// Runs once on the main thread when the window "main" exists: database, tray,
// then the record-button window if one exists.
host::Result<void> setup_app(host::App& app);

// Stops what the system code must not leave behind (child processes, the
// speech threads).
void on_quit();

}  // namespace startup
