// Memory running out at each allocation a page message's decoding makes, in
// turn. This program's operator new can be told to fail from the n-th
// allocation on its thread: the memory stays gone, as it does under real
// pressure, so whatever decoding frees on its way out must free without
// taking more.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/channel/message.h"

namespace {

// 0: allocations go through. Otherwise every allocation from the
// `fail_from`-th one (counted from arming) fails.
thread_local size_t fail_from = 0;
thread_local size_t allocations = 0;

void arm(size_t from) {
  allocations = 0;
  fail_from = from;
}
void disarm() { fail_from = 0; }

}  // namespace

// The plain form of operator new, which the standard containers call, and
// the two deletes that free what it returns: a sanitizer's runtime brings its
// own of every form, and would take a block from malloc() given to its delete
// for a mismatch.
void* operator new(std::size_t size) {
  if (fail_from != 0 && ++allocations >= fail_from) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A message that takes every way the decoder has: nested objects small
// enough to scan and large enough to index, a repeated key, arrays of every
// kind of value, strings too long to be kept inline, and an object that
// grows while it holds containers.
std::string message() {
  std::string wide = "{";
  for (int i = 0; i < 12; ++i) {
    wide += (i ? ",\"key number " : "\"key number ") + std::to_string(i) + "\":[\"value of key " +
            std::to_string(i) + "\",{\"n\":" + std::to_string(i) + "}]";
  }
  wide += ",\"key number 3\":\"the third key again, with a long value\"}";
  return R"({"cmd":"update_transcription_with_a_long_name","args":{"id":"0123456789abcdef0123",)"
         R"("updates":{"text":"a text longer than any kept inline","favorite":true,"n":-1.5,"z":null},)"
         R"("wide":)" + wide + R"(,"list":[[1,2],[3,"four four four four"],{"x":{"y":[null,false]}}]}})";
}

enum Outcome { kCompleted = 10, kAnswered = 11, kWrong = 12 };

}  // namespace

// Every allocation point either completes the decoding, whole, or is
// answered: decode_message throws std::bad_alloc, which the channel answers
// "not enough memory". None ends the process. Each point runs in a child
// process of its own, so one that ends it is counted, not fatal to the test.
TEST(PageMessage, EveryAllocationThatFailsWhileDecodingIsAnsweredOrCompletes) {
  const std::string text = message();
  auto whole = host::decode_message(text);
  ASSERT_TRUE(whole.ok()) << whole.error();
  const std::string cmd = whole->cmd, args = base::to_text(whole->args);

  size_t points = 0;
  {
    arm(static_cast<size_t>(-1));
    auto counted = host::decode_message(text);
    points = allocations;
    disarm();
  }
  ASSERT_GT(points, 100u);

  std::vector<size_t> ended, wrong;
  size_t answered = 0;
  for (size_t point = 1; point <= points + 1; ++point) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Outcome outcome;
      arm(point);
      try {
        auto m = host::decode_message(text);
        disarm();
        outcome = m.ok() && m->cmd == cmd && base::to_text(m->args) == args ? kCompleted : kWrong;
      } catch (const std::bad_alloc&) {
        disarm();
        outcome = kAnswered;
      }
      std::_Exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFEXITED(status)) {
      ended.push_back(point);
    } else if (WEXITSTATUS(status) == kAnswered) {
      ++answered;
    } else if (WEXITSTATUS(status) != kCompleted || point <= points) {
      wrong.push_back(point);  // a failed allocation went unnoticed, or the result differs
    }
  }
  auto list = [](const std::vector<size_t>& v) {
    std::string s;
    for (size_t p : v) s += " " + std::to_string(p);
    return s;
  };
  EXPECT_TRUE(ended.empty()) << ended.size() << " of " << points << " allocation points end the process:" << list(ended);
  EXPECT_TRUE(wrong.empty()) << "points whose decoding went wrong:" << list(wrong);
  EXPECT_EQ(answered, points);
}
