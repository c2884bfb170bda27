// Start-up: the entry's run(), the setup hook, and what quitting releases.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "host/app.h"
#include "host/context.h"
#include "host/gtk_app.h"
#include "host/result.h"

namespace lib {

// Assembles the application and runs its event loop; never returns.
[[noreturn]] void run();
// The same with the context built by make_context, on its own thread.
[[noreturn]] void run_with_context(std::function<host::Context()> make_context);

// The twelve plugins, in the order the application registers them.
void register_plugins(host::Builder& builder);

// Runs once on the main thread when the window "main" exists: database, tray,
// then the record-button window if one exists.
host::Result<void> setup_app(host::App& app);

// Bottom-centre of the monitor for the 100-pixel record button, 40 pixels
// above the bottom edge, in physical pixels, saturated to 32 bits.
std::pair<int32_t, int32_t> record_button_position(const host::Monitor& monitor);

// Converts a double to a signed 32-bit integer: NaN is 0, out-of-range values
// saturate, others truncate toward zero.
int32_t saturate_i32(double v);

// Stops what must not outlive the application (child processes, threads).
void on_quit();

}  // namespace lib
