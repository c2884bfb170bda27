/*
 * Looks for GPU render nodes, decides from them and the variable's present value, and writes to
 * the environment only when that decision yields a value. The decision is a pure function of its
 * two arguments, so it can be exercised with an invented node list.
 */
#include "host/gtk/renderer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace host {

namespace {

constexpr const char* kVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

}  // namespace

std::optional<std::string> dmabuf_renderer_setting(const std::vector<RenderNode>& nodes,
                                                   const std::optional<std::string>& current) {
  // A variable set to an empty string still counts as set.
  if (current) return std::nullopt;
  // An empty list gives false, so a missing directory ends in "1" just as nodes without access do.
  const bool usable = std::any_of(nodes.begin(), nodes.end(), [](const RenderNode& n) { return n.accessible; });
  if (usable) return std::nullopt;
  return std::string("1");
}

std::vector<RenderNode> find_render_nodes(const std::filesystem::path& dri) {
  std::vector<RenderNode> nodes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("renderD", 0) != 0) continue;
    nodes.push_back({it->path().string(), ::access(it->path().c_str(), R_OK | W_OK) == 0});
  }
  return nodes;
}

void choose_renderer() {
  const char* current = std::getenv(kVariable);
  const auto value =
      dmabuf_renderer_setting(find_render_nodes(), current ? std::optional<std::string>(current) : std::nullopt);
  if (value) setenv(kVariable, value->c_str(), 0);
}

}  // namespace host
