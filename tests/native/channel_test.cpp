#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/capability.h"
#include "host/channel/channel.h"
#include "host/channel/message.h"
#include "host/headless/headless_app.h"
#include "host/main_loop.h"
#include "src/commands/registry.h"
#include "src/store/transcriptions.h"

namespace {

using base::Json;

// A get_songs message of exactly `size` bytes, its arguments one long string.
std::string sized(size_t size) {
  const std::string head = R"({"cmd":"get_songs","args":{"pad":")", tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// What a reply says: "ok", or its error text.
std::string outcome(const std::string& reply) {
  const Json r = Json::parse(reply);
  return r["ok"] == true ? "ok" : r["error"].get<std::string>();
}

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
      // The size is judged first, by the text's length alone.
      {sized(base::kMaxMessageBytes), std::nullopt, "get_songs", nullptr},
      {sized(base::kMaxMessageBytes + 1), base::too_large_text(base::kMaxMessageBytes + 1)},
      {std::string(base::kMaxMessageBytes + 1, '['), base::too_large_text(base::kMaxMessageBytes + 1)},
  };
  for (const Case& c : cases) {
    auto m = host::decode_message(c.text);
    if (c.error) {
      ASSERT_FALSE(m.ok()) << c.text.substr(0, 60);
      EXPECT_EQ(m.error(), *c.error) << c.text.substr(0, 60);
    } else {
      ASSERT_TRUE(m.ok()) << c.text.substr(0, 60) << ": " << m.error();
      EXPECT_EQ(m->cmd, c.cmd);
      if (c.args) EXPECT_EQ(m->args, Json::parse(c.args));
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
    channel.receive_unbounded(c.text, c.webview, host::answer_once([&](base::Result<Json> r) {
      ++answers;
      got = host::reply_text(std::move(r));
    }));
    EXPECT_EQ(answers, 1) << c.text;
    EXPECT_EQ(got, c.answer) << c.text << " from " << c.webview;
  }
}

// Events reach the pages that listen for them, through the backend's one
// delivery primitive, once a page: the payload with the handlers to call and
// their listener ids, until a listener is removed or its page reloads.
TEST(PageChannel, DeliversEventsOnceAPageUntilTheListenersGo) {
  host::HeadlessApp app;
  std::vector<std::tuple<std::string, host::Channel::Handlers, std::string>> delivered;
  host::Channel channel(app, nullptr, {}, "",
                        [&](const std::string& webview, const host::Channel::Handlers& handlers,
                            const std::string& text) { delivered.emplace_back(webview, handlers, text); });
  auto call = [&](const std::string& webview, const char* cmd, Json args) {
    return channel.call(cmd, std::move(args), webview, std::chrono::seconds(1));
  };
  const auto first = call("main", "plugin:event|listen", Json{{"event", "song-saved"}, {"handler", 7}});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(call("record-button", "plugin:event|listen", Json{{"event", "song-saved"}, {"handler", 3}}).ok());
  ASSERT_TRUE(call("main", "plugin:event|listen", Json{{"event", "other"}, {"handler", 9}}).ok());
  const auto second = call("main", "plugin:event|listen", Json{{"event", "song-saved"}, {"handler", 8}});
  ASSERT_TRUE(second.ok()) << second.error();

  channel.emit("song-saved", Json{{"id", 1}});
  const std::string text = "{\"event\":\"song-saved\",\"ids\":[" + base::to_text(first.value()) + "," +
                           base::to_text(second.value()) + "],\"payload\":{\"id\":1}}";
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0],
            std::make_tuple(std::string("main"), host::Channel::Handlers(std::vector<int64_t>{7, 8}), text));
  EXPECT_EQ(std::get<0>(delivered[1]), "record-button");
  EXPECT_EQ(std::get<1>(delivered[1]), host::Channel::Handlers(std::vector<int64_t>{3}));

  delivered.clear();
  ASSERT_TRUE(call("main", "plugin:event|unlisten", Json{{"event", "song-saved"}, {"eventId", first.value()}}).ok());
  ASSERT_TRUE(call("main", "plugin:event|unlisten", Json{{"event", "song-saved"}, {"eventId", second.value()}}).ok());
  channel.page_loading("record-button");
  ASSERT_TRUE(call("main", "plugin:event|emit", Json{{"event", "song-saved"}}).ok());
  ASSERT_TRUE(call("main", "plugin:event|emit", Json{{"event", "other"}}).ok());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(std::get<1>(delivered[0]), host::Channel::Handlers(std::vector<int64_t>{9}));
}

// Shapes a page can send, read in time linear in their size. Written
// compactly, each comes back out as the same text: every key in the order
// sent, every value.
TEST(PageMessage, WideDeepAndLongShapesComeBackWhole) {
  auto wide = [](size_t keys) {
    std::string t = "{";
    for (size_t i = 0; i < keys; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return t + "}";
  };
  auto long_array = [](size_t items) {
    std::string t = "[";
    for (size_t i = 0; i < items; ++i) t += (i ? ",\"" : "\"") + std::to_string(i % 97) + "\"";
    return t + "]";
  };
  // Two levels a step, inside an array inside the message: the limit exactly.
  std::string deep = "1";
  for (size_t i = 0; i < (base::kMaxJsonDepth - 2) / 2; ++i) deep = R"({"a":[)" + deep + "]}";
  deep = "[" + deep + "]";
  struct Case {
    const char* what;
    std::string args;
  };
  const Case cases[] = {
      {"an object of 80,000 keys", wide(80000)},
      {"an array of 200,000 strings", long_array(200000)},
      {"objects and arrays at the depth limit", deep},
      {"wide objects inside an array", "[" + wide(300) + "," + wide(9) + "," + wide(8) + ",{}]"},
      {"every kind of value", R"({"s":"a\"b\\c\n","n":-1,"u":18446744073709551615,"f":0.5,"t":true,"z":null})"},
  };
  for (const Case& c : cases) {
    const std::string text = R"({"cmd":"get_songs","args":)" + c.args + "}";
    auto m = host::decode_message(text);
    ASSERT_TRUE(m.ok()) << c.what << ": " << m.error();
    EXPECT_EQ(base::to_text(m->args), c.args) << c.what;
  }
}

// A key given twice keeps its first place and takes the last value, as the
// JSON library's own ordered reader has it, whether the object is small
// enough to scan or large enough to be indexed by hash.
TEST(PageMessage, ARepeatedKeyReadsAsTheLibraryReadsIt) {
  auto keys = [](std::initializer_list<int> order) {
    std::string t = "{";
    int n = 0;
    for (int k : order) {
      t += (n ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(n);
      ++n;
    }
    return t + "}";
  };
  std::string many = "{";
  for (int i = 0; i < 3000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i % 1000) + "\":" + std::to_string(i);
  many += "}";
  const std::string cases[] = {
      R"({"a":1,"a":2})",
      R"({"a":1,"b":{"a":1,"a":[1]},"a":{"x":1}})",
      keys({1, 2, 3, 1}),
      keys({1, 2, 3, 4, 5, 6, 7, 8, 1}),
      keys({1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 9, 10, 2}),
      keys({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 20, 1, 10}),
      many,
  };
  for (const std::string& args : cases) {
    auto m = host::decode_message(R"({"cmd":"x","args":)" + args + "}");
    ASSERT_TRUE(m.ok()) << args.substr(0, 60);
    EXPECT_EQ(base::to_text(m->args), base::to_text(Json::parse(args))) << args.substr(0, 60);
  }
}

// The library's own ordered reader took time in the square of an object's
// keys: about ten minutes for an object as large as a message may be, on the
// main thread. The generous bound only tells a hang from a read.
TEST(PageMessage, AnObjectAsLargeAsAMessageMayBeIsReadWithoutHangingTheApplication) {
  std::string text = R"({"cmd":"get_songs","args":{)";
  for (size_t i = 0; text.size() + 40 < base::kMaxMessageBytes; ++i) {
    text += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  }
  text += "}}";
  const auto start = std::chrono::steady_clock::now();
  auto m = host::decode_message(text);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_GT(m->args.size(), 700000u);
  EXPECT_LT(took, std::chrono::seconds(60));
}

// Memory that runs out while a call is on its way is that call's error
// answer; the channel goes on to answer the next call.
TEST(PageChannel, AnAllocationThatFailsIsAnsweredAndTheChannelGoesOn) {
  host::HeadlessApp app;
  host::Plugin greedy{"fs", {}, nullptr, nullptr};
  greedy.commands["read_file"] = [](host::PluginCall&) { throw std::bad_alloc(); };
  // A command the registry could not hand to a worker.
  auto commands = [](host::Invocation& inv) -> bool {
    if (inv.name == "get_songs") {
      inv.answer(Json("songs"));
      return true;
    }
    throw std::bad_alloc();
  };
  host::Channel channel(app, commands, {greedy});
  const std::string oom = std::string(R"({"ok":false,"error":")") + host::kOutOfMemoryText + "\"}";
  const std::string cases[] = {R"({"cmd":"plugin:fs|read_file"})", R"({"cmd":"create_song"})"};
  for (const std::string& text : cases) {
    int answers = 0;
    std::string got;
    channel.receive_unbounded(text, "main", host::answer_once([&](base::Result<Json> r) {
      ++answers;
      got = host::reply_text(std::move(r));
    }));
    EXPECT_EQ(answers, 1) << text;
    EXPECT_EQ(got, oom) << text;
    auto next = channel.call("get_songs", Json::object(), "main", std::chrono::seconds(5));
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next.value(), Json("songs"));
  }
  // A command's body, on its worker.
  const commands::Entry entry{"greedy_body", commands::Mode::Async,
                              [](host::App&, const commands::Args&) -> base::Result<Json> { throw std::bad_alloc(); }};
  auto r = commands::run_body(entry, app, Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), host::kOutOfMemoryText);
}

// A real failure, in a process of its own whose address space is capped
// just above what it holds: a message within the size limit whose values
// need more memory than is left is answered, and the process carries on.
TEST(PageChannelDeathTest, AMessageTooLargeForTheMemoryLeftIsAnsweredNotFatal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's operator new ends the process when memory runs out, where ours throws";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    host::HeadlessApp app;
    host::Channel channel(app, nullptr);
    // Four million numbers, 16 bytes each once read: some 100 MB more.
    std::string text = R"({"cmd":"x","args":[0)";
    while (text.size() + 4 < base::kMaxMessageBytes) text += ",0";
    text += "]}";
    std::string small = R"({"cmd":"plugin:app|version"})";
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t vm_kib = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stoul(line.substr(7));
    }
    const rlim_t cap = (vm_kib + 48 * 1024) * 1024;
    rlimit lim{cap, cap};
    if (vm_kib == 0 || setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
    std::string first, second;
    channel.receive_unbounded(text, "main", [&](base::Result<Json> r) { first = host::reply_text(std::move(r)); });
    channel.receive_unbounded(small, "main", [&](base::Result<Json> r) { second = host::reply_text(std::move(r)); });
    std::fprintf(stderr, "first: %s\nsecond: %s\n", first.c_str(), second.c_str());
    std::_Exit(first.find(host::kOutOfMemoryText) != std::string::npos && second.find("\"ok\":true") != std::string::npos ? 0 : 4);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "first: .*not enough memory");
}

// Each page holds at most kMaxListenersPerPage listeners; one more is
// refused at once, as is a name longer than any event's. Another page, a
// listener taken away and a page that reloads make room again.
TEST(PageChannel, ListenersAreBoundedPerPage) {
  host::HeadlessApp app;
  host::Channel channel(app, nullptr);
  auto listen = [&](const std::string& webview, const std::string& event = "song-saved") {
    return channel.call("plugin:event|listen", Json{{"event", event}, {"handler", 1}}, webview, std::chrono::seconds(5));
  };
  std::vector<Json> ids;
  for (size_t i = 0; i < host::kMaxListenersPerPage; ++i) {
    auto r = listen("main");
    ASSERT_TRUE(r.ok()) << i << ": " << r.error();
    ids.push_back(r.value());
  }
  struct Case {
    const char* what;
    std::function<void()> before;
    std::string webview;
    std::string event;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"one more on a full page", nullptr, "main", "song-saved", host::too_many_listeners_text()},
      {"one on another page", nullptr, "record-button", "song-saved", std::nullopt},
      {"a name longer than any event's", nullptr, "record-button", std::string(host::kMaxEventName + 1, 'e'),
       host::event_name_too_long_text()},
      {"a name at the longest", nullptr, "record-button", std::string(host::kMaxEventName, 'e'), std::nullopt},
      {"after one was taken away",
       [&] {
         ASSERT_TRUE(channel.call("plugin:event|unlisten", Json{{"eventId", ids.back()}}, "main").ok());
       },
       "main", "song-saved", std::nullopt},
      {"full again", nullptr, "main", "song-saved", host::too_many_listeners_text()},
      {"after the page reloaded", [&] { channel.page_loading("main"); }, "main", "song-saved", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.before) c.before();
    auto r = listen(c.webview, c.event);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    }
  }
}

// A page's emit is refused at once when its payload passes the bound, and
// reaches each listening page once however many listeners it has there. What
// a page's emits hand on, a copy a page, comes out of a budget that comes
// back over a second. The largest transcription the store keeps is always
// announced.
TEST(PageChannel, AnEmitIsBoundedByWhatItCarriesAndByWhatThePageHandsOnInASecond) {
  host::HeadlessApp app;
  size_t delivered = 0, bytes = 0;
  host::Channel channel(app, nullptr, {}, "",
                        [&](const std::string&, const host::Channel::Handlers&, const std::string& text) {
                          ++delivered;
                          bytes += text.size();
                        });
  auto now = std::chrono::steady_clock::time_point{};
  channel.set_clock([&] { return now; });
  auto listen = [&](const std::string& event, size_t n, const std::string& webview) {
    for (size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(channel.call("plugin:event|listen", Json{{"event", event}, {"handler", 1}}, webview).ok());
    }
  };
  listen("one", 1, "main");
  listen("many", host::kMaxListenersPerPage - 1, "main");
  listen("many", 1, "record-button");  // another page's listener is reached too
  // How the interface announces a stored transcription, its text at the
  // store's bound and every byte one that is written out as six.
  const Json announced{{"id", "0b8e2f5a-6a7c-4d0e-9f1a-2b3c4d5e6f70"},
                       {"text", std::string(database::kMaxTextBytes, '\x01')}};
  auto x = [](size_t n) { return Json(std::string(n, 'x')); };
  struct Case {
    const char* what;
    const char* from;
    const char* event;
    Json payload;
    std::optional<std::string> error;
    size_t pages;
    double seconds_later = 0;
  };
  // A string payload is written with its two quotes.
  const size_t largest = host::kMaxEmitPayloadBytes - 2;
  const Case cases[] = {
      {"the largest", "main", "one", x(largest), std::nullopt, 1},
      {"one byte more", "main", "one", x(largest + 1), host::emit_too_large_text(), 0, 1},
      {"7 MiB", "main", "one", x(7 << 20), host::emit_too_large_text(), 0, 1},
      {"a stored text of control characters", "main", "one", announced, std::nullopt, 1, 1},
      {"to 256 listeners on two pages", "main", "many", x(1 << 20), std::nullopt, 2, 1},
      {"no one listens", "main", "nobody", x(largest), std::nullopt, 0},
      {"to two pages, within what is left", "main", "many", x(4 << 20), std::nullopt, 2},
      {"to two pages, past what is left", "main", "many", x(4 << 20), host::emit_over_budget_text(2 * ((4 << 20) + 2)),
       0},
      {"a little later, a little", "main", "many", x(1 << 20), std::nullopt, 2, 0.25},
      {"the largest to two pages after a long wait", "main", "many", x(largest), std::nullopt, 2, 60},
      {"then the budget is spent", "main", "one", x(4 << 20), host::emit_over_budget_text((4 << 20) + 2), 0},
      {"but not another page's", "record-button", "one", x(4 << 20), std::nullopt, 1},
  };
  for (const Case& c : cases) {
    delivered = bytes = 0;
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(c.seconds_later));
    auto r = channel.call("plugin:event|emit", Json{{"event", c.event}, {"payload", c.payload}}, c.from,
                          std::chrono::seconds(30));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    }
    EXPECT_EQ(delivered, c.pages) << c.what;
    EXPECT_LE(bytes, c.pages * (host::kMaxEmitPayloadBytes + 2048)) << c.what;
  }
}

// A page's messages count against it from arrival until answered: one that
// would pass the bound is refused at once, small ones still fit beside two of
// the largest, and answers make room again. Messages are routed on the main
// thread in the order sent, whether decoded where they arrive or elsewhere.
TEST(PageChannel, APageMayHaveOnlySoManyBytesInFlight) {
  host::HeadlessApp app;
  std::thread::id main_thread;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> routed;
  std::vector<host::Answerer> held;
  bool off_main = false;
  // "hold" keeps its answer until the test lets it go; the others answer.
  auto commands = [&](host::Invocation& inv) {
    {
      std::lock_guard lock(mu);
      if (std::this_thread::get_id() != main_thread) off_main = true;
      routed.push_back(inv.args.is_object() && inv.args.contains("n") ? inv.args["n"].get<std::string>() : "?");
      cv.notify_all();
      if (inv.name == "hold") {
        held.push_back(std::move(inv.answer));
        return true;
      }
    }
    inv.answer(Json(nullptr));
    return true;
  };
  host::Channel channel(app, commands);
  {
    std::promise<std::thread::id> id;
    app.post([&] { id.set_value(std::this_thread::get_id()); });
    main_thread = id.get_future().get();
  }
  auto message = [](const char* cmd, const std::string& n, size_t size) {
    const std::string head = std::string(R"({"cmd":")") + cmd + R"(","args":{"n":")" + n + R"(","pad":")";
    return head + std::string(size - head.size() - 3, 'x') + "\"}}";
  };
  const std::string large = message("hold", "L", base::kMaxMessageBytes);
  ASSERT_EQ(large.size(), base::kMaxMessageBytes);
  std::vector<std::optional<std::string>> answers;
  answers.reserve(16);  // written under the lock, never moved
  // Sends from the main thread, as the web view hands messages over.
  auto send = [&](std::string text) {
    std::promise<void> sent;
    app.post([&] {
      auto bytes = std::make_shared<const std::string>(std::move(text));
      const size_t slot = answers.size();
      answers.emplace_back();
      channel.receive_bounded_in_order(*bytes, bytes, "main", [&, slot](std::string reply, std::shared_ptr<void>) {
        std::lock_guard lock(mu);
        answers[slot] = outcome(reply);
        cv.notify_all();
      });
      sent.set_value();
    });
    sent.get_future().wait();
  };
  auto answer_of = [&](size_t slot) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers[slot].has_value(); });
    return answers[slot].value_or("no answer");
  };
  auto wait_routed = [&](size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return routed.size() >= n; });
  };
  send(message("hold", "1", base::kMaxMessageBytes));
  send(message("get_songs", "2", 100));
  send(message("hold", "3", base::kMaxMessageBytes));
  send(message("get_songs", "4", 100));
  ASSERT_TRUE(wait_routed(4));
  send(large);  // refused at once: two of the largest are in flight
  EXPECT_EQ(answer_of(4), host::too_much_in_flight_text(3 * base::kMaxMessageBytes));
  send(message("get_songs", "6", 1 << 20));  // a small one fits beside them
  EXPECT_EQ(answer_of(5), "ok");
  std::vector<host::Answerer> answering;
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(routed, (std::vector<std::string>{"1", "2", "3", "4", "6"}));
    EXPECT_FALSE(off_main) << "a message was routed off the main thread";
    ASSERT_EQ(held.size(), 2u);
    answering.push_back(std::move(held[0]));
  }
  answering.back()(Json(nullptr));  // its answer makes room for one more
  EXPECT_EQ(answer_of(0), "ok");
  send(large);
  ASSERT_TRUE(wait_routed(6));
  send(large);
  EXPECT_EQ(answer_of(7), host::too_much_in_flight_text(3 * base::kMaxMessageBytes));
  {
    std::lock_guard lock(mu);
    for (auto& a : held) answering.push_back(std::move(a));
    held.clear();
  }
  for (auto& a : answering) {
    if (a) a(Json(nullptr));
  }
}

// Takes messages on the main thread, as the web view hands them over, and
// keeps what each is answered.
struct Sender {
  host::App& app;
  host::Channel& channel;
  std::mutex mu;
  std::condition_variable cv;
  std::map<size_t, std::string> answers;
  // The answers' tokens: the page has not yet received them while they are
  // kept here.
  std::vector<std::shared_ptr<void>> unreceived;
  size_t next = 0;

  // Takes `text`, then runs `after` on the main thread in the same turn.
  size_t send(std::string text, std::function<void()> after = nullptr) {
    std::promise<size_t> slot;
    app.post([&] {
      auto bytes = std::make_shared<const std::string>(std::move(text));
      const size_t mine = next++;
      channel.receive_bounded_in_order(*bytes, bytes, "main",
                                       [this, mine](std::string reply, std::shared_ptr<void> received) {
                                         std::lock_guard lock(mu);
                                         answers[mine] = outcome(reply);
                                         unreceived.push_back(std::move(received));
                                         cv.notify_all();
                                       });
      if (after) after();
      slot.set_value(mine);
    });
    return slot.get_future().get();
  }
  std::string answer_of(size_t slot) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.count(slot) != 0; });
    return answers.count(slot) ? answers[slot] : "no answer";
  }
  std::string ask(std::string text) { return answer_of(send(std::move(text))); }
  void on_main(std::function<void()> fn) {
    std::promise<void> done;
    app.post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
};

// A message of `size` bytes naming `n` in its arguments.
std::string message_of(const char* cmd, const std::string& n, size_t size) {
  const std::string head = std::string(R"({"cmd":")") + cmd + R"(","args":{"n":")" + n + R"(","pad":")";
  return head + std::string(size - head.size() - 3, 'x') + "\"}}";
}

// A message runs only for the load of the page that sent it: one still
// being decoded when the page begins loading again, and one the old page
// sends while the new load is on its way, are refused and never run (a
// recording started for a page that is gone, a listener that would land in
// the new page); the new page's are served.
TEST(PageChannel, WhatAnEarlierLoadOfThePageSentIsRefused) {
  host::HeadlessApp app;
  std::mutex mu;
  std::vector<std::string> ran;
  auto commands = [&](host::Invocation& inv) {
    {
      std::lock_guard lock(mu);
      ran.push_back(inv.args["n"].get<std::string>());
    }
    inv.answer(Json(nullptr));
    return true;
  };
  host::Channel channel(app, commands);
  Sender page{app, channel};
  struct Case {
    const char* n;
    size_t size;
    std::function<void()> after;  // on the main thread, right after the message is taken
    bool runs;
  };
  const Case cases[] = {
      {"before", 100, nullptr, true},
      {"large, then a load begins", 1 << 20, [&] { channel.page_loading("main"); }, false},
      {"while the load is on its way", 100, nullptr, false},
      {"large, while the load is on its way", 1 << 20, nullptr, false},
      {"from the new page", 100, [&] { channel.page_loaded("main"); }, false},
      {"new", 100, nullptr, true},
      {"large, new", 1 << 20, nullptr, true},
      {"large, then the page closes", 1 << 20, [&] { channel.page_closed("main"); }, false},
      // Taken where it arrives, it has run before the load begins.
      {"then a load that replaced nothing", 100, [&] {
         channel.page_loading("main");
         channel.page_loaded("main");
       }, true},
      {"after it", 100, nullptr, true},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const std::string answer = page.answer_of(page.send(message_of("start_recording", c.n, c.size), c.after));
    EXPECT_EQ(answer, c.runs ? "ok" : host::page_reloaded_text()) << c.n;
    if (c.runs) expected.push_back(c.n);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, expected);
}

// An answer counts against its page until the page has it: one that would
// pass the bound is refused (the page may ask again), and while a page holds
// answers it has not yet received, its messages find that much less room. A
// short answer takes its message's room and always goes through.
TEST(PageChannel, AnswersNotYetReceivedCountAgainstThePage) {
  host::HeadlessApp app;
  auto commands = [](host::Invocation& inv) {
    if (inv.name == "get_songs") inv.answer(Json(std::string(std::stoul(inv.args["n"].get<std::string>()), 's')));
    else inv.answer(Json(1));
    return true;
  };
  host::Channel channel(app, commands);
  Sender page{app, channel};
  const std::string ten_mib = std::to_string(10 << 20);
  EXPECT_EQ(page.ask(message_of("get_songs", ten_mib, 100)), "ok");
  EXPECT_EQ(page.ask(message_of("get_songs", ten_mib, 100)), host::answer_too_large_text(host::kMaxBytesInFlight));
  EXPECT_EQ(page.ask(message_of("get_song", "1", 100)), "ok");
  const std::string refused = page.ask(message_of("get_song", "1", base::kMaxMessageBytes));
  EXPECT_EQ(refused.rfind("message refused:", 0), 0u) << refused;
  page.on_main([&] { page.unreceived.clear(); });  // the page has them now
  EXPECT_EQ(page.ask(message_of("get_song", "1", base::kMaxMessageBytes)), "ok");
  EXPECT_EQ(page.ask(message_of("get_songs", ten_mib, 100)), "ok");
  page.on_main([&] { page.unreceived.clear(); });
}

// A GLib main loop on a thread of its own plays the main thread.
struct LoopThread {
  explicit LoopThread(GMainContext* context)
      : context(context ? context : g_main_context_default()), loop(g_main_loop_new(this->context, FALSE)) {
    thread = std::thread([this] {
      g_main_context_push_thread_default(this->context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(this->context);
    });
    // Running: the loop's thread holds the context from here on.
    while (!g_main_loop_is_running(loop)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopThread() {
    end();
    g_main_loop_unref(loop);
  }
  // Quits from inside the loop (a quit before it runs would be lost).
  void end() {
    if (!thread.joinable()) return;
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
    thread.join();
  }
  GMainContext* context;
  GMainLoop* loop;
  std::thread thread;
};

// Work posted on the loop's own thread waits behind what was posted before
// it; GLib's invoke would have run it at once, ahead of them.
TEST(MainQueue, RunsWorkInTheOrderPostedFromAnyThread) {
  GMainContext* context = g_main_context_new();
  {
    host::MainQueue queue(context);
    LoopThread loop(context);
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::vector<int> order;
    auto note = [&](int n) {
      std::lock_guard lock(mu);
      order.push_back(n);
      cv.notify_all();
    };
    // Holds the loop until the two below are queued behind it.
    queue.post([&] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return go; });
    });
    queue.post([&] {
      note(1);
      queue.post([&] { note(3); });  // from the loop's thread, after 2
    });
    queue.post([&] { note(2); });
    {
      std::lock_guard lock(mu);
      go = true;
      cv.notify_all();
    }
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  }
  g_main_context_unref(context);
}

// After the loop has ended (the default context, as the GTK application
// runs it), work a worker posts never runs on that worker; GLib's invoke
// would take the idle context and run it there. Once the queue is closed,
// the work is dropped unrun, and a waiter on it is let go.
TEST(MainQueue, WorkPostedAfterTheLoopEndedNeverRunsOnThePoster) {
  host::MainQueue queue(nullptr);
  LoopThread loop(nullptr);
  std::atomic<int> ran_on_loop{0};
  std::atomic<bool> ran_on_poster{false};
  std::thread::id loop_thread = loop.thread.get_id();
  std::mutex mu;
  std::condition_variable cv;
  queue.post([&] {
    std::lock_guard lock(mu);
    if (std::this_thread::get_id() == loop_thread) ++ran_on_loop;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ran_on_loop.load() == 1; }));
  }
  loop.end();

  struct Mark {
    std::atomic<bool>* dropped;
    ~Mark() {
      if (dropped) *dropped = true;
    }
  };
  std::atomic<bool> dropped{false};
  auto post_from_worker = [&](bool mark) {
    std::thread worker([&] {
      auto m = std::make_shared<Mark>();
      if (mark) m->dropped = &dropped;
      const auto me = std::this_thread::get_id();
      queue.post([m, me, &ran_on_poster] {
        if (std::this_thread::get_id() == me) ran_on_poster = true;
      });
    });
    worker.join();
  };
  post_from_worker(false);  // the loop has ended; quitting has not begun
  EXPECT_FALSE(ran_on_poster);
  queue.close();  // quitting begins
  post_from_worker(true);
  EXPECT_FALSE(ran_on_poster);
  EXPECT_TRUE(dropped) << "the work was not dropped";
  // The default context is the process's: run what is left on it, here, so
  // no later test meets it; the work queued before the close is gone too.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran_on_poster);
  EXPECT_EQ(ran_on_loop.load(), 1);
}

}  // namespace
