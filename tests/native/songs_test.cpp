/*
 * Runs the song commands against a real SQLite database and checks their answers, their log lines
 * and the rows left behind. A song and its versions change together: creating or updating one also
 * adds a row to song_history, and deleting it removes its versions too. Most of the checks are
 * about refusals and failures, where the tables must stay as they were. The tests count on ids
 * starting at 1 in a fresh database, so the order in which they create songs and versions matters.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "src/store/songs.h"
#include "support.h"

namespace {

using base::Json;
using testing_support::AppFixture;
using testing_support::call;
using testing_support::exec_sql;

// Answers -1 when the query fails, which no real count can equal. The table name goes straight
// into the SQL text, so it must be a fixed name from the tests.
int64_t count_rows(const char* table) {
  auto n = database::with_db([&](sqlite3* db) {
    database::Statement st(db, std::string("SELECT COUNT(*) FROM ") + table);
    st.step();
    return st.get_i64(0);
  });
  return n.ok() ? *n : -1;
}

// Every row of the song tables and their id counters: what a failed
// command must leave exactly as it found it.
std::string song_store() {
  // One line for each row, the columns split by a bar, and a line of dashes after each table.
  // sqlite_sequence holds the highest id handed out, so an insert that was undone but still used
  // up an id shows as a difference.
  auto dump = database::with_db([](sqlite3* db) {
    std::string out;
    for (const char* sql : {"SELECT * FROM songs ORDER BY id", "SELECT * FROM song_history ORDER BY id",
                            "SELECT name, seq FROM sqlite_sequence ORDER BY name"}) {
      database::Statement st(db, sql);
      while (st.step()) {
        for (int c = 0; c < sqlite3_column_count(st.raw()); ++c) {
          // SQLite gives a null pointer for a NULL column, and a std::string must not be built
          // from one.
          const auto* v = sqlite3_column_text(st.raw(), c);
          out += (c ? "|" : "") + std::string(v ? reinterpret_cast<const char*>(v) : "NULL");
        }
        out += "\n";
      }
      out += "--\n";
    }
    return out;
  });
  // A failed dump gives its error text, so a comparison shows the reason instead of two empty
  // strings.
  return dump.ok() ? *dump : dump.error();
}

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Runs a command and answers what it printed beside its result.
struct Printed {
  base::Result<Json> result;
  std::string log;
};

class Songs : public AppFixture {
 protected:
  // Points std::cout at a buffer for the length of the call. The old buffer is put back before
  // captured is destroyed, or later output would be written to a buffer that no longer exists.
  Printed run(const char* name, const Json& args) {
    std::ostringstream captured;
    auto* old = std::cout.rdbuf(captured.rdbuf());
    auto r = call(app, name, args);
    std::cout.rdbuf(old);
    return {std::move(r), captured.str()};
  }
  // Records a failure without ending the test, and then answers JSON null.
  Json create(const std::string& title, const std::string& code) {
    auto r = call(app, "create_song", {{"input", {{"title", title}, {"code", code}}}});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Json();
  }
  // Takes the result without checking it, so it suits only calls that are expected to succeed.
  Json history(int64_t id) { return *call(app, "get_song_history", {{"songId", id}}); }
};

TEST_F(Songs, ArgumentsAreReadStrictly) {
  struct Case {
    const char* name;
    const char* args;
    std::string error;  // empty: accepted
  };
  const std::string create = "invalid args `input` for command `create_song`: ";
  const std::string update = "invalid args `input` for command `update_song`: ";
  // In the array form the number of values is fixed: two for a new song, five for an update, where
  // the last three may be null but must be there. In the object form those three can simply be
  // left out. 9223372036854775808 is one more than an i64 holds, while -9223372036854775808 is the
  // smallest it does hold and is accepted.
  const std::vector<Case> cases = {
      {"create_song", "{}", create + "command create_song missing required key input"},
      {"create_song", R"({"input":{}})", create + "missing field `title`"},
      {"create_song", R"({"input":{"title":"t"}})", create + "missing field `code`"},
      {"create_song", R"({"input":{"title":5,"code":""}})", create + "invalid type: integer `5`, expected a string"},
      {"create_song", R"({"input":{"title":"t","code":null}})", create + "invalid type: null, expected a string"},
      {"create_song", R"({"input":["t"]})", create + "invalid length 1, expected struct CreateSongInput with 2 elements"},
      {"create_song", R"({"input":["t","c","x"]})", create + "invalid length 3, expected fewer elements in array"},
      {"create_song", R"({"input":"x"})", create + "invalid type: string \"x\", expected struct CreateSongInput"},
      {"update_song", R"({"id":1,"input":{}})", update + "missing field `code`"},
      {"update_song", R"({"id":1,"input":null})", update + "invalid type: null, expected struct UpdateSongInput"},
      {"update_song", R"({"id":1,"input":["c","t",null,null]})",
       update + "invalid length 4, expected struct UpdateSongInput with 5 elements"},
      {"update_song", R"({"id":1,"input":{"code":"","title":"","instruction":5}})",
       update + "invalid type: integer `5`, expected a string"},
      {"update_song", R"({"id":1,"input":{"code":"","title":"","diff_json":{"lines":[]}}})",
       update + "invalid type: map, expected a string"},
      // The id is read before the input.
      {"update_song", R"({"input":{}})",
       "invalid args `id` for command `update_song`: command update_song missing required key id"},
      {"update_song", R"({"id":"1","input":{}})",
       "invalid args `id` for command `update_song`: invalid type: string \"1\", expected i64"},
      {"get_song", R"({"id":1.5})", "invalid args `id` for command `get_song`: invalid type: floating point `1.5`, expected i64"},
      {"get_song", R"({"id":9223372036854775808})",
       "invalid args `id` for command `get_song`: invalid value: integer `9223372036854775808`, expected i64"},
      {"delete_song", R"({"id":true})", "invalid args `id` for command `delete_song`: invalid type: boolean `true`, expected i64"},
      {"get_song_history", R"({"id":1})",
       "invalid args `songId` for command `get_song_history`: command get_song_history missing required key songId"},
      {"get_song_history", R"({"songId":null})",
       "invalid args `songId` for command `get_song_history`: invalid type: null, expected i64"},
      // Accepted: the array form and extra keys.
      {"create_song", R"({"input":["t","c"]})", ""},
      {"create_song", R"({"input":{"title":"","code":"","x":[1]},"other":2})", ""},
      {"update_song", R"({"id":1,"input":["c","t",null,"e",null]})", ""},
      {"get_song", R"({"id":-9223372036854775808})", ""},
  };
  for (const auto& c : cases) {
    // The cases share one database and run in order. The accepted update of song 1 works because
    // an accepted create before it has made that song.
    auto r = call(app, c.name, Json::parse(c.args));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ' ' << c.args << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.name << ' ' << c.args;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Only the two accepted creates have stored anything.
  EXPECT_EQ(count_rows("songs"), 2);
}

TEST_F(Songs, ANewSongHasItsInitialVersion) {
  // Times are whole seconds, so the creation time is checked against a reading before and one
  // after the command.
  const int64_t before = now_seconds();
  auto created = run("create_song", {{"input", {{"title", "Untitled"}, {"code", ""}}}});
  ASSERT_TRUE(created.result.ok()) << created.result.error();
  const Json song = *created.result;
  EXPECT_EQ(created.log, "[database] Created song with id: 1\n");
  const int64_t at = song["created_at"];
  EXPECT_GE(at, before);
  EXPECT_LE(at, now_seconds());
  // Compared as text to cover the order of the fields too, with both times equal on a new song.
  EXPECT_EQ(base::to_text(song),
            R"({"id":1,"title":"Untitled","code":"","created_at":)" + std::to_string(at) +
                R"(,"updated_at":)" + std::to_string(at) + "}");
  EXPECT_EQ(*call(app, "get_song", {{"id", 1}}), song);
  // The first version is written along with the song, with the same time and a fixed explanation.
  // The instruction and the change record are null.
  EXPECT_EQ(base::to_text(history(1)),
            R"([{"id":1,"song_id":1,"code":"","instruction":null,"explanation":"Initial creation","title":"Untitled",)"
            R"("created_at":)" + std::to_string(at) + R"(,"diff_json":null}])");
}

TEST_F(Songs, UpdateStoresTheSongAndAppendsAVersion) {
  const Json song = create("Untitled", "");
  const int64_t created_at = song["created_at"];
  // Moves both times far into the past. Otherwise an update within the same second would look as
  // if it had not touched them.
  exec_sql("UPDATE songs SET created_at = 100, updated_at = 100 WHERE id = 1");

  // Leaves out the explanation and gives a change record that is not valid JSON, to show what is
  // stored in each case.
  auto updated = run("update_song", {{"id", 1},
                                     {"input",
                                      {{"code", "s(\"bd sd\")"},
                                       {"title", "Beat"},
                                       {"instruction", "add drums"},
                                       {"diff_json", "{not json"}}}});
  ASSERT_TRUE(updated.result.ok()) << updated.result.error();
  EXPECT_EQ(updated.log, "[database] Updated song with id: 1\n");
  const Json& record = *updated.result;
  EXPECT_EQ(record["title"], "Beat");
  EXPECT_EQ(record["code"], "s(\"bd sd\")");
  EXPECT_EQ(record["created_at"], 100);
  // The update put the current time in place of 100, while the creation time above stayed.
  EXPECT_GE(record["updated_at"].get<int64_t>(), created_at);

  const Json versions = history(1);
  ASSERT_EQ(versions.size(), 2u);
  const Json& v = versions[1];
  EXPECT_EQ(v["id"], 2);
  EXPECT_EQ(v["instruction"], "add drums");
  EXPECT_TRUE(v["explanation"].is_null());  // missing stores NULL
  EXPECT_EQ(v["diff_json"], "{not json");   // kept verbatim
  EXPECT_EQ(v["title"], "Beat");
  // The song and its new version carry the same time, so they can be matched.
  EXPECT_EQ(v["created_at"], record["updated_at"]);
}

TEST_F(Songs, UpdateOfAMissingSongChangesNothing) {
  create("a", "x");
  auto r = run("update_song", {{"id", 2}, {"input", {{"code", "y"}, {"title", "b"}}}});
  ASSERT_FALSE(r.result.ok());
  // A missing song is an error for an update, unlike for the read and delete commands.
  EXPECT_EQ(r.result.error(), "Query returned no rows");
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(count_rows("songs"), 1);
  // Still the one version from the creation: no version was added for a song that does not exist.
  EXPECT_EQ(count_rows("song_history"), 1);
  EXPECT_EQ((*call(app, "get_song", {{"id", 1}}))["code"], "x");
}

TEST_F(Songs, MissingSongsAnswerNullEmptyOrFalse) {
  EXPECT_EQ(base::to_text(*call(app, "get_songs")), "[]");
  EXPECT_TRUE(call(app, "get_song", {{"id", 7}})->is_null());
  EXPECT_EQ(base::to_text(history(7)), "[]");
  auto d = run("delete_song", {{"id", 7}});
  EXPECT_EQ(*d.result, false);
  // The line is printed even though there was nothing to delete. The result false is what tells
  // the two apart.
  EXPECT_EQ(d.log, "[database] Deleted song with id: 7\n");
}

TEST_F(Songs, DeleteRemovesTheSongAndItsVersions) {
  create("a", "");
  create("b", "");
  // Gives song 1 a second version, so the delete has more than one to remove.
  ASSERT_TRUE(call(app, "update_song", {{"id", 1}, {"input", {{"code", "1"}, {"title", "a"}}}}).ok());
  auto d = run("delete_song", {{"id", 1}});
  EXPECT_EQ(*d.result, true);
  EXPECT_EQ(d.log, "[database] Deleted song with id: 1\n");
  EXPECT_EQ(base::to_text(history(1)), "[]");
  // The one left belongs to song 2.
  EXPECT_EQ(count_rows("song_history"), 1);
  // Ids are never reused.
  EXPECT_EQ(create("c", "")["id"], 3);
}

// Each writing statement of each song command fails in turn (a trigger
// raises), in the three ways SQLite lets a statement fail: the statement is
// undone (ABORT), its rows so far are kept (FAIL), or the whole transaction
// is undone (ROLLBACK). The command answers the failing statement's text and
// the tables, id counters included, are exactly as before.
TEST_F(Songs, AFailingStatementLeavesTheStoreAsItWas) {
  // The order here fixes the version ids: 1 and 2 for the first song, 3 for the other. The trigger
  // on old.id = 2 below depends on it.
  create("kept", "s(\"bd\")");
  ASSERT_TRUE(call(app, "update_song", {{"id", 1}, {"input", {{"code", "s(\"bd sd\")"}, {"title", "kept"}}}}).ok());
  create("other", "");
  struct Case {
    const char* command;
    Json args;
    const char* trigger;  // when the failure strikes
  };
  const Json update = {{"id", 1}, {"input", {{"code", "new"}, {"title", "new"}, {"instruction", "change"}}}};
  const Case cases[] = {
      {"create_song", {{"input", {{"title", "t"}, {"code", "c"}}}}, "BEFORE INSERT ON songs"},
      {"create_song", {{"input", {{"title", "t"}, {"code", "c"}}}}, "BEFORE INSERT ON song_history"},
      {"update_song", update, "BEFORE UPDATE ON songs"},
      {"update_song", update, "BEFORE INSERT ON song_history"},
      // The versions' delete fails on the second of song 1's two versions,
      // after the first is gone.
      {"delete_song", {{"id", 1}}, "BEFORE DELETE ON song_history WHEN old.id = 2"},
      {"delete_song", {{"id", 1}}, "BEFORE DELETE ON songs"},
  };
  // Taken once for all rounds: since each failure must leave the store unchanged, the same text
  // holds for the next one.
  const std::string before = song_store();
  for (const auto& c : cases) {
    for (const char* how : {"ABORT", "FAIL", "ROLLBACK"}) {
      // SQLite checks the trigger inside the command's own transaction, so the failure strikes in
      // the middle of its work.
      exec_sql(std::string("CREATE TRIGGER forced ") + c.trigger + " BEGIN SELECT RAISE(" + how +
               ", 'forced failure'); END");
      auto r = run(c.command, c.args);
      // Dropped before the checks, so that it cannot disturb the rounds or commands that follow.
      exec_sql("DROP TRIGGER forced");
      const std::string where = std::string(c.command) + ", " + c.trigger + ", " + how;
      ASSERT_FALSE(r.result.ok()) << where;
      EXPECT_EQ(r.result.error(), "forced failure") << where;
      // The success line must not be printed for work that was undone.
      EXPECT_EQ(r.log, "") << where;
      EXPECT_EQ(song_store(), before) << where;
    }
  }
  // No transaction is left open: each command still commits.
  EXPECT_EQ(create("after", "x")["id"], 3);  // no id was used up
  ASSERT_TRUE(call(app, "update_song", update).ok());
  EXPECT_EQ(*call(app, "delete_song", {{"id", 2}}), true);
  // Songs 1, 2 and 3 without the deleted 2.
  EXPECT_EQ(count_rows("songs"), 2);
  // Song 1 has three versions, two from the start and one from the last update, and song 3 has its
  // first one. The version of song 2 went with it.
  EXPECT_EQ(count_rows("song_history"), 4);
  // SQLite answers 1 here when no transaction is open.
  EXPECT_EQ(*database::with_db([](sqlite3* db) { return sqlite3_get_autocommit(db); }), 1);
}

TEST_F(Songs, ListsBreakTimeTiesByIdSoTheNewestVersionIsLast) {
  for (const char* t : {"one", "two", "three", "four"}) create(t, "");
  // Song 2 becomes the oldest and the others share one time. Newest first, with the higher id
  // first on a tie, gives 4, 3, 1, 2.
  exec_sql("UPDATE songs SET updated_at = CASE id WHEN 2 THEN 50 ELSE 100 END");
  const Json songs = *call(app, "get_songs");
  std::vector<int64_t> order;
  for (const auto& s : songs) order.push_back(s["id"]);
  EXPECT_EQ(order, (std::vector<int64_t>{4, 3, 1, 2}));

  // Versions stored within one second: the newest is the one written last.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(call(app, "update_song", {{"id", 3}, {"input", {{"code", std::to_string(i)}, {"title", "three"}}}}).ok());
  }
  // With equal times only the id can order the versions, and they are listed oldest first.
  exec_sql("UPDATE song_history SET created_at = 7 WHERE song_id = 3");
  const Json versions = history(3);
  // The first version and the five updates.
  ASSERT_EQ(versions.size(), 6u);
  for (size_t i = 1; i < versions.size(); ++i) {
    EXPECT_LT(versions[i - 1]["id"].get<int64_t>(), versions[i]["id"].get<int64_t>());
  }
  EXPECT_EQ(versions.back()["code"], "4");
  EXPECT_EQ((*call(app, "get_song", {{"id", 3}}))["code"], "4");
}

TEST_F(Songs, DamagedTextIsReplacedButARowThatDoesNotReadFailsTheList) {
  create("fine", "");
  // The letter M and a byte that is not valid UTF-8. The cast stores the bytes as text unchanged,
  // and reading replaces the bad one with U+FFFD, which is EF BF BD in UTF-8.
  exec_sql("UPDATE songs SET title = CAST(X'4DFF' AS TEXT)");
  // An opening brace and 0xC3, the start of a two-byte character whose second byte is not there.
  exec_sql("UPDATE song_history SET diff_json = CAST(X'7BC3' AS TEXT)");
  EXPECT_EQ(base::to_text((*call(app, "get_songs"))[0]["title"]), "\"M\xEF\xBF\xBD\"");
  EXPECT_EQ(base::to_text(history(1)[0]["diff_json"]), "\"{\xEF\xBF\xBD\"");
  // SQLite keeps a blob as a blob even in a text column. It is not converted when read, so one
  // such row fails the whole list.
  exec_sql("INSERT INTO songs (title, code, created_at, updated_at) VALUES (X'01', '', 1, 1)");
  auto r = call(app, "get_songs");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid column type Blob at index: 1, name: title");
  exec_sql("INSERT INTO song_history (song_id, code, title, created_at, instruction) VALUES (1, '', 't', 1, X'05')");
  auto h = call(app, "get_song_history", {{"songId", 1}});
  ASSERT_FALSE(h.ok());
  // Columns count from 0: id, song_id, code, and then instruction at 3.
  EXPECT_EQ(h.error(), "Invalid column type Blob at index: 3, name: instruction");
}

// Each text a song or a version keeps has a bound: one byte past it is
// refused in words and writes nothing; at the bound it is stored.
TEST_F(Songs, TextsPastTheirBoundAreRefusedAndNothingIsWritten) {
  create("first", "s(\"bd\")");
  // Sizes in the messages are rounded up: one byte past 4 KB reads as 5 KB, where rounding down
  // would say 4 KB, at most 4 KB.
  const testing_support::BoundedText cases[] = {
      {"create_song", "title", database::kMaxTitleBytes, "The song's title is too long to store: 5 KB, at most 4 KB"},
      {"create_song", "code", database::kMaxCodeBytes, "The song's code is too long to store: 257 KB, at most 256 KB"},
      {"update_song", "code", database::kMaxCodeBytes, "The song's code is too long to store: 257 KB, at most 256 KB"},
      {"update_song", "title", database::kMaxTitleBytes, "The song's title is too long to store: 5 KB, at most 4 KB"},
      {"update_song", "instruction", database::kMaxInstructionBytes,
       "The instruction is too long to store: 1025 KB, at most 1024 KB"},
      {"update_song", "explanation", database::kMaxExplanationBytes,
       "The explanation is too long to store: 257 KB, at most 256 KB"},
      {"update_song", "diff_json", database::kMaxDiffBytes,
       "The song's change record is too long to store: 1025 KB, at most 1024 KB"},
  };
  for (const auto& c : cases) {
    const bool update = std::string(c.command) == "update_song";
    // Builds a request whose other texts are short, so only the one under test can pass its bound.
    // An update also needs the id of the song created above.
    auto args = [&](size_t size) {
      Json input = {{"title", "t"}, {"code", "c"}};
      input[c.key] = std::string(size, 'x');
      return update ? Json{{"id", 1}, {"input", input}} : Json{{"input", input}};
    };
    // Gets song_store as the way to read the tables, so that a refused text can be shown to have
    // changed nothing.
    testing_support::expect_bound_kept(app, c, args, song_store);
  }
}

// Rows stored before the bounds (or by another program) still read back,
// and the song can still be composed on.
TEST_F(Songs, RowsLargerThanTheBoundsFromBeforeStillReadBack) {
  create("old", "");
  // Four times the bound, set directly in the table because the commands would refuse it.
  const size_t big = database::kMaxCodeBytes * 4;
  // SQLite builds the text itself: big / 2 zero bytes become big hex digits, all 0, which are then
  // replaced by the letter a. The statement stays short whatever the size.
  exec_sql("UPDATE songs SET code = replace(hex(zeroblob(" + std::to_string(big / 2) + ")), '0', 'a')");
  ASSERT_TRUE(database::init_database(app).ok());  // a later start
  auto songs = call(app, "get_songs");
  ASSERT_TRUE(songs.ok()) << songs.error();
  EXPECT_EQ((*songs)[0]["code"].get<std::string>().size(), big);
  // The bound applies to the new texts in the request, so the long code already stored does not
  // block the update that replaces it.
  auto r = call(app, "update_song", {{"id", 1}, {"input", {{"code", "s(\"hh\")"}, {"title", "old"}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["code"], "s(\"hh\")");
}

}  // namespace
