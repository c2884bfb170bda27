/*
 * Stores songs in one SQLite table and a row for every saved version of them in another. The field
 * tables give the column lists of the SELECTs, decode the rows and shape the JSON, so a column is
 * added there and in the INSERT and UPDATE texts, which are written by hand. Each operation runs
 * in a with_db callback, and those that write touch both tables within one in_transaction call.
 * Text lengths are checked before the database is reached.
 */
#include "src/store/songs.h"

#include <chrono>
#include <iostream>

#include "src/store/database.h"
#include "src/store/transcriptions.h"
#include "base/wire.h"

namespace database {

namespace {

// A song and one of its versions as the page receives them and as the
// tables store them: keys and columns share their names and order.
const Field<SongRecord> kSongFields[] = {
    {"id", true, &SongRecord::id},
    {"title", true, &SongRecord::title},
    {"code", true, &SongRecord::code},
    {"created_at", true, &SongRecord::created_at},
    {"updated_at", true, &SongRecord::updated_at},
};

// The entries marked false are texts a version can do without: create_song stores NULL as the
// instruction and leaves diff_json out of its INSERT.
const Field<SongHistoryRecord> kVersionFields[] = {
    {"id", true, &SongHistoryRecord::id},
    {"song_id", true, &SongHistoryRecord::song_id},
    {"code", true, &SongHistoryRecord::code},
    {"instruction", false, &SongHistoryRecord::instruction},
    {"explanation", false, &SongHistoryRecord::explanation},
    {"title", true, &SongHistoryRecord::title},
    {"created_at", true, &SongHistoryRecord::created_at},
    {"diff_json", false, &SongHistoryRecord::diff_json},
};

}  // namespace

// Must stay below kSongFields, from which it is built at start-up. Times are whole seconds, so
// songs saved within the same second are ordered by id, the higher first.
const std::string kSongsListSql = "SELECT " + column_list(kSongFields) + " FROM songs ORDER BY updated_at DESC, id DESC";

// Oldest version first. A song created and updated within one second has two rows with equal
// created_at, and id then decides their order.
const std::string kSongHistorySql = "SELECT " + column_list(kVersionFields) +
                                    "\nFROM song_history\nWHERE song_id = ?\nORDER BY created_at ASC, id ASC";

namespace {

// No id or times here: the database assigns the one and create_song the others.
const Field<CreateSongInput> kCreateFields[] = {
    {"title", true, &CreateSongInput::title},
    {"code", true, &CreateSongInput::code},
};

// Code and title both belong to an update because update_song always writes both columns; it does
// not patch one alone.
const Field<UpdateSongInput> kUpdateFields[] = {
    {"code", true, &UpdateSongInput::code},
    {"title", true, &UpdateSongInput::title},
    {"instruction", false, &UpdateSongInput::instruction},
    {"explanation", false, &UpdateSongInput::explanation},
    {"diff_json", false, &UpdateSongInput::diff_json},
};

const std::string kSelectSong = "SELECT " + column_list(kSongFields) + " FROM songs WHERE id = ?";

// Whole seconds from the system clock, which can be set back, so a later save may carry an earlier
// time.
int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The statement has to select column_list(kSongFields), the same table the row is decoded with.
SongRecord read_song(const Statement& st) { return read_row(st, kSongFields); }

SongHistoryRecord read_version(const Statement& st) { return read_row(st, kVersionFields); }

}  // namespace

Json to_json(const SongRecord& r) { return wire::write_record(r, kSongFields); }

Json to_json(const SongHistoryRecord& r) { return wire::write_record(r, kVersionFields); }

CreateSongInput read_create_song_input(const Json& j) { return read_record(j, "CreateSongInput", kCreateFields); }

UpdateSongInput read_update_song_input(const Json& j) { return read_record(j, "UpdateSongInput", kUpdateFields); }

base::Result<std::vector<SongRecord>> get_songs() {
  return with_db([](sqlite3* db) {
    std::vector<SongRecord> out;
    Statement st(db, kSongsListSql);
    while (st.step()) out.push_back(read_song(st));
    return out;
  });
}

// An id without a song is a success holding nullopt, so callers can tell it from a failed query.
base::Result<std::optional<SongRecord>> get_song(int64_t id) {
  return with_db([&](sqlite3* db) -> std::optional<SongRecord> {
    Statement st(db, kSelectSong);
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_song(st);
  });
}

base::Result<SongRecord> create_song(const CreateSongInput& input) {
  if (auto refused = oversized({{"The song's title", input.title, kMaxTitleBytes},
                                {"The song's code", input.code, kMaxCodeBytes}})) {
    return base::err(*refused);
  }
  // Read once, so the song's created_at and updated_at and its first version's created_at are
  // equal.
  const int64_t now = now_seconds();
  auto song = with_db([&](sqlite3* db) {
    return in_transaction(db, [&] {
      {
        Statement st(db, "INSERT INTO songs (title, code, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)");
        st.bind(1, input.title).bind(2, input.code).bind(3, now).bind(4, now);
        st.run();
      }
      // Has to be read before the next INSERT, which changes it. If the song gets id 7 and its
      // version row id 31, asking afterwards would give 31.
      const int64_t id = sqlite3_last_insert_rowid(db);
      // The starting code is stored as a version too, so the history is complete from the first
      // row: a creation and two updates make three rows.
      Statement st(db,
                   "INSERT INTO song_history (song_id, code, instruction, explanation, title, created_at)\n"
                   "VALUES (?1, ?2, NULL, 'Initial creation', ?3, ?4)");
      st.bind(1, id).bind(2, input.code).bind(3, input.title).bind(4, now);
      st.run();
      // Put together from the values just bound, which saves reading the row back.
      return SongRecord{id, input.title, input.code, now, now};
    });
  });
  if (song) std::cout << "[database] Created song with id: " << song->id << std::endl;
  return song;
}

base::Result<SongRecord> update_song(int64_t id, const UpdateSongInput& input) {
  if (auto refused = oversized({{"The song's code", input.code, kMaxCodeBytes},
                                {"The song's title", input.title, kMaxTitleBytes},
                                {"The instruction", input.instruction, kMaxInstructionBytes},
                                {"The explanation", input.explanation, kMaxExplanationBytes},
                                {"The song's change record", input.diff_json, kMaxDiffBytes}})) {
    return base::err(*refused);
  }
  const int64_t now = now_seconds();
  auto song = with_db([&](sqlite3* db) {
    return in_transaction(db, [&] {
      {
        Statement st(db, "UPDATE songs SET code = ?1, title = ?2, updated_at = ?3 WHERE id = ?4");
        st.bind(1, input.code).bind(2, input.title).bind(3, now).bind(4, id);
        // No row changed means no song has this id. Throwing here leaves before a version is added
        // for a song that does not exist.
        if (st.run() == 0) throw StoreError("Query returned no rows");
      }
      {
        // Records the new code and title, not those replaced, so the version added last matches
        // the song's current row.
        Statement st(db,
                     "INSERT INTO song_history (song_id, code, instruction, explanation, title, created_at, diff_json)\n"
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        st.bind(1, id).bind(2, input.code).bind(3, input.instruction).bind(4, input.explanation);
        st.bind(5, input.title).bind(6, now).bind(7, input.diff_json);
        st.run();
      }
      // Read back because the answer needs created_at, which neither the input nor the UPDATE
      // holds.
      Statement st(db, kSelectSong);
      st.bind(1, id);
      if (!st.step()) throw StoreError("Query returned no rows");
      return read_song(st);
    });
  });
  if (song) std::cout << "[database] Updated song with id: " << id << std::endl;
  return song;
}

base::Result<bool> delete_song(int64_t id) {
  auto removed = with_db([&](sqlite3* db) {
    return in_transaction(db, [&] {
      {
        // Versions go first, so at no step is there a version whose song is already gone.
        Statement st(db, "DELETE FROM song_history WHERE song_id = ?");
        st.bind(1, id);
        st.run();
      }
      Statement st(db, "DELETE FROM songs WHERE id = ?");
      st.bind(1, id);
      // A missing id answers false and is not an error, unlike in update_song.
      return st.run() > 0;
    });
  });
  if (removed) std::cout << "[database] Deleted song with id: " << id << std::endl;
  return removed;
}

// The songs table is not consulted: an unknown song_id gives an empty list.
base::Result<std::vector<SongHistoryRecord>> get_song_history(int64_t song_id) {
  return with_db([&](sqlite3* db) {
    std::vector<SongHistoryRecord> out;
    Statement st(db, kSongHistorySql);
    st.bind(1, song_id);
    while (st.step()) out.push_back(read_version(st));
    return out;
  });
}

}  // namespace database
