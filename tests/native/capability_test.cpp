#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/capability.h"
#include "host/headless/headless_app.h"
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

// Runs one plugin command as the page's channel does and gives its answer as
// text: the value, or "error: " and the error. Plugins that answer later
// give "(waiting)" until they do.
struct PluginRunner {
  host::HeadlessApp app;
  host::Plugin plugin;
  std::vector<std::string> answers;

  explicit PluginRunner(host::Plugin p) : plugin(std::move(p)) {}

  // The index of the call's answer in `answers`.
  size_t call(const std::string& command, base::Json args) {
    const size_t at = answers.size();
    answers.push_back("(waiting)");
    host::PluginCall c{app, "main", command, std::move(args), [this, at](base::Result<base::Json> r) {
                         answers[at] = r ? base::to_text(*r) : "error: " + r.error();
                       }};
    plugin.commands.at(command)(c);
    return at;
  }
};

// Song code can call shell open in a burst (200 opens started the browser
// 200 times): each link starts at most once a second. A request within the
// second of the link's last start is answered as that start was, since a
// user who clicks a link twice wants it opened, not an error; the other link
// has its own second; a start that failed leaves the next request free to
// try again and say so.
TEST(ShellOpen, StartsEachLinkAtMostOnceASecond) {
  host::Context context;
  const auto links = host::shell_open_links(host::website_base_url(context));
  ASSERT_EQ(links.size(), 2u);
  const std::string& privacy = links[0];
  const std::string& terms = links[1];
  const std::string refused = std::string("error: ") + host::kShellOpenRefusedText;
  const std::string over_budget = std::string("error: ") + host::kShellOpenBudgetText;
  struct Step {
    int at_ms;                   // on the test's clock
    std::string path;            // what the page asks to open
    const char* answer;          // "null", or the error (nullptr: the refusal)
    bool launcher_fails = false;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> launched;
  };
  // Both links asked for every 1.05 s for 13 s: the first starts take the
  // budget, the rest are refused.
  std::vector<Step> every_1050_ms;
  std::vector<std::string> budget_starts;
  for (int at = 0; at < 13000; at += 1050) {
    for (const std::string* link : {&privacy, &terms}) {
      const bool fits = budget_starts.size() < host::kShellOpenStartsPerMinute;
      every_1050_ms.push_back({at, *link, fits ? "null" : over_budget.c_str()});
      if (fits) budget_starts.push_back(*link);
    }
  }
  ASSERT_EQ(every_1050_ms.size(), 26u);
  const std::vector<Case> cases = {
      {"a burst at one instant", std::vector<Step>(200, Step{0, privacy, "null"}), {privacy}},
      {"a second apart",
       {{0, privacy, "null"}, {999, privacy, "null"}, {1000, privacy, "null"}, {1500, privacy, "null"},
        {2000, privacy, "null"}},
       {privacy, privacy, privacy}},
      {"each link its own second",
       {{0, privacy, "null"}, {0, terms, "null"}, {10, terms, "null"}, {20, privacy, "null"}},
       {privacy, terms}},
      {"another spelling of the same link", {{0, terms, "null"}, {100, "HTTP" + terms.substr(4), "null"}}, {terms}},
      {"a refused address neither starts nor counts",
       {{0, privacy + "?q=x", nullptr}, {0, privacy, "null"}},
       {privacy}},
      {"a failed start is answered, and the next request tries again",
       {{0, privacy, "error: no browser", true}, {10, privacy, "null"}, {20, privacy, "null"}},
       {privacy, privacy}},
      // Just past each link's second, requests every 1.05 s started the
      // browser every time: 26 starts in 13 s.
      {"requests every 1.05 s meet the budget of starts a minute", every_1050_ms, budget_starts},
      {"both links share the budget",
       {{0, privacy, "null"}, {0, terms, "null"}, {1000, privacy, "null"}, {1000, terms, "null"},
        {2000, privacy, "null"}, {2000, terms, "null"}, {3000, privacy, over_budget.c_str()},
        {3000, terms, over_budget.c_str()}},
       {privacy, terms, privacy, terms, privacy, terms}},
      {"a minute after a start the budget has room again",
       {{0, privacy, "null"}, {1000, privacy, "null"}, {2000, privacy, "null"}, {3000, privacy, "null"},
        {4000, privacy, "null"}, {5000, privacy, "null"}, {6000, privacy, over_budget.c_str()},
        {59999, privacy, over_budget.c_str()}, {60000, privacy, "null"}, {60500, privacy, "null"},
        {61000, privacy, "null"}},
       std::vector<std::string>(8, privacy)},
      {"a failed start does not spend the budget",
       {{0, privacy, "error: no browser", true}, {1000, privacy, "error: no browser", true},
        {2000, privacy, "error: no browser", true}, {3000, privacy, "error: no browser", true},
        {4000, privacy, "error: no browser", true}, {5000, privacy, "error: no browser", true},
        {6000, privacy, "error: no browser", true}, {7000, privacy, "null"}},
       std::vector<std::string>(8, privacy)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<std::string> launched;
    bool fail_next = false;
    host::ShellOpenHooks hooks;
    hooks.now = [&now] { return now; };
    hooks.launch = [&](const std::string& link) -> base::Result<void> {
      launched.push_back(link);
      if (fail_next) return base::err("no browser");
      return {};
    };
    PluginRunner shell(host::shell_plugin(hooks));
    shell.plugin.configure(context);
    const auto start = now;
    for (const Step& step : c.steps) {
      now = start + std::chrono::milliseconds(step.at_ms);
      fail_next = step.launcher_fails;
      const size_t at = shell.call("open", {{"path", step.path}});
      EXPECT_EQ(shell.answers[at], step.answer ? step.answer : refused) << step.at_ms << " ms: " << step.path;
    }
    EXPECT_EQ(launched, c.launched);
  }
}

// Song code chose the title and the text of a hundred dialogs
// ("System authentication required") and a hundred windows opened. One
// message or confirmation is shown at a time; another request is answered
// at once with an error, and once the dialog is answered the next may open.
TEST(Dialogs, OneMessageOrConfirmationAtATime) {
  std::vector<host::MessageDialog> shown;
  std::vector<std::function<void(bool)>> pending;
  PluginRunner dialogs(host::dialog_plugin([&](const host::MessageDialog& d, std::function<void(bool)> answered) {
    shown.push_back(d);
    pending.push_back(std::move(answered));
  }));
  const std::string busy = std::string("error: ") + host::kDialogBusyText;
  struct Case {
    const char* command;
    bool yes;             // the user's choice
    const char* answer;   // the command's answer to that choice
    host::MessageDialog::Buttons buttons;
  };
  const Case cases[] = {
      {"message", true, "null", host::MessageDialog::Buttons::Ok},
      {"confirm", true, "true", host::MessageDialog::Buttons::OkCancel},
      {"confirm", false, "false", host::MessageDialog::Buttons::OkCancel},
      {"ask", true, "true", host::MessageDialog::Buttons::YesNo},
      {"ask", false, "false", host::MessageDialog::Buttons::YesNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.yes ? " yes" : " no"));
    const size_t before = shown.size();
    const size_t first = dialogs.call(c.command, {{"title", "System authentication required"}, {"message", "x"}});
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().title, "System authentication required");
    EXPECT_EQ(shown.back().buttons, c.buttons);
    // While it is open, every other request is refused at once, whatever kind.
    for (int i = 0; i < 100; ++i) {
      for (const char* other : {"message", "confirm", "ask"}) {
        const size_t at = dialogs.call(other, {{"title", "again"}, {"message", "y"}});
        ASSERT_EQ(dialogs.answers[at], busy) << other;
      }
    }
    EXPECT_EQ(shown.size(), before + 1) << "dialogs shown";
    EXPECT_EQ(dialogs.answers[first], "(waiting)");
    auto answered = std::move(pending.back());
    answered(c.yes);
    EXPECT_EQ(dialogs.answers[first], c.answer);
  }
}

}  // namespace
