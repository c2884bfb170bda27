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

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "host/app.h"
#include "base/json.h"
#include "base/result.h"

namespace windows {

// Bottom-centre of the monitor for the 100-pixel record button, 40 pixels
// above the bottom edge, in physical pixels, saturated to 32 bits.
std::pair<int32_t, int32_t> record_button_position(const host::Monitor& monitor);

// Converts a double to a signed 32-bit integer: NaN is 0, out-of-range values
// saturate, others truncate toward zero.
int32_t saturate_i32(double v);


// Focuses "main" and takes it out of the minimised state; never shows a
// hidden window (the tray's Show does that). Answers null.
base::Result<base::Json> focus_main_window(host::App& app);

// Moves "record-button" to its place on the primary monitor (when there is
// one) and shows it. Answers null, or the monitor query's error text. Creates
// no window despite its name.
base::Result<base::Json> create_record_button_window(host::App& app);

// Ends the web process of the main window's page and loads the page again in
// a new process; answers null before that happens (the page that asked is
// gone by then). The page asks for it when its audio output was lost: a new
// context in the old process cannot reach the sound server again. It only
// reloads the page, which song code can already do, but a page must not do it
// in a loop: a request within 10 s of the last one is refused in words. No
// main window is no error.
base::Result<base::Json> renew_page_process(host::App& app);

// Test support: forget the last renewal, and read the time from `now` (the
// steady clock when empty).
void forget_page_renewals_for_tests(std::function<std::chrono::steady_clock::time_point()> now = {});

}  // namespace windows
