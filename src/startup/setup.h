// What every run of the system code does first and last, with a window or
// without: the setup hook, what a page load ends, and the release on
// quitting.
#pragma once

#include "base/result.h"
#include "host/app.h"
#include "host/plugin.h"

namespace startup {

// Runs once on the main thread when the window "main" exists: database, tray,
// then the record-button window if one exists.
base::Result<void> setup_app(host::App& app);

// A page loads afresh (a reload, or its web process is gone): what it
// started and can no longer end goes with it. The live transcriber is killed
// and reaped at once; each recording it handed to transcription and did not
// store a transcription for is deleted on a worker (a stored one is left
// alone). The recorder plugin ends a recording still running. As a plugin
// named "recording" with no commands, registered after the others.
host::Plugin page_load_hook();
void page_loading(host::App& app);

// Stops what the system code must not leave behind (child processes, the
// speech threads).
void on_quit();

}  // namespace startup
