// Songs and their versions: the records that cross the IPC boundary and the
// statements over the `songs` and `song_history` tables.
//
// A song lives from create_song until delete_song. Its history only grows:
// the version "Initial creation" at creation and one version per successful
// update_song; the newest version is the one with the highest id. All
// statements of one command run inside one database::with_db operation, so a
// command's own last-insert id and read-back are never disturbed by another.
// Times are whole seconds since 1970 (UTC), taken once per writing command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace database {

using host::Json;

struct SongRecord {
  int64_t id = 0;
  std::string title;
  std::string code;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

struct SongHistoryRecord {
  int64_t id = 0;
  int64_t song_id = 0;
  std::string code;
  std::optional<std::string> instruction;
  std::optional<std::string> explanation;
  std::string title;
  int64_t created_at = 0;
  std::optional<std::string> diff_json;
};

struct CreateSongInput {
  std::string title;
  std::string code;
};

struct UpdateSongInput {
  std::string code;
  std::string title;
  std::optional<std::string> instruction;
  std::optional<std::string> explanation;
  std::optional<std::string> diff_json;
};

Json to_json(const SongRecord& r);
Json to_json(const SongHistoryRecord& r);

// Throw wire::DecodeError.
CreateSongInput read_create_song_input(const Json& j);
UpdateSongInput read_update_song_input(const Json& j);

host::Result<std::vector<SongRecord>> get_songs();
host::Result<std::optional<SongRecord>> get_song(int64_t id);
host::Result<SongRecord> create_song(const CreateSongInput& input);
// "Query returned no rows" when no song has the id; nothing is written then.
host::Result<SongRecord> update_song(int64_t id, const UpdateSongInput& input);
host::Result<bool> delete_song(int64_t id);
host::Result<std::vector<SongHistoryRecord>> get_song_history(int64_t song_id);

// The statement texts of the two lists, for the benchmark's query plans.
extern const std::string kSongsListSql;
extern const std::string kSongHistorySql;

}  // namespace database
