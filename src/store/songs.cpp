#include "src/store/songs.h"

#include <chrono>
#include <iostream>

#include "src/store/database.h"
#include "src/store/transcriptions.h"
#include "base/wire.h"

namespace database {

const char* const kSongsListSql =
    "SELECT id, title, code, created_at, updated_at FROM songs ORDER BY updated_at DESC, id DESC";

const char* const kSongHistorySql =
    "SELECT id, song_id, code, instruction, explanation, title, created_at, diff_json\n"
    "FROM song_history\n"
    "WHERE song_id = ?\n"
    "ORDER BY created_at ASC, id ASC";

namespace {

const Field<CreateSongInput> kCreateFields[] = {
    {"title", true, [](CreateSongInput& r, const Json& v) { r.title = wire::read_string(v); }},
    {"code", true, [](CreateSongInput& r, const Json& v) { r.code = wire::read_string(v); }},
};

const Field<UpdateSongInput> kUpdateFields[] = {
    {"code", true, [](UpdateSongInput& r, const Json& v) { r.code = wire::read_string(v); }},
    {"title", true, [](UpdateSongInput& r, const Json& v) { r.title = wire::read_string(v); }},
    {"instruction", false, [](UpdateSongInput& r, const Json& v) { r.instruction = wire::read_string(v); }},
    {"explanation", false, [](UpdateSongInput& r, const Json& v) { r.explanation = wire::read_string(v); }},
    {"diff_json", false, [](UpdateSongInput& r, const Json& v) { r.diff_json = wire::read_string(v); }},
};

const char* const kSelectSong = "SELECT id, title, code, created_at, updated_at FROM songs WHERE id = ?";

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

SongRecord read_song(const Statement& st) {
  SongRecord r;
  r.id = st.get_i64(0);
  r.title = st.get_text(1);
  r.code = st.get_text(2);
  r.created_at = st.get_i64(3);
  r.updated_at = st.get_i64(4);
  return r;
}

SongHistoryRecord read_version(const Statement& st) {
  SongHistoryRecord r;
  r.id = st.get_i64(0);
  r.song_id = st.get_i64(1);
  r.code = st.get_text(2);
  r.instruction = st.opt_text(3);
  r.explanation = st.opt_text(4);
  r.title = st.get_text(5);
  r.created_at = st.get_i64(6);
  r.diff_json = st.opt_text(7);
  return r;
}

}  // namespace

Json to_json(const SongRecord& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["title"] = r.title;
  j["code"] = r.code;
  j["created_at"] = r.created_at;
  j["updated_at"] = r.updated_at;
  return j;
}

Json to_json(const SongHistoryRecord& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["song_id"] = r.song_id;
  j["code"] = r.code;
  j["instruction"] = host::or_null(r.instruction);
  j["explanation"] = host::or_null(r.explanation);
  j["title"] = r.title;
  j["created_at"] = r.created_at;
  j["diff_json"] = host::or_null(r.diff_json);
  return j;
}

CreateSongInput read_create_song_input(const Json& j) { return read_record(j, "CreateSongInput", kCreateFields); }

UpdateSongInput read_update_song_input(const Json& j) { return read_record(j, "UpdateSongInput", kUpdateFields); }

host::Result<std::vector<SongRecord>> get_songs() {
  return with_db([](sqlite3* db) {
    std::vector<SongRecord> out;
    Statement st(db, kSongsListSql);
    while (st.step()) out.push_back(read_song(st));
    return out;
  });
}

host::Result<std::optional<SongRecord>> get_song(int64_t id) {
  return with_db([&](sqlite3* db) -> std::optional<SongRecord> {
    Statement st(db, kSelectSong);
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_song(st);
  });
}

host::Result<SongRecord> create_song(const CreateSongInput& input) {
  const int64_t now = now_seconds();
  return with_db([&](sqlite3* db) {
    {
      Statement st(db, "INSERT INTO songs (title, code, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)");
      st.bind(1, input.title).bind(2, input.code).bind(3, now).bind(4, now);
      st.run();
    }
    const int64_t id = sqlite3_last_insert_rowid(db);
    {
      Statement st(db,
                   "INSERT INTO song_history (song_id, code, instruction, explanation, title, created_at)\n"
                   "VALUES (?1, ?2, NULL, 'Initial creation', ?3, ?4)");
      st.bind(1, id).bind(2, input.code).bind(3, input.title).bind(4, now);
      st.run();
    }
    std::cout << "[database] Created song with id: " << id << std::endl;
    return SongRecord{id, input.title, input.code, now, now};
  });
}

host::Result<SongRecord> update_song(int64_t id, const UpdateSongInput& input) {
  const int64_t now = now_seconds();
  return with_db([&](sqlite3* db) {
    {
      Statement st(db, "UPDATE songs SET code = ?1, title = ?2, updated_at = ?3 WHERE id = ?4");
      st.bind(1, input.code).bind(2, input.title).bind(3, now).bind(4, id);
      if (st.run() == 0) throw StoreError("Query returned no rows");
    }
    {
      Statement st(db,
                   "INSERT INTO song_history (song_id, code, instruction, explanation, title, created_at, diff_json)\n"
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      st.bind(1, id).bind(2, input.code).bind(3, input.instruction).bind(4, input.explanation);
      st.bind(5, input.title).bind(6, now).bind(7, input.diff_json);
      st.run();
    }
    std::cout << "[database] Updated song with id: " << id << std::endl;
    Statement st(db, kSelectSong);
    st.bind(1, id);
    if (!st.step()) throw StoreError("Query returned no rows");
    return read_song(st);
  });
}

host::Result<bool> delete_song(int64_t id) {
  return with_db([&](sqlite3* db) {
    {
      Statement st(db, "DELETE FROM song_history WHERE song_id = ?");
      st.bind(1, id);
      st.run();
    }
    Statement st(db, "DELETE FROM songs WHERE id = ?");
    st.bind(1, id);
    const bool removed = st.run() > 0;
    std::cout << "[database] Deleted song with id: " << id << std::endl;
    return removed;
  });
}

host::Result<std::vector<SongHistoryRecord>> get_song_history(int64_t song_id) {
  return with_db([&](sqlite3* db) {
    std::vector<SongHistoryRecord> out;
    Statement st(db, kSongHistorySql);
    st.bind(1, song_id);
    while (st.step()) out.push_back(read_version(st));
    return out;
  });
}

}  // namespace database
