// Reference for play_cost: the smallest WebKitGTK program that opens a page
// in a window with the application's sound settings (sound without a
// press) and runs one script in it once it has loaded. Every title the page
// takes is printed on a line of its own (the page's scripts may replace
// window.webkit, a title they leave alone), so whoever started the program
// knows when the page plays. It runs until it is killed.
//
//   ref_play URL SCRIPT [WIDTH HEIGHT]     (default 900 600)
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static void on_title(GObject* view, GParamSpec* spec, gpointer data) {
  (void)spec;
  (void)data;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (title && *title) {
    printf("%s\n", title);
    fflush(stdout);
  }
}

static void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    fprintf(stderr, "ref_play: the script failed: %s\n", error->message);
    g_error_free(error);
  }
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_evaluate_javascript(view, (const char*)data, -1, NULL, NULL, NULL, on_evaluated, NULL);
}

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error, gpointer data) {
  (void)view;
  (void)event;
  (void)data;
  fprintf(stderr, "ref_play: %s did not load: %s\n", uri, error->message);
  return FALSE;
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
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "reference");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, NULL));
  g_object_unref(policies);
  WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
  webkit_settings_set_enable_webaudio(s, TRUE);
  webkit_settings_set_enable_media_stream(s, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), argv[2]);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
