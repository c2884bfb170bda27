/*
 * Checks the statistics and the CSV export of the transcription history, from the two text helpers
 * up to whole commands. A typical test inserts rows with SQL, sets the path the save dialog will
 * answer with, runs the command, then compares the JSON answer, the captured log and the file's
 * exact bytes. The store is reached without a handle, so rows put in by the fixture are also seen
 * by commands run on another app object. The last tests use this with apps whose dialog probes the
 * store or stays open, to check what may run while an export waits for its path.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "src/store/stats_export.h"
#include "src/store/transcriptions.h"
#include "support.h"

namespace {

using host::Json;
using testing_support::AppFixture;
using testing_support::call;
using testing_support::exec_sql;
using testing_support::read_file;

// Today in the local time zone, as the suggested file name uses it; the dates inside the exported
// file are UTC instead.
std::string local_date() {
  GDateTime* now = g_date_time_new_now_local();
  gchar* s = g_date_time_format(now, "%Y-%m-%d");
  std::string out = s;
  g_free(s);
  g_date_time_unref(now);
  return out;
}

// Reference for format_date, taking whole seconds. GLib returns null for a time outside years 1 to
// 9999, which becomes an empty string here, the same answer format_date gives out of range.
std::string glib_utc(int64_t seconds) {
  GDateTime* t = g_date_time_new_from_unix_utc(seconds);
  if (!t) return "";
  // GLib's own "%Y" does not pad years below 1000.
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", g_date_time_get_year(t), g_date_time_get_month(t),
           g_date_time_get_day_of_month(t), g_date_time_get_hour(t), g_date_time_get_minute(t),
           g_date_time_get_second(t));
  g_date_time_unref(t);
  return buf;
}

// A field is wrapped in quotes when it holds a comma, a quote or a line feed, and quotes inside it
// are doubled, so a lone quote becomes four. A carriage return by itself does not cause quoting.
TEST(Csv, EscapeQuotesOnlyCommaQuoteAndLineFeed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"only\rreturn", "only\rreturn"},
      {"\"", "\"\"\"\""},
      {"é, ü", "\"é, ü\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(database::escape_csv(in), out) << in;
}

// Input is in milliseconds and is rounded down, not toward zero: -1 belongs to the last second of
// 1969, and -1500 gives 23:59:58. The two year limits are tested on both sides, one millisecond
// apart, and the int64 extremes must give an empty string without overflowing on the way.
TEST(Csv, DatesAreUtcDownToTheSecond) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "1970-01-01 00:00:00"},
      {999, "1970-01-01 00:00:00"},
      {1500, "1970-01-01 00:00:01"},
      {-1, "1969-12-31 23:59:59"},
      {-1500, "1969-12-31 23:59:58"},
      {951782400000, "2000-02-29 00:00:00"},
      {1700000000123, "2023-11-14 22:13:20"},
      {253402300799999, "9999-12-31 23:59:59"},
      {-62135596800000, "0001-01-01 00:00:00"},
      // Beyond what a four-digit year can show.
      {253402300800000, ""},
      {-62135596800001, ""},
      {INT64_MAX, ""},
      {INT64_MIN, ""},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(database::format_date(ms), text) << ms;

  // Agrees with GLib's calendar over its whole range.
  uint64_t x = 88172645463325252ull;
  // Both ends are included, hence the + 1; x % span then gives an offset from 0 to span - 1, so lo
  // + offset never leaves the supported range.
  const int64_t lo = -62135596800000, span = 253402300799999 - lo + 1;
  for (int i = 0; i < 20000; ++i) {
    // A xorshift step from a fixed nonzero seed: the same 20000 times are tried on each run, so a
    // failure can be repeated.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const int64_t ms = lo + static_cast<int64_t>(x % static_cast<uint64_t>(span));
    // Floor division, since C++ division truncates toward zero. For -1500 it computes -((1500 +
    // 999) / 1000) = -2, and for -1000 it computes -(1999 / 1000) = -1.
    const int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    ASSERT_EQ(database::format_date(ms), glib_utc(secs)) << ms;
  }
}

class StatsExport : public AppFixture {
 protected:
  struct Run {
    host::Result<Json> result;
    std::string log;
  };
  // Runs a command with std::cout pointed at a local buffer, so a test can check what was logged
  // as well as the answer. The old buffer is put back before returning, because cout would
  // otherwise keep a pointer to a destroyed stream.
  Run run(const char* name) {
    std::ostringstream captured;
    auto* old = std::cout.rdbuf(captured.rdbuf());
    auto r = call(app, name);
    std::cout.rdbuf(old);
    return {std::move(r), captured.str()};
  }
  // A failed command comes back as text too, so the comparison in the test fails and shows the
  // error message.
  std::string stats() {
    auto r = call(app, "get_transcription_stats");
    return r.ok() ? host::to_text(*r) : "error: " + r.error();
  }
};

// A non-empty text counts as its number of spaces plus one, and an empty text as zero. So the
// double space in "two  words" makes 3, the leading space in " lead" makes 2, and a tab or line
// feed separates nothing. A NULL duration adds nothing to the total, but its row is still counted.
TEST_F(StatsExport, StatisticsCountWordsBySpaces) {
  EXPECT_EQ(stats(), R"({"total_words":0,"total_duration":0.0,"total_count":0})");
  struct Case {
    const char* text;
    const char* duration;
    const char* expected;
  };
  // Cumulative: each row adds to the totals before it.
  const Case cases[] = {
      {"", "NULL", R"({"total_words":0,"total_duration":0.0,"total_count":1})"},
      {"one", "1.5", R"({"total_words":1,"total_duration":1.5,"total_count":2})"},
      {"two  words", "NULL", R"({"total_words":4,"total_duration":1.5,"total_count":3})"},
      {" lead", "2", R"({"total_words":6,"total_duration":3.5,"total_count":4})"},
      {"tab\tand\nline", "NULL", R"({"total_words":7,"total_duration":3.5,"total_count":5})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto r = database::with_db([&](sqlite3* db) {
      // The duration is spliced in as SQL text so that a case can say NULL; the text itself is
      // bound. The running n keeps the ids distinct.
      database::Statement st(db, std::string("INSERT INTO transcriptions (id, text, created_at, audio_duration, "
                                             "is_favorite) VALUES (?1, ?2, 0, ") +
                                     c.duration + ", 0)");
      st.bind(1, std::to_string(n++)).bind(2, c.text).run();
      return 0;
    });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(stats(), c.expected) << c.text;
  }
}

TEST_F(StatsExport, WordTotalAgreesWithTheSqlCountOnOddValues) {
  // Embedded NUL (LENGTH stops there), bytes that are not UTF-8, non-ASCII
  // text, a blob and a number stored in the text column.
  exec_sql(
      "INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES "
      "('1', CAST(X'6120006220' AS TEXT), 0, 0), ('2', CAST(X'FF20FE2020' AS TEXT), 0, 0),"
      "('3', 'é à  ü', 0, 0), ('4', X'2061', 0, 0), ('5', 42, 0, 0), ('6', '   ', 0, 0)");
  // The same rule written in SQL serves as the reference: the length lost by removing the spaces,
  // plus one, over rows whose text is not empty.
  auto expected = database::with_db([](sqlite3* db) {
    database::Statement st(db,
                           "SELECT COALESCE(SUM(LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) + 1), 0) "
                           "FROM transcriptions WHERE text != ''");
    st.step();
    return st.get_i64(0);
  });
  ASSERT_TRUE(expected.ok()) << expected.error();
  // Per row in id order: the first has two spaces but LENGTH sees just "a " before the NUL, so 2 -
  // 1 + 1 = 2. The invalid bytes around three spaces give 4, the accented text 4, the blob " a" 2,
  // the number 1, and three bare spaces 4, in total 17.
  EXPECT_EQ(*expected, 2 + 4 + 4 + 2 + 1 + 4);
  EXPECT_EQ((*call(app, "get_transcription_stats"))["total_words"], *expected);
}

// Having nothing to export is an ordinary answer with success false, not a command error, and it
// is decided before the dialog would open.
TEST_F(StatsExport, EmptyTableExportsNothingAndOpensNoDialog) {
  auto r = run("export_transcriptions_csv");
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  EXPECT_EQ(host::to_text(*r.result), R"({"success":false,"count":null,"cancelled":null,"error":"No transcriptions to export"})");
  EXPECT_FALSE(app.last_save_dialog().has_value());
  EXPECT_EQ(r.log, "");
}

// Cancelling is told apart from an empty table by the fields: cancelled is true and error stays
// null, where the empty table does the reverse.
TEST_F(StatsExport, DismissedDialogWritesNothing) {
  exec_sql("INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES ('a', 't', 0, 0)");
  app.set_save_answer(std::nullopt);
  auto r = run("export_transcriptions_csv");
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  EXPECT_EQ(host::to_text(*r.result), R"({"success":false,"count":null,"cancelled":true,"error":null})");
  auto dialog = app.last_save_dialog();
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->title, "Export Transcription History");
  ASSERT_EQ(dialog->filters.size(), 2u);
  EXPECT_EQ(dialog->filters[0].name, "CSV Files");
  EXPECT_EQ(dialog->filters[0].extensions, std::vector<std::string>{"csv"});
  EXPECT_EQ(dialog->filters[1].name, "All Files");
  EXPECT_EQ(dialog->filters[1].extensions, std::vector<std::string>{"*"});
  EXPECT_EQ(dialog->suggested_name, "pipit-transcriptions-" + local_date() + ".csv");
  EXPECT_EQ(r.log, "");
}

TEST_F(StatsExport, WrittenFileHoldsEveryRowNewestFirst) {
  // Each row covers its own edge: q1 the plain case, q2 NULL in the optional columns, q3 quoting
  // and rounding, q4 zeros and a favorite value of 2, q5 an empty text and a comma in the model,
  // q6 a time before 1970 and a byte that is not UTF-8.
  exec_sql(
      "INSERT INTO transcriptions (id, text, created_at, audio_duration, model, source, language, confidence, "
      "is_favorite) VALUES "
      "('q1', 'plain', 0, 3, 'tiny', 'mic', 'en', 0.756, 1),"
      "('q2', 'a, b', 1500, NULL, NULL, NULL, NULL, NULL, 0),"
      "('q3', 'say \"hi\"' || char(10) || 'bye', 86399999, 12.3456, NULL, NULL, NULL, 1, 1),"
      "('q4', 'only' || char(13) || 'cr', 2000, 0, 'm', 's', 'l', 0, 2),"
      "('q5', '', 2000, NULL, 'm,1', NULL, NULL, NULL, 0),"
      "('q6', CAST(X'66FF' AS TEXT), -1, NULL, NULL, NULL, NULL, NULL, 0)");
  const auto path = dir / "out.csv";
  testing_support::write_file(path, std::string(5000, 'x'));  // replaced whole
  app.set_save_answer(path);
  auto r = run("export_transcriptions_csv");
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  EXPECT_EQ(host::to_text(*r.result), R"({"success":true,"count":6,"cancelled":null,"error":null})");
  EXPECT_EQ(r.log, "[database] Exported 6 transcriptions to CSV\n");
  // q4 and q5 share the time 2000, and q5, inserted later, comes first. NULL leaves a field empty
  // while 0 prints as 0.00; 12.3456 rounds to 12.35 and 0.756 to 0.76. A favorite of 2 reads No,
  // and the stray byte FF becomes U+FFFD, written as EF BF BD.
  EXPECT_EQ(read_file(path),
            "ID,Text,Date Created,Duration (seconds),Model,Source,Language,Confidence,Favorite\n"
            "q3,\"say \"\"hi\"\"\nbye\",1970-01-01 23:59:59,12.35,,,,1.00,Yes\n"
            "q5,,1970-01-01 00:00:02,,\"m,1\",,,,No\n"
            "q4,only\rcr,1970-01-01 00:00:02,0.00,m,s,l,0.00,No\n"
            "q2,\"a, b\",1970-01-01 00:00:01,,,,,,No\n"
            "q1,plain,1970-01-01 00:00:00,3.00,tiny,mic,en,0.76,Yes\n"
            "q6,f\xEF\xBF\xBD,1969-12-31 23:59:59,,,,,,No\n");
}

TEST_F(StatsExport, FailedWritesAreErrorsNeverSuccess) {
  exec_sql("INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES ('a', 't', 0, 0)");
  std::filesystem::create_directories(dir / "folder");
  // Three different stages fail: /dev/full can be opened but refuses the data, a missing parent
  // folder is not created for the user, and a folder cannot be replaced by a file.
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {"/dev/full", "Failed to write CSV: No space left on device"},
      {dir / "missing" / "out.csv", "Failed to write CSV: No such file or directory"},
      {dir / "folder", "Failed to write CSV: Is a directory"},
  };
  for (const auto& [path, error] : cases) {
    app.set_save_answer(path);
    auto r = run("export_transcriptions_csv");
    ASSERT_FALSE(r.result.ok()) << path;
    EXPECT_EQ(r.result.error(), error);
    EXPECT_EQ(r.log, "") << path;
  }
}

// A write that fails part-way (here the file-size limit, as a full disk
// would) leaves the earlier export exactly as it was, and no stray file.
TEST_F(StatsExport, AFailedWriteLeavesTheOldFileWhole) {
  // Builds 2000 rows with 100 letters of text each, enough to run well past the size limit set
  // below.
  exec_sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO transcriptions (id, text, created_at, is_favorite) "
      "SELECT 'id' || i, printf('%.100c', 'w'), i, 0 FROM n");
  const auto folder = dir / "exports";
  const auto path = folder / "history.csv";
  testing_support::write_file(path, "the earlier export\n");
  app.set_save_answer(path);

  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the limit raises SIGXFSZ, which by default kills the process. With the signal
  // ignored, the write fails with EFBIG instead, the "File too large" expected below.
  auto* old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Lowering just the soft limit lets an unprivileged process raise it again afterwards.
  small.rlim_cur = 64 * 1024;  // the export is about 260 KiB
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = run("export_transcriptions_csv");
  // Limit and handler are restored before the first check of the result, because a failing ASSERT
  // returns at once and would leave both in place for later tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), "Failed to write CSV: File too large");
  EXPECT_EQ(read_file(path), "the earlier export\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
      << "no temporary file left beside it";

  // With room, the same export replaces it whole.
  ASSERT_TRUE(run("export_transcriptions_csv").result.ok());
  const std::string written = read_file(path);
  // One header line plus 2000 rows; no text here holds a line feed, so lines and rows match.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2001);
}

// The file picked may be a link (kept, its target replaced) or a file with
// narrow permissions (kept too).
TEST_F(StatsExport, ReplacingKeepsTheLinkAndThePermissions) {
  exec_sql("INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES ('a', 't', 0, 0)");
  const auto real = dir / "real.csv";
  const auto link = dir / "link.csv";
  testing_support::write_file(real, "old");
  std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_symlink(real, link);
  app.set_save_answer(link);
  ASSERT_TRUE(run("export_transcriptions_csv").result.ok());
  // Renaming a new file over the picked path itself would turn the link into a regular file, so
  // the link is checked as well as the contents of its target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real).substr(0, 3), "ID,");
  EXPECT_EQ(std::filesystem::status(real).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Answers the dialog only after another command has used the database: a
// dialog opened while the export held the lock would never get that far.
class ProbingApp : public host::HeadlessApp {
 public:
  std::optional<std::filesystem::path> save_file_dialog(const host::SaveDialogOptions& options) override {
    // The future goes into a member, since one from std::async blocks in its destructor: as a
    // local it would wait here for a probe that is itself waiting for the export.
    other = std::async(std::launch::async, [] { return database::get_transcription_count(); });
    // get() is reached only once the probe is ready, so a held lock shows as false after five
    // seconds and not as a hang.
    store_free = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready && other.get().ok();
    return HeadlessApp::save_file_dialog(options);
  }
  bool store_free = false;
  // Kept here so that a blocked probe finishes once the export lets go.
  std::future<host::Result<int32_t>> other;
};

TEST_F(StatsExport, TheDialogWaitsWithoutHoldingTheStore) {
  exec_sql("INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES ('a', 't', 0, 0)");
  ProbingApp probing;
  probing.run_on_main_and_wait([] {});  // its loop must be running before it is destroyed
  // The dismissed answer ends the export right after the probe, with no file written.
  probing.set_save_answer(std::nullopt);
  auto r = call(probing, "export_transcriptions_csv");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(probing.store_free);
}

// Keeps every save dialog open until let go, and counts the dialogs opened.
class HeldDialogApp : public host::HeadlessApp {
 public:
  // Counts itself before waiting, so a test can tell that the dialog is open, and then blocks the
  // calling thread until let_go. The answer is then a dismissal.
  std::optional<std::filesystem::path> save_file_dialog(const host::SaveDialogOptions&) override {
    std::unique_lock lock(mu_);
    ++opened_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return let_go_; });
    return std::nullopt;
  }
  // Returns false if fewer than n dialogs have opened after ten seconds.
  bool wait_opened(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return opened_ >= n; });
  }
  // The flag is never cleared, so a dialog opened later returns at once.
  void let_go() {
    std::lock_guard lock(mu_);
    let_go_ = true;
    cv_.notify_all();
  }
  int opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int opened_ = 0;
  bool let_go_ = false;
};

// A command sent as the page sends it: through dispatch and the worker pool.
class Sent {
 public:
  Sent(host::App& app, const std::string& name) {
    // The callback keeps this, so a Sent must outlive its answer. The members it touches are built
    // before the constructor body runs, so an answer arriving from another thread before the
    // constructor ends is fine.
    host::Invocation inv{name, Json::object(), &app, "main", host::answer_once([this](host::Result<Json> r) {
                           std::lock_guard lock(mu_);
                           answer_.emplace(std::move(r));
                           // Notifying under the lock keeps a waiter from returning, and perhaps
                           // freeing cv_, before notify_all is done.
                           cv_.notify_all();
                         })};
    // EXPECT and not ASSERT, because a fatal assertion returns a value-less return and cannot be
    // used in a constructor.
    EXPECT_TRUE(commands::dispatch(inv)) << name;
  }
  // Takes a point in time, not a duration, so many waits can share one limit. A missing answer
  // becomes the error "no answer", which matches neither a success nor the busy text.
  host::Result<Json> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return answer_.has_value(); });
    return answer_ ? *answer_ : host::Result<Json>(host::err("no answer"));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<host::Result<Json>> answer_;
};

// While one export's dialog is open, every other export asked for answers at
// once without a dialog of its own (a page that sent a thousand would
// otherwise stack a thousand dialogs), other commands go on, and once the
// dialog closes the next export opens one again.
TEST_F(StatsExport, OneSaveDialogAtATime) {
  exec_sql("INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES ('a', 't', 0, 0)");
  HeldDialogApp held;
  held.run_on_main_and_wait([] {});  // its loop must be running before it is destroyed
  std::vector<std::unique_ptr<Sent>> more;
  auto first = std::make_unique<Sent>(held, "export_transcriptions_csv");
  // Whatever fails, nothing still running may answer into a freed Sent.
  struct Drain {
    HeldDialogApp& app;
    // Being declared after first and more, the drain is destroyed before them, also when an ASSERT
    // returns early. The dialog has to be let go first, as the export blocked in it could not
    // finish otherwise.
    ~Drain() {
      app.let_go();
      host::wait_idle();
    }
  } drain{held};
  // Without this wait, one of the exports sent next could open the dialog in place of the first.
  ASSERT_TRUE(held.wait_opened(1));

  for (int i = 0; i < 20; ++i) more.push_back(std::make_unique<Sent>(held, "export_transcriptions_csv"));
  more.push_back(std::make_unique<Sent>(held, "get_transcription_count"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Stops before the last entry, which is the count command and must succeed.
  for (size_t i = 0; i + 1 < more.size(); ++i) {
    auto r = more[i]->wait_until(deadline);
    ASSERT_FALSE(r.ok()) << "export " << i << " answered " << host::to_text(*r);
    EXPECT_EQ(r.error(), database::kExportBusyText) << "export " << i;
  }
  auto count = more.back()->wait_until(deadline);
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, Json(1));
  // All the busy answers have arrived by now, so a dialog opened by one of those exports would
  // show in this number.
  EXPECT_EQ(held.opened(), 1);

  held.let_go();
  auto dismissed = first->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(dismissed.ok()) << dismissed.error();
  EXPECT_EQ((*dismissed)["cancelled"], Json(true));
  // Shows that the busy state ends with the first export. Its dialog is dismissed at once because
  // let_go has already been called, and the total rises to 2.
  more.push_back(std::make_unique<Sent>(held, "export_transcriptions_csv"));
  auto again = more.back()->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)["cancelled"], Json(true));
  EXPECT_EQ(held.opened(), 2);
}

}  // namespace
