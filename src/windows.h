// The window commands: bring the main window forward, and place and show the
// record-button window when the configuration has one.
//
// Both run on a worker thread. Window objects belong to the main thread, so
// every operation on a window is handed to it: the monitor query waits for
// its answer (the placement needs it); focus, leaving the minimised state,
// moving and showing are posted and not waited for, so their own failures
// come after the command has answered and are not reported. A window that
// does not exist is no error.
#pragma once

#include "host/app.h"
#include "host/json.h"
#include "host/result.h"

namespace lib {

// Focuses "main" and takes it out of the minimised state; never shows a
// hidden window (the tray's Show does that). Answers null.
host::Result<host::Json> focus_main_window(host::App& app, const host::Json& args);

// Moves "record-button" to its place on the primary monitor (when there is
// one) and shows it. Answers null, or the monitor query's error text. Creates
// no window despite its name.
host::Result<host::Json> create_record_button_window(host::App& app, const host::Json& args);

}  // namespace lib
