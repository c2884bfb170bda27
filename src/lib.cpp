/*
 * Starts the application and ends the process. run_with_context registers the plugins, installs
 * setup_app and the command dispatcher, builds the context on a thread of its own, then builds the
 * app and runs its event loop. When the loop returns, on_quit stops the children and the
 * recording, and the process leaves with the loop's code. Failures before the loop end the process
 * with a message instead of returning to the caller.
 */
#include "src/lib.h"

#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>

#include "host/context.h"
#include "host/gtk_app.h"
#include "host/mic_recorder.h"
#include "src/audio.h"
#include "src/commands.h"
#include "src/database.h"
#include "src/settings.h"
#include "src/tray.h"
#include "src/whisper_stream.h"

namespace lib {

namespace {

constexpr double kButtonSize = 100.0;
constexpr double kBottomMargin = 40.0;
// In bytes. The error text in run_with_context spells this size out as 8MiB, so change both
// together.
constexpr size_t kContextStack = 8 * 1024 * 1024;

// Shared by the starting thread and build_context without a lock: the new thread alone writes the
// results, and the starter reads them only after the join.
struct ContextJob {
  std::function<host::Context()> make;
  std::optional<host::Context> context;
  bool panicked = false;
  std::string what;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "gen-app-context");
  // An exception leaving a thread's start function would terminate the process, so it is recorded
  // in the job; what stays empty when the thrown object is not a std::exception.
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

int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  // Only values strictly between the limits get here, so the cast is defined: -1.9 becomes -1.
  return static_cast<int32_t>(std::trunc(v));
}

std::pair<int32_t, int32_t> record_button_position(const host::Monitor& m) {
  // A 2560x1440 monitor at (0, 0) gives x = 2460 * 0.5 = 1230 and y = 1440 - 100 - 40 = 1300.
  const double x = (static_cast<double>(m.width) - kButtonSize) * 0.5 + static_cast<double>(m.x);
  const double y = ((static_cast<double>(m.height) + static_cast<double>(m.y)) - kButtonSize) - kBottomMargin;
  return {saturate_i32(x), saturate_i32(y)};
}

host::Result<void> setup_app(host::App& app) {
  if (auto r = database::init_database(app); !r) return r;
  // An unknown data directory only skips this clean-up; it does not fail the start.
  if (auto dir = app.app_data_dir()) settings::remove_stale_temporaries(*dir);
  if (auto r = tray::create_tray(app); !r) return r;
  host::Window* button = app.window("record-button");
  if (!button) return {};
  (void)button->set_transparent_background();
  auto monitor = button->primary_monitor();
  // A failed query fails the setup, while a successful answer without a monitor just leaves the
  // button where it is and shows it.
  if (!monitor) return std::move(monitor).take_error();
  if (monitor->has_value()) {
    const auto [x, y] = record_button_position(**monitor);
    if (auto r = button->set_position(x, y); !r) return r;
  }
  return button->show();
}

void on_quit() {
  // Children and the microphone must not outlive the application.
  whisper_stream::shutdown();
  audio::shutdown();
  host::mic_recorder::stop_if_recording();
}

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
      .plugin(host::updater_plugin());
}

void run() { run_with_context(host::generate_context); }

void run_with_context(std::function<host::Context()> make_context) {
  host::Builder builder;
  register_plugins(builder);
  builder.setup(setup_app).invoke_handler(dispatch_command);

  ContextJob job;
  job.make = std::move(make_context);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << std::endl;
    std::abort();
  }
  // The job lives on this stack frame, so the thread must have ended before it is read or goes
  // away.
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
  // Must be called by hand, since _exit runs neither destructors nor atexit handlers; the flushes
  // below are explicit for the same reason.
  on_quit();
  // Workers may still be blocked in a body; leave without running static
  // destructors under their feet.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace lib
