// Reference for emit_bench: the smallest WebKitGTK program that hands a page
// text the way the application's host layer does, one call of a page
// function with the text as an argument, the arguments' reference sunk and
// released. It delivers COUNT texts of BYTES bytes, each to HANDLERS handler
// ids in one call, one after another as the page takes them; the page reads
// each text once and calls a function per handler.
//
// Prints one line: "ms_per_delivery longest_gap_ms own_rss_kib_before
// own_rss_kib_after", the longest gap being the longest the main loop waited
// between two of its one-millisecond beats, then waits for a line on its
// input, so the caller can read the web process's memory (its child
// WebKitWebProcess) meanwhile.
//
//   ref_deliver COUNT BYTES HANDLERS
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static int count, handlers, sent, taken;
static char* text;
static GVariant* handler_list;
static gint64 started, last_beat, longest_gap;
static long rss_before;
static WebKitWebView* view;

static long rss_kib(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = 0;
  while (f && fgets(line, sizeof line, f)) {
    if (strncmp(line, "VmRSS:", 6) == 0) kib = atol(line + 6);
  }
  if (f) fclose(f);
  return kib;
}

static gboolean beat(gpointer data) {
  (void)data;
  const gint64 now = g_get_monotonic_time();
  if (last_beat && now - last_beat > longest_gap) longest_gap = now - last_beat;
  last_beat = now;
  return G_SOURCE_CONTINUE;
}

static void deliver_next(void) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "handler", handler_list);
  g_variant_builder_add(&b, "{sv}", "message", g_variant_new_string(text));
  GVariant* args = g_variant_ref_sink(g_variant_builder_end(&b));
  webkit_web_view_call_async_javascript_function(view, "window.take(JSON.parse(handler), message);", -1, args, NULL, NULL, NULL,
                                                 NULL, NULL);
  g_variant_unref(args);
  ++sent;
}

static gboolean finish(gpointer data) {
  (void)data;
  const double ms = (g_get_monotonic_time() - started - 2000000) / 1000.0 / count;
  printf("%.3f %.3f %ld %ld\n", ms, longest_gap / 1000.0, rss_before, rss_kib());
  fflush(stdout);
  // Waits for the caller to read the web process's memory.
  getchar();
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_taken(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer data) {
  (void)m;
  (void)r;
  (void)data;
  if (++taken < count) {
    deliver_next();
  } else {
    // Let what was handed over settle before memory is read.
    g_timeout_add(2000, finish, NULL);
  }
}

static const char* const kPage =
    "<!doctype html><title>deliver</title><script>"
    "const calls = [];"
    "for (let i = 0; i < 256; i++) calls.push(() => {});"
    "window.take = (handlers, message) => {"
    "  const event = JSON.parse(message);"
    "  for (let i = 0; i < handlers.length; i++) calls[i % calls.length]({event: event.event, payload: event.payload});"
    "  window.webkit.messageHandlers.taken.postMessage(0);"
    "};"
    "</script>";

static void on_load(WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
  (void)v;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  rss_before = rss_kib();
  started = g_get_monotonic_time();
  g_timeout_add(1, beat, NULL);
  deliver_next();
}

int main(int argc, char** argv) {
  count = argc > 1 ? atoi(argv[1]) : 40;
  const int bytes = argc > 2 ? atoi(argv[2]) : (1 << 20);
  handlers = argc > 3 ? atoi(argv[3]) : 1;
  if (count < 1) count = 1;
  gtk_init(&argc, &argv);
  // The same text as an event's: {"event":..., "ids":[...], "payload":"xxx..."}.
  GString* t = g_string_new("{\"event\":\"bench\",\"ids\":[");
  for (int i = 0; i < handlers; ++i) g_string_append_printf(t, "%s%d", i ? "," : "", i + 1);
  g_string_append(t, "],\"payload\":\"");
  for (int i = 0; i < bytes; ++i) g_string_append_c(t, 'x');
  g_string_append(t, "\"}");
  text = g_string_free(t, FALSE);
  // The handlers' ids as JSON text, as the application sends them.
  GString* ids = g_string_new("[");
  for (int i = 0; i < handlers; ++i) g_string_append_printf(ids, "%s%d", i ? "," : "", i + 1);
  g_string_append(ids, "]");
  handler_list = g_variant_ref_sink(g_variant_new_string(ids->str));
  g_string_free(ids, TRUE);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::taken", G_CALLBACK(on_taken), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "taken");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_variant_unref(handler_list);
  g_free(text);
  return 0;
}
