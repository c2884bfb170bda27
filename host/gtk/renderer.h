// The web view's renderer on machines without a GPU.
//
// WebKitGTK's DMA-BUF renderer needs a GPU render node (/dev/dri/renderD*).
// Without one it falls back to software through the same path, which costs
// most of a second before the first paint and 75-100 MiB. Where no render
// node can be used, the application turns that renderer off
// (WEBKIT_DISABLE_DMABUF_RENDERER=1) before GTK and WebKit start; where one
// can, nothing changes. A value the user set is always kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct RenderNode {
  std::string path;
  bool accessible = false;  // readable and writable by this process
};

// The value to give WEBKIT_DISABLE_DMABUF_RENDERER, or nothing to leave the
// environment alone. `current` is the variable's value, if set.
std::optional<std::string> dmabuf_renderer_setting(const std::vector<RenderNode>& nodes,
                                                   const std::optional<std::string>& current);

// The render nodes in `dri` (renderD* entries).
std::vector<RenderNode> find_render_nodes(const std::filesystem::path& dri = "/dev/dri");

// Applies the decision to this process's environment. Call before GTK starts.
void choose_renderer();

}  // namespace host
