#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>
#include <string>

#include "host/capability.h"
#include "host/channel/channel.h"
#include "host/channel/message.h"
#include "host/headless/headless_app.h"

namespace {

using base::Json;

TEST(PageMessage, DecodesOrAnswersTheRefusal) {
  const std::string shape = "IPC message must be an object with a command name";
  struct Case {
    std::string text;
    std::optional<std::string> error;  // nullopt: decoded
    const char* cmd = "";
    const char* args = "{}";
  };
  const Case cases[] = {
      {R"({"cmd":"get_song","args":{"id":1}})", std::nullopt, "get_song", R"({"id":1})"},
      {R"({"cmd":"get_songs"})", std::nullopt, "get_songs", "{}"},
      {R"({"cmd":"get_songs","args":null})", std::nullopt, "get_songs", "{}"},
      {R"({"cmd":"get_songs","args":[1]})", std::nullopt, "get_songs", "[1]"},
      {"{cmd: get_songs", shape},
      {R"({"args":{}})", shape},
      {R"({"cmd":7})", shape},
      {R"(["get_songs"])", shape},
      // Read by its length: a NUL does not end the text early.
      {std::string(R"({"cmd":"get_songs"})") + '\0' + "garbage", shape},
      {"[" + std::string(200, '[') + std::string(201, ']'), base::too_deep_text()},
      {R"({"cmd":"x","args":)" + std::string(129, '[') + std::string(129, ']') + "}", base::too_deep_text()},
  };
  for (const Case& c : cases) {
    auto m = host::decode_message(c.text);
    if (c.error) {
      ASSERT_FALSE(m.ok()) << c.text.substr(0, 60);
      EXPECT_EQ(m.error(), *c.error) << c.text.substr(0, 60);
    } else {
      ASSERT_TRUE(m.ok()) << c.text << ": " << m.error();
      EXPECT_EQ(m->cmd, c.cmd);
      EXPECT_EQ(m->args, Json::parse(c.args));
    }
  }
}

TEST(PageMessage, RepliesInTheBridgesShape) {
  EXPECT_EQ(host::reply_text(Json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(host::reply_text(base::err("no")), R"({"ok":false,"error":"no"})");
  // Bytes that are not UTF-8 are replaced, never thrown on.
  EXPECT_EQ(host::reply_text(base::err("a\xff")), "{\"ok\":false,\"error\":\"a\xEF\xBF\xBD\"}");
}

// Every call takes one road: plugin names through the capability to the
// event plugin, the version or their plugin; other names to the commands,
// or "not found". A stand-in plugin and command table show which took it.
TEST(PageChannel, RoutesEachCallOnce) {
  host::HeadlessApp app;
  host::Plugin fs{"fs", {}, nullptr, nullptr};
  fs.commands["exists"] = [](host::PluginCall& c) { c.answer(Json("fs:" + c.webview)); };
  fs.commands["mkdir"] = [](host::PluginCall&) { throw std::runtime_error("disk gone"); };
  auto commands = [](host::Invocation& inv) {
    if (inv.name != "get_songs") return false;
    inv.answer(Json("songs"));
    return true;
  };
  host::Channel channel(app, commands, {fs}, "9.8.7");
  struct Case {
    const char* text;
    const char* webview;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"cmd":"get_songs"})", "main", R"({"ok":true,"value":"songs"})"},
      {R"({"cmd":"get_song"})", "main", R"({"ok":false,"error":"Command get_song not found"})"},
      {R"({"cmd":"plugin:fs|exists"})", "main", R"({"ok":true,"value":"fs:main"})"},
      {R"({"cmd":"plugin:fs|mkdir"})", "main", R"({"ok":false,"error":"disk gone"})"},
      {R"({"cmd":"plugin:fs|exists"})", "other", "{\"ok\":false,\"error\":\"" + host::refused_text("fs", "exists") + "\"}"},
      {R"({"cmd":"plugin:fs|remove"})", "main", "{\"ok\":false,\"error\":\"" + host::refused_text("fs", "remove") + "\"}"},
      {R"({"cmd":"plugin:fs|read_file"})", "main",
       R"({"ok":false,"error":"plugin:fs|read_file is not supported by this application"})"},
      {R"({"cmd":"plugin:app|version"})", "main", R"({"ok":true,"value":"9.8.7"})"},
      {R"({"cmd":"plugin:event|listen","args":{"event":"x"}})", "main",
       R"({"ok":false,"error":"listen needs `event` and a numeric `handler`"})"},
      {"[[[", "main", R"({"ok":false,"error":"IPC message must be an object with a command name"})"},
  };
  for (const Case& c : cases) {
    int answers = 0;
    std::string got;
    channel.receive(c.text, c.webview, host::answer_once([&](base::Result<Json> r) {
      ++answers;
      got = host::reply_text(std::move(r));
    }));
    EXPECT_EQ(answers, 1) << c.text;
    EXPECT_EQ(got, c.answer) << c.text << " from " << c.webview;
  }
}

// Events reach the pages that listen for them, through the backend's one
// delivery primitive, until the listener is removed or its page reloads.
TEST(PageChannel, DeliversEventsToListenersUntilTheyGo) {
  host::HeadlessApp app;
  std::vector<std::tuple<std::string, int64_t, std::string>> delivered;
  host::Channel channel(app, nullptr, {}, "", [&](const std::string& webview, int64_t handler, const std::string& text) {
    delivered.emplace_back(webview, handler, text);
  });
  auto call = [&](const std::string& webview, const char* cmd, Json args) {
    return channel.call(cmd, std::move(args), webview, std::chrono::seconds(1));
  };
  const auto first = call("main", "plugin:event|listen", Json{{"event", "song-saved"}, {"handler", 7}});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(call("record-button", "plugin:event|listen", Json{{"event", "song-saved"}, {"handler", 3}}).ok());
  ASSERT_TRUE(call("main", "plugin:event|listen", Json{{"event", "other"}, {"handler", 9}}).ok());

  channel.emit("song-saved", Json{{"id", 1}});
  const std::string text =
      "{\"event\":\"song-saved\",\"id\":" + base::to_text(first.value()) + ",\"payload\":{\"id\":1}}";
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], std::make_tuple(std::string("main"), int64_t{7}, text));
  EXPECT_EQ(std::get<0>(delivered[1]), "record-button");

  delivered.clear();
  ASSERT_TRUE(call("main", "plugin:event|unlisten", Json{{"event", "song-saved"}, {"eventId", first.value()}}).ok());
  channel.page_loading("record-button");
  ASSERT_TRUE(call("main", "plugin:event|emit", Json{{"event", "song-saved"}}).ok());
  ASSERT_TRUE(call("main", "plugin:event|emit", Json{{"event", "other"}}).ok());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(std::get<1>(delivered[0]), 9);
}

}  // namespace
