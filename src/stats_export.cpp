#include "src/stats_export.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <system_error>
#include <vector>

#include "src/database.h"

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

namespace {

// The rows as read, their texts kept in large blocks: a million rows held as
// separate strings would cost two million allocations. NULL texts are empty
// views: both give an empty field.
struct ExportRow {
  std::string_view id;
  std::string_view text;
  int64_t created_at = 0;
  std::optional<double> audio_duration;
  std::string_view model;
  std::string_view source;
  std::string_view language;
  std::optional<double> confidence;
  int32_t is_favorite = 0;
};

class ExportRows {
 public:
  std::vector<ExportRow> rows;

  std::string_view keep(const char* p, size_t n) {
    if (blocks_.empty() || n > kBlock - used_) {
      blocks_.emplace_back(new char[std::max(n, kBlock)]);
      used_ = 0;
    }
    char* dst = blocks_.back().get() + used_;
    if (n) std::memcpy(dst, p, n);
    used_ += n;
    return {dst, n};
  }

 private:
  static constexpr size_t kBlock = 8 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
};

// A text column that must hold text; any other class fails with the store's
// own error text.
std::string_view keep_text(ExportRows& out, const Statement& st, int col) {
  sqlite3_stmt* s = st.raw();
  if (sqlite3_column_type(s, col) != SQLITE_TEXT) (void)st.get_text(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return out.keep(p, static_cast<size_t>(sqlite3_column_bytes(s, col)));
}

std::string_view keep_opt_text(ExportRows& out, const Statement& st, int col) {
  if (st.is_null(col)) return {};
  return keep_text(out, st, col);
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
    out += host::lossy_utf8(value);
  }
}

std::string build_csv(const std::vector<ExportRow>& rows) {
  std::string out;
  out.reserve(rows.size() * 160 + 128);
  out += kHeader;
  for (const auto& r : rows) {
    append_field(out, r.id);
    out += ',';
    append_field(out, r.text);
    out += ',';
    out += format_date(r.created_at);  // never needs quoting
    out += ',';
    if (r.audio_duration) append_fixed2(out, *r.audio_duration);
    out += ',';
    append_field(out, r.model);
    out += ',';
    append_field(out, r.source);
    out += ',';
    append_field(out, r.language);
    out += ',';
    if (r.confidence) append_fixed2(out, *r.confidence);
    out += ',';
    out += r.is_favorite == 1 ? "Yes" : "No";
    out += '\n';
  }
  return out;
}

std::string errno_text(int e) { return std::system_category().message(e); }

// Writes the whole text, creating or truncating the file. Every failure,
// including one that only shows at close (a full disk, a network file
// system), is answered as its text.
host::Result<void> write_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return host::err(errno_text(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return host::err(errno_text(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return host::err(errno_text(errno));
  return {};
}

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
  return host::lossy_utf8(out);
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

host::Result<TranscriptionStats> get_transcription_stats() {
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

host::Result<ExportResult> export_transcriptions_csv(host::App& app) {
  auto read = with_db([](sqlite3* db) {
    auto out = std::make_unique<ExportRows>();
    {
      // Sized once: growing a vector of a million rows moves them all, repeatedly.
      Statement count(db, "SELECT COUNT(*) FROM transcriptions");
      if (count.step()) out->rows.reserve(static_cast<size_t>(std::max<int64_t>(0, count.get_i64(0))));
    }
    Statement st(db, kExportSql);
    while (st.step()) {
      ExportRow r;
      r.id = keep_text(*out, st, 0);
      r.text = keep_text(*out, st, 1);
      r.created_at = st.get_i64(2);
      r.audio_duration = st.opt_f64(3);
      r.model = keep_opt_text(*out, st, 4);
      r.source = keep_opt_text(*out, st, 5);
      r.language = keep_opt_text(*out, st, 6);
      r.confidence = st.opt_f64(7);
      r.is_favorite = st.get_i32(8);
      out->rows.push_back(r);
    }
    return out;
  });
  if (!read) return std::move(read).take_error();
  const std::vector<ExportRow>& rows = read.value()->rows;
  if (rows.empty()) return ExportResult{false, std::nullopt, std::nullopt, "No transcriptions to export"};

  host::SaveDialogOptions options;
  options.title = "Export Transcription History";
  options.filters = {{"CSV Files", {"csv"}}, {"All Files", {"*"}}};
  options.suggested_name = suggested_file_name();
  const auto path = app.save_file_dialog(options);
  if (!path) return ExportResult{false, std::nullopt, true, std::nullopt};

  const std::string text = build_csv(rows);
  if (auto w = write_file(path->string(), text); !w) return host::err("Failed to write CSV: " + w.error());
  const auto count = static_cast<int32_t>(rows.size());
  std::cout << "[database] Exported " << count << " transcriptions to CSV" << std::endl;
  return ExportResult{true, count, std::nullopt, std::nullopt};
}

}  // namespace database
