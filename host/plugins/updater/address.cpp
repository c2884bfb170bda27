/*
 * Parses an address with GLib and judges it by scheme and host, with no name lookup: besides
 * localhost, a host counts as this computer when it is a literal loopback IP address.
 */
#include "host/plugins/updater/address.h"

#include <gio/gio.h>

namespace host {

namespace {

bool loopback_host(const char* host) {
  if (!host) return false;
  std::string h(host);
  // GInetAddress parses the bare form, so "[::1]" is reduced to "::1" first.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (g_ascii_strcasecmp(h.c_str(), "localhost") == 0) return true;
  GInetAddress* addr = g_inet_address_new_from_string(h.c_str());
  if (!addr) return false;
  const bool loop = g_inet_address_get_is_loopback(addr);
  g_object_unref(addr);
  return loop;
}

}  // namespace

bool update_url_allowed(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool ok = false;
  if (host && *host && scheme) {
    if (g_ascii_strcasecmp(scheme, "https") == 0) ok = true;
    if (g_ascii_strcasecmp(scheme, "http") == 0) ok = loopback_host(host);
  }
  g_uri_unref(uri);
  return ok;
}

}  // namespace host
