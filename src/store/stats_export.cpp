#include "src/store/stats_export.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "base/atomic_file.h"
#include "src/store/database.h"

namespace database {

// The three totals in one pass over the table (a second full scan would
// double the cost on a long history). Words are the spaces plus one of each
// non-empty text, counted by word_count() where the value is text; the
// expression in the ELSE branch is the same count written in SQL, kept for
// values stored as something else.
const char* const kStatsSql =
    "SELECT COALESCE(SUM(CASE WHEN text = '' THEN NULL\n"
    "                         WHEN typeof(text) = 'text' THEN mirlo_word_count(text)\n"
    "                         ELSE LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) + 1 END), 0),\n"
    "       COALESCE(SUM(audio_duration), 0),\n"
    "       COUNT(*)\n"
    "FROM transcriptions";

// Newest first; rows stored in the same millisecond keep their insertion
// order reversed, as the history page shows them.
const char* const kExportSql =
    "SELECT id, text, created_at, audio_duration, model, source, language, confidence, is_favorite\n"
    "FROM transcriptions ORDER BY created_at DESC, rowid DESC";

const char* const kExportBusyText =
    "An export is already in progress: finish or close its save dialog first";

namespace {

// The finished file text, kept in blocks of a few MiB: a million rows held
// as records cost several times the file's size, and one growing string
// would briefly need twice it while it moves.
class CsvText {
 public:
  void append(std::string_view line) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < line.size()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(line.size(), kBlock));
    }
    blocks_.back().append(line);
  }
  const std::vector<std::string>& blocks() const { return blocks_; }

 private:
  static constexpr size_t kBlock = 4 << 20;
  std::vector<std::string> blocks_;
};

struct ExportRows {
  CsvText csv;
  int64_t count = 0;
};

// A text column that must hold text; any other class fails with the store's
// own error text. The view lasts until the statement moves on.
std::string_view text_at(const Statement& st, int col) {
  sqlite3_stmt* s = st.raw();
  if (sqlite3_column_type(s, col) != SQLITE_TEXT) (void)st.get_text(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return {p, static_cast<size_t>(sqlite3_column_bytes(s, col))};
}

// NULL gives the empty field, as the empty text does.
std::string_view opt_text_at(const Statement& st, int col) {
  if (st.is_null(col)) return {};
  return text_at(st, col);
}

const char* const kHeader = "ID,Text,Date Created,Duration (seconds),Model,Source,Language,Confidence,Favorite\n";

// What LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) + 1 gives for a text
// value: LENGTH stops at the first NUL, so only the spaces before it count.
void word_count(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* p = sqlite3_value_text(argv[0]);
  if (!p) {
    sqlite3_result_null(ctx);
    return;
  }
  int64_t spaces = 0;
  for (; *p; ++p) spaces += *p == ' ';
  sqlite3_result_int64(ctx, spaces + 1);
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void put_digits(std::string& out, int64_t v, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

// Fixed-point with two decimals, independent of the process locale (GTK sets
// LC_NUMERIC from the environment, which may use a decimal comma).
void append_fixed2(std::string& out, double v) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  out.append(buf, res.ptr);
}

// Appends one field: quoted when it must be, and as UTF-8 (stored bytes
// that are not valid UTF-8 are replaced). One pass over plain ASCII values.
void append_field(std::string& out, std::string_view value) {
  bool quote = false, ascii = true;
  for (unsigned char c : value) {
    if (c == ',' || c == '"' || c == '\n') quote = true;
    if (c >= 0x80) ascii = false;
  }
  if (quote) {
    out += escape_csv(value);
  } else if (ascii) {
    out.append(value);
  } else {
    out += base::lossy_utf8(value);
  }
}

// One line of the file for the statement's current row, read in the order
// of kExportSql.
void append_row(std::string& out, const Statement& st) {
  append_field(out, text_at(st, 0));
  out += ',';
  append_field(out, text_at(st, 1));
  out += ',';
  out += format_date(st.get_i64(2));  // never needs quoting
  out += ',';
  if (auto d = st.opt_f64(3)) append_fixed2(out, *d);
  out += ',';
  append_field(out, opt_text_at(st, 4));
  out += ',';
  append_field(out, opt_text_at(st, 5));
  out += ',';
  append_field(out, opt_text_at(st, 6));
  out += ',';
  if (auto c = st.opt_f64(7)) append_fixed2(out, *c);
  out += ',';
  out += st.get_i32(8) == 1 ? "Yes" : "No";
  out += '\n';
}

// The whole text or nothing: the file it replaces stays as it was until the
// new one is complete and on disk.
base::Result<void> write_file(const std::string& path, const CsvText& text) {
  atomic_file::Writer out;
  if (auto r = out.open(path); !r) return r;
  for (const auto& block : text.blocks()) {
    if (auto r = out.write(block); !r) return r;
  }
  return out.commit();
}

// One export at a time. An export holds a worker for as long as its save
// dialog is open, and every export opens a dialog of its own: a page that
// asks again meanwhile is answered at once instead of stacking dialogs.
std::atomic<bool> exporting{false};

class ExportTurn {
 public:
  ExportTurn() : taken_(!exporting.exchange(true)) {}
  ~ExportTurn() {
    if (taken_) exporting.store(false);
  }
  ExportTurn(const ExportTurn&) = delete;
  ExportTurn& operator=(const ExportTurn&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

std::string suggested_file_name() {
  GDateTime* now = g_date_time_new_now_local();
  gchar* date = g_date_time_format(now, "%Y-%m-%d");
  std::string name = std::string("pipit-transcriptions-") + (date ? date : "") + ".csv";
  g_free(date);
  g_date_time_unref(now);
  return name;
}

}  // namespace

Json to_json(const TranscriptionStats& s) {
  Json j = Json::object();
  j["total_words"] = s.total_words;
  j["total_duration"] = s.total_duration;
  j["total_count"] = s.total_count;
  return j;
}

Json to_json(const ExportResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["count"] = r.count ? Json(*r.count) : Json(nullptr);
  j["cancelled"] = r.cancelled ? Json(*r.cancelled) : Json(nullptr);
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  return j;
}

std::string escape_csv(std::string_view value) {
  if (value.find_first_of(",\"\n") == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size() + 8);
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return base::lossy_utf8(out);
}

std::string format_date(int64_t millis) {
  const int64_t secs = floor_div(millis, 1000);
  const int64_t days = floor_div(secs, 86400);
  const int64_t sod = secs - days * 86400;
  // Days since 1970-01-01 to the proleptic Gregorian calendar (H. Hinnant's
  // civil_from_days).
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 1 || year > 9999) return "";
  std::string out;
  out.reserve(19);
  put_digits(out, year, 4);
  out += '-';
  put_digits(out, month, 2);
  out += '-';
  put_digits(out, day, 2);
  out += ' ';
  put_digits(out, sod / 3600, 2);
  out += ':';
  put_digits(out, sod / 60 % 60, 2);
  out += ':';
  put_digits(out, sod % 60, 2);
  return out;
}

base::Result<TranscriptionStats> get_transcription_stats() {
  return with_db([](sqlite3* db) {
    if (sqlite3_create_function_v2(db, "mirlo_word_count", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                   nullptr, word_count, nullptr, nullptr, nullptr) != SQLITE_OK) {
      fail(db);
    }
    Statement st(db, kStatsSql);
    if (!st.step()) throw StoreError("Query returned no rows");
    TranscriptionStats s;
    s.total_words = st.get_i32(0);
    s.total_duration = st.get_f64(1);
    s.total_count = st.get_i32(2);
    return s;
  });
}

base::Result<ExportResult> export_transcriptions_csv(host::App& app) {
  const ExportTurn turn;
  if (!turn.taken()) return base::err(kExportBusyText);
  // The rows are read under the lock and kept as the lines they will be
  // written as: the file's size in memory, not several times it.
  auto read = with_db([](sqlite3* db) {
    auto out = std::make_unique<ExportRows>();
    out->csv.append(kHeader);
    Statement st(db, kExportSql);
    std::string line;
    while (st.step()) {
      line.clear();
      append_row(line, st);
      out->csv.append(line);
      ++out->count;
    }
    return out;
  });
  if (!read) return std::move(read).take_error();
  const ExportRows& rows = *read.value();
  if (rows.count == 0) return ExportResult{false, std::nullopt, std::nullopt, "No transcriptions to export"};

  host::SaveDialogOptions options;
  options.title = "Export Transcription History";
  options.filters = {{"CSV Files", {"csv"}}, {"All Files", {"*"}}};
  options.suggested_name = suggested_file_name();
  const auto path = app.save_file_dialog(options);
  if (!path) return ExportResult{false, std::nullopt, true, std::nullopt};

  if (auto w = write_file(path->string(), rows.csv); !w) return base::err("Failed to write CSV: " + w.error());
  const auto count = static_cast<int32_t>(rows.count);
  std::cout << "[database] Exported " << count << " transcriptions to CSV" << std::endl;
  return ExportResult{true, count, std::nullopt, std::nullopt};
}

}  // namespace database
