/*
 * Puts an icon with a two-entry menu in the tray and acts on its events. create_tray registers
 * both handlers. Show and a left click bring up the main window, while Quit ends the application
 * with status 0.
 */
#include "src/desktop/tray.h"

namespace tray {

namespace {

// Show, then focus; each step's failure is ignored and the next still runs.
void show_main(host::App& app) {
  host::Window* w = app.window("main");
  if (!w) return;
  (void)w->show();
  (void)w->focus();
}

}  // namespace

host::Result<void> create_tray(host::App& app) {
  host::TraySpec spec;
  const host::Icon& icon = app.default_window_icon();
  spec.rgba = icon.rgba;
  spec.width = icon.width;
  spec.height = icon.height;
  spec.tooltip = "Mirlo";
  spec.menu = {{"show", "Show", true}, {"quit", "Quit", true}};
  // Keeps the left click free for on_icon_event, which shows the window.
  spec.menu_on_left_click = false;
  spec.on_menu = on_menu_event;
  spec.on_icon = on_icon_event;
  return app.create_tray(spec);
}

void on_menu_event(host::App& app, const std::string& id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "show") {
    show_main(app);
  }
}

void on_icon_event(host::App& app, const host::TrayIconEvent& event) {
  // Acting on the release alone keeps the press of the same click from showing the window too.
  if (event.kind == host::TrayIconEvent::Kind::Click && event.button == host::MouseButton::Left &&
      event.state == host::ButtonState::Up) {
    show_main(app);
  }
}

}  // namespace tray
