/*
 * Turns JSON values into C++ types without coercing between kinds, throwing DecodeError when one
 * does not fit. The integer readers share one template, which separates a number out of range
 * ("invalid value") from a value of the wrong kind ("invalid type"). The latter goes through
 * mismatch(), which uses describe() to put the offending value in the text.
 */
#include "base/wire.h"

#include <cmath>
#include <limits>

namespace wire {

namespace {

std::string quoted(const std::string& s) {
  // The value is shown the way JSON would write it.
  return base::to_text(Json(s));
}

template <typename T>
T read_integer(const Json& j, std::string_view name) {
  // Tested first because is_number_integer() also holds for unsigned values, and one above the
  // int64_t maximum would come out negative through the signed branch. For u8, 255 passes and 256
  // throws.
  if (j.is_number_unsigned()) {
    const auto v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      throw DecodeError("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
    }
    return static_cast<T>(v);
  }
  if (j.is_number_integer()) {
    const auto v = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is checked before the cast below: as u64, -1 would become 18446744073709551615
      // and pass the range check.
      if (v < 0) throw DecodeError("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
      if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        throw DecodeError("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
      }
    } else {
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        throw DecodeError("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
      }
    }
    return static_cast<T>(v);
  }
  // Floating-point numbers end here too, even whole ones: 5.0 is refused, not read as 5.
  mismatch(j, name);
}

}  // namespace

std::string describe(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(j.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(j.get<uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + base::to_text(j) + "`";
    case Json::value_t::string:
      return "string " + quoted(j.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void mismatch(const Json& j, std::string_view expected) {
  throw DecodeError("invalid type: " + describe(j) + ", expected " + std::string(expected));
}

int64_t read_i64(const Json& j) { return read_integer<int64_t>(j, "i64"); }
int32_t read_i32(const Json& j) { return read_integer<int32_t>(j, "i32"); }
uint64_t read_u64(const Json& j) { return read_integer<uint64_t>(j, "u64"); }
uint8_t read_u8(const Json& j) { return read_integer<uint8_t>(j, "u8"); }

double read_f64(const Json& j) {
  // Integers are accepted as well; beyond 2^53 the double may be rounded.
  if (!j.is_number()) mismatch(j, "f64");
  return j.get<double>();
}

bool read_bool(const Json& j) {
  if (!j.is_boolean()) mismatch(j, "a boolean");
  return j.get<bool>();
}

std::string read_string(const Json& j) {
  if (!j.is_string()) mismatch(j, "a string");
  return j.get<std::string>();
}

std::vector<uint8_t> read_bytes(const Json& j) {
  if (!j.is_array()) mismatch(j, "a sequence");
  std::vector<uint8_t> out;
  out.reserve(j.size());
  // One bad element, such as 256 or -1, throws and discards the bytes read so far; the error names
  // the value, not its index.
  for (const auto& v : j) out.push_back(read_u8(v));
  return out;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

}  // namespace wire
