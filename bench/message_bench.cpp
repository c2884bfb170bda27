// message_bench: decoding a page message, beside the JSON library's plain
// reader on the same text.
//
//   message_bench [KEYS]     (default 80000 keys in the wide object)
//
// Three shapes of about the same size: a wide object (KEYS keys), a deep
// one (objects and arrays at the depth limit, many times over) and a long
// array. For each: the channel's decoding (decode_message: the size and
// depth checks and the ordered reader) against nlohmann::json::parse, the
// library's plain reader, which sorts keys into a tree and so keeps no
// order; and, for the wide object once, the library's ordered reader that
// the channel used before (its time grows with the square of the keys). Also
// the memory a decoded message holds per byte of its text. Medians of five
// runs; figures are printed, never judged.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/channel/message.h"
#include "table.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Params {
  size_t keys = 80000;
  int runs = 5;
};

double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

std::string message(const std::string& args) { return R"({"cmd":"get_songs","args":)" + args + "}"; }

std::string wide(size_t keys) {
  std::string t = "{";
  for (size_t i = 0; i < keys; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return t + "}";
}

// As many values nested to the depth limit as fill about `bytes`.
std::string deep(size_t bytes) {
  std::string one = "1";
  for (size_t i = 0; i + 3 < base::kMaxJsonDepth; i += 2) one = R"({"a":[)" + one + "]}";
  std::string t = "[";
  while (t.size() < bytes) t += (t.size() > 1 ? "," : "") + one;
  return t + "]";
}

// Pairs of a short string and a number, about `bytes` in all.
std::string long_array(size_t bytes) {
  std::string t = "[";
  for (size_t i = 0; t.size() < bytes; ++i) {
    t += (i ? ",[\"k" : "[\"k") + std::to_string(i) + "\"," + std::to_string(i) + "]";
  }
  return t + "]";
}

// Bytes the allocator holds for one decoded message, over its text's size.
double held_per_byte(const std::string& text) {
  const size_t before = mallinfo2().uordblks;
  auto m = host::decode_message(text);
  const size_t after = mallinfo2().uordblks;
  if (!m) return 0;
  return static_cast<double>(after - before) / static_cast<double>(text.size());
}

}  // namespace

int main(int argc, char** argv) {
  Params p;
  if (argc > 1) p.keys = std::strtoull(argv[1], nullptr, 10);

  const std::string wide_text = message(wide(p.keys));
  struct Shape {
    const char* name;
    std::string text;
  };
  const Shape shapes[] = {
      {"wide object", wide_text},
      {"deep object", message(deep(wide_text.size()))},
      {"long array", message(long_array(wide_text.size()))},
  };
  std::printf("decoding a page message (%zu keys in the wide object), median of %d runs:\n", p.keys, p.runs);
  std::printf("  %-12s %10s %12s %14s %7s %14s\n", "shape", "bytes", "channel ms", "plain JSON ms", "ratio",
              "held per byte");
  for (const Shape& s : shapes) {
    if (!host::decode_message(s.text)) {
      std::printf("  %-12s refused: %s\n", s.name, host::decode_message(s.text).error().c_str());
      continue;
    }
    const double ours = median_ms(p.runs, [&] { (void)host::decode_message(s.text); });
    const double plain = median_ms(p.runs, [&] { (void)nlohmann::json::parse(s.text); });
    std::printf("  %-12s %10zu %12.1f %14.1f %7.2f %14.1f\n", s.name, s.text.size(), ours, plain, ours / plain,
                held_per_byte(s.text));
    const std::string figure = std::string("decoding a ") + s.name + " message (" +
                               std::to_string(s.text.size() / 1024) + " KiB)";
    char goal[96];
    std::snprintf(goal, sizeof goal, "<= 2 x plain nlohmann::json (%.1f ms)", plain);
    table_row(figure.c_str(), goal, 2 * plain, ours, "ms");
  }
  // Once: each run of it takes seconds.
  const double ordered = median_ms(1, [&] { (void)base::Json::parse(wide_text); });
  std::printf("  the library's ordered reader on the wide object (the channel's before): %.1f ms\n", ordered);
  const std::string limit = message("\"" + std::string(base::kMaxMessageBytes, 'x') + "\"");
  const double refused = median_ms(p.runs, [&] { (void)host::decode_message(limit); });
  std::printf("  a message over the %zu MiB limit, refused: %.3f ms\n", base::kMaxMessageBytes >> 20, refused);
  return 0;
}
