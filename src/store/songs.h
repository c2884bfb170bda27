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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace database {

using base::Json;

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

// The most each text of a song and its versions may hold, in bytes, far
// above anything real: the longest tunes are a few KB, an instruction is a
// spoken sentence, and a change record lists a few entries per changed line.
// A longer text is refused before anything is written; rows stored before
// these bounds read back as they are.
inline constexpr size_t kMaxCodeBytes = 256 * 1024;
inline constexpr size_t kMaxTitleBytes = 4 * 1024;
inline constexpr size_t kMaxInstructionBytes = 1024 * 1024;
inline constexpr size_t kMaxExplanationBytes = 256 * 1024;
inline constexpr size_t kMaxDiffBytes = 1024 * 1024;

base::Result<std::vector<SongRecord>> get_songs();
base::Result<std::optional<SongRecord>> get_song(int64_t id);
base::Result<SongRecord> create_song(const CreateSongInput& input);
// "Query returned no rows" when no song has the id; nothing is written then.
base::Result<SongRecord> update_song(int64_t id, const UpdateSongInput& input);
base::Result<bool> delete_song(int64_t id);
base::Result<std::vector<SongHistoryRecord>> get_song_history(int64_t song_id);

// The statement texts of the two lists, for the benchmark's query plans.
extern const std::string kSongsListSql;
extern const std::string kSongHistorySql;

}  // namespace database
