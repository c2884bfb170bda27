#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/channel/message.h"

namespace {

using host::Json;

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
      {"[" + std::string(200, '[') + std::string(201, ']'), host::too_deep_text()},
      {R"({"cmd":"x","args":)" + std::string(129, '[') + std::string(129, ']') + "}", host::too_deep_text()},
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
  EXPECT_EQ(host::reply_text(host::err("no")), R"({"ok":false,"error":"no"})");
  // Bytes that are not UTF-8 are replaced, never thrown on.
  EXPECT_EQ(host::reply_text(host::err("a\xff")), "{\"ok\":false,\"error\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
