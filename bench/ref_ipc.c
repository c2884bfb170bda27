// Reference for ipc_bench: the smallest WebKitGTK program with a script
// message handler that answers, timing round trips from its page. The page
// posts a JSON text like the application's bridge does; the handler parses
// nothing and answers null at once. Prints one line: "median P99" in ms.
//
//   ref_ipc [CALLS]     (default 1000)
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static gboolean on_call(WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  (void)m;
  (void)value;
  (void)data;
  webkit_script_message_reply_return_value(reply, jsc_value_new_null(jsc_value_get_context(value)));
  return TRUE;
}

static void on_result(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer data) {
  (void)m;
  (void)data;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  printf("%s\n", text);
  g_free(text);
  gtk_main_quit();
}

// The same loop as ipc_bench runs in the application's page.
static const char* const kScript =
    "(async () => {"
    "  const n = %d;"
    "  const post = (cmd, args) => window.webkit.messageHandlers.call.postMessage(JSON.stringify({cmd, args}));"
    "  for (let i = 0; i < 50; i++) await post('update_tray_icon', {isRecording: false});"
    "  const out = [];"
    "  for (let i = 0; i < n / 10; i++) {"
    "    const t = performance.now();"
    "    for (let k = 0; k < 10; k++) await post('update_tray_icon', {isRecording: false});"
    "    out.push((performance.now() - t) / 10);"
    "  }"
    "  out.sort((a, b) => a - b);"
    "  const p99 = out[Math.min(out.length - 1, Math.ceil(0.99 * out.length) - 1)];"
    "  window.webkit.messageHandlers.result.postMessage(out[Math.floor(out.length / 2)] + ' ' + p99);"
    "})();";

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_evaluate_javascript(view, (const char*)data, -1, NULL, NULL, NULL, NULL, NULL);
}

int main(int argc, char** argv) {
  int calls = argc > 1 ? atoi(argv[1]) : 1000;
  if (calls < 10) calls = 10;
  gtk_init(&argc, &argv);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::call", G_CALLBACK(on_call), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "call", NULL);
  g_signal_connect(manager, "script-message-received::result", G_CALLBACK(on_result), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "result");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  char* script = g_strdup_printf(kScript, calls);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), script);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>ipc</title>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_free(script);
  return 0;
}
