#include <gtest/gtest.h>

#include <stdexcept>

#include "base/build_config.h"
#include "host/gtk/gtk_app.h"
#include "src/startup/run.h"

namespace {

TEST(Startup, PluginsAreRegisteredInTheirFixedOrder) {
  host::Builder builder;
  startup::register_plugins(builder);
  std::vector<std::string> names;
  for (const auto& p : builder.plugins()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"shell", "fs", "dialog", "notification", "clipboard-manager", "process",
                                             "os", "http", "store", "global-shortcut", "mic-recorder", "updater",
                                             "recording"}));
  // The global-shortcut plugin holds no shortcut and acts on nothing.
  EXPECT_TRUE(builder.plugins()[9].commands.empty());
  // The recording's own hook only ends what a page load leaves.
  EXPECT_TRUE(builder.plugins()[12].commands.empty());
  EXPECT_TRUE(builder.plugins()[12].on_page_load);
}

TEST(StartupDeathTest, AContextThatFailsEndsTheProcessWith101BeforeAnyWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startup::run_with_context([]() -> host::Context { throw std::runtime_error("out of memory"); }),
              ::testing::ExitedWithCode(101), "generated application context panicked");
}

TEST(Startup, EmbeddedContextCarriesTheConfiguredValues) {
  const host::Context c = host::generate_context();
  // The build's own identity, from its one source (the project's version
  // and identifier in CMake).
  EXPECT_EQ(c.identifier, MIRLO_IDENTIFIER);
  EXPECT_EQ(c.version, MIRLO_VERSION);
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Mirlo");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(900, 600, 550, 420));
  EXPECT_TRUE(w.maximized);
  EXPECT_EQ(c.default_window_icon.rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(c.status_item.icon.rgba.size(), 64u * 64u * 4u);
  // The embedded web build answers index.html for client routes.
  const auto index = host::lookup_asset("/index.html");
  ASSERT_TRUE(index.found);
  EXPECT_EQ(index.mime, "text/html");
  EXPECT_EQ(host::lookup_asset("/history").bytes, index.bytes);
  EXPECT_EQ(host::lookup_asset("/../etc/passwd").bytes, index.bytes);
}

}  // namespace
