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
inline Json parse_json_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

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

}  // namespace base
