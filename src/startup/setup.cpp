#include "src/startup/setup.h"

#include "src/desktop/tray.h"
#include "src/desktop/windows.h"
#include "src/speech/audio.h"
#include "src/speech/whisper_stream.h"
#include "src/store/database.h"
#include "src/store/settings.h"

namespace startup {

host::Result<void> setup_app(host::App& app) {
  if (auto r = database::init_database(app); !r) return r;
  if (auto dir = app.app_data_dir()) settings::remove_stale_temporaries(*dir);
  if (auto r = tray::create_tray(app); !r) return r;
  host::Window* button = app.window("record-button");
  if (!button) return {};
  (void)button->set_transparent_background();
  auto monitor = button->primary_monitor();
  if (!monitor) return std::move(monitor).take_error();
  if (monitor->has_value()) {
    const auto [x, y] = windows::record_button_position(**monitor);
    if (auto r = button->set_position(x, y); !r) return r;
  }
  return button->show();
}

void on_quit() {
  // Children must not outlive the application.
  whisper_stream::shutdown();
  audio::shutdown();
}

}  // namespace startup
