// The save dialog: asked for from a worker thread, shown on the main thread
// as the desktop's own file chooser, and the worker waits for the answer
// (the chosen path, or nothing when cancelled).
#include <condition_variable>
#include <mutex>

#include "host/gtk/app_state.h"

namespace host {

std::optional<std::filesystem::path> GtkApp::save_file_dialog(const SaveDialogOptions& options) {
  // Shared by the two threads; mu guards done and chosen.
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::filesystem::path> chosen;
  };
  // The worker, the posted closure and the dialog each hold a share, so the state lasts until the
  // last of them lets go.
  auto wait = std::make_shared<Wait>();
  // GTK is touched only inside this closure. Called on the main thread, the wait below would block
  // the very loop that has to deliver the response.
  post([this, options, wait] {
    GtkWindow* parent = nullptr;
    // With no live main window the parent stays null and the dialog opens unattached.
    if (auto* w = dynamic_cast<GtkWindowImpl*>(window("main"))) parent = GTK_WINDOW(w->window_);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.c_str(), parent,
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
    // Object data holds one raw pointer, so the shared_ptr itself goes on the heap and is deleted
    // with the dialog.
    auto* boxed = new std::shared_ptr<Wait>(wait);
    g_object_set_data_full(G_OBJECT(dialog), "mirlo-wait", boxed,
                           [](gpointer p) { delete static_cast<std::shared_ptr<Wait>*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer) {
                       auto& w = *static_cast<std::shared_ptr<Wait>*>(g_object_get_data(G_OBJECT(dlg), "mirlo-wait"));
                       std::optional<std::filesystem::path> chosen;
                       // Every other response, closing the dialog included, leaves chosen empty.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
                         if (file) chosen = std::filesystem::path(file);
                         g_free(file);
                       }
                       {
                         // Setting done under the lock keeps the worker from missing the
                         // notification between testing done and going to sleep.
                         std::lock_guard lock(w->mu);
                         w->chosen = std::move(chosen);
                         w->done = true;
                       }
                       w->cv.notify_all();
                       // Drops the reference from creation. It comes last because w points into
                       // data that the dialog frees.
                       g_object_unref(dlg);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  std::unique_lock lock(wait->mu);
  // The predicate covers spurious wakeups and an answer that came before the wait began.
  wait->cv.wait(lock, [&] { return wait->done; });
  return wait->chosen;
}

}  // namespace host
