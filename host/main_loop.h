// Handing work to a GLib main loop's thread: what App::post() does in both
// backends (the GTK application's default context, the headless app's own).
#pragma once

#include <glib.h>

#include <functional>

namespace host {

// Runs fn on the thread that runs `context` (nullptr: the default context),
// in the order posted. Any thread; returns at once.
void post_to(GMainContext* context, std::function<void()> fn);

}  // namespace host
