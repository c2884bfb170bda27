// The application's IPC commands: the registry, its dispatcher, and the two
// helpers every command body uses (its arguments and its answer).
//
// The registry is a constant table assembled from the subsystems' own tables
// (store, speech, desktop), each beside the code it calls. dispatch() matches
// a name by its length first and then byte for byte, hands asynchronous
// commands to the worker pool and runs the one synchronous command on the
// calling (main) thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/wire.h"
#include "host/ipc.h"

namespace commands {

enum class Mode { Sync, Async };

// A command's arguments as its body sees them: the JSON the page sent and
// the command's own name, which every refusal names. get() and opt() read one
// key through a wire reader and throw wire::ArgError with the whole error
// text the command answers.
class Args {
 public:
  Args(std::string_view command, const host::Json& json) : command_(command), json_(json) {}

  std::string_view command() const { return command_; }
  const host::Json& json() const { return json_; }

  template <typename Reader>
  auto get(std::string_view key, Reader reader) const {
    return wire::arg(json_, key, command_, reader);
  }
  template <typename Reader>
  auto opt(std::string_view key, Reader reader) const {
    return wire::opt_arg(json_, key, command_, reader);
  }

 private:
  std::string_view command_;
  const host::Json& json_;
};

using Body = host::Result<host::Json> (*)(host::App& app, const Args& args);

struct Entry {
  std::string_view name;
  Mode mode;
  Body body;
};

// ---- answers ----

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
}  // namespace detail

// A module's value as the page receives it: plain values as themselves, an
// absent one as null, a list item by item, and a record through its own
// to_json (found in the record's namespace).
template <typename T>
host::Json to_answer(const T& value) {
  if constexpr (std::is_same_v<T, host::Json>) {
    return value;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return host::Json(value);
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? to_answer(*value) : host::Json(nullptr);
  } else if constexpr (detail::is_vector<T>::value) {
    host::Json list = host::Json::array();
    for (const auto& item : value) list.push_back(to_answer(item));
    return list;
  } else {
    return to_json(value);
  }
}

// The answer to a module's result: its value as above (null for nothing), or
// its error text unchanged.
template <typename T>
host::Result<host::Json> answer(host::Result<T> r) {
  if (!r) return std::move(r).take_error();
  if constexpr (std::is_void_v<T>) {
    return host::Json(nullptr);
  } else {
    return to_answer(r.value());
  }
}

// ---- the registry ----

// The subsystems' tables.
std::span<const Entry> store_commands();
std::span<const Entry> speech_commands();
std::span<const Entry> desktop_commands();

// Commands by name: matched by length first, then byte for byte.
class Registry {
 public:
  explicit Registry(std::initializer_list<std::span<const Entry>> tables);
  std::span<const Entry> all() const { return all_; }
  const Entry* find(std::string_view name) const;

 private:
  std::vector<Entry> all_;
  std::vector<std::vector<const Entry*>> by_length_;
};

// Every registered command, in table order.
std::span<const Entry> registry();
const Entry* find(std::string_view name);

// Takes the call (true) or refuses it unanswered (false).
bool dispatch(host::Invocation& invocation);

// Runs a body with its own name and turns argument errors and escaped
// exceptions into error texts. Used by dispatch and by tests.
host::Result<host::Json> run_body(const Entry& entry, host::App& app, const host::Json& args);

}  // namespace commands
