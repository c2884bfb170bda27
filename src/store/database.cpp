#include "src/store/database.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "base/files.h"
#include "src/store/like_match.h"

namespace database {

Database DATABASE;

const char* const kCreateTranscriptions =
    "CREATE TABLE IF NOT EXISTS transcriptions (\n"
    "            id TEXT PRIMARY KEY,\n"
    "            text TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            audio_file_path TEXT,\n"
    "            audio_duration REAL,\n"
    "            audio_file_size INTEGER,\n"
    "            audio_sample_rate INTEGER,\n"
    "            audio_channels INTEGER,\n"
    "            model TEXT,\n"
    "            source TEXT,\n"
    "            language TEXT,\n"
    "            confidence REAL,\n"
    "            tags TEXT,\n"
    "            is_favorite INTEGER DEFAULT 0\n"
    "        )";

const char* const kCreateSongs =
    "CREATE TABLE IF NOT EXISTS songs (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            title TEXT NOT NULL,\n"
    "            code TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            updated_at INTEGER NOT NULL\n"
    "        )";

const char* const kCreateSongHistory =
    "CREATE TABLE IF NOT EXISTS song_history (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            song_id INTEGER NOT NULL,\n"
    "            code TEXT NOT NULL,\n"
    "            instruction TEXT,\n"
    "            explanation TEXT,\n"
    "            title TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            diff_json TEXT,\n"
    "            FOREIGN KEY (song_id) REFERENCES songs(id) ON DELETE CASCADE\n"
    "        )";

const char* const kIndexStatements[4] = {
    "CREATE INDEX IF NOT EXISTS idx_transcriptions_created_at ON transcriptions(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_transcriptions_favorite ON transcriptions(is_favorite)",
    "CREATE INDEX IF NOT EXISTS idx_songs_updated_at ON songs(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_song_history_song_id ON song_history(song_id)",
};

void FairMutex::lock() {
  std::unique_lock lock(mu_);
  const uint64_t ticket = next_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard lock(mu_);
    ++serving_;
  }
  turn_.notify_all();
}

uint64_t FairMutex::waiting() {
  std::lock_guard lock(mu_);
  return next_ - serving_ - (next_ > serving_ ? 1 : 0);
}

std::optional<std::string> oversized(std::initializer_list<Bounded> texts) {
  // Whole KB, rounded up, so that a text one byte past the bound does not
  // read as being at it.
  auto kb = [](size_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KB"; };
  for (const Bounded& t : texts) {
    if (t.text && t.text->size() > t.max) {
      return std::string(t.what) + " is too long to store: " + kb(t.text->size()) + ", at most " + kb(t.max);
    }
  }
  return std::nullopt;
}

void fail(sqlite3* db) { throw StoreError(sqlite3_errmsg(db)); }

void roll_back(sqlite3* db) {
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void begin_immediate(sqlite3* db) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

void commit(sqlite3* db) {
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return;
  // A COMMIT that fails (the disk filled up, a reader of another process
  // outlasted the busy timeout) leaves the transaction open.
  StoreError error(sqlite3_errmsg(db));
  roll_back(db);
  throw error;
}

namespace {

bool exec(sqlite3* db, const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  if (error) *error = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return false;
}

// A column exists exactly when a query naming it prepares.
bool column_present(sqlite3* db, const char* probe) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, probe, -1, &stmt, nullptr);
  sqlite3_finalize(stmt);
  return rc == SQLITE_OK;
}

const char* storage_class(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

}  // namespace

base::Result<void> init_database(const host::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::move(dir).take_error();
  return init_database_in(*dir);
}

base::Result<void> init_database_in(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::err(ec.message());
  // create_directories() is silent when the path exists as a file.
  if (!std::filesystem::is_directory(dir, ec)) {
    return base::err(base::system_text(ENOTDIR));
  }
  const std::filesystem::path file = dir / "pipit.db";

  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) text += ": " + file.string();
    sqlite3_close(db);
    return base::err(text);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // Debian's SQLite starts with foreign keys off; the history table relies on
  // its cascade, so enforcement is switched on before anything runs.
  int fk = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &fk);
  // The history search's LIKE, with SQLite's answers (like_match.h).
  if (register_like(db, &DATABASE.deadline) != SQLITE_OK) {
    std::string text = sqlite3_errmsg(db);
    sqlite3_close(db);
    return base::err(text);
  }

  // Between the LIKE's own looks at the clock, the rest of a statement
  // (stepping rows, sorting) keeps to the same deadline. A thousand steps of
  // SQLite's machine take microseconds.
  sqlite3_progress_handler(
      db, 1000, [](void* deadline) { return static_cast<const Deadline*>(deadline)->passed() ? 1 : 0; },
      &DATABASE.deadline);

  // The whole schema is one transaction: a new file is written and synced
  // once instead of once per statement, and a start that fails part-way
  // leaves the file as it found it. A plain BEGIN takes no write lock until
  // a statement needs one, so an existing file that only needs reading
  // starts as before (even when it cannot be written).
  std::string error;
  auto give_up = [&](std::string text) -> base::Result<void> {
    roll_back(db);
    sqlite3_close(db);
    return base::err(std::move(text));
  };
  if (!exec(db, "BEGIN", &error)) return give_up(error);
  for (const char* sql : {kCreateTranscriptions, kCreateSongs, kCreateSongHistory}) {
    if (!exec(db, sql, &error)) return give_up(error);
  }

  const bool has_code = column_present(db, "SELECT code FROM songs LIMIT 1");
  std::cout << "[database] songs.code column exists: " << (has_code ? "true" : "false") << std::endl;
  if (!has_code) {
    std::cout << "[database] Adding code column to songs table..." << std::endl;
    if (exec(db, "ALTER TABLE songs ADD COLUMN code TEXT DEFAULT ''", &error)) {
      std::cout << "[database] code column added successfully" << std::endl;
    } else {
      std::cout << "[database] Failed to add code column: " << error << std::endl;
    }
  }
  if (!column_present(db, "SELECT diff_json FROM song_history LIMIT 1")) {
    exec(db, "ALTER TABLE song_history ADD COLUMN diff_json TEXT", nullptr);
  }

  for (const char* sql : kIndexStatements) {
    if (!exec(db, sql, &error)) return give_up(error);
  }
  // A failed migration may have ended the transaction itself (SQLite does
  // so on a full disk); what ran after it has committed on its own.
  if (!sqlite3_get_autocommit(db) && !exec(db, "COMMIT", &error)) return give_up(error);

  std::lock_guard lock(DATABASE.mu);
  if (DATABASE.conn) sqlite3_close(DATABASE.conn);
  DATABASE.conn = db;
  return {};
}

void reset_for_tests() {
  std::lock_guard lock(DATABASE.mu);
  if (DATABASE.conn) sqlite3_close(DATABASE.conn);
  DATABASE.conn = nullptr;
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) fail(db);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, int64_t v) {
  if (sqlite3_bind_int64(stmt_, index, v) != SQLITE_OK) fail(db_);
  return *this;
}

Statement& Statement::bind(int index, double v) {
  if (sqlite3_bind_double(stmt_, index, v) != SQLITE_OK) fail(db_);
  return *this;
}

Statement& Statement::bind(int index, std::string_view v) {
  if (sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) fail(db_);
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_);
}

int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(db_);
}

void Statement::type_error(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  throw StoreError(std::string("Invalid column type ") + storage_class(sqlite3_column_type(stmt_, col)) +
                   " at index: " + std::to_string(col) + ", name: " + (name ? name : ""));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int64_t Statement::get_i64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) type_error(col);
  return sqlite3_column_int64(stmt_, col);
}

int32_t Statement::get_i32(int col) const {
  const int64_t v = get_i64(col);
  if (v < INT32_MIN || v > INT32_MAX) {
    throw StoreError("Integer " + std::to_string(v) + " out of range at index " + std::to_string(col));
  }
  return static_cast<int32_t>(v);
}

double Statement::get_f64(int col) const {
  const int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) type_error(col);
  return sqlite3_column_double(stmt_, col);
}


std::string Statement::get_text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) type_error(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<int64_t> Statement::opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_i64(col);
}
std::optional<int32_t> Statement::opt_i32(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_i32(col);
}
std::optional<double> Statement::opt_f64(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_f64(col);
}
std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}

}  // namespace database
