// Commands of the local store: songs, transcriptions, statistics, export,
// settings and keybinds. Each body decodes its arguments in the order the
// command table lists them (the first refusal is the answer and nothing runs),
// calls its module and turns the answer into JSON.
#include <optional>
#include <type_traits>
#include <vector>

#include "src/commands.h"
#include "src/settings.h"
#include "src/songs.h"
#include "src/stats_export.h"
#include "src/transcriptions.h"
#include "src/wire.h"

namespace lib {

namespace {

using host::Json;
using host::Result;

// The answer of a module as JSON, or its error text unchanged.
template <typename T>
Result<Json> answer(Result<T> r) {
  // The error is moved out of r, so r must not be read after this return. Callers can therefore
  // pass a module's Result straight in and need no check of their own.
  if (!r) return std::move(r).take_error();
  // The choice is made at compile time, so the branch not taken need not compile for T. Only these
  // three types become JSON directly; another one, int64_t for example, would go to the else
  // branch and need a database::to_json that accepts it.
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int32_t> || std::is_same_v<T, std::string>) {
    return Json(std::move(r).value());
  } else {
    return database::to_json(r.value());
  }
}

// Keeps "nothing found" apart from failure: an empty optional is a successful answer of null,
// while a failed Result stays an error.
template <typename T>
Result<Json> answer_optional(Result<std::optional<T>> r) {
  if (!r) return std::move(r).take_error();
  return r.value() ? database::to_json(*r.value()) : Json(nullptr);
}

template <typename T>
Result<Json> answer_list(Result<std::vector<T>> r) {
  if (!r) return std::move(r).take_error();
  // Starting from an explicit array makes an empty vector answer [], so the page can iterate over
  // the result without a null check.
  Json list = Json::array();
  for (const auto& item : r.value()) list.push_back(database::to_json(item));
  return list;
}

// Result<void> carries no value to convert, so success is answered as null and only the error has
// content.
Result<Json> answer_null(Result<void> r) {
  if (!r) return std::move(r).take_error();
  return Json(nullptr);
}

// ---- songs ----

Result<Json> get_songs(host::App&, const Json&) { return answer_list(database::get_songs()); }

Result<Json> get_song(host::App&, const Json& args) {
  // wire::arg throws ArgError when the key is missing or the reader refuses the value, which
  // leaves this function before the database is called. An id sent as the string "7" is refused,
  // not converted to 7.
  const int64_t id = wire::arg(args, "id", "get_song", wire::read_i64);
  return answer_optional(database::get_song(id));
}

Result<Json> create_song(host::App&, const Json& args) {
  const auto input = wire::arg(args, "input", "create_song", database::read_create_song_input);
  return answer(database::create_song(input));
}

Result<Json> update_song(host::App&, const Json& args) {
  // Decoding order decides which error the page sees: if both id and input are bad, only id is
  // reported. Swapping these two lines would change that answer.
  const int64_t id = wire::arg(args, "id", "update_song", wire::read_i64);
  const auto input = wire::arg(args, "input", "update_song", database::read_update_song_input);
  return answer(database::update_song(id, input));
}

Result<Json> delete_song(host::App&, const Json& args) {
  const int64_t id = wire::arg(args, "id", "delete_song", wire::read_i64);
  return answer(database::delete_song(id));
}

Result<Json> get_song_history(host::App&, const Json& args) {
  // The key is looked up exactly as written, so it must stay in the page's spelling, songId,
  // although the local variable is song_id.
  const int64_t song_id = wire::arg(args, "songId", "get_song_history", wire::read_i64);
  return answer_list(database::get_song_history(song_id));
}

// ---- transcriptions ----

Result<Json> add_transcription(host::App&, const Json& args) {
  const auto record = wire::arg(args, "transcription", "add_transcription", database::read_transcription_record);
  return answer(database::add_transcription(record));
}

Result<Json> get_transcription(host::App&, const Json& args) {
  const auto id = wire::arg(args, "id", "get_transcription", wire::read_string);
  return answer_optional(database::get_transcription(id));
}

Result<Json> get_transcriptions(host::App&, const Json& args) {
  constexpr const char* name = "get_transcriptions";
  database::TranscriptionQuery q;
  // For each of these six, a missing key or a null leaves the field empty, but a present value of
  // the wrong type still throws. Only the type and integer width are checked here: a limit of 250
  // passes on unchanged, and bounding it is left to the module.
  q.limit = wire::opt_arg(args, "limit", name, wire::read_i32);
  q.offset = wire::opt_arg(args, "offset", name, wire::read_i32);
  q.query = wire::opt_arg(args, "query", name, wire::read_string);
  q.sort_by = wire::opt_arg(args, "sortBy", name, wire::read_string);
  q.sort_order = wire::opt_arg(args, "sortOrder", name, wire::read_string);
  q.favorite = wire::opt_arg(args, "favorite", name, wire::read_bool);
  return answer(database::get_transcriptions(q));
}

Result<Json> update_transcription(host::App&, const Json& args) {
  const auto id = wire::arg(args, "id", "update_transcription", wire::read_string);
  const auto updates = wire::arg(args, "updates", "update_transcription", database::read_transcription_update);
  // The bool inside the Result is an answer in its own right: false reaches the page as a
  // successful JSON false, not as an error.
  return answer(database::update_transcription(id, updates));
}

Result<Json> delete_transcription(host::App&, const Json& args) {
  const auto id = wire::arg(args, "id", "delete_transcription", wire::read_string);
  return answer(database::delete_transcription(id));
}

Result<Json> get_transcription_count(host::App&, const Json&) { return answer(database::get_transcription_count()); }

// ---- statistics and export ----

Result<Json> get_transcription_stats(host::App&, const Json&) { return answer(database::get_transcription_stats()); }

Result<Json> export_transcriptions_csv(host::App& app, const Json&) {
  return answer(database::export_transcriptions_csv(app));
}

// ---- settings and keybinds ----

Result<Json> get_settings(host::App& app, const Json&) {
  // Unwrapped by hand because answer() converts through database::to_json, while this type's
  // conversion is in the settings namespace. get_keybinds does the same.
  auto r = settings::get_settings(app);
  if (!r) return std::move(r).take_error();
  return settings::to_json(r.value());
}

Result<Json> set_settings(host::App& app, const Json& args) {
  // The whole object is decoded before set_settings is called, so one bad field refuses the
  // command with nothing changed.
  const auto s = wire::arg(args, "settings", "set_settings", settings::read_settings);
  return answer_null(settings::set_settings(app, s));
}

Result<Json> get_keybinds(host::App& app, const Json&) {
  auto r = settings::get_keybinds(app);
  if (!r) return std::move(r).take_error();
  return settings::to_json(r.value());
}

Result<Json> set_keybind(host::App& app, const Json& args) {
  const auto name = wire::arg(args, "name", "set_keybind", wire::read_string);
  const auto accelerator = wire::arg(args, "accelerator", "set_keybind", wire::read_string);
  return answer_null(settings::set_keybind(app, name, accelerator));
}

// The handlers have internal linkage, so a command can be reached from outside only through its
// row here. Every handler keeps the same two parameters, even when it ignores them, to fit the
// table.
const CommandEntry kStoreCommands[] = {
    {"get_songs", Mode::Async, get_songs},
    {"get_song", Mode::Async, get_song},
    {"create_song", Mode::Async, create_song},
    {"update_song", Mode::Async, update_song},
    {"delete_song", Mode::Async, delete_song},
    {"get_song_history", Mode::Async, get_song_history},
    {"add_transcription", Mode::Async, add_transcription},
    {"get_transcription", Mode::Async, get_transcription},
    {"get_transcriptions", Mode::Async, get_transcriptions},
    {"update_transcription", Mode::Async, update_transcription},
    {"delete_transcription", Mode::Async, delete_transcription},
    {"get_transcription_count", Mode::Async, get_transcription_count},
    {"get_transcription_stats", Mode::Async, get_transcription_stats},
    {"export_transcriptions_csv", Mode::Async, export_transcriptions_csv},
    {"get_settings", Mode::Async, get_settings},
    {"set_settings", Mode::Async, set_settings},
    {"get_keybinds", Mode::Async, get_keybinds},
    {"set_keybind", Mode::Async, set_keybind},
};

}  // namespace

// The span points into kStoreCommands and copies nothing, which works because the array has static
// storage. Its length comes from the array type, so a new row needs no count updated.
std::span<const CommandEntry> store_commands() { return kStoreCommands; }

}  // namespace lib
