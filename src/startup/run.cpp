/*
 * Brings the desktop application up, runs its event loop and ends the process with the loop's exit
 * code. The plugins, setup hook and command dispatcher are registered first; the context is then
 * built on a separate thread that is joined before the application is built from it. Failures on
 * the way end the process early, without reaching on_quit.
 */
#include "src/startup/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "base/files.h"
#include "host/context.h"
#include "host/gtk/gtk_app.h"
#include "src/commands/registry.h"
#include "src/startup/setup.h"

namespace startup {

namespace {

// The message for a failed pthread_create spells out this size as 8MiB, so change the two
// together.
constexpr size_t kContextStack = 8 * 1024 * 1024;

// Needs no lock: the starting thread touches it only before pthread_create and after pthread_join.
struct ContextJob {
  std::function<host::Context()> make;
  std::optional<host::Context> context;
  bool panicked = false;
  std::string what;
};

// Exceptions are caught here because one leaving a thread's start function would terminate the
// process before the failure could be reported.
void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Linux allows 15 characters plus the terminating NUL, which this name fills exactly; a longer
  // one would be rejected and the unchecked call would leave the thread unnamed.
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    job->context = job->make();
  } catch (const std::exception& e) {
    job->panicked = true;
    job->what = e.what();
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

void register_plugins(host::Builder& builder) {
  builder.plugin(host::shell_plugin())
      .plugin(host::fs_plugin())
      .plugin(host::dialog_plugin())
      .plugin(host::notification_plugin())
      .plugin(host::clipboard_manager_plugin())
      .plugin(host::process_plugin())
      .plugin(host::os_plugin())
      .plugin(host::http_plugin())
      .plugin(host::store_plugin())
      .plugin(host::global_shortcut_plugin())
      .plugin(host::mic_recorder_plugin())
      .plugin(host::updater_plugin())
      .plugin(page_load_hook());
}

void run() { run_with_context(host::generate_context); }

void run_with_context(std::function<host::Context()> make_context) {
  host::Builder builder;
  register_plugins(builder);
  builder.setup(setup_app).invoke_handler(commands::dispatch);

  // Lives on this stack frame while the thread uses it, so the join must come before any return or
  // read.
  ContextJob job;
  job.make = std::move(make_context);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno, hence rc goes to
  // system_text.
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << base::system_text(rc) << std::endl;
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) {
    std::cerr << "the generated application context panicked during creation"
              << (job.what.empty() ? "" : ": " + job.what) << std::endl;
    std::exit(101);
  }

  auto app = builder.build(std::move(*job.context));
  if (!app) {
    std::cerr << "error while running application: " << app.error() << std::endl;
    std::exit(1);
  }
  const int code = (*app)->run();
  on_quit();
  // Workers may still be blocked in a body; leave without running static
  // destructors under their feet.
  std::cout.flush();
  std::cerr.flush();
  // _exit skips the stdio flush that exit would do, so buffered output must be written out first.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace startup
