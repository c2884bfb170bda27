// The application's start-up on the desktop backend: the entry's run() and
// the plugins it registers. The GUI-free part (the setup hook and what
// quitting releases) is in setup.h, which the headless driver shares.
#pragma once

#include <functional>

#include "host/context.h"
#include "host/gtk/gtk_app.h"

namespace startup {

// Assembles the application and runs its event loop; never returns.
[[noreturn]] void run();
// The same with the context built by make_context, on its own thread.
[[noreturn]] void run_with_context(std::function<host::Context()> make_context);

// The twelve plugins, in the order the application registers them.
void register_plugins(host::Builder& builder);

}  // namespace startup
