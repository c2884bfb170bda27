// Reference for play_cost: the smallest WebKitGTK program that opens a page
// in a window with the application's sound settings and runs one script in
// it once it has loaded. The script's messages to the handler "result" are
// printed one a line, so whoever started the program knows when the page
// plays. It runs until it is killed.
//
//   ref_play URL SCRIPT [WIDTH HEIGHT]     (default 900 600)
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static void on_result(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer data) {
  (void)m;
  (void)data;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_evaluate_javascript(view, (const char*)data, -1, NULL, NULL, NULL, NULL, NULL);
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    fprintf(stderr, "usage: ref_play URL SCRIPT [WIDTH HEIGHT]\n");
    return 2;
  }
  int width = 900, height = 600;
  if (argc == 5) {
    width = atoi(argv[3]);
    height = atoi(argv[4]);
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::result", G_CALLBACK(on_result), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "result");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "reference");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
  webkit_settings_set_enable_webaudio(s, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), argv[2]);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
