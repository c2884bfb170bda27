// The embedded interface on the app:// scheme: each request is answered from
// the web build compiled into the executable, with the content security
// policy and the origin the page is allowed to reach, never from the disk.
#include "host/gtk/app_state.h"

namespace host {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* d = static_cast<GtkApp::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  Asset asset = lookup_asset(path ? path : "/");
  if (!asset.found) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const gsize size = asset.bytes.size();
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(asset.bytes.data(), size), size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", d->context.content_security_policy.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_app_scheme(GtkApp::Impl& d) {
  webkit_web_context_register_uri_scheme(d.web_context, kScheme, on_scheme_request, &d, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(d.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
}

}  // namespace host
