// Commands of the local store: songs, transcriptions, statistics, export,
// settings and keybinds. Each body decodes its arguments in the order the
// command table lists them (the first refusal is the answer and nothing runs),
// calls its module and answers through answer().
#include "src/commands/registry.h"
#include "src/store/settings.h"
#include "src/store/songs.h"
#include "src/store/stats_export.h"
#include "src/store/transcriptions.h"
#include "base/wire.h"

namespace commands {

namespace {

using base::Json;
using base::Result;

// ---- songs ----

Result<Json> get_songs(host::App&, const Args&) { return answer(database::get_songs()); }

Result<Json> get_song(host::App&, const Args& args) {
  const int64_t id = args.get("id", wire::read_i64);
  // The result wraps an optional record, so an id without a song can be told apart from a failed
  // read.
  return answer(database::get_song(id));
}

Result<Json> create_song(host::App&, const Args& args) {
  const auto input = args.get("input", database::read_create_song_input);
  return answer(database::create_song(input));
}

Result<Json> update_song(host::App&, const Args& args) {
  const int64_t id = args.get("id", wire::read_i64);
  // Decoded after the id: a call with both arguments malformed is refused for its id, and the
  // input is not looked at.
  const auto input = args.get("input", database::read_update_song_input);
  return answer(database::update_song(id, input));
}

Result<Json> delete_song(host::App&, const Args& args) {
  const int64_t id = args.get("id", wire::read_i64);
  return answer(database::delete_song(id));
}

Result<Json> get_song_history(host::App&, const Args& args) {
  // The key is camelCase here, while the records themselves use snake_case names such as
  // created_at.
  const int64_t song_id = args.get("songId", wire::read_i64);
  return answer(database::get_song_history(song_id));
}

// ---- transcriptions ----

Result<Json> add_transcription(host::App&, const Args& args) {
  const auto record = args.get("transcription", database::read_transcription_record);
  // On success the answer is the id the caller sent, not the stored record.
  return answer(database::add_transcription(record));
}

Result<Json> get_transcription(host::App&, const Args& args) {
  // Transcription ids are text, unlike the integer ids of songs.
  const auto id = args.get("id", wire::read_string);
  return answer(database::get_transcription(id));
}

Result<Json> get_transcriptions(host::App&, const Args& args) {
  database::TranscriptionQuery q;
  // An absent or negative limit means the largest page, kMaxTranscriptionsPage, and a bigger one
  // is cut down to it; 0 gives no rows but still the total. An absent offset counts as 0.
  q.limit = args.opt("limit", wire::read_i32);
  q.offset = args.opt("offset", wire::read_i32);
  q.query = args.opt("query", wire::read_string);
  // An unknown column falls back to created_at and an unknown direction to DESC, so neither is
  // refused.
  q.sort_by = args.opt("sortBy", wire::read_string);
  q.sort_order = args.opt("sortOrder", wire::read_string);
  // False filters nothing, just like an absent value: it does not select the rows that are not
  // favorites.
  q.favorite = args.opt("favorite", wire::read_bool);
  // Each call that gets past the length check on its search text becomes the newest search and
  // stops an older one still running, even when it has no search text itself.
  return answer(database::get_transcriptions(q));
}

Result<Json> update_transcription(host::App&, const Args& args) {
  const auto id = args.get("id", wire::read_string);
  const auto updates = args.get("updates", database::read_transcription_update);
  // False has two causes: the update held no changeable field, in which case the database is not
  // touched, or no row has the id.
  return answer(database::update_transcription(id, updates));
}

Result<Json> delete_transcription(host::App& app, const Args& args) {
  const auto id = args.get("id", wire::read_string);
  // The app supplies the data folder that bounds which recording may be removed with the row.
  // Without that folder the row is still deleted and its file stays.
  return answer(database::delete_transcription(app, id));
}

Result<Json> discard_recording(host::App& app, const Args& args) {
  const auto path = args.get("filePath", wire::read_string);
  // Here a missing data folder is an error. True also covers a path with nothing to remove, such
  // as a file already gone.
  return answer(database::discard_recording(app, path));
}

Result<Json> get_transcription_count(host::App&, const Args&) { return answer(database::get_transcription_count()); }

// ---- statistics and export ----

Result<Json> get_transcription_stats(host::App&, const Args&) { return answer(database::get_transcription_stats()); }

Result<Json> export_transcriptions_csv(host::App& app, const Args&) {
  // An empty history and a dismissed dialog are ordinary answers with success false; a second
  // export meanwhile and a failed write are errors. The call returns only after the dialog has
  // closed.
  return answer(database::export_transcriptions_csv(app));
}

// ---- settings and keybinds ----

Result<Json> get_settings(host::App& app, const Args&) {
  return answer(settings::get_settings(app));
}

Result<Json> set_settings(host::App& app, const Args& args) {
  const auto s = args.get("settings", settings::read_settings);
  return answer(settings::set_settings(app, s));
}

Result<Json> get_keybinds(host::App& app, const Args&) {
  return answer(settings::get_keybinds(app));
}

Result<Json> set_keybind(host::App& app, const Args& args) {
  const auto name = args.get("name", wire::read_string);
  // Both strings are decoded before set_keybind runs, so a malformed accelerator changes nothing.
  const auto accelerator = args.get("accelerator", wire::read_string);
  return answer(settings::set_keybind(app, name, accelerator));
}

// The unqualified handler names mean the wrappers above, not the functions of the same names in
// database and settings. The export waits for a dialog that runs on the main thread, so it must
// not occupy that thread itself.
const Entry kStoreCommands[] = {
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
    {"discard_recording", Mode::Async, discard_recording},
    {"get_transcription_count", Mode::Async, get_transcription_count},
    {"get_transcription_stats", Mode::Async, get_transcription_stats},
    {"export_transcriptions_csv", Mode::Async, export_transcriptions_csv},
    {"get_settings", Mode::Async, get_settings},
    {"set_settings", Mode::Async, set_settings},
    {"get_keybinds", Mode::Async, get_keybinds},
    {"set_keybind", Mode::Async, set_keybind},
};

}  // namespace

// The span views a static array, so it stays valid after the return, and its length follows the
// table when a row is added.
std::span<const Entry> store_commands() { return kStoreCommands; }

}  // namespace commands
