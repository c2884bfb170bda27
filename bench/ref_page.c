// Reference for paint_bench: the smallest WebKitGTK program that shows a
// static page in a window, built the way the application builds its window
// (GTK 3, WebKitGTK 4.1, one web view filling the window), and nothing else.
//
//   ref_page [WIDTH HEIGHT]     (default 1280 800)
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* const kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>reference</title>"
    "<style>body{margin:0;background:#101418;color:#e6e6e6;font:16px sans-serif}"
    "main{padding:48px}h1{font-size:28px}</style></head>"
    "<body><main><h1>Reference page</h1><p>A static page, painted once.</p></main></body></html>";

int main(int argc, char** argv) {
  int width = 1280, height = 800;
  if (argc == 3) {
    width = atoi(argv[1]);
    height = atoi(argv[2]);
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "reference");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
