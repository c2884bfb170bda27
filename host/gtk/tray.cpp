// Status-bar items: an application indicator published over D-Bus, with its
// image written to a file of the run's own and its menu built from the
// spec. Indicators report no left click, so Show stands in for it.
#include <unistd.h>

#include "host/gtk/app_state.h"

namespace host {

base::Result<void> GtkApp::create_tray(const TraySpec& spec) {
  Impl& d = *impl_;
  // The indicator is published over D-Bus; it needs its image as a file.
  if (d.runtime_dir.empty()) {
    const char* base = g_get_user_runtime_dir();
    d.runtime_dir = std::filesystem::path(base ? base : g_get_tmp_dir()) / ("mirlo-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(d.runtime_dir, ec);
    if (ec) return base::err("cannot create the tray image folder: " + ec.message());
  }
  const size_t n = d.indicators.size();
  const std::string icon_path = (d.runtime_dir / ("tray-" + std::to_string(n) + ".png")).string();
  Icon icon{spec.rgba, spec.width, spec.height};
  GdkPixbuf* pix = pixbuf_from_icon(icon);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pix, icon_path.c_str(), "png", &error, nullptr);
  g_object_unref(pix);
  if (!saved) {
    std::string text = error->message;
    g_error_free(error);
    return base::err("cannot write the tray image: " + text);
  }
  const std::string id = n == 0 ? "main" : "mirlo-tray-" + std::to_string(n);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  AppIndicator* ind = app_indicator_new(id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!ind) return base::err("cannot create the tray icon");
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  if (!spec.tooltip.empty()) app_indicator_set_title(ind, spec.tooltip.c_str());

  // An indicator is not shown without a menu, so the configured item gets an
  // empty one.
  GtkWidget* menu = gtk_menu_new();
  d.trays.push_back(spec);
  const size_t tray_index = d.trays.size() - 1;
  GtkWidget* show_item = nullptr;
  for (const auto& m : spec.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(m.text.c_str());
    gtk_widget_set_sensitive(item, m.enabled);
    g_object_set_data_full(G_OBJECT(item), "mirlo-id", g_strdup(m.id.c_str()), g_free);
    g_object_set_data(G_OBJECT(item), "mirlo-tray", GSIZE_TO_POINTER(tray_index));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                       auto* d = static_cast<GtkApp::Impl*>(data);
                       const auto idx = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(it), "mirlo-tray"));
                       const char* mid = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "mirlo-id"));
                       if (idx < d->trays.size() && d->trays[idx].on_menu) d->trays[idx].on_menu(*d->self, mid);
                     }),
                     &d);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    if (m.id == "show") show_item = item;
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(ind, GTK_MENU(menu));
  // Indicators report no left click. The nearest event is the secondary
  // activation (a middle click), which the indicator can only deliver to an
  // item of its menu: it activates Show, which is what a left click does.
  if (show_item) app_indicator_set_secondary_activate_target(ind, show_item);
  d.indicators.push_back(ind);
  return {};
}

}  // namespace host
