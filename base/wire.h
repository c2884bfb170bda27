// Strict readers for JSON that arrives from the page.
//
// Every command argument and record field goes through these: a value of the
// wrong type, an integer out of its field's range or a fraction where an
// integer belongs is refused with a description of the mismatch, never
// converted, wrapped or truncated.
#pragma once

#include <cstdint>
#include <optional>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace wire {

using base::Json;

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
uint8_t read_u8(const Json& j);
double read_f64(const Json& j);
bool read_bool(const Json& j);
std::string read_string(const Json& j);
std::vector<uint8_t> read_bytes(const Json& j);

// One field of a record: its key, whether a reader requires it, and the
// member that holds it. A record's table of fields is its one description:
// it drives the reader below, the writer (write_record) and, for stored
// records, the column list and the row reader (src/store/database.h).
template <typename Rec>
struct Field {
  using record_type = Rec;
  using Member = std::variant<std::string Rec::*, int64_t Rec::*, int32_t Rec::*, double Rec::*, bool Rec::*,
                              std::optional<std::string> Rec::*, std::optional<int64_t> Rec::*,
                              std::optional<int32_t> Rec::*, std::optional<double> Rec::*, std::optional<bool> Rec::*>;
  std::string_view key;
  bool required;
  Member member;

  // Stores the field's JSON value; for an optional field never called with
  // null (null means absent).
  void read(Rec& record, const Json& value) const {
    std::visit([&](auto m) { read_value(record.*m, value); }, member);
  }
  // Whether the record holds a value for the field (an optional may not).
  bool present(const Rec& record) const {
    return std::visit([&](auto m) { return is_present(record.*m); }, member);
  }
  void write(const Rec& record, Json& object) const {
    std::visit([&](auto m) { object[std::string(key)] = write_value(record.*m); }, member);
  }

 private:
  static void read_value(std::string& out, const Json& v) { out = read_string(v); }
  static void read_value(int64_t& out, const Json& v) { out = read_i64(v); }
  static void read_value(int32_t& out, const Json& v) { out = read_i32(v); }
  static void read_value(double& out, const Json& v) { out = read_f64(v); }
  static void read_value(bool& out, const Json& v) { out = read_bool(v); }
  template <typename T>
  static void read_value(std::optional<T>& out, const Json& v) {
    T value{};
    read_value(value, v);
    out = std::move(value);
  }
  template <typename T>
  static bool is_present(const T&) {
    return true;
  }
  template <typename T>
  static bool is_present(const std::optional<T>& v) {
    return v.has_value();
  }
  template <typename T>
  static Json write_value(const T& v) {
    return Json(v);
  }
  template <typename T>
  static Json write_value(const std::optional<T>& v) {
    return base::or_null(v);
  }
};

// The record as an object of its fields in table order, absent optional
// fields as null.
template <typename Rec, size_t N>
Json write_record(const Rec& record, const Field<Rec> (&fields)[N]) {
  Json j = Json::object();
  for (const auto& f : fields) f.write(record, j);
  return j;
}

// The reader of every record that crosses the IPC boundary or is read from a
// settings file. Reads a record given as an object (unknown keys ignored, values checked in
// the order the sender wrote them, then missing required keys reported in
// field order) or as an array of exactly the fields in order (optional ones
// as null). Throws DecodeError with the reader's detail.
template <typename Rec, size_t N>
Rec read_record(const Json& j, std::string_view struct_name, const Field<Rec> (&fields)[N]) {
  Rec record{};
  if (j.is_array()) {
    const size_t len = j.size();
    for (size_t i = 0; i < N; ++i) {
      if (i >= len) {
        throw DecodeError("invalid length " + std::to_string(len) + ", expected struct " +
                                std::string(struct_name) + " with " + std::to_string(N) + " elements");
      }
      const Json& v = j[i];
      if (!fields[i].required && v.is_null()) continue;
      fields[i].read(record, v);
    }
    if (len > N) {
      throw DecodeError("invalid length " + std::to_string(len) + ", expected fewer elements in array");
    }
    return record;
  }
  if (!j.is_object()) mismatch(j, "struct " + std::string(struct_name));
  bool seen[N] = {};
  for (const auto& [key, value] : j.items()) {
    for (size_t i = 0; i < N; ++i) {
      if (fields[i].key != key) continue;
      seen[i] = true;
      if (fields[i].required || !value.is_null()) fields[i].read(record, value);
      break;
    }
  }
  for (size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) {
      throw DecodeError("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return record;
}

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
