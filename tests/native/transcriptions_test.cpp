/*
 * Drives the transcription commands through the page's channel against a real SQLite database in a
 * temporary folder, and checks answers, refusal texts, stored rows and files on disk. Most tests
 * walk a table of cases in one loop over one database, so a case may start from what the case
 * before it left; loops that need a clean start reset rows and files themselves. Rows that the
 * commands would not write are put in by raw SQL. The slow-search tests set a process-wide time
 * budget and put it back through a guard object, while the deadline class is tested alone on
 * clocks moved by hand. Error texts are compared whole, so a change of wording in the store has to
 * be made here too.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "src/store/deadline.h"
#include "src/store/transcriptions.h"
#include "support.h"

namespace {

using base::Json;
using testing_support::AppFixture;
using testing_support::call;
using testing_support::exec_sql;

// Keeps the order of the answer, so comparing its result with a list checks the sorting as well as
// the choice of rows.
std::vector<std::string> ids_of(const Json& response) {
  std::vector<std::string> out;
  for (const auto& t : response.at("transcriptions")) out.push_back(t.at("id").get<std::string>());
  return out;
}

// Adds two shortcuts to the fixture that opens the database. Both return a value, so they report a
// failed command with EXPECT, since ASSERT needs a void function, and hand back something the
// caller can still use.
class Transcriptions : public AppFixture {
 protected:
  // Goes through the real command, so the record reader and the size bounds apply. Rows that must
  // get round them are inserted with exec_sql instead.
  Json add(const std::string& id, const std::string& text, int64_t created_at, Json extra = Json::object()) {
    Json t = {{"id", id}, {"text", text}, {"created_at", created_at}, {"is_favorite", false}};
    // Keys in `extra` overwrite the four required ones or add optional ones: passing
    // {"is_favorite", true} replaces the false set above.
    for (auto& [k, v] : extra.items()) t[k] = v;
    auto r = call(app, "add_transcription", {{"transcription", t}});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Json();
  }
  Json list(const char* args) {
    auto r = call(app, "get_transcriptions", Json::parse(args));
    EXPECT_TRUE(r.ok()) << args << ": " << r.error();
    // On failure the total is -1, which no case expects, and the list is an empty array, so ids_of
    // and size() still work on it.
    return r.ok() ? *r : Json::object({{"total", -1}, {"transcriptions", Json::array()}});
  }
};

// The cases share one database and nothing is cleared between them; the count at the end relies on
// that.
TEST_F(Transcriptions, RecordReaderRefusesWhatDoesNotFit) {
  const std::string pre = "invalid args `transcription` for command `add_transcription`: ";
  struct Case {
    const char* args;
    std::string error;  // empty: accepted
  };
  // The integer cases sit one step outside their type: 2147483648 is one above the largest i32,
  // -2147483649 one below the smallest, and 9223372036854775808 one above the largest i64. The
  // array form takes its values by position and needs exactly 14 of them, nulls included: 13 and
  // 15 are refused, with different words.
  const std::vector<Case> cases = {
      {"{}", pre + "command add_transcription missing required key transcription"},
      {R"({"transcription":{}})", pre + "missing field `id`"},
      {R"({"transcription":{"id":"a","text":"t","created_at":1}})", pre + "missing field `is_favorite`"},
      {R"({"transcription":{"id":"a","created_at":1,"is_favorite":false}})", pre + "missing field `text`"},
      // A wrong value is met before the check for missing keys.
      {R"({"transcription":{"is_favorite":1}})", pre + "invalid type: integer `1`, expected a boolean"},
      {R"({"transcription":{"id":"a","text":null,"created_at":1,"is_favorite":false}})",
       pre + "invalid type: null, expected a string"},
      {R"({"transcription":{"id":"a","text":"t","created_at":1.5,"is_favorite":false}})",
       pre + "invalid type: floating point `1.5`, expected i64"},
      {R"({"transcription":{"id":"a","text":"t","created_at":"1","is_favorite":false}})",
       pre + "invalid type: string \"1\", expected i64"},
      {R"({"transcription":{"id":"a","text":"t","created_at":1,"is_favorite":false,"audio_sample_rate":2147483648}})",
       pre + "invalid value: integer `2147483648`, expected i32"},
      {R"({"transcription":{"id":"a","text":"t","created_at":1,"is_favorite":false,"audio_channels":-2147483649}})",
       pre + "invalid value: integer `-2147483649`, expected i32"},
      {R"({"transcription":{"id":"a","text":"t","created_at":1,"is_favorite":false,"audio_file_size":9223372036854775808}})",
       pre + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"transcription":{"id":"a","text":"t","created_at":1,"is_favorite":false,"model":7}})",
       pre + "invalid type: integer `7`, expected a string"},
      {R"({"transcription":["a","t",1,null,null,null,null,null,null,null,null,null,null]})",
       pre + "invalid length 13, expected struct TranscriptionRecord with 14 elements"},
      {R"({"transcription":["a","t",1,null,null,null,null,null,null,null,null,null,null,true,0]})",
       pre + "invalid length 15, expected fewer elements in array"},
      {R"({"transcription":"a"})", pre + "invalid type: string \"a\", expected struct TranscriptionRecord"},
      {R"({"transcription":5})", pre + "invalid type: integer `5`, expected struct TranscriptionRecord"},
      // Accepted: the array form, extra keys, an integer duration, nulls for optional keys.
      {R"({"transcription":["arr","t",1,null,2,null,null,null,null,null,null,null,null,true]})", ""},
      {R"({"transcription":{"id":"x","text":"t","created_at":-5,"is_favorite":true,"extra":[1],"audio_duration":3,"tags":null}})",
       ""},
  };
  for (const auto& c : cases) {
    auto r = call(app, "add_transcription", Json::parse(c.args));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.args << ": " << r.error();
    } else {
      // ASSERT ends the whole test here, because the refusal text on the next line has meaning
      // only for a failed call.
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(r.error(), c.error) << c.args;
    }
  }
  // Two cases are accepted, the ids "arr" and "x", so a count of 2 also shows that none of the
  // refused records was written.
  EXPECT_EQ(*call(app, "get_transcription_count"), 2);
}

TEST_F(Transcriptions, StoredRecordsReadBackWithEveryKeyInOrder) {
  // The time and the file size (9000000000) do not fit in 32 bits, so a narrowed column or field
  // would show. 2.5 and 0.75 are exact in binary and come back as the same text.
  const Json full = Json::parse(R"({"id":"f","text":"héllo","created_at":1700000000123,
    "audio_file_path":"/tmp/a.wav","audio_duration":2.5,"audio_file_size":9000000000,"audio_sample_rate":16000,
    "audio_channels":1,"model":"tiny","source":"mic","language":"en","confidence":0.75,"tags":"x,y","is_favorite":true})");
  ASSERT_EQ(*call(app, "add_transcription", {{"transcription", full}}), "f");
  // Comparing the texts and not the parsed values makes the order of the keys part of the check.
  EXPECT_EQ(base::to_text(*call(app, "get_transcription", {{"id", "f"}})), base::to_text(full));

  // Optional keys that were left out come back as null rather than missing, so a reader finds the
  // same 14 keys for any row.
  add("r", "", 1);
  EXPECT_EQ(base::to_text(*call(app, "get_transcription", {{"id", "r"}})),
            R"({"id":"r","text":"","created_at":1,"audio_file_path":null,"audio_duration":null,"audio_file_size":null,)"
            R"("audio_sample_rate":null,"audio_channels":null,"model":null,"source":null,"language":null,)"
            R"("confidence":null,"tags":null,"is_favorite":false})");
  // An unknown id is a successful answer of null, not an error.
  EXPECT_TRUE(call(app, "get_transcription", {{"id", "none"}})->is_null());

  // Values stored by other means: an integer duration, a flag of 2.
  exec_sql("INSERT INTO transcriptions (id, text, created_at, audio_duration, is_favorite) VALUES ('i', 't', 5, 3, 2)");
  // The integer 3 is answered as the floating point number 3.0, and a flag of 2 counts as true,
  // not just a flag of 1.
  const Json i = *call(app, "get_transcription", {{"id", "i"}});
  EXPECT_EQ(base::to_text(i["audio_duration"]), "3.0");
  EXPECT_EQ(i["is_favorite"], true);
}

// The add is a plain insert, not a replace: the error is SQLite's own text, passed on unchanged,
// and the row read afterwards still has its first text.
TEST_F(Transcriptions, SameIdTwiceFailsAndKeepsTheFirst) {
  add("d", "first", 1);
  auto r = call(app, "add_transcription",
                {{"transcription", {{"id", "d"}, {"text", "second"}, {"created_at", 2}, {"is_favorite", true}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: transcriptions.id");
  EXPECT_EQ((*call(app, "get_transcription", {{"id", "d"}}))["text"], "first");
}

// In each case `total` counts the rows that match the search and the favourite filter before limit
// and offset cut the page, so {"limit":0} still answers 5.
TEST_F(Transcriptions, ListArgumentsSearchSortFilterAndPage) {
  // The rows are built so that each sort gives another order. By time it is a, c, b, d, e; by text
  // in bytes a, e, d, b, c; by duration b (none), d 0.5, c 1.5, e 2, a 3. An order that fell back
  // to another column is therefore visible.
  add("a", "Apple pie", 1000, {{"audio_duration", 3.0}, {"is_favorite", true}});
  add("b", "banana split", 3000);
  add("c", "cherry_tart 100%", 2000, {{"audio_duration", 1.5}, {"is_favorite", true}});
  add("d", "apple juice", 4000, {{"audio_duration", 0.5}});
  add("e", "Date", 5000, {{"audio_duration", 2}});
  struct Case {
    const char* args;
    int total;
    std::vector<std::string> ids;
  };
  // An unknown sortBy falls back to the time, and the match is case-sensitive: "TEXT" gives a, c,
  // b, d, e, the order by time. A sortOrder other than "asc" or "ASC" means descending, even
  // "ascending". In a query "%" and "_" act as wildcards: "a%e" finds Apple pie, apple juice and
  // Date. favorite:false does not filter. A negative offset counts as 0.
  const std::vector<Case> cases = {
      {"{}", 5, {"e", "d", "b", "c", "a"}},
      {R"({"limit":null,"offset":null,"query":null,"sortBy":null,"sortOrder":null,"favorite":null})", 5,
       {"e", "d", "b", "c", "a"}},
      {R"({"sortOrder":"asc"})", 5, {"a", "c", "b", "d", "e"}},
      {R"({"sortOrder":"ascending"})", 5, {"e", "d", "b", "c", "a"}},
      {R"({"sortOrder":""})", 5, {"e", "d", "b", "c", "a"}},
      {R"({"sortBy":"TEXT","sortOrder":"ASC"})", 5, {"a", "c", "b", "d", "e"}},
      {R"({"sortBy":"title","sortOrder":"ASC"})", 5, {"a", "c", "b", "d", "e"}},
      // Bytes order: upper-case letters first.
      {R"({"sortBy":"text","sortOrder":"ASC"})", 5, {"a", "e", "d", "b", "c"}},
      // NULL sorts first ascending, last descending.
      {R"({"sortBy":"audio_duration","sortOrder":"asc"})", 5, {"b", "d", "c", "e", "a"}},
      {R"({"sortBy":"audio_duration"})", 5, {"a", "e", "c", "d", "b"}},
      {R"({"query":"apple"})", 2, {"d", "a"}},
      {R"({"query":"APPLE"})", 2, {"d", "a"}},
      {R"({"query":""})", 5, {"e", "d", "b", "c", "a"}},
      {R"({"query":"ch_rry"})", 1, {"c"}},
      {R"({"query":"a%e"})", 3, {"e", "d", "a"}},
      {R"({"query":"zzz"})", 0, {}},
      {R"({"favorite":true})", 2, {"c", "a"}},
      {R"({"favorite":false})", 5, {"e", "d", "b", "c", "a"}},
      {R"({"favorite":true,"query":"apple"})", 1, {"a"}},
      {R"({"limit":2})", 5, {"e", "d"}},
      {R"({"limit":2,"offset":2})", 5, {"b", "c"}},
      {R"({"limit":0})", 5, {}},
      {R"({"offset":10})", 5, {}},
      {R"({"limit":-1,"offset":3})", 5, {"c", "a"}},
      {R"({"limit":2,"offset":-3})", 5, {"e", "d"}},
      // Outside text never reaches the statement as SQL.
      {R"({"sortBy":"created_at; DROP TABLE transcriptions","sortOrder":"ASC; --"})", 5, {"e", "d", "b", "c", "a"}},
      {R"({"query":"' OR 1=1 --"})", 0, {}},
      {R"({"query":"x%' OR '1'='1"})", 0, {}},
  };
  for (const auto& c : cases) {
    const Json page = list(c.args);
    EXPECT_EQ(page["total"], c.total) << c.args;
    EXPECT_EQ(ids_of(page), c.ids) << c.args;
  }
  // The table still has its five rows after the cases that carry SQL in sortBy, sortOrder and
  // query.
  EXPECT_EQ(*call(app, "get_transcription_count"), 5);
}

// One call answers at most a page of rows, whatever limit the page asks for:
// a negative one would otherwise be SQLite's "every row".
TEST_F(Transcriptions, ALimitIsClampedToOnePage) {
  // Stores 150 rows, r1 to r150, more than one page, all with the text "w" so that a search for it
  // matches each of them.
  exec_sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
      "INSERT INTO transcriptions (id, text, created_at, is_favorite) SELECT 'r' || i, 'w', i, 0 FROM n");
  // The limits 99 and 101 in the table are written for a page of about 100 rows: 99 must pass
  // unclamped and 101 must be cut to the page. Change them, and perhaps the 150 rows, when the
  // constant changes.
  const size_t page = database::kMaxTranscriptionsPage;
  struct Case {
    const char* args;
    size_t rows;
  };
  // With offset 120 a clamped limit meets the end of the table first: 150 - 120 leaves 30 rows.
  // The case without a limit shows that the default is a full page.
  const Case cases[] = {
      {R"({"limit":-1})", page},          {R"({"limit":-2147483648})", page},
      {R"({"limit":2147483647})", page},  {R"({"limit":101})", page},
      {R"({"limit":-1,"query":"w"})", page}, {R"({"limit":-1,"offset":120})", 30},
      {R"({"limit":99})", 99},            {R"({})", page},
  };
  for (const Case& c : cases) {
    const Json got = list(c.args);
    // Clamping touches the page alone; the total still tells the page that 150 rows exist.
    EXPECT_EQ(got["total"], 150) << c.args;
    EXPECT_EQ(got["transcriptions"].size(), c.rows) << c.args;
  }
}

// A search may read its page by one pass over the table instead of the time
// index; either way it answers what the plain statements answer on a plain
// connection (SQLite's own LIKE, its own plan).
TEST_F(Transcriptions, SearchPagesAgreeWithThePlainStatements) {
  // The numbers create ties and gaps. i / 3 is integer division, so rows 3, 4 and 5 share time 1;
  // every fourth row has no duration; every fifth is a favourite. Row 50, for example, has the
  // text "w1 X50 Rare", time 16, duration 1850 % 11 = 2, and is a favourite.
  exec_sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
      "INSERT INTO transcriptions (id, text, created_at, audio_duration, is_favorite) "
      "SELECT 'r' || i, 'w' || (i % 7) || ' X' || (i % 97) || CASE WHEN i % 50 = 0 THEN ' Rare' ELSE '' END, "
      "i / 3, CASE WHEN i % 4 = 0 THEN NULL ELSE (i * 37) % 11 END, i % 5 = 0 FROM n");
  // A second connection to the same file, opened with bare SQLite, so nothing the store sets up on
  // its own connection can influence the expected answer.
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "data" / "pipit.db").c_str(), &plain), SQLITE_OK);
  int checked = 0;
  // The queries cover a common word, a rare one (8 of 400 rows, and in the other case), one
  // without matches, both wildcards, and "%", which matches each row.
  for (const char* query : {"w1", "x5", "RARE", "nowhere", "w_ x1", "%", "x1%9"}) {
    for (const char* sort : {"created_at", "text", "audio_duration"}) {
      for (const char* order : {"DESC", "ASC"}) {
        // The pairs are limit and offset. "w1" matches 58 rows (i = 1, 8, ... 400), so {5, 55}
        // reaches a short last page of three when the favourite filter is off; {10, 300} lies past
        // the end for that query but not for "%".
        for (const auto& [limit, offset] : {std::pair{100, 0}, {3, 0}, {3, 2}, {-1, 5}, {0, 0}, {10, 300}, {5, 55}}) {
          database::TranscriptionQuery q;
          q.query = query, q.sort_by = sort, q.sort_order = order, q.limit = limit, q.offset = offset;
          // Turns the filter on for every third round. There are seven limit and offset pairs, not
          // a multiple of three, so the filter falls on other pairs each time the inner loop
          // starts again, until three loops have passed.
          q.favorite = checked % 3 == 0;
          // The statements take the finished pattern, so the percent signs are added here.
          // Wildcards inside the query are left unescaped, as in the store's own search.
          const std::string pattern = std::string("%") + query + "%";
          sqlite3_stmt* st = nullptr;
          // Both statements are built by the store from `q`, with the pattern as parameter 1; the
          // page statement also takes the limit as 2 and the offset as 3. A change in that
          // numbering must be followed here.
          ASSERT_EQ(sqlite3_prepare_v2(plain, database::transcriptions_count_sql(q).c_str(), -1, &st, nullptr), SQLITE_OK);
          // SQLITE_TRANSIENT makes SQLite keep its own copy of the pattern, so the binding does
          // not depend on how long the string lives.
          sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
          ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
          const int total = sqlite3_column_int(st, 0);
          sqlite3_finalize(st);
          ASSERT_EQ(sqlite3_prepare_v2(plain, database::transcriptions_page_sql(q).c_str(), -1, &st, nullptr), SQLITE_OK);
          sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
          // The clamp for a negative limit is not part of the statement, so it is repeated by
          // hand; a bound -1 would make SQLite return all rows from the offset on.
          sqlite3_bind_int(st, 2, limit < 0 ? database::kMaxTranscriptionsPage : limit);
          sqlite3_bind_int(st, 3, offset);
          // Column 0 of the page statement is the id. Ids in order are enough to compare, since
          // they are unique in the table.
          std::vector<std::string> ids;
          while (sqlite3_step(st) == SQLITE_ROW) ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
          sqlite3_finalize(st);

          // Calls the store function directly with the same query struct, without the channel, so
          // that both sides work from identical input.
          auto r = database::get_transcriptions(q);
          ASSERT_TRUE(r.ok()) << r.error();
          const std::string what = std::string(query) + " " + sort + " " + order + " " + std::to_string(limit) + "/" +
                                   std::to_string(offset) + (*q.favorite ? " favourites" : "");
          EXPECT_EQ(r->total, total) << what;
          std::vector<std::string> got;
          for (const auto& t : r->transcriptions) got.push_back(t.id);
          EXPECT_EQ(got, ids) << what;
          // Counted after the comparisons, because the filter above reads the counter to decide
          // its value for the round.
          ++checked;
        }
      }
    }
  }
  sqlite3_close(plain);
  // Seven queries, three sort columns, two orders and seven pairs make 294 rounds. Update the
  // product when a list above changes.
  EXPECT_EQ(checked, 7 * 3 * 2 * 7);
}

// The refusal names the argument that failed, while the rest of the text is the same for each,
// which is why the common part sits in `pre`.
TEST_F(Transcriptions, ListArgumentsOfTheWrongTypeAreRefused) {
  const std::string pre = "for command `get_transcriptions`: ";
  // 2147483648 is a whole number but one above the largest i32, so it is refused as an invalid
  // value, whereas "10" and 1.5 are refused as invalid types.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"limit":"10"})", "invalid args `limit` " + pre + "invalid type: string \"10\", expected i32"},
      {R"({"limit":2147483648})", "invalid args `limit` " + pre + "invalid value: integer `2147483648`, expected i32"},
      {R"({"offset":1.5})", "invalid args `offset` " + pre + "invalid type: floating point `1.5`, expected i32"},
      {R"({"query":5})", "invalid args `query` " + pre + "invalid type: integer `5`, expected a string"},
      {R"({"sortBy":["text"]})", "invalid args `sortBy` " + pre + "invalid type: sequence, expected a string"},
      {R"({"favorite":"true"})", "invalid args `favorite` " + pre + "invalid type: string \"true\", expected a boolean"},
      // The first failing argument in table order is the answer.
      {R"({"favorite":1,"limit":"x"})", "invalid args `limit` " + pre + "invalid type: string \"x\", expected i32"},
  };
  for (const auto& [args, error] : cases) {
    auto r = call(app, "get_transcriptions", Json::parse(args));
    ASSERT_FALSE(r.ok()) << args;
    EXPECT_EQ(r.error(), error);
  }
}

TEST_F(Transcriptions, PagingThroughEqualValuesNeitherRepeatsNorSkips) {
  // Equal times, equal texts and equal durations: only the row id tells the
  // rows apart.
  exec_sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
      "INSERT INTO transcriptions (id, text, created_at, audio_duration, is_favorite) "
      "SELECT printf('%08x', (i * 2654435761) % 4294967296), 'same', 7, 1.0, i % 2 FROM n");
  // The expected order is read by rowid, not rebuilt from the ids. The ids are scrambled on
  // purpose: row 1 gets 9e3779b1 and row 2 gets 3c6ef362, so breaking ties by id would give
  // another order than the one stored. The multiplier is odd, which keeps the ids distinct modulo
  // 2^32.
  std::vector<std::string> stored;
  ASSERT_TRUE(database::with_db([&](sqlite3* db) {
    database::Statement st(db, "SELECT id FROM transcriptions ORDER BY rowid");
    while (st.step()) stored.push_back(st.get_text(0));
    return 0;
  }));
  for (const char* sort : {R"("sortBy":"created_at")", R"("sortBy":"text")", R"("sortBy":"audio_duration")"}) {
    for (const char* order : {"ASC", "DESC"}) {
      std::vector<std::string> seen;
      // 250 is not a multiple of 7: 36 pages are read, 35 full ones and a last one of 5 rows from
      // offset 245.
      for (int offset = 0; offset < 250; offset += 7) {
        // Gives for example {"sortBy":"text","sortOrder":"ASC","limit":7,"offset":14}.
        const std::string args = std::string("{") + sort + R"(,"sortOrder":")" + order +
                                 R"(","limit":7,"offset":)" + std::to_string(offset) + "}";
        for (auto& id : ids_of(list(args.c_str()))) seen.push_back(id);
      }
      EXPECT_EQ(seen.size(), 250u) << sort << ' ' << order;
      // 250 ids seen and 250 different ones together rule out both a repeated and a skipped row;
      // either check alone would miss a repeat that makes up for a skip.
      EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 250u) << sort << ' ' << order;
      // Ties come in the order the rows were stored (newest first when
      // descending), the same on every page.
      EXPECT_EQ(seen, std::string(order) == "ASC" ? stored : std::vector<std::string>(stored.rbegin(), stored.rend()))
          << sort << ' ' << order;
    }
  }
}

// The cases build on each other: each one lists the state of row "u" after it, so a new case in
// the middle changes what the later ones must expect.
TEST_F(Transcriptions, UpdateChangesOnlyTheGivenFields) {
  add("u", "before", 1, {{"tags", "t"}});
  const std::string pre = "invalid args `updates` for command `update_transcription`: ";
  struct Case {
    const char* id;
    const char* updates;
    std::string answer;  // "true", "false" or an error text
    const char* text;
    bool favorite;
    const char* tags;
  };
  // A null or missing key leaves the field alone, while an empty string is a value and is stored.
  // The answer is false both when no known field is given and when no row has the id. The array
  // form is text, is_favorite, tags: ["again",false,null] sets the first two and keeps the tags
  // "new".
  const std::vector<Case> cases = {
      {"u", "{}", "false", "before", false, "t"},
      {"u", R"({"other":1,"text":null})", "false", "before", false, "t"},
      {"u", R"({"is_favorite":true})", "true", "before", true, "t"},
      {"none", R"({"is_favorite":true})", "false", "before", true, "t"},
      {"u", R"({"text":"","tags":"new"})", "true", "", true, "new"},
      {"u", R"(["again",false,null])", "true", "again", false, "new"},
      {"u", R"(["x",true])", pre + "invalid length 2, expected struct TranscriptionUpdate with 3 elements", "again",
       false, "new"},
      {"u", R"("x")", pre + "invalid type: string \"x\", expected struct TranscriptionUpdate", "again", false, "new"},
      {"u", R"({"is_favorite":"yes"})", pre + "invalid type: string \"yes\", expected a boolean", "again", false,
       "new"},
  };
  for (const auto& c : cases) {
    auto r = call(app, "update_transcription", {{"id", c.id}, {"updates", Json::parse(c.updates)}});
    // Success is turned into the text "true" or "false", so one column of the table can hold
    // either the answer or the refusal.
    EXPECT_EQ(r.ok() ? base::to_text(*r) : r.error(), c.answer) << c.updates;
    // Reads "u" even when the case updates "none", which shows that an update for an unknown id
    // does not touch another row.
    const Json row = *call(app, "get_transcription", {{"id", "u"}});
    EXPECT_EQ(row["text"], c.text) << c.updates;
    EXPECT_EQ(row["is_favorite"], c.favorite) << c.updates;
    EXPECT_EQ(row["tags"], c.tags) << c.updates;
  }
}

// Deleting an id that is gone is a normal answer of false, so a page may send the same delete
// twice.
TEST_F(Transcriptions, DeleteAnswersWhetherARowWent) {
  add("x", "t", 1);
  EXPECT_EQ(*call(app, "delete_transcription", {{"id", "x"}}), true);
  EXPECT_EQ(*call(app, "delete_transcription", {{"id", "x"}}), false);
  EXPECT_EQ(*call(app, "get_transcription_count"), 0);
  auto r = call(app, "delete_transcription", {{"id", 1}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid args `id` for command `delete_transcription`: invalid type: integer `1`, expected a string");
}

// The recording named by the row goes with it when it is a WAV file inside
// the app data folder (app.data_dir() is root/"data"); everything else that
// the row may name is left where it is.
TEST_F(Transcriptions, DeleteRemovesTheRecordingOnlyInsideTheDataFolder) {
  namespace fs = std::filesystem;
  // The fixture's data folder is root/"data"; root itself stands for everything outside it.
  const fs::path root = dir.path(), data = root / "data";
  using testing_support::write_file;
  write_file(data / "recording-1.wav", "RIFF");
  write_file(data / "temp" / "take.wav", "RIFF");
  write_file(data / "sub" / "in.wav", "RIFF");
  write_file(data / "sub" / "UPPER.WAV", "RIFF");
  write_file(data / "settings.json", "{}");
  write_file(root / "outside.wav", "RIFF");
  // The name starts with "data", so a check that merely compared the beginnings of the path
  // strings would take this file as inside the data folder.
  write_file(root / "data-twin" / "x.wav", "RIFF");
  // A folder whose name ends in .wav: the ending alone must not be enough for removal.
  fs::create_directories(data / "folder.wav");
  fs::create_symlink(root / "outside.wav", data / "out-link.wav");
  fs::create_symlink(data / "sub" / "in.wav", data / "in-link.wav");
  // Leads from inside the data folder to its parent, so data/out-folder/outside.wav looks inside
  // by its spelling and is outside by its target.
  fs::create_symlink(root, data / "out-folder");
  // A relative target is resolved from the folder that holds the link, so this one leads to
  // data/sub and stays inside.
  fs::create_symlink("sub", data / "sub-link");
  fs::create_symlink(data, root / "data-alias");

  struct Case {
    Json path;                // the row's audio_file_path
    std::vector<fs::path> gone;  // removed with the row; every other file stays
  };
  // The length of 19 keeps the NUL and the 18 characters after it; without it the literal would
  // end at once. A file call that stops at the NUL would see recording-1.wav, so that file must
  // survive this case.
  const std::string nul = (data / "recording-1.wav").string() + std::string("\0/../../outside.wav", 19);
  // The files are created once for the whole table, so a file that goes is missing for the cases
  // below it. recording-1.wav is therefore removed in the last case, after those that expect it to
  // stay. The ending is matched without regard to case (UPPER.WAV), and a linked folder that leads
  // inside is followed, unlike a link in place of the file itself.
  const Case cases[] = {
      {nullptr, {}},
      {(data / "missing.wav").string(), {}},  // already gone: no error
      {(root / "outside.wav").string(), {}},
      {"/etc/passwd", {}},
      {(data / ".." / "outside.wav").string(), {}},
      {(data / "sub" / ".." / ".." / "outside.wav").string(), {}},
      {(root / "data-twin" / "x.wav").string(), {}},
      {(data / "out-link.wav").string(), {}},      // a link is not followed out...
      {(data / "in-link.wav").string(), {}},       // ...nor in, and stays itself
      {(data / "out-folder" / "outside.wav").string(), {}},
      {(data / "settings.json").string(), {}},     // the store's own files are no recordings
      {(data / "pipit.db").string(), {}},
      {(data / "folder.wav").string(), {}},
      {"outside.wav", {}},                         // relative: not inside
      {nul, {}},
      {(data / "sub" / "UPPER.WAV").string(), {data / "sub" / "UPPER.WAV"}},
      {(data / "sub-link" / "in.wav").string(), {data / "sub" / "in.wav"}},
      {(data / "temp" / "take.wav").string(), {data / "temp" / "take.wav"}},
      // A way in from outside, as the player and the transcriber see it.
      {(root / "data-alias" / "recording-1.wav").string(), {}},
      {(data / "sub" / ".." / "recording-1.wav").string(), {data / "recording-1.wav"}},
  };
  // Every file and link below root, as ls -R would see them.
  auto listing = [&] {
    std::set<std::string> out;
    // The iterator does not enter linked folders by default, so out-folder, which points back at
    // root, cannot make it run in circles, and links are listed under their own names.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      // rfind with position 0 tests for a prefix; the file pipit.db itself stays in the listing.
      if (it->path().filename().string().rfind("pipit.db-", 0) == 0) continue;  // a journal that comes and goes
      out.insert(it->path().string());
    }
    return out;
  };
  for (const auto& c : cases) {
    add("t", "take", 1, {{"audio_file_path", c.path}});
    // Taken after the row is added, so that the difference to the second listing is the work of
    // the delete alone.
    auto expected = listing();
    for (const auto& g : c.gone) expected.erase(g.string());
    auto r = call(app, "delete_transcription", {{"id", "t"}});
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
    EXPECT_EQ(*r, true) << c.path;
    // Comparing the whole tree shows in one step that the named file went and that nothing else
    // did, link targets included.
    EXPECT_EQ(listing(), expected) << c.path;
    // The row goes in every case, also when its file is left alone, which lets the next case use
    // the id "t" again.
    EXPECT_EQ(*call(app, "get_transcription_count"), 0) << c.path;
  }
}

// The row and its recording go together or not at all.
TEST_F(Transcriptions, AFailedDeleteKeepsTheRowAndTheRecording) {
  const auto wav = dir.path() / "data" / "recording-1.wav";
  testing_support::write_file(wav, "RIFF");
  add("t", "take", 1, {{"audio_file_path", wav.string()}});
  // The three differ in what SQLite undoes: ABORT takes back the statement, FAIL stops it without
  // taking back its earlier changes, and ROLLBACK ends the whole transaction, so a rollback sent
  // after it finds none open.
  for (const char* how : {"ABORT", "FAIL", "ROLLBACK"}) {
    exec_sql(std::string("CREATE TRIGGER forced BEFORE DELETE ON transcriptions BEGIN SELECT RAISE(") + how +
             ", 'forced failure'); END");
    auto r = call(app, "delete_transcription", {{"id", "t"}});
    // Dropped before the checks, because the next round creates a trigger of the same name, which
    // would fail if this one were still there.
    exec_sql("DROP TRIGGER forced");
    ASSERT_FALSE(r.ok()) << how;
    EXPECT_EQ(r.error(), "forced failure") << how;
    EXPECT_TRUE(std::filesystem::exists(wav)) << how;
    EXPECT_EQ(*call(app, "get_transcription_count"), 1) << how;
  }
  // A recording that cannot be removed (its folder is read-only) fails the
  // command and keeps the row. Root may remove it anyway.
  const auto locked = dir.path() / "data" / "locked";
  testing_support::write_file(locked / "take.wav", "RIFF");
  add("l", "take", 2, {{"audio_file_path", (locked / "take.wav").string()}});
  // Removing a file needs write permission on its folder, not on the file, so the folder loses it
  // while reading and entering stay possible.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto r = call(app, "delete_transcription", {{"id", "l"}});
  // Given back before any check can end the test: the temporary folder's clean-up restores
  // permissions on its top folder alone and could not empty this one.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  // Permissions do not hold root back, so as root these checks are skipped and row "l" may be
  // gone.
  if (::geteuid() != 0) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to delete the recording " + (locked / "take.wav").string() + ": Permission denied");
    EXPECT_TRUE(std::filesystem::exists(locked / "take.wav"));
    // Both rows are still there: "t" from the failed deletes above and "l" from this one.
    EXPECT_EQ(*call(app, "get_transcription_count"), 2);
  }
  // With the trigger gone the same delete goes through, so the three failures left neither the row
  // nor the connection in a state that blocks it.
  EXPECT_EQ(*call(app, "delete_transcription", {{"id", "t"}}), true);
  EXPECT_FALSE(std::filesystem::exists(wav));
}

// A recording whose transcription failed has no row; the page has it removed.
// The same rule as for a deleted row decides what may go (the cases above),
// and a recording that a row names stays with its row.
TEST_F(Transcriptions, DiscardRemovesOnlyARecordingNoRowNames) {
  namespace fs = std::filesystem;
  const fs::path data = dir.path() / "data";
  using testing_support::write_file;
  write_file(data / "recording-1.wav", "RIFF");
  write_file(data / "kept.wav", "RIFF");
  write_file(data / "settings.json", "{}");
  write_file(dir.path() / "outside.wav", "RIFF");
  // This row is what protects kept.wav; the other files have no row.
  add("t", "take", 1, {{"audio_file_path", (data / "kept.wav").string()}});

  // Returns the whole result, since the cases below look at both the answer and the refusal.
  const auto discard = [&](const fs::path& path) { return call(app, "discard_recording", {{"filePath", path.string()}}); };
  EXPECT_EQ(*discard(data / "recording-1.wav"), true);
  EXPECT_FALSE(fs::exists(data / "recording-1.wav"));
  EXPECT_EQ(*discard(data / "recording-1.wav"), true);  // already gone: no error
  // The answer true does not mean that a file was removed: a path that the rule leaves alone, here
  // one outside the folder and one that is no WAV file, gets the same answer and stays.
  for (const fs::path& stays : {dir.path() / "outside.wav", data / "settings.json"}) {
    EXPECT_EQ(*discard(stays), true) << stays;
    EXPECT_TRUE(fs::exists(stays)) << stays;
  }
  // A recording with a row is the one case here that is an error and not a quiet true, so the page
  // learns that the file is still in use.
  auto named = discard(data / "kept.wav");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error(), "The recording " + (data / "kept.wav").string() + " belongs to a stored transcription");
  EXPECT_TRUE(fs::exists(data / "kept.wav"));

  auto r = call(app, "discard_recording", {{"filePath", 1}});
  EXPECT_EQ(r.error(), "invalid args `filePath` for command `discard_recording`: invalid type: integer `1`, expected a string");
}

// A row may spell its recording's path another way than the page asks to
// discard it: the file a row names stays whatever the spelling, and a file
// no row leads to goes.
TEST_F(Transcriptions, DiscardKnowsARecordingByItsFileNotItsSpelling) {
  namespace fs = std::filesystem;
  const fs::path data = dir.path() / "data";
  const std::string rec = (data / "recordings").string();
  const std::string x = rec + "/x.wav";
  fs::create_directories(data / "recordings");
  // A second way to the same folder: data/alias/x.wav and data/recordings/x.wav are one file.
  fs::create_directory_symlink(data / "recordings", data / "alias");
  struct Case {
    std::string row;      // what the stored transcription names
    std::string discard;  // what the page asks to remove
    bool refused;
  };
  // A comparison of cleaned-up paths would settle the dots and double slashes but not same.wav, a
  // hard link to x.wav with a path of its own; that case needs a comparison of the files
  // themselves. A row whose file does not exist (gone.wav) matches nothing and does not block the
  // discard.
  const Case cases[] = {
      {rec + "/./x.wav", x, true},
      {rec + "//x.wav", x, true},
      {data.string() + "//recordings/x.wav", x, true},
      {rec + "/../recordings/x.wav", x, true},
      {(data / "alias" / "x.wav").string(), x, true},  // through a linked folder
      {x, rec + "/./x.wav", true},
      {x, rec + "/../recordings//x.wav", true},
      {x, (data / "alias" / "x.wav").string(), true},
      {rec + "/same.wav", x, true},  // another name of the same file
      {rec + "/other.wav", x, false},
      {rec + "/./other.wav", rec + "/../recordings/x.wav", false},
      {rec + "/gone.wav", x, false},
  };
  for (const auto& c : cases) {
    exec_sql("DELETE FROM transcriptions");
    // The old names go first because create_hard_link fails when its target name exists. Removing
    // a name that is not there, as in the first round, is no error.
    for (const char* name : {"x.wav", "same.wav", "other.wav"}) fs::remove(data / "recordings" / name);
    testing_support::write_file(data / "recordings" / "x.wav", "RIFF");
    testing_support::write_file(data / "recordings" / "other.wav", "RIFF");
    // Has to follow the writing of x.wav, as a hard link needs an existing file.
    fs::create_hard_link(data / "recordings" / "x.wav", data / "recordings" / "same.wav");
    add("t", "take", 1, {{"audio_file_path", c.row}});
    auto r = call(app, "discard_recording", {{"filePath", c.discard}});
    const std::string what = c.row + " / " + c.discard;
    if (c.refused) {
      ASSERT_FALSE(r.ok()) << what;
      // The refusal repeats the path as the page spelled it, not the row's spelling or a resolved
      // one.
      EXPECT_EQ(r.error(), "The recording " + c.discard + " belongs to a stored transcription") << what;
      EXPECT_TRUE(fs::exists(x)) << what;
    } else {
      ASSERT_TRUE(r.ok()) << what << ": " << r.error();
      EXPECT_FALSE(fs::exists(x)) << what;
    }
    // other.wav has to stay whether a row names it or not; the discard may take just the file it
    // was asked for.
    EXPECT_TRUE(fs::exists(data / "recordings" / "other.wav")) << what;
  }
}

// A COMMIT that fails brings the row back; its recording must still be
// there. The file goes only once the row's deletion has committed.
TEST_F(Transcriptions, ACommitThatFailsKeepsTheRecording) {
  const auto wav = dir.path() / "data" / "recording-1.wav";
  testing_support::write_file(wav, "RIFF");
  add("t", "take", 1, {{"audio_file_path", wav.string()}});
  struct Case {
    const char* how;
    // Calling it sets up the obstacle, and calling what it returns takes the obstacle away, so the
    // clean-up can carry state such as the open connection.
    std::function<std::function<void()>()> hold;  // makes COMMIT fail; answers what lets go
    const char* error;
  };
  const Case cases[] = {
      // A check that SQLite makes only at COMMIT.
      {"a deferred constraint",
       [] {
         // Because the constraint is deferred, the DELETE itself succeeds and the row in `pin` is
         // found to point at nothing when COMMIT runs. An immediate constraint would fail at the
         // DELETE and miss the step under test.
         exec_sql("CREATE TABLE pin (t TEXT REFERENCES transcriptions(id) DEFERRABLE INITIALLY DEFERRED)");
         exec_sql("INSERT INTO pin VALUES ('t')");
         return [] { exec_sql("DROP TABLE pin"); };
       },
       "FOREIGN KEY constraint failed"},
      // Another program reading the file: COMMIT waits for it, then gives up.
      {"a reader of another connection",
       [this] {
         sqlite3* other = nullptr;
         EXPECT_EQ(sqlite3_open((dir.path() / "data" / "pipit.db").c_str(), &other), SQLITE_OK);
         // BEGIN keeps the transaction open after the SELECT has finished, and with it the read
         // lock; a bare SELECT would let go of the lock as soon as it ended.
         EXPECT_EQ(sqlite3_exec(other, "BEGIN; SELECT COUNT(*) FROM transcriptions", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         // Not the five seconds a person's command waits.
         (void)database::with_db([](sqlite3* db) { return sqlite3_busy_timeout(db, 20); });
         // `other` is captured by value, as the local variable is gone when this runs. It first
         // restores the wait of 5000 ms on the store's connection, then ends the read and closes
         // the connection.
         return [other] {
           (void)database::with_db([](sqlite3* db) { return sqlite3_busy_timeout(db, 5000); });
           sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
           sqlite3_close(other);
         };
       },
       "database is locked"},
  };
  for (const auto& c : cases) {
    auto let_go = c.hold();
    auto r = call(app, "delete_transcription", {{"id", "t"}});
    // Runs before the checks, so a failed ASSERT does not leave the table or the reader behind,
    // and the count below is read without the obstacle.
    let_go();
    ASSERT_FALSE(r.ok()) << c.how;
    EXPECT_EQ(r.error(), c.error) << c.how;
    EXPECT_TRUE(std::filesystem::exists(wav)) << c.how;
    EXPECT_EQ(*call(app, "get_transcription_count"), 1) << c.how;
  }
  // Once nothing is in the way, the same row deletes and its file goes with it, so the failed
  // commits left no half-finished state.
  EXPECT_EQ(*call(app, "delete_transcription", {{"id", "t"}}), true);
  EXPECT_FALSE(std::filesystem::exists(wav));
}

// Each text a transcription keeps has a bound: one byte past it is refused
// in words and writes nothing; at the bound it is stored.
TEST_F(Transcriptions, TextsPastTheirBoundAreRefusedAndNothingIsWritten) {
  // The row that the update cases change, and whose text serves as a witness in the cases that
  // add.
  add("u", "before", 1);
  // Sizes in the refusals are rounded up to whole KB, so a single byte past a bound of 4 KB reads
  // as 5 KB, and one past 1024 KB as 1025 KB.
  const testing_support::BoundedText cases[] = {
      {"add_transcription", "id", database::kMaxLabelBytes,
       "The transcription's id is too long to store: 5 KB, at most 4 KB"},
      {"add_transcription", "text", database::kMaxTextBytes,
       "The transcription's text is too long to store: 1025 KB, at most 1024 KB"},
      {"add_transcription", "audio_file_path", database::kMaxLabelBytes,
       "The recording's path is too long to store: 5 KB, at most 4 KB"},
      {"add_transcription", "model", database::kMaxLabelBytes,
       "The model's name is too long to store: 5 KB, at most 4 KB"},
      {"add_transcription", "source", database::kMaxLabelBytes,
       "The source's name is too long to store: 5 KB, at most 4 KB"},
      {"add_transcription", "language", database::kMaxLabelBytes,
       "The language is too long to store: 5 KB, at most 4 KB"},
      {"add_transcription", "tags", database::kMaxTagsBytes,
       "The transcription's tag list is too long to store: 65 KB, at most 64 KB"},
      {"update_transcription", "text", database::kMaxTextBytes,
       "The transcription's text is too long to store: 1025 KB, at most 1024 KB"},
      {"update_transcription", "tags", database::kMaxTagsBytes,
       "The transcription's tag list is too long to store: 65 KB, at most 64 KB"},
  };
  // Each adding case builds arguments twice, past the bound and at it; a new number each time
  // gives a new id, so the second add cannot fail on the UNIQUE constraint.
  int next = 0;
  for (const auto& c : cases) {
    const bool update = std::string(c.command) == "update_transcription";
    auto args = [&](size_t size) {
      if (update) return Json{{"id", "u"}, {"updates", {{c.key, std::string(size, 'x')}}}};
      Json t = {{"id", "n" + std::to_string(++next)}, {"text", "t"}, {"created_at", 2}, {"is_favorite", false}};
      // Replaces the short default when the key is "id" or "text", and adds the key otherwise.
      t[c.key] = std::string(size, 'x');
      return Json{{"transcription", t}};
    };
    // The state compared before and after the refusal is the row count and the text of "u": a row
    // added in spite of the refusal changes the first, a text updated in spite of it the second.
    testing_support::expect_bound_kept(app, c, args, [&] {
      return call(app, "get_transcription_count")->dump() + " " +
             (*call(app, "get_transcription", {{"id", "u"}}))["text"].dump();
    });
    // Removes the row stored at the bound and puts "u" back, so the large texts do not pile up and
    // the next case starts from the same state.
    exec_sql("DELETE FROM transcriptions WHERE id != 'u'");
    exec_sql("UPDATE transcriptions SET text = 'before', tags = NULL WHERE id = 'u'");
  }
}

// Three texts of 2 MiB and a pattern of many "_": a match on its own takes
// seconds. Returns the pattern.
std::string fill_with_slow_rows() {
  // hex() writes two digits for a byte, so 1048576 zero bytes become 2097152 characters "0", then
  // "a". The rows are inserted by SQL because the add command refuses a text of this size.
  for (int i = 0; i < 3; ++i) {
    exec_sql("INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES ('big" + std::to_string(i) +
             "', replace(hex(zeroblob(1048576)), '0', 'a'), " + std::to_string(i) + ", 0)");
  }
  std::string pattern;
  // 248 pairs and the final "b" make 497 characters, just inside the 500 a search may have. The
  // texts hold no "b", so from almost any of some two million starting points the match runs
  // through 496 characters before it fails. A longer pattern would be refused before the search
  // began.
  for (int i = 0; i < 248; ++i) pattern += "a_";
  return pattern + "b";
}

// Sets the store's search budget for the life of the object and restores the defaults in the
// destructor, also when an ASSERT leaves the test early. The setting is shared by all searches, so
// without this later tests would run under it. It needs a named variable: a temporary would
// restore the defaults at the end of its own statement.
struct Budget {
  explicit Budget(std::chrono::milliseconds work, std::chrono::milliseconds ceiling = database::kSearchCeiling) {
    database::set_search_budget(work, ceiling);
  }
  ~Budget() { database::set_search_budget(database::kSearchBudget, database::kSearchCeiling); }
};

// A search that would hold the store for long ends at its budget, saying so,
// and the store answers again at once.
TEST_F(Transcriptions, ASearchEndsAtItsTimeBudget) {
  const std::string slow = fill_with_slow_rows();
  {
    // Limits the work to 100 ms and keeps the default ceiling on the clock, so the processor time
    // is what runs out, as the words of the refusal confirm.
    Budget budget(std::chrono::milliseconds(100));
    auto r = call(app, "get_transcriptions", {{"query", slow}});
    ASSERT_FALSE(r.ok()) << base::to_text(*r);
    EXPECT_EQ(r.error(),
              "The search took too long and was stopped after 100 ms of processor time; try a shorter search text");
    // Answers while the small budget is still set: the stopped search has released the store, and
    // the rows are untouched.
    EXPECT_EQ(*call(app, "get_transcription_count"), 3);
  }
  // Runs after the block, so under the default budget. "aaaa" matches at the very start of each
  // text, and limit 0 keeps the 2 MiB texts out of the answer.
  auto r = call(app, "get_transcriptions", {{"query", "aaaa"}, {"limit", 0}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["total"], 3);
}

// However busy the machine, a search keeps to the clock's ceiling.
TEST_F(Transcriptions, ASearchEndsAtItsCeilingOnTheClock) {
  const std::string slow = fill_with_slow_rows();
  // With 60 seconds of work allowed, only the ceiling of 100 ms can end the search; the refusal
  // then leaves out the words about processor time.
  Budget budget(std::chrono::seconds(60), std::chrono::milliseconds(100));
  auto r = call(app, "get_transcriptions", {{"query", slow}});
  ASSERT_FALSE(r.ok()) << base::to_text(*r);
  EXPECT_EQ(r.error(), "The search took too long and was stopped after 100 ms; try a shorter search text");
}

// The budget is work: a search that gets a small share of a busy machine's
// processors (the clock runs on while it waits for its turn) goes on while
// its own processor time stays inside the budget.
namespace fake_clocks {
// Kept at namespace scope so that the clock functions in the test below need no captures; the test
// moves the time by assigning to these.
database::Deadline::Clock::time_point now{};
std::chrono::nanoseconds cpu{0};
// Counts the reads of the processor clock, so the test can show that none took place.
int cpu_reads = 0;
}  // namespace fake_clocks

// Needs no database, hence a plain TEST. The deadline gets its clocks from outside, so hours can
// pass here without waiting.
TEST(SearchDeadline, WorkIsCountedInProcessorTimeUnderACeilingOnTheClock) {
  using namespace std::chrono_literals;
  using Reason = database::Deadline::Reason;
  const database::Deadline::Clocks clocks = {
      [] { return fake_clocks::now; },
      [] {
        ++fake_clocks::cpu_reads;
        return fake_clocks::cpu;
      },
  };
  struct Case {
    const char* what;
    std::chrono::milliseconds clock, work;  // since armed
    bool newer;
    Reason reason;
  };
  // The deadline is armed with 2 s of work and 10 s on the clock. Both limits are inclusive: 1999
  // ms of work goes on while 2000 ms stops, and 10000 ms on the clock is the ceiling although just
  // 500 ms of work was done.
  const Case cases[] = {
      {"a quiet machine, half way", 1000ms, 1000ms, false, Reason::kNone},
      {"a busy machine: 3 s on the clock, 0.5 s of work", 3000ms, 500ms, false, Reason::kNone},
      {"a very busy one, just under the ceiling", 9999ms, 1999ms, false, Reason::kNone},
      {"the work spent", 2500ms, 2000ms, false, Reason::kWork},
      {"the work spent on a quiet machine", 2000ms, 2000ms, false, Reason::kWork},
      {"the ceiling", 10000ms, 500ms, false, Reason::kCeiling},
      {"a newer search", 10ms, 10ms, true, Reason::kNewer},
  };
  for (const auto& c : cases) {
    std::atomic<uint64_t> latest{7};
    fake_clocks::now = database::Deadline::Clock::time_point(std::chrono::hours(1));
    // Neither clock starts at zero, and 5 s of processor time is already more than the budget of 2
    // s: a deadline that forgot to count from the moment of arming would pass at once.
    fake_clocks::cpu = std::chrono::seconds(5);
    database::Deadline deadline(clocks);
    EXPECT_FALSE(deadline.passed()) << c.what << ": disarmed";
    // The last argument is this search's own number, equal to `latest` for now; when `latest`
    // moves on to 8 the search counts as replaced.
    deadline.arm(2s, 10s, &latest, 7);
    fake_clocks::now += c.clock;
    fake_clocks::cpu += c.work;
    if (c.newer) latest = 8;
    EXPECT_EQ(deadline.reason(), c.reason) << c.what;
    EXPECT_EQ(deadline.passed(), c.reason != Reason::kNone) << c.what;
    // After disarming, passed() is false again even though the clocks still stand beyond the
    // limits.
    deadline.disarm();
    EXPECT_FALSE(deadline.passed()) << c.what << ": disarmed";
  }
  // Before the budget could have been spent on the clock, the processor
  // time (a system call) is not read at all.
  database::Deadline deadline(clocks);
  // Without a counter to watch, passing null, the deadline has the two time limits alone.
  deadline.arm(2s, 10s, nullptr, 0);
  // Reset after arming, which may itself read the processor clock to learn its starting point.
  fake_clocks::cpu_reads = 0;
  // One millisecond short of the 2 s of work allowed, the last moment at which the clock on the
  // wall alone can answer.
  fake_clocks::now += 1999ms;
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(deadline.passed());
  EXPECT_EQ(fake_clocks::cpu_reads, 0);
}

// A search sent while an older one still runs ends the older one at once:
// the page reads only the newest answer, and searches sent again and again
// never queue up in front of other commands.
TEST_F(Transcriptions, ANewerSearchEndsAnOlderOne) {
  const std::string slow = fill_with_slow_rows();
  // Both limits are set to a minute, so that being replaced is the reason that ends the older
  // search.
  Budget budget(std::chrono::seconds(60), std::chrono::seconds(60));
  std::atomic<bool> answered{false};
  base::Result<Json> older = base::err("not answered");
  std::thread t([&] {
    // Written by the thread before `answered` is set, and read by the test after join(), so the
    // plain variable needs no lock.
    older = call(app, "get_transcriptions", {{"query", slow}});
    answered = true;
  });
  // Until the older one has started, a newer one only runs before it.
  while (!answered) {
    // Each round sends a newer search, which has to succeed itself; the loop ends once one of them
    // has caught the older search while it was running.
    auto newer = call(app, "get_transcriptions", {{"query", "zzz"}});
    ASSERT_TRUE(newer.ok()) << newer.error();
  }
  t.join();
  ASSERT_FALSE(older.ok());
  EXPECT_EQ(older.error(), "The search was stopped: a newer one replaced it");
}

// The search text is bounded in characters, whatever their bytes.
TEST_F(Transcriptions, ASearchTextLongerThanTheBoxNeedsIsRefused) {
  // 600 characters, longer than the longest allowed query, so that a query of 500 letters "a" can
  // really match.
  add("a", std::string(600, 'a'), 1);
  auto repeat = [](const std::string& piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const size_t max = database::kMaxSearchLength;
  // The refusals below spell out 500 and 501, so a new bound has to fail here first and point to
  // those texts.
  ASSERT_EQ(max, 500u);
  struct Case {
    std::string query;
    std::string error;  // empty: searched
  };
  const std::string refused = "The search text is too long: ";
  // 500 two-byte characters are 1000 bytes and are accepted, while 501 letters "a" are 501 bytes
  // and are refused, so a bound on bytes would not pass both.
  const Case cases[] = {
      {repeat("a", max), ""},
      {repeat("%", max), ""},
      {repeat("\xC3\xA9", max), ""},          // é, two bytes each
      {repeat("\xF0\x9F\x8E\xB5", max), ""},  // four bytes each
      {repeat("a", max + 1), refused + "501 characters, at most 500 are searched"},
      {repeat("\xC3\xA9", max + 1), refused + "501 characters, at most 500 are searched"},
      {repeat("a", 49990), refused + "49990 characters, at most 500 are searched"},
  };
  for (const auto& c : cases) {
    auto r = call(app, "get_transcriptions", {{"query", c.query}});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.query.size() << " bytes: " << r.error();
    } else {
      // Prints the size rather than the query, which can be almost 50000 characters long.
      ASSERT_FALSE(r.ok()) << c.query.size() << " bytes";
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // A null and an empty query both mean no search, so the one stored row is listed.
  EXPECT_EQ(list(R"({"query":null})")["total"], 1);
  EXPECT_EQ(list(R"({"query":""})")["total"], 1);
}

TEST_F(Transcriptions, RowsThatDoNotReadFailWhileDamagedTextIsReplaced) {
  // Bytes that are not UTF-8 are answered with replacement characters, in
  // the list and in the single read, and never break the JSON writer.
  exec_sql("INSERT INTO transcriptions (id, text, created_at, model, is_favorite) "
           "VALUES ('bad', CAST(X'66FF6F' AS TEXT), 1, CAST(X'C3' AS TEXT), 0)");
  // The text is "f", the byte FF, "o"; FF cannot occur in UTF-8. The model is the byte C3 alone,
  // the start of a two-byte character without its second byte. Each damaged byte becomes one
  // replacement character, EF BF BD in UTF-8.
  auto page = call(app, "get_transcriptions");
  ASSERT_TRUE(page.ok()) << page.error();
  const std::string text = base::to_text(*page);
  EXPECT_NE(text.find("\"text\":\"f\xEF\xBF\xBDo\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"model\":\"\xEF\xBF\xBD\""), std::string::npos) << text;
  // Replacing damaged bytes a second time changes nothing, so the whole answer is valid UTF-8 and
  // not just the two places looked at above.
  EXPECT_EQ(base::lossy_utf8(text), text);
  EXPECT_NO_THROW(base::to_text(*call(app, "get_transcription", {{"id", "bad"}})));

  struct Case {
    const char* id;
    const char* insert;
    const char* error;
  };
  // The index in an error counts the record's columns from 0: text is 1, created_at 2,
  // audio_sample_rate 6 and is_favorite 13. SQLite stores these values in spite of the column
  // types, so the check happens on reading. 3000000000 fits SQLite's 64-bit integer but not an
  // i32.
  const Case cases[] = {
      {"b", "INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES ('b', X'00', 2, 0)",
       "Invalid column type Blob at index: 1, name: text"},
      {"r",
       "INSERT INTO transcriptions (id, text, created_at, audio_sample_rate, is_favorite) "
       "VALUES ('r', 't', 2, 3000000000, 0)",
       "Integer 3000000000 out of range at index 6"},
      {"n", "INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES ('n', 't', 2, NULL)",
       "Invalid column type Null at index: 13, name: is_favorite"},
      {"s", "INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES ('s', 't', 'soon', 0)",
       "Invalid column type Text at index: 2, name: created_at"},
  };
  for (const auto& c : cases) {
    // Row "bad" stays, as it reads without error; removing the row of the previous case leaves the
    // new one as the sole cause of the error.
    exec_sql("DELETE FROM transcriptions WHERE id != 'bad'");
    exec_sql(c.insert);
    // One damaged row fails the whole page, and its own read.
    for (const auto& [name, args] : {std::pair<const char*, Json>{"get_transcriptions", Json::object()},
                                     std::pair<const char*, Json>{"get_transcription", {{"id", c.id}}}}) {
      auto r = call(app, name, args);
      ASSERT_FALSE(r.ok()) << name << ' ' << c.insert;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST_F(Transcriptions, EveryStoreCommandNeedsTheDatabase) {
  // Closes what SetUp opened. TearDown calls the same function again at the end, so it has to bear
  // being called twice in a row.
  database::reset_for_tests();
  // The arguments are well formed for their commands, so the missing database is what the answer
  // reports and not a wrong argument. A new command that uses the store belongs in this list,
  // songs included.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"get_songs", "{}"},
      {"get_song", R"({"id":1})"},
      {"create_song", R"({"input":{"title":"t","code":""}})"},
      {"update_song", R"({"id":1,"input":{"title":"t","code":""}})"},
      {"delete_song", R"({"id":1})"},
      {"get_song_history", R"({"songId":1})"},
      {"add_transcription", R"({"transcription":{"id":"a","text":"t","created_at":1,"is_favorite":false}})"},
      {"get_transcription", R"({"id":"a"})"},
      {"get_transcriptions", "{}"},
      {"update_transcription", R"({"id":"a","updates":{"text":"x"}})"},
      {"delete_transcription", R"({"id":"a"})"},
      {"discard_recording", R"({"filePath":"/a.wav"})"},
      {"get_transcription_count", "{}"},
      {"get_transcription_stats", "{}"},
      {"export_transcriptions_csv", "{}"},
  };
  for (const auto& [name, args] : cases) {
    auto r = call(app, name, Json::parse(args));
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Database not initialized") << name;
  }
  // The export fails before it asks for a file name, so a person is not shown a save dialog for an
  // export that cannot happen.
  EXPECT_FALSE(app.last_save_dialog().has_value());
}

}  // namespace
