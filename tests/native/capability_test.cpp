#include <gtest/gtest.h>

#include "host/capability.h"
#include "host/plugin.h"

namespace {

TEST(Capability, AllowsExactlyTheListedPluginCommandsForItsWindows) {
  EXPECT_EQ(host::capability_command_count(), 154u);
  struct Case {
    const char* window;
    const char* plugin;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "window", "title", true},
      {"main", "app", "version", true},
      {"main", "mic-recorder", "start_recording", true},
      {"main", "window", "internal_toggle_maximize", true},
      {"record-button", "event", "listen", true},
      {"main", "window", "set_title", false},
      {"main", "window", "close", false},
      {"main", "window", "show", false},
      {"main", "global-shortcut", "register", false},
      {"main", "global-shortcut", "is_registered", false},
      {"other", "app", "version", false},
      {"main", "App", "version", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::capability_allows(c.window, c.plugin, c.command), c.allowed)
        << c.window << ' ' << c.plugin << '|' << c.command;
  }
}

TEST(Capability, SplitsOnlyWellFormedPluginNames) {
  std::string p, c;
  EXPECT_TRUE(host::split_plugin_command("plugin:event|listen", &p, &c));
  EXPECT_EQ(p + "/" + c, "event/listen");
  for (const char* bad : {"plugin:event", "plugin:|listen", "plugin:event|", "event|listen", "get_songs"}) {
    EXPECT_FALSE(host::split_plugin_command(bad, &p, &c)) << bad;
  }
}

TEST(ShellOpen, AcceptsOnlyWebAndMailAddresses) {
  for (const char* ok : {"https://example.com/privacy", "http://127.0.0.1:8787/site/terms", "mailto:a@b.c", "HTTPS://X"}) {
    EXPECT_TRUE(host::shell_open_allowed(ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "/bin/sh", "javascript:alert(1)", "ftp://x", "", "smb://host/share"}) {
    EXPECT_FALSE(host::shell_open_allowed(bad)) << bad;
  }
}

}  // namespace
