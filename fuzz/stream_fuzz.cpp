// Fuzz target: the live-text functions (escape stripping, cleaning, merging,
// latest words) over lines of arbitrary bytes.
//
// Input: the first byte picks how many latest words to take (0-7); the rest
// is split into lines at '\n' and merged one by one, as the stream's reader
// does. Besides memory and undefined-behaviour errors it checks what the
// merge promises: the copying and the in-place merge agree, the gathered text
// only grows at its end and ends with the new piece, valid UTF-8 stays valid
// (no character is split), and the latest words come from the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "src/speech/whisper_stream.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

bool valid_utf8(std::string_view s) { return host::lossy_utf8(s) == s; }

size_t count_words(std::string_view s) {
  size_t n = 0;
  bool in_word = false;
  for (char c : s) {
    const bool space = c == ' ';
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t n = data[0] % 8;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string accumulated;
  while (true) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);

    const std::string stripped = whisper_stream::strip_ansi_codes(line);
    check(stripped.size() <= line.size(), "stripping never adds bytes");
    const std::string cleaned = whisper_stream::clean_transcription_text(stripped);
    check(cleaned.size() <= stripped.size(), "cleaning never adds bytes");

    if (!cleaned.empty()) {
      const std::string merged = whisper_stream::accumulate_text(accumulated, cleaned);
      check(merged.starts_with(accumulated), "the gathered text is kept");
      check(merged.ends_with(cleaned), "the merged text ends with the piece");
      check(merged.size() <= accumulated.size() + 1 + cleaned.size(), "a merge adds at most a space and the piece");
      if (valid_utf8(accumulated) && valid_utf8(cleaned)) check(valid_utf8(merged), "a merge splits no character");
    }

    const std::string before = accumulated;
    auto chunk = whisper_stream::merge_line(accumulated, line);
    check(chunk.has_value() == !cleaned.empty(), "a chunk for every line with text");
    if (chunk) {
      check(chunk->text == cleaned, "the chunk's text is the cleaned line");
      check(chunk->accumulated == accumulated, "the chunk carries the gathered text");
      check(accumulated == whisper_stream::accumulate_text(before, cleaned), "in-place and copying merges agree");
      check(chunk->latest_words.size() <= accumulated.size(), "the latest words come from the text");
      // Round-trips through the event's JSON without throwing.
      (void)host::to_text(whisper_stream::to_json(*chunk));
    } else {
      check(accumulated == before, "an empty line changes nothing");
    }

    const std::string latest = whisper_stream::extract_latest_words(accumulated, n);
    check(count_words(latest) <= n, "no more words than asked for");
    if (valid_utf8(accumulated)) check(valid_utf8(latest), "the latest words split no character");

    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return 0;
}
