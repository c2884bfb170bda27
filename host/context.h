// The application context: everything fixed when the application is built.
//
// Identity, the one window, the configured status-bar item, plugin settings,
// icons and the embedded web build. Built once at start on a thread of its own
// and read-only afterwards. The shape is GUI-free (plugins are configured
// from it); what builds it from the embedded resources and serves the web
// build decodes images, so it lives with the GTK backend in
// host/gtk/context.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/app.h"
#include "base/json.h"

namespace host {

struct WindowConfig {
  std::string label;
  std::string url;  // path inside the embedded web build
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool maximized = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
};

struct StatusItemConfig {
  Icon icon;
  bool menu_on_left_click = true;
};

// Where the page reaches the composition service and its companions.
struct ServiceAddresses {
  std::string api_url;
  std::string sample_base_url;
  std::string soundfont_base_url;
  std::string website_base_url;
};

// The address the build compiled in can be replaced when the program starts:
// the environment variable MIRLO_API_URL (an http or https address) names
// another composition service, for instance a local stand-in on a port of
// its own. The other addresses that the build placed on the API's origin
// (the default build serves all of them from the one service) move with it;
// those elsewhere stay. Nothing when `api_url` is not an http(s) address.
std::optional<ServiceAddresses> override_service(const ServiceAddresses& built, const std::string& api_url);

// "scheme://host[:port]" of an address, or empty.
std::string origin_of(const std::string& url);

// The content security policy with every source equal to `from` replaced by `to`.
std::string csp_with_origin(const std::string& csp, const std::string& from, const std::string& to);

struct Context {
  std::string version;     // the project's version, from the build
  std::string identifier;  // names the data folder
  std::vector<WindowConfig> windows;
  StatusItemConfig status_item;
  Icon default_window_icon;
  base::Json plugin_settings;
  std::string content_security_policy;
  // The addresses whose origins the page may reach over the network: the
  // web view's network session reaches no other, whatever the page asks.
  std::vector<std::string> network_origins;
  // Set when MIRLO_API_URL replaced the compiled-in addresses: the page
  // reads these instead of its own.
  std::optional<ServiceAddresses> service_override;
};

// The website base the page's About links start with: the built one, or the
// one MIRLO_API_URL moved; surrounding blanks and trailing "/" removed, as
// the page does before it appends "/privacy" and "/terms".
std::string website_base_url(const Context& context);

// Builds the context from the embedded resources. Throws on a failure that
// can only come from a broken build (a missing embedded icon).
Context generate_context();

// Raw RGBA of an embedded PNG, scaled to width x height.
Icon load_embedded_icon(const char* resource_path, int width, int height);

// The embedded web build: the bytes for a request path, falling back to
// index.html for paths that name no file so client routes survive a reload.
struct Asset {
  std::string bytes;
  std::string mime;
  bool found = false;
};
Asset lookup_asset(const std::string& path);

}  // namespace host
