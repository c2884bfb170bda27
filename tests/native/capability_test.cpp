#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/capability.h"
#include "host/plugin.h"

namespace {

TEST(Capability, AllowsExactlyTheListedPluginCommandsForItsWindows) {
  EXPECT_EQ(host::capability_command_count(), 155u);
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
      {"main", "mic-recorder", "cancel_recording", true},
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

// Song code runs in the page and could send data anywhere through an
// address the desktop opens: only the About page's two links are opened.
TEST(ShellOpen, OpensOnlyTheTwoAboutLinks) {
  const std::string base = "http://127.0.0.1:40123/site";
  const auto links = host::shell_open_links(base);
  ASSERT_EQ(links, (std::vector<std::string>{base + "/privacy", base + "/terms"}));
  struct Case {
    const char* what;
    std::string url;
    std::optional<std::string> opens;
  };
  const Case cases[] = {
      {"privacy policy", base + "/privacy", base + "/privacy"},
      {"terms of service", base + "/terms", base + "/terms"},
      // The same address spelled otherwise: the configured link opens.
      {"upper-case scheme and host", "HTTP://127.0.0.1:40123/site/terms", base + "/terms"},
      {"dot segments", base + "/x/../privacy", base + "/privacy"},
      {"an encoded letter", base + "/%70rivacy", base + "/privacy"},
      {"another path", base + "/privacy/x", std::nullopt},
      {"a path in other case", base + "/Privacy", std::nullopt},
      {"the site itself", base, std::nullopt},
      {"another host", "http://evil.example:40123/site/privacy", std::nullopt},
      {"another port", "http://127.0.0.1:40124/site/privacy", std::nullopt},
      {"the default port", "http://127.0.0.1/site/privacy", std::nullopt},
      {"another scheme", "https://127.0.0.1:40123/site/privacy", std::nullopt},
      {"a query", base + "/privacy?t=all%20transcriptions", std::nullopt},
      {"an empty query", base + "/privacy?", std::nullopt},
      {"a fragment", base + "/terms#x", std::nullopt},
      {"user info", "http://user:pass@127.0.0.1:40123/site/privacy", std::nullopt},
      {"empty user info", "http://@127.0.0.1:40123/site/privacy", std::nullopt},
      {"mailto", "mailto:a@example.com?body=x&attach=/etc/passwd", std::nullopt},
      {"a printer's admin page", "http://localhost:631/admin", std::nullopt},
      {"a line break", base + "/privacy\nhttps://evil.example/", std::nullopt},
      {"a tab", base + "/\tprivacy", std::nullopt},
      {"a space", " " + base + "/privacy", std::nullopt},
      {"a NUL", base + "/privacy" + std::string("\0", 1) + "https://evil.example/", std::nullopt},
      {"a byte outside ASCII", base + "/privacy\xC3\xA9", std::nullopt},
      {"a local file", "file:///etc/passwd", std::nullopt},
      {"a script", "javascript:alert(1)", std::nullopt},
      {"relative", "/site/privacy", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::shell_open_target(c.url, links), c.opens) << c.what << ": " << c.url;
  }
  // Without a website base nothing opens.
  EXPECT_EQ(host::shell_open_target(base + "/privacy", host::shell_open_links("")), std::nullopt);
}

}  // namespace
