// JSON as it crosses the IPC boundary.
//
// Key order is part of several records' contracts, so the wire type keeps
// insertion order. Text read from disk or a child process may not be valid
// UTF-8; dump() would throw on it, so everything leaving the process goes
// through to_text(), which replaces bad bytes with U+FFFD.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using Json = nlohmann::ordered_json;

inline std::string to_text(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// An optional field as the wire writes it: the value, or null when absent.
template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// A member's text, or the empty text when the member is missing or holds no
// string: for arguments where an absent text means the same as an empty one
// (the strict readers are in base/wire.h).
inline std::string string_or_empty(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Parses a JSON text that came from outside the process; discarded when it
// is not valid JSON. The whole text counts: the parser takes a NUL byte for
// the end of its input, so "{...}" followed by a NUL and anything at all
// would pass. JSON has no raw NUL anywhere (inside strings it is escaped), so
// a text holding one is refused here.
//
// Takes time linear in the text's size. The library's own reader inserts each
// key of an ordered object by comparing it with every key before it, so an
// object of n keys took time in n squared (80,000 keys: seconds); this one
// finds a repeated key through a hash of the keys instead. A key given twice
// keeps its first place and takes the last value, as the library's reader
// does. Throws std::bad_alloc when memory runs out, having freed what it
// read without needing more.
Json parse_json_text(std::string_view text);

// Empties a value from its leaves up, taking no memory: the library's own
// freeing of a container does, and after an allocation has failed there may
// be none (a destructor that throws ends the process). What is left, an
// empty container, frees without.
void release_json(Json& j);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The deepest nesting of arrays and objects a message from a page may have.
// The JSON library parses, copies, compares and writes values recursively, so
// a message nested tens of thousands of levels deep would overflow the stack;
// one nested deeper than this is refused before anything parses it.
inline constexpr size_t kMaxJsonDepth = 128;

// Whether the JSON text nests arrays and objects at most `limit` levels deep.
// A single pass without recursion; brackets inside strings (escaped quotes
// included) do not count. The text is not otherwise checked: the parser
// does that afterwards.
bool json_depth_within(std::string_view text, size_t limit = kMaxJsonDepth);

// The answer to a message nested too deep.
std::string too_deep_text(size_t limit = kMaxJsonDepth);

// The largest message a page may send, checked before anything reads it.
// A decoded message holds up to about 20 times its text (objects nested to
// the depth limit; a long array of small values about 10), on the main
// thread: this bounds that to some 170 MB and a tenth of a second. The
// interface's largest messages are a song's code (create_song, update_song,
// the clipboard: some kB, 20 kB for a long song) and a transcription
// (add_transcription: about 1 kB a minute of speech); save_audio_to_temp,
// which no page calls, writes bytes as a JSON array, about 3.6 characters a
// byte, so this still carries a WAV of a minute of 16 kHz mono speech.
inline constexpr size_t kMaxMessageBytes = size_t{8} << 20;

// The answer to a message of `size` bytes, over the limit.
std::string too_large_text(size_t size, size_t limit = kMaxMessageBytes);

}  // namespace base
