// The application context: everything fixed when the application is built.
//
// Identity, the one window, the configured status-bar item, plugin settings,
// icons and the embedded web build. Built once at start on a thread of its own
// and read-only afterwards.
#pragma once

#include <string>
#include <vector>

#include "host/app.h"
#include "host/json.h"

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
  bool focus = true;
  bool drag_drop = true;
};

struct StatusItemConfig {
  std::string id;
  Icon icon;
  bool icon_as_template = true;
  bool menu_on_left_click = true;
};

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct Context {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
  std::vector<WindowConfig> windows;
  StatusItemConfig status_item;
  Icon default_window_icon;
  Json plugin_settings;
  std::string content_security_policy;
};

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
