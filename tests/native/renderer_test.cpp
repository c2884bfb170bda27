// The web view's renderer: the DMA-BUF renderer is turned off only where no
// GPU render node can be used, and never against the user's own setting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/gtk/renderer.h"
#include "support.h"

namespace {

using host::RenderNode;

TEST(Renderer, DmabufRendererIsOffOnlyWithoutAUsableRenderNode) {
  const RenderNode usable{"/dev/dri/renderD128", true};
  const RenderNode closed{"/dev/dri/renderD129", false};
  struct Case {
    const char* what;
    std::vector<RenderNode> nodes;
    // The user's own value, where nullopt means none was given. Any value, even an empty one,
    // counts as a choice and must give nullopt in `set`.
    std::optional<std::string> user;
    // The value expected back: "1" turns the renderer off, nullopt leaves things as they are. With
    // {closed, usable} one accessible node is enough for nullopt; with {closed} alone the answer
    // is "1".
    std::optional<std::string> set;
  };
  const Case cases[] = {
      {"a usable node", {usable}, std::nullopt, std::nullopt},
      {"no node", {}, std::nullopt, "1"},
      {"a node this process may not open", {closed}, std::nullopt, "1"},
      {"one of two usable", {closed, usable}, std::nullopt, std::nullopt},
      {"user turned it off, node usable", {usable}, "1", std::nullopt},
      {"user keeps it on, no node", {}, "0", std::nullopt},
      {"user set it empty, no node", {}, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::dmabuf_renderer_setting(c.nodes, c.user), c.set) << c.what;
}

TEST(Renderer, FindsRenderNodesAndWhetherTheyCanBeOpened) {
  testing_support::TempDir dri;
  // Plain empty files pass for render nodes here, so the search must not insist on device files.
  testing_support::write_file(dri / "renderD128", "");
  testing_support::write_file(dri / "renderD129", "");
  // Must be left out of the result, which is why two nodes are expected from three files.
  testing_support::write_file(dri / "card0", "");
  ::chmod((dri / "renderD129").c_str(), 0);
  auto nodes = host::find_render_nodes(dri.path());
  // Sorted by path so that the indexes below do not depend on the order in which the folder is
  // listed.
  std::sort(nodes.begin(), nodes.end(), [](const RenderNode& a, const RenderNode& b) { return a.path < b.path; });
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].path, (dri / "renderD128").string());
  EXPECT_TRUE(nodes[0].accessible);
  EXPECT_EQ(nodes[1].path, (dri / "renderD129").string());
  // root opens anything; the mode matters to everyone else
  EXPECT_EQ(nodes[1].accessible, ::geteuid() == 0);
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(host::find_render_nodes(dri / "missing").empty());
}

}  // namespace
