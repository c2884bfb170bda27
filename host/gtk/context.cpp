/*
 * Turns build constants, environment variables and embedded resources into the Context the
 * application starts with, and looks up the embedded web build's files by request path.
 * generate_context() drives the first part: it loads the icons, then lets MIRLO_API_URL move the
 * service addresses through override_service(), and rewrites the content policy and fills the
 * network list from the result, so all three agree. origin_of() is the shared yardstick for which
 * addresses and policy sources move. lookup_asset() stands apart and needs no Context. Nothing
 * here keeps state between calls.
 */
#include "host/context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "base/build_config.h"

namespace host {

namespace {

// Has no trailing slash, so a path appended to it must begin with one.
constexpr const char* kWebPrefix = "/com/norvane/mirlo/web";

// Goes by the path's ending alone, matched case-sensitively; an ending not listed is served as
// plain bytes.
std::string mime_for(const std::string& path) {
  auto ends = [&](const char* ext) {
    const std::string e(ext);
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".wav")) return "audio/wav";
  return "application/octet-stream";
}

// Copies the resource into `out` and drops its reference; when nothing is found, `out` is left as
// it was.
bool read_resource(const std::string& path, std::string* out) {
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return false;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  out->assign(data, size);
  g_bytes_unref(bytes);
  return true;
}

}  // namespace

Icon load_embedded_icon(const char* resource_path, int width, int height) {
  GError* error = nullptr;
  // FALSE gives up the aspect ratio, so the image comes out exactly width x height.
  GdkPixbuf* pix = gdk_pixbuf_new_from_resource_at_scale(resource_path, width, height, FALSE, &error);
  if (!pix) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("embedded icon " + std::string(resource_path) + ": " + text);
  }
  // Either branch yields a reference of its own, which is why both `rgba` and `pix` are released
  // below.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pix) ? g_object_ref(pix) : gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
  Icon icon;
  icon.width = gdk_pixbuf_get_width(rgba);
  icon.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  icon.rgba.reserve(static_cast<size_t>(icon.width) * icon.height * 4);
  // Rows in the pixbuf may be padded to the stride, so each is copied without its padding: a 32x32
  // icon ends as 4096 contiguous bytes.
  for (int y = 0; y < icon.height; ++y) {
    icon.rgba.insert(icon.rgba.end(), px + y * stride, px + y * stride + icon.width * 4);
  }
  g_object_unref(rgba);
  g_object_unref(pix);
  return icon;
}

std::string origin_of(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return {};
  const size_t end = url.find_first_of("/?#", scheme + 3);
  const std::string origin = url.substr(0, end);
  return origin.size() > scheme + 3 ? origin : std::string();
}

std::optional<ServiceAddresses> override_service(const ServiceAddresses& built, const std::string& api_url) {
  const std::string to = origin_of(api_url);
  const bool web = api_url.rfind("http://", 0) == 0 || api_url.rfind("https://", 0) == 0;
  // The address becomes part of a script and of a header: plain characters only.
  const bool plain = std::all_of(api_url.begin(), api_url.end(), [](char c) {
    return c > 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '\'' && c != ';' && c != '<' && c != '>';
  });
  if (to.empty() || !web || !plain) return std::nullopt;
  const std::string from = origin_of(built.api_url);
  // Swaps the origin and keeps the path after it. The check for an empty `from` matters: addresses
  // without an origin would otherwise compare equal to it and get `to` put in front.
  auto moved = [&](const std::string& url) {
    return !from.empty() && origin_of(url) == from ? to + url.substr(from.size()) : url;
  };
  ServiceAddresses out;
  out.api_url = api_url;
  out.sample_base_url = moved(built.sample_base_url);
  out.soundfont_base_url = moved(built.soundfont_base_url);
  out.website_base_url = moved(built.website_base_url);
  return out;
}

// Compares whole tokens between spaces and semicolons and copies the separators through: with
// `from` "a" and `to` "x", "a ab;a" becomes "x ab;x". A source that merely starts with `from`
// stays.
std::string csp_with_origin(const std::string& csp, const std::string& from, const std::string& to) {
  std::string out;
  size_t i = 0;
  while (i < csp.size()) {
    // Without the min, the last token's npos plus one would wrap to 0 and the loop would start
    // over.
    const size_t end = std::min(csp.find_first_of(" ;", i), csp.size());
    const std::string token = csp.substr(i, end - i);
    out += token == from ? to : token;
    if (end < csp.size()) out += csp[end];
    i = end + 1;
  }
  return out;
}

std::string website_base_url(const Context& context) {
  std::string base = context.service_override ? context.service_override->website_base_url : MIRLO_WEBSITE_BASE_URL;
  const size_t begin = base.find_first_not_of(" \t\n\r\f\v");
  // The slash is in this set but not in the one above, so a mixed tail such as "/ /" goes in one
  // step, while text of slashes alone gives an empty result.
  const size_t end = base.find_last_not_of(" \t\n\r\f\v/");
  return begin == std::string::npos || end == std::string::npos || end < begin ? std::string()
                                                                               : base.substr(begin, end - begin + 1);
}

Context generate_context() {
  Context c;
  c.version = MIRLO_VERSION;
  c.identifier = MIRLO_IDENTIFIER;

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Mirlo";
  main.width = 900;
  main.height = 600;
  main.min_width = 550;
  main.min_height = 420;
  main.maximized = true;
  c.windows.push_back(main);

  c.status_item.icon = load_embedded_icon("/com/norvane/mirlo/icons/icon.png", 64, 64);
  c.default_window_icon = load_embedded_icon("/com/norvane/mirlo/icons/32x32.png", 32, 32);

  c.plugin_settings = base::Json::object();
  c.plugin_settings["shell"] = {{"open", true}};
  // The environment may stand in for the built-in update address and key, for
  // test runs and deployments that sign their own packages.
  const char* endpoint = std::getenv("MIRLO_UPDATE_ENDPOINT");
  const char* pubkey = std::getenv("MIRLO_UPDATE_PUBKEY");
  // Each variable replaces its own value independently, and one set to empty text still counts as
  // set, unlike MIRLO_API_URL below.
  c.plugin_settings["updater"] = {{"endpoints", base::Json::array({endpoint ? endpoint : MIRLO_UPDATE_ENDPOINT})},
                                  {"pubkey", pubkey ? pubkey : MIRLO_UPDATE_PUBKEY}};
  c.content_security_policy = MIRLO_CSP;
  if (const char* api = std::getenv("MIRLO_API_URL"); api && *api) {
    const ServiceAddresses built{MIRLO_API_URL, MIRLO_SAMPLE_BASE_URL, MIRLO_SOUNDFONT_BASE_URL,
                                 MIRLO_WEBSITE_BASE_URL};
    c.service_override = override_service(built, api);
    if (c.service_override) {
      // The policy has to move with the addresses, or the page would still be held to the built
      // origin.
      c.content_security_policy = csp_with_origin(c.content_security_policy, origin_of(built.api_url), origin_of(api));
    } else {
      std::cerr << "MIRLO_API_URL ignored: not an http or https address: " << api << std::endl;
    }
  }
  // What the page's policy lets it connect to: the composition service, the
  // samples and the soundfonts. The website opens in the system's browser.
  const ServiceAddresses& a = c.service_override
                                  ? *c.service_override
                                  : ServiceAddresses{MIRLO_API_URL, MIRLO_SAMPLE_BASE_URL, MIRLO_SOUNDFONT_BASE_URL,
                                                     MIRLO_WEBSITE_BASE_URL};
  c.network_origins = {a.api_url, a.sample_base_url, a.soundfont_base_url};
  return c;
}

// A path that names no resource, contains ".." or lacks its leading slash gets index.html as
// text/html, even if it ends in ".js". `found` stays false only when index.html itself can't be
// read.
Asset lookup_asset(const std::string& request_path) {
  Asset a;
  std::string path = request_path.empty() || request_path == "/" ? "/index.html" : request_path;
  if (path.find("..") == std::string::npos && read_resource(kWebPrefix + path, &a.bytes)) {
    a.mime = mime_for(path);
    a.found = true;
    return a;
  }
  if (read_resource(std::string(kWebPrefix) + "/index.html", &a.bytes)) {
    a.mime = "text/html";
    a.found = true;
  }
  return a;
}

}  // namespace host
