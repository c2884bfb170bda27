/*
 * Starts the store on real SQLite files in a temporary directory and checks it both through its
 * own connection and through separate raw ones. Tests call init_in, then hand lambdas to
 * database::with_db, which passes in the shared connection and reports a failure as an error
 * result. The store is global to the process, so the fixture resets it after a test and the next
 * one must start it again. The LIKE tests ask the store and a plain in-memory connection the same
 * question and compare the answers as strings.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <future>
#include <optional>
#include <iostream>
#include <sstream>

#include "support.h"
#include "src/store/database.h"

namespace {

using testing_support::TempDir;

// Captures what init prints.
struct Init {
  base::Result<void> result;
  std::string log;
};

Init init_in(const std::filesystem::path& dir) {
  std::ostringstream captured;
  auto* old = std::cout.rdbuf(captured.rdbuf());
  auto r = database::init_database_in(dir);
  // The old buffer must be back before captured is destroyed, or the next write to std::cout would
  // go to a dead buffer.
  std::cout.rdbuf(old);
  return {std::move(r), captured.str()};
}

// Uses a connection of its own, so it sees what was committed to the file. Columns are joined with
// | and a row ends in a line feed: 'Old' and NULL give "Old|NULL\n". A failing statement yields
// just the rows that came before the failure.
std::string query(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  sqlite3_open(db.c_str(), &c);
  std::string out;
  sqlite3_exec(
      c, sql.c_str(),
      [](void* p, int n, char** v, char**) {
        auto* s = static_cast<std::string*>(p);
        for (int i = 0; i < n; ++i) *s += (i ? "|" : "") + std::string(v[i] ? v[i] : "NULL");
        *s += "\n";
        return 0;
      },
      &out, nullptr);
  sqlite3_close(c);
  return out;
}

// Prepares a file before the store sees it; sqlite3_exec runs all the statements in the string.
// ASSERT_EQ needs a function returning void, and on failure it leaves only this helper, so the
// calling test goes on.
void exec_raw(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  sqlite3_open(db.c_str(), &c);
  ASSERT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
  sqlite3_close(c);
}

class Database : public ::testing::Test {
 protected:
  void TearDown() override { database::reset_for_tests(); }
  TempDir dir;
};

// Nothing here creates a/b, so the first start has to. The second finds the finished file and must
// print the same single line, with no column added.
TEST_F(Database, FreshAndSecondStartCreateTheSchemaOnceWithOneMigrationLine) {
  const auto data = dir / "a" / "b";
  for (int start = 0; start < 2; ++start) {
    auto init = init_in(data);
    ASSERT_TRUE(init.result.ok()) << init.result.error();
    EXPECT_EQ(init.log, "[database] songs.code column exists: true\n") << "start " << start;
  }
  // SQLite stores the statement text without "IF NOT EXISTS".
  auto stored = [](std::string s) { return s.replace(s.find(" IF NOT EXISTS"), 14, ""); };
  // The erased text is 14 bytes long, leading space included. Rows are read in rowid order, so the
  // order of creation is checked too. The filter on names drops SQLite's internal tables, such as
  // the one AUTOINCREMENT needs.
  const std::string expected = stored(database::kCreateTranscriptions) + "\n" + stored(database::kCreateSongs) +
                               "\n" + stored(database::kCreateSongHistory) + "\n";
  EXPECT_EQ(query(data / "pipit.db",
                  "SELECT sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            expected);
  EXPECT_EQ(query(data / "pipit.db", "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            "idx_song_history_song_id\nidx_songs_updated_at\nidx_transcriptions_created_at\n"
            "idx_transcriptions_favorite\n");
}

TEST_F(Database, OldFileWithoutCodeAndDiffColumnsIsMigrated) {
  const auto data = dir / "old";
  std::filesystem::create_directories(data);
  exec_raw(data / "pipit.db",
           "CREATE TABLE songs (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, created_at INTEGER NOT "
           "NULL, updated_at INTEGER NOT NULL);"
           "CREATE TABLE song_history (id INTEGER PRIMARY KEY AUTOINCREMENT, song_id INTEGER NOT NULL, code TEXT NOT "
           "NULL, instruction TEXT, explanation TEXT, title TEXT NOT NULL, created_at INTEGER NOT NULL);"
           "INSERT INTO songs (title, created_at, updated_at) VALUES ('Old', 1, 2);"
           "INSERT INTO song_history (song_id, code, title, created_at) VALUES (1, 's(\"bd\")', 'Old', 1);");
  auto init = init_in(data);
  ASSERT_TRUE(init.result.ok()) << init.result.error();
  EXPECT_EQ(init.log,
            "[database] songs.code column exists: false\n"
            "[database] Adding code column to songs table...\n"
            "[database] code column added successfully\n");
  // The part after the bar is empty text; a NULL would read "Old|NULL". Old songs thus get '' as
  // their code, while old history rows get NULL as their diff.
  EXPECT_EQ(query(data / "pipit.db", "SELECT title, code FROM songs"), "Old|\n");
  EXPECT_EQ(query(data / "pipit.db", "SELECT code, diff_json FROM song_history"), "s(\"bd\")|NULL\n");
}

TEST_F(Database, StartFailsWithTheUnderlyingText) {
  // A file that is not a database.
  const auto text_dir = dir / "text";
  // These bytes do not begin with SQLite's file header, so the file is refused when it is first
  // read, not when it is opened.
  testing_support::write_file(text_dir / "pipit.db", std::string(4096, 'x'));
  auto init = init_in(text_dir);
  ASSERT_FALSE(init.result.ok());
  EXPECT_EQ(init.result.error(), "file is not a database");

  // An app data path that is a regular file.
  testing_support::write_file(dir / "file", "x");
  init = init_in(dir / "file");
  ASSERT_FALSE(init.result.ok());
  EXPECT_EQ(init.result.error(), "Not a directory");

  // A failed start leaves the store empty.
  auto r = database::with_db([](sqlite3*) { return 1; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Database not initialized");
}

// The schema is one transaction: a start that fails at its last statement
// leaves the file as it found it, without the tables made before.
TEST_F(Database, AStartThatFailsPartWayLeavesTheFileAsItWas) {
  const auto data = dir / "clash";
  std::filesystem::create_directories(data);
  // Tables and indexes share one set of names in SQLite, so this table blocks the index of the
  // same name, even one created with IF NOT EXISTS.
  exec_raw(data / "pipit.db", "CREATE TABLE idx_song_history_song_id (x)");
  auto init = init_in(data);
  ASSERT_FALSE(init.result.ok());
  EXPECT_EQ(init.result.error(), "there is already a table named idx_song_history_song_id");
  EXPECT_EQ(query(data / "pipit.db", "SELECT name FROM sqlite_master ORDER BY name"), "idx_song_history_song_id\n");
  EXPECT_FALSE(std::filesystem::exists(data / "pipit.db-journal"));
}

// What an operation leaves open is undone before the next one runs, so no
// command ever runs inside another's transaction.
TEST_F(Database, NoTransactionOutlivesItsOperation) {
  ASSERT_TRUE(init_in(dir / "open").result.ok());
  auto left_open = database::with_db([](sqlite3* db) {
    database::begin_immediate(db);
    database::Statement(db, "INSERT INTO songs (title, code, created_at, updated_at) VALUES ('t', '', 0, 0)").run();
    return 0;
  });
  ASSERT_TRUE(left_open.ok()) << left_open.error();
  auto state = database::with_db([](sqlite3* db) {
    database::Statement st(db, "SELECT COUNT(*) FROM songs");
    st.step();
    // Autocommit is 1 when no transaction is open. "1 0" therefore means the insert was rolled
    // back; "0 1" would mean this operation runs inside the earlier transaction.
    return std::to_string(sqlite3_get_autocommit(db)) + " " + std::to_string(st.get_i64(0));
  });
  EXPECT_EQ(*state, "1 0");
}

TEST_F(Database, ForeignKeysAreEnforcedAndCascade) {
  ASSERT_TRUE(init_in(dir / "fk").result.ok());
  // SQLite leaves foreign keys off by default and the setting belongs to a connection, so this
  // checks the store's own setup. Song 42 does not exist.
  auto orphan = database::with_db([](sqlite3* db) {
    database::Statement(db, "INSERT INTO song_history (song_id, code, title, created_at) VALUES (42, '', 't', 0)")
        .run();
    return 0;
  });
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");

  auto left = database::with_db([](sqlite3* db) {
    database::Statement(db, "INSERT INTO songs (title, code, created_at, updated_at) VALUES ('t', '', 0, 0)").run();
    database::Statement(db, "INSERT INTO song_history (song_id, code, title, created_at) VALUES (1, '', 't', 0)").run();
    database::Statement(db, "DELETE FROM songs WHERE id = 1").run();
    database::Statement st(db, "SELECT COUNT(*) FROM song_history");
    st.step();
    return st.get_i64(0);
  });
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(*left, 0);
}

TEST_F(Database, ColumnReadsCheckTypeAndRange) {
  ASSERT_TRUE(init_in(dir / "types").result.ok());
  struct Case {
    const char* sql;
    std::function<void(database::Statement&)> read;
    const char* error;
  };
  // An integer may be read as a double, so 7 gives 7.0, but 2.5 is not cut down to an integer.
  // 3000000000 is a valid 64-bit integer above 2147483647, hence a range error and not a type
  // error.
  const Case cases[] = {
      {"SELECT NULL AS code", [](auto& st) { st.get_text(0); }, "Invalid column type Null at index: 0, name: code"},
      {"SELECT 1, 'x' AS title", [](auto& st) { st.get_i64(1); }, "Invalid column type Text at index: 1, name: title"},
      {"SELECT 2.5 AS n", [](auto& st) { st.get_i64(0); }, "Invalid column type Real at index: 0, name: n"},
      {"SELECT 3000000000", [](auto& st) { st.get_i32(0); }, "Integer 3000000000 out of range at index 0"},
      {"SELECT 7", [](auto& st) { EXPECT_EQ(st.get_f64(0), 7.0); }, nullptr},
  };
  for (const auto& c : cases) {
    auto r = database::with_db([&](sqlite3* db) {
      database::Statement st(db, c.sql);
      st.step();
      c.read(st);
      return 0;
    });
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.sql;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.sql << ": " << r.error();
    }
  }
}

// Eight jobs add one 50 times each, which must end at 8 * 50 = 400. If two operations could both
// read 5, both would write 6 and the total would fall short.
TEST_F(Database, ConcurrentOperationsNeverInterleave) {
  ASSERT_TRUE(init_in(dir / "conc").result.ok());
  ASSERT_TRUE(database::with_db([](sqlite3* db) {
    database::Statement(db, "CREATE TABLE t (n INTEGER)").run();
    database::Statement(db, "INSERT INTO t VALUES (0)").run();
    return 0;
  }));
  // Each operation reads, then writes back one more: lost updates would show.
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 8; ++i) {
    // With the default launch policy the jobs could be deferred and run one after another inside
    // get(), without any contest for the store.
    jobs.push_back(std::async(std::launch::async, [] {
      for (int k = 0; k < 50; ++k) {
        auto r = database::with_db([](sqlite3* db) {
          database::Statement st(db, "SELECT n FROM t");
          st.step();
          const int64_t n = st.get_i64(0);
          database::Statement(db, "UPDATE t SET n = ?1").bind(1, n + 1).run();
          return 0;
        });
        ASSERT_TRUE(r.ok());
      }
    }));
  }
  for (auto& j : jobs) j.get();
  auto n = database::with_db([](sqlite3* db) {
    database::Statement st(db, "SELECT n FROM t");
    st.step();
    return st.get_i64(0);
  });
  EXPECT_EQ(*n, 400);
}

// A command waiting for the store is not overtaken by later ones: an
// operation taken again and again (a page repeating a long search) lets it
// in at its first release.
TEST_F(Database, AWaitingOperationIsNotOvertaken) {
  ASSERT_TRUE(init_in(dir / "fair").result.ok());
  std::atomic<bool> holding{false}, in{false};
  std::atomic<int> overtaken{0};
  // Takes the store over and over until the other operation has been in. The first hold spins
  // until someone waits, so the contest is certain to happen and does not depend on timing.
  std::thread again([&] {
    while (!in) {
      (void)database::with_db([&](sqlite3*) {
        // The first hold lasts until the other command waits.
        if (!holding.exchange(true)) {
          while (database::DATABASE.mu.waiting() == 0) std::this_thread::yield();
        }
        // Counts the holds during which the other operation was already waiting. The first one
        // counts; a second would mean the store was retaken ahead of the waiter.
        if (!in && database::DATABASE.mu.waiting() > 0) ++overtaken;
        return 0;
      });
    }
  });
  while (!holding) std::this_thread::yield();
  // Begins once holding is true, so the store is taken and this call has to queue. Setting in ends
  // both the count and the loop.
  ASSERT_TRUE(database::with_db([&](sqlite3*) {
    in = true;
    return 0;
  }));
  again.join();
  // The hold during which it began to wait, and no other.
  EXPECT_EQ(overtaken.load(), 1);
}

// The store's own LIKE must answer exactly what SQLite's built-in one does.
// A value is text (bytes, NULs allowed), or NULL when absent.
using Value = std::optional<std::string>;

// Puts every outcome into a string, errors included, so that two connections can be compared with
// ==. An absent escape selects the form without ESCAPE and binds no NULL there. The explicit
// length in the bind lets embedded NULs through.
std::string like_answer(sqlite3* db, const Value& text, const Value& pattern, const Value& escape) {
  sqlite3_stmt* st = nullptr;
  const char* sql = escape ? "SELECT ?1 LIKE ?2 ESCAPE ?3" : "SELECT ?1 LIKE ?2";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return "prepare failed";
  const Value* values[] = {&text, &pattern, &escape};
  for (int i = 0; i < (escape ? 3 : 2); ++i) {
    if (*values[i]) {
      sqlite3_bind_text64(st, i + 1, (*values[i])->data(), (*values[i])->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      sqlite3_bind_null(st, i + 1);
    }
  }
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW) {
    out = sqlite3_column_type(st, 0) == SQLITE_NULL ? "NULL" : std::to_string(sqlite3_column_int(st, 0));
  } else {
    out = std::string("error: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  return out;
}

// Holds two connections: the started store, whose LIKE is under test, and builtin, a plain
// in-memory one that gives the reference answers. SQLite itself thus decides what is right.
class Like : public Database {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_in(dir.path()).result.ok());
    ASSERT_EQ(sqlite3_open(":memory:", &builtin), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(builtin);
    // This override replaces the base version, which must still run or the store would stay set
    // for the next test.
    Database::TearDown();
  }
  // Answers "" when both agree, else what each said.
  std::string compare(const Value& text, const Value& pattern, const Value& escape = std::nullopt) {
    const std::string expected = like_answer(builtin, text, pattern, escape);
    const std::string actual = *database::with_db([&](sqlite3* db) { return like_answer(db, text, pattern, escape); });
    if (expected == actual) return "";
    return "built-in " + expected + ", store " + actual;
  }
  sqlite3* builtin = nullptr;
};

std::string show(const Value& v) { return v ? "'" + *v + "'" : "NULL"; }

TEST_F(Like, AgreesWithSqliteOnATableOfPatternsAndTexts) {
  using namespace std::string_literals;
  // SQLite folds ASCII letters alone, so é and É differ while SAX and sax match. The signs @, [
  // and ` sit right beside the letter ranges, and @ and `, or _ and 0x7F, differ in just the bit
  // that separates upper from lower case: folding by that bit without a range check would make
  // them equal.
  const Value patterns[] = {
      "%saxophone%", "%SAXOPHONE%", "%SaXo%", "sax%", "%phone", "saxophone", "%", "%%", "", "%%sax%%",
      "%s_x%", "_", "__", "%_", "_%", "%é%", "%É%", "é", "_é%", "%ü_er%", "%a%b%", "%\xC3%", "%\x80%",
      "%\xEF\xBF\xBD%", "% %", "%5%", "%1.5%", "%\n%", "%;%", "%[%", "%*%", "%?%", "%\\%%", "%@%", "%`%",
      "%\x7f%", "%Z%", "%z[%", std::nullopt,
  };
  // The s suffix keeps what follows an embedded NUL, where a plain literal would be cut off. One
  // text is é as e plus a combining accent, another an overlong three-byte é.
  const Value texts[] = {
      "play a slow saxophone line", "SAXOPHONE", "Saxophones", "the sax", "saxophone", "", "x", "é", "É",
      "e\xCC\x81", "über", "ÜBER", "xüyer", "ab", "ba", "a\0saxophone"s, "sax\0"s, "\xC3(", "\xC3\xA9\xA9",
      "\xE0\x83\xA9", "\xED\xA0\x80", "\x80", "%", "_", "50%", "a_b", "1.5", "tab\there", "line\nbreak",
      "z[", "Z[", "@", "`", "\x7f", std::nullopt,
  };
  for (const auto& p : patterns) {
    for (const auto& t : texts) EXPECT_EQ(compare(t, p), "") << show(t) << " LIKE " << show(p);
  }
  // Numbers are compared as their text, as SQLite does.
  EXPECT_EQ(*database::with_db([](sqlite3* db) { return like_answer(db, "15", "1_", std::nullopt); }), "1");
}

TEST_F(Like, AgreesWithSqliteOnEscapes) {
  const Value patterns[] = {"%\\%%", "\\_", "a\\%b", "%!%%", "%\\", "\\", "%%%", "_%_", "a%", "%é%", "%\\é%"};
  const Value texts[] = {"50%", "_", "x", "a%b", "aXb", "a\\", "\\", "é", "!%", "%%", "a_"};
  // Includes the wildcards themselves as escapes, and é, one character of two bytes. The empty
  // string and "ab" are not one character, so there the error texts have to agree.
  const Value escapes[] = {"\\", "!", "%", "_", "é", "", "ab", std::nullopt};
  for (const auto& e : escapes) {
    for (const auto& p : patterns) {
      for (const auto& t : texts) EXPECT_EQ(compare(t, p, e), "") << show(t) << " LIKE " << show(p) << " ESCAPE " << show(e);
    }
  }
}

// Short random patterns and texts over the characters that matter: both
// cases, multi-byte and broken UTF-8, the wildcards and an escape.
TEST_F(Like, AgreesWithSqliteOnRandomPatterns) {
  // % is listed twice to be drawn twice as often. \xC3 followed by \xA9 forms a whole é, so broken
  // and valid sequences mix.
  const std::string pieces[] = {"a", "A", "b", "s", "S", "é", "É", "ß", "%", "%", "_", "\\", " ",
                                "\xC3", "\xA9", "\x80", "\xE0\x83\xA9", "\xEF\xBF\xBD"};
  uint64_t seed = 7;
  // The generator relies on unsigned overflow wrapping. The top 31 bits are used because the low
  // bits repeat after short cycles. The fixed seed makes every run try the same pairs.
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(seed >> 33);
  };
  auto random_text = [&](size_t max) {
    std::string s;
    for (size_t n = next() % (max + 1); n > 0; --n) s += pieces[next() % std::size(pieces)];
    return s;
  };
  int differences = 0;
  for (int i = 0; i < 20000 && differences < 10; ++i) {
    const std::string p = random_text(5), t = random_text(7);
    const Value e = i % 4 == 0 ? Value("\\") : std::nullopt;
    const std::string d = compare(t, p, e);
    if (!d.empty()) {
      ++differences;
      ADD_FAILURE() << show(t) << " LIKE " << show(p) << (e ? " ESCAPE '\\'" : "") << ": " << d;
    }
  }
}

// Differs from like_answer in taking the operands inside the SQL text, so blobs and numbers keep
// their type instead of being bound as text.
std::string answer_of(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "prepare failed";
  std::string out = sqlite3_step(st) == SQLITE_ROW ? (sqlite3_column_type(st, 0) == SQLITE_NULL
                                                          ? "NULL"
                                                          : std::to_string(sqlite3_column_int(st, 0)))
                                                    : std::string("error: ") + sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return out;
}

// Values that are not text: blobs, numbers, NULL, on either side.
TEST_F(Like, AgreesWithSqliteOnValuesThatAreNotText) {
  const char* const cases[] = {
      "x'616263' LIKE 'abc'",     "'abc' LIKE x'616263'",    "x'616263' LIKE '%b%'",  "NULL LIKE x'61'",
      "x'61' LIKE NULL",          "x'61' LIKE 'a' ESCAPE 'ab'", "'a' LIKE 'a' ESCAPE x'5c'", "12 LIKE '1%'",
      "1.5 LIKE '1_5'",           "12 LIKE 12",              "'a' LIKE 'a' ESCAPE NULL", "NULL LIKE NULL",
  };
  for (const char* c : cases) {
    const std::string sql = std::string("SELECT ") + c;
    const std::string mine = *database::with_db([&](sqlite3* db) { return answer_of(db, sql); });
    EXPECT_EQ(mine, answer_of(builtin, sql)) << c;
  }
}

TEST_F(Like, TooLongAPatternIsRefusedAsSqliteRefusesIt) {
  const std::string long_pattern(50001, 'a');
  EXPECT_EQ(compare("a", long_pattern), "");
  // Agreement alone would also hold if both accepted the pattern, so the refusal itself is pinned
  // here.
  EXPECT_EQ(*database::with_db([&](sqlite3* db) { return like_answer(db, "a", long_pattern, std::nullopt); }),
            "error: LIKE or GLOB pattern too complex");
}

}  // namespace
