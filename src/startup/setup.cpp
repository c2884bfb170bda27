/*
 * Start-up stops at the first step that reports an error and passes that error on, so the tray and
 * the button window are touched only once the database is open. On a page load, the stream is
 * ended in the calling thread, and only the deletion of noted recordings moves to a worker.
 */
#include "src/startup/setup.h"

#include "base/worker_pool.h"
#include "src/desktop/tray.h"
#include "src/desktop/windows.h"
#include "src/speech/audio.h"
#include "src/speech/whisper.h"
#include "src/speech/whisper_stream.h"
#include "src/store/database.h"
#include "src/store/settings.h"
#include "src/store/transcriptions.h"

namespace startup {

base::Result<void> setup_app(host::App& app) {
  if (auto r = database::init_database(app); !r) return r;
  // Best effort: without a directory the cleanup is skipped and start-up goes on.
  if (auto dir = app.app_data_dir()) settings::remove_stale_temporaries(*dir);
  if (auto r = tray::create_tray(app); !r) return r;
  host::Window* button = app.window("record-button");
  if (!button) return {};
  (void)button->set_transparent_background();
  auto monitor = button->primary_monitor();
  if (!monitor) return std::move(monitor).take_error();
  // With no primary monitor the button is still shown, just not moved.
  if (monitor->has_value()) {
    const auto [x, y] = windows::record_button_position(**monitor);
    if (auto r = button->set_position(x, y); !r) return r;
  }
  return button->show();
}

void page_loading(host::App& app) {
  whisper_stream::end_for_page_load();
  auto noted = whisper::take_noted_recordings();
  if (noted.empty()) return;
  // Off the main thread: the store may be busy with a long search.
  base::spawn([&app, noted = std::move(noted)] {
    // The task owns the paths but only refers to app, which must outlive it. A failed deletion is
    // logged and the loop continues.
    for (const std::string& path : noted) {
      auto r = database::discard_unstored_recording(app, path);
      if (!r) whisper::log_line("[recording] " + r.error());
    }
  });
}

host::Plugin page_load_hook() {
  host::Plugin p;
  p.name = "recording";
  // The string argument is ignored, so every load is treated alike.
  p.on_page_load = [](host::App& app, const std::string&) { page_loading(app); };
  return p;
}

void on_quit() {
  // Children must not outlive the application.
  whisper_stream::shutdown();
  audio::shutdown();
}

}  // namespace startup
