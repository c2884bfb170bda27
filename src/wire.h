// Strict readers for JSON that arrives from the page.
//
// Every command argument and record field goes through these: a value of the
// wrong type, an integer out of its field's range or a fraction where an
// integer belongs is refused with a description of the mismatch, never
// converted, wrapped or truncated.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/json.h"

namespace wire {

using host::Json;

// A value that does not fit what the reader expects. `what()` is the detail.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a JSON value is named in a mismatch: string "x", integer `5`, map, ...
std::string describe(const Json& j);
[[noreturn]] void mismatch(const Json& j, std::string_view expected);

int64_t read_i64(const Json& j);
int32_t read_i32(const Json& j);
uint64_t read_u64(const Json& j);
uint32_t read_u32(const Json& j);
uint8_t read_u8(const Json& j);
double read_f64(const Json& j);
bool read_bool(const Json& j);
std::string read_string(const Json& j);
std::vector<uint8_t> read_bytes(const Json& j);

// Field access for records: `struct_name` names the record in mismatches.
class ObjectReader {
 public:
  ObjectReader(const Json& j, std::string_view struct_name);

  template <typename Reader>
  auto required(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const Json&>())) {
    const Json* v = find(key);
    if (!v) throw DecodeError("missing field `" + std::string(key) + "`");
    return reader(*v);
  }

  // Missing or null is absent.
  template <typename Reader>
  auto optional(std::string_view key, Reader reader) const
      -> std::optional<decltype(reader(std::declval<const Json&>()))> {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return reader(*v);
  }

  // The key's value if present (null included), for readers that treat null
  // specially.
  const Json* find(std::string_view key) const;

 private:
  const Json& j_;
};

// Thrown by arg()/opt_arg(); `what()` is the whole error text the command
// answers.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

template <typename Reader>
auto arg(const Json& args, std::string_view key, std::string_view command, Reader reader)
    -> decltype(reader(std::declval<const Json&>())) {
  const Json* v = nullptr;
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) v = &*it;
  }
  if (!v) {
    throw ArgError(invalid_args_text(
        key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  try {
    return reader(*v);
  } catch (const DecodeError& e) {
    throw ArgError(invalid_args_text(key, command, e.what()));
  }
}

template <typename Reader>
auto opt_arg(const Json& args, std::string_view key, std::string_view command, Reader reader)
    -> std::optional<decltype(reader(std::declval<const Json&>()))> {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::nullopt;
  try {
    return reader(*it);
  } catch (const DecodeError& e) {
    throw ArgError(invalid_args_text(key, command, e.what()));
  }
}

}  // namespace wire
