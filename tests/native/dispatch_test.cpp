/*
 * Follows a command call from its name to its answer: lookup in the registry, decoding of JSON
 * arguments, running the body, and the single answer that comes back through a callback. Lookups,
 * readers and bodies are first tested directly, then together through commands::dispatch with a
 * headless app. The last test covers the worker pool behind host::spawn, where calls beyond the
 * number of workers have to queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "support.h"
#include "src/commands/registry.h"
#include "base/worker_pool.h"
#include "base/wire.h"

namespace {

using host::Json;
using testing_support::AppFixture;

// Turns an answer given through a callback, possibly on another thread, into a value the test can
// wait for. The callback keeps a pointer to this object, so the object must outlive the call. mu
// guards value.
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<host::Result<Json>> value;
  host::Answerer answerer() {
    return host::answer_once([this](host::Result<Json> r) {
      std::lock_guard lock(mu);
      value.emplace(std::move(r));
      cv.notify_all();
    });
  }
  host::Result<Json> wait() {
    std::unique_lock lock(mu);
    // The predicate covers an answer that arrives before the wait begins, whose notification would
    // otherwise be missed. After ten seconds the caller gets the error "no answer" and the test
    // does not hang.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return value.has_value(); });
    return value ? *value : host::Result<Json>(host::err("no answer"));
  }
};

TEST(Registry, NamesAreUniqueSnakeCaseAndWithinLength) {
  std::set<std::string_view> seen;
  for (const auto& e : commands::registry()) {
    EXPECT_TRUE(seen.insert(e.name).second) << e.name;
    EXPECT_GE(e.name.size(), 8u);
    EXPECT_LE(e.name.size(), 32u);
    for (char c : e.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << e.name;
    // Compares two truth values, so it fails both when another command becomes Sync and when this
    // one stops being so.
    EXPECT_EQ(e.mode == commands::Mode::Sync, e.name == "get_device_fingerprint") << e.name;
  }
}

TEST(Registry, MatchesExactBytesOnly) {
  ASSERT_NE(commands::find("update_tray_icon"), nullptr);
  // Near misses: another case, a trailing space or line feed, one letter short, empty, a mere
  // prefix, and 33 letters, one above the longest name allowed.
  for (const char* name : {"Update_tray_icon", "update_tray_icon ", "update_tray_ico", "", "get",
                           "a_name_that_is_thirty_three_long_", "update_tray_icon\n"}) {
    EXPECT_EQ(commands::find(name), nullptr) << '"' << name << '"';
  }
}

// A body that answers the name the registry handed it.
host::Result<Json> own_name(host::App&, const commands::Args& args) { return Json(std::string(args.command())); }

TEST(Registry, FindsNamesOfAnyLengthInItsOwnTables) {
  // 40 letters is more than the 32 allowed in the built-in table, so a lookup limit taken from
  // that table would miss this name.
  const std::string long_name(40, 'x');
  const commands::Entry table[] = {
      {"short", commands::Mode::Async, own_name},
      {long_name, commands::Mode::Async, own_name},
  };
  const commands::Registry r{table};
  ASSERT_EQ(r.all().size(), 2u);
  for (std::string_view name : {std::string_view("short"), std::string_view(long_name)}) {
    const commands::Entry* e = r.find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->name, name);
  }
  // One letter more and one less than a known name, all the same letter: comparing just a common
  // prefix would wrongly find them.
  EXPECT_EQ(r.find(std::string(41, 'x')), nullptr);
  EXPECT_EQ(r.find(std::string(39, 'x')), nullptr);
  EXPECT_EQ(r.find(""), nullptr);
}

TEST(Registry, HandsEachBodyItsOwnName) {
  host::HeadlessApp app;
  for (const auto& e : commands::registry()) {
    // Keeps the real name and mode but swaps in own_name, so no real command does its work here.
    const commands::Entry named{e.name, e.mode, own_name};
    EXPECT_EQ(commands::run_body(named, app, Json::object()).value(), Json(std::string(e.name)));
  }
  // An argument refusal names the command that refused.
  const commands::Entry* e = commands::find("get_song");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(commands::run_body(*e, app, Json::object()).error(),
            "invalid args `id` for command `get_song`: command get_song missing required key id");
}

// A record with one required and one optional field, for the record reader.
struct Pair {
  int64_t a = 0;
  std::optional<int64_t> b;
};
// The order matters as well as the names: a record may also arrive as an array, which is read by
// position, so [1,null] gives a = 1 and an empty b.
const wire::Field<Pair> kPairFields[] = {
    {"a", true, &Pair::a},
    {"b", false, &Pair::b},
};
Pair read_pair(const Json& j) { return wire::read_record(j, "Pair", kPairFields); }

TEST(Wire, ReadersRefuseWhatDoesNotFit) {
  struct Case {
    const char* json;
    std::function<void(const Json&)> read;
    const char* detail;  // empty: accepted
  };
  // "invalid type" means the wrong kind of value, "invalid value" the right kind out of range:
  // 2147483647 fits i32 and 2147483648 does not. 1.0 is refused as a byte because it is written as
  // a floating point number. In an object, unknown keys are ignored and an optional field may be
  // null or absent; an array must have both elements, so [1] fails where {"a":1} passes.
  const Case cases[] = {
      {"true", [](const Json& j) { wire::read_bool(j); }, ""},
      {"\"true\"", [](const Json& j) { wire::read_bool(j); }, "invalid type: string \"true\", expected a boolean"},
      {"1", [](const Json& j) { wire::read_bool(j); }, "invalid type: integer `1`, expected a boolean"},
      {"null", [](const Json& j) { wire::read_string(j); }, "invalid type: null, expected a string"},
      {"2147483647", [](const Json& j) { wire::read_i32(j); }, ""},
      {"2147483648", [](const Json& j) { wire::read_i32(j); }, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", [](const Json& j) { wire::read_i32(j); }, "invalid value: integer `-2147483649`, expected i32"},
      {"1.5", [](const Json& j) { wire::read_i64(j); }, "invalid type: floating point `1.5`, expected i64"},
      {"18446744073709551615", [](const Json& j) { wire::read_i64(j); },
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"-1", [](const Json& j) { wire::read_u64(j); }, "invalid value: integer `-1`, expected u64"},
      {"[0,255]", [](const Json& j) { wire::read_bytes(j); }, ""},
      {"[0,256]", [](const Json& j) { wire::read_bytes(j); }, "invalid value: integer `256`, expected u8"},
      {"[1.0]", [](const Json& j) { wire::read_bytes(j); }, "invalid type: floating point `1.0`, expected u8"},
      {"{}", [](const Json& j) { wire::read_bytes(j); }, "invalid type: map, expected a sequence"},
      {"\"x\"", [](const Json& j) { read_pair(j); }, "invalid type: string \"x\", expected struct Pair"},
      {"{\"b\":1}", [](const Json& j) { read_pair(j); }, "missing field `a`"},
      {"{\"a\":1}", [](const Json& j) { EXPECT_EQ(read_pair(j).b, std::nullopt); }, ""},
      {"{\"b\":null,\"a\":1,\"c\":2}", [](const Json& j) { EXPECT_EQ(read_pair(j).b, std::nullopt); }, ""},
      {"[1,null]", [](const Json& j) { EXPECT_EQ(read_pair(j).a, 1); }, ""},
      {"[1]", [](const Json& j) { read_pair(j); }, "invalid length 1, expected struct Pair with 2 elements"},
      {"{\"a\":\"1\",\"b\":2}", [](const Json& j) { read_pair(j); }, "invalid type: string \"1\", expected i64"},
  };
  for (const auto& c : cases) {
    const Json j = Json::parse(c.json);
    try {
      c.read(j);
      // Reached when the reader accepted the value, so a case that expected a refusal fails here.
      EXPECT_STREQ(c.detail, "") << c.json;
    } catch (const wire::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c.detail) << c.json;
    }
  }
}

TEST(Wire, ArgumentErrorTexts) {
  const Json args = Json::parse(R"({"flag":"yes","extra":1})");
  try {
    wire::arg(args, "isRecording", "update_tray_icon", wire::read_bool);
    FAIL();
  } catch (const wire::ArgError& e) {
    EXPECT_EQ(std::string(e.what()),
              "invalid args `isRecording` for command `update_tray_icon`: command update_tray_icon missing required key "
              "isRecording");
  }
  try {
    wire::arg(args, "flag", "update_tray_icon", wire::read_bool);
    FAIL();
  } catch (const wire::ArgError& e) {
    EXPECT_EQ(std::string(e.what()),
              "invalid args `flag` for command `update_tray_icon`: invalid type: string \"yes\", expected a boolean");
  }
  // null and a missing key both count as no value for an optional argument.
  EXPECT_FALSE(wire::opt_arg(Json::parse(R"({"limit":null})"), "limit", "get_transcriptions", wire::read_i32));
  EXPECT_FALSE(wire::opt_arg(Json::object(), "limit", "get_transcriptions", wire::read_i32));
  EXPECT_EQ(*wire::opt_arg(Json::parse(R"({"limit":7})"), "limit", "get_transcriptions", wire::read_i32), 7);
}

class Dispatch : public AppFixture {
 protected:
  // Dispatches as the host does; answers the not-found text on refusal.
  host::Result<Json> dispatch(const std::string& name, const Json& args) {
    Answer a;
    host::Invocation inv{name, args, &app, "main", a.answerer()};
    // Copied before the call, so a refusal can still be answered whatever dispatch does with inv.
    host::Answerer keep = inv.answer;
    // false means the name was not found and no body will answer, so the answer is given here;
    // otherwise wait() would run into its timeout.
    if (!commands::dispatch(inv)) keep(host::err(host::not_found_text(name)));
    return a.wait();
  }
};

TEST_F(Dispatch, AnswersOnceWithResultOrErrorText) {
  struct Case {
    std::string name;
    const char* args;
    std::optional<std::string> error;  // nullopt: success with null
  };
  const std::vector<Case> cases = {
      {"update_tray_icon", R"({"isRecording":true})", std::nullopt},
      {"update_tray_icon", R"({"isRecording":false,"unknown":[1,2]})", std::nullopt},
      {"update_tray_icon", R"({"isRecording":"true"})",
       "invalid args `isRecording` for command `update_tray_icon`: invalid type: string \"true\", expected a boolean"},
      {"update_tray_icon", "{}",
       "invalid args `isRecording` for command `update_tray_icon`: command update_tray_icon missing required key "
       "isRecording"},
      {"Update_tray_icon", "{}", "Command Update_tray_icon not found"},
      {"update_tray_icon ", "{}", "Command update_tray_icon  not found"},
      {"get_son", "{}", "Command get_son not found"},
      {std::string(33, 'a'), "{}", "Command " + std::string(33, 'a') + " not found"},
  };
  for (const auto& c : cases) {
    auto r = dispatch(c.name, Json::parse(c.args));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name << ' ' << c.args;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ' ' << r.error();
      EXPECT_TRUE(r.value().is_null());
    }
  }
}

TEST(AnswerOnce, SecondAnswerIsDroppedAndADroppedCallStillAnswers) {
  int calls = 0;
  std::string last;
  {
    auto a = host::answer_once([&](host::Result<Json> r) {
      ++calls;
      last = r.ok() ? "ok" : r.error();
    });
    a(Json(1));
    a(host::err("late"));
  }
  // Checked after the scope has closed, so it also shows that destroying an answerer already used
  // does not answer again.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, "ok");
  {
    // Never called: leaving the scope has to deliver the text given as the second argument, so a
    // caller is not left waiting.
    auto a = host::answer_once([&](host::Result<Json> r) { last = r.error(); }, "dropped");
  }
  EXPECT_EQ(last, "dropped");
}

// A flood of calls that all block waits in the queue: no more than the pool's
// workers run at once, on no more threads than that, and every task still
// runs once they are let go.
TEST(WorkerPool, AFloodOfBlockingTasksWaitsForAFixedNumberOfWorkers) {
  // Tasks left over from earlier tests would occupy workers and upset the counts.
  host::wait_idle();
  constexpr int kTasks = 100;
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, done = 0;
  bool let_go = false;
  std::set<std::thread::id> threads;
  for (int i = 0; i < kTasks; ++i) {
    // The task refers to the test's locals, which is why the test may not end before wait_idle has
    // returned. Waiting on cv releases mu, so other tasks can enter and be counted while this one
    // blocks.
    host::spawn([&] {
      std::unique_lock lock(mu);
      threads.insert(std::this_thread::get_id());
      // The peak is recorded at the moment of entry, so even a brief excess shows up in most after
      // the tasks are gone.
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(lock, [&] { return let_go; });
      --running;
      ++done;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return running >= host::kWorkers; }));
    // A pool that started a thread per task would now run more of them.
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return running > host::kWorkers; });
    let_go = true;
    cv.notify_all();
  }
  // Has to come after the block above has released mu: the tasks need it to wake up and finish,
  // and waiting for them while holding it would never end.
  host::wait_idle();
  std::lock_guard lock(mu);
  EXPECT_EQ(done, kTasks);
  EXPECT_EQ(most, host::kWorkers);
  EXPECT_LE(threads.size(), static_cast<size_t>(host::kWorkers));
}

}  // namespace
