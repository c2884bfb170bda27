// The store's one SQLite connection.
//
// DATABASE is empty until init_database() succeeds at start-up and then holds
// the connection for the rest of the run. All later use goes through with_db(),
// which serialises the connection behind one mutex and turns every failure
// into the text a command answers. Inside an operation, failures are thrown as
// StoreError and caught at the with_db() boundary, so the lock is released on
// every path.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/app.h"
#include "base/result.h"

namespace database {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SQLite's message for the connection's last failure.
[[noreturn]] void fail(sqlite3* db);

extern const char* const kCreateTranscriptions;
extern const char* const kCreateSongs;
extern const char* const kCreateSongHistory;
extern const char* const kIndexStatements[4];

struct Database {
  std::mutex mu;
  sqlite3* conn = nullptr;
};
extern Database DATABASE;

// Opens (creating) app_data_dir/pipit.db, brings the schema up to date and
// stores the connection. Main thread, once, from the setup hook.
host::Result<void> init_database(const host::App& app);
host::Result<void> init_database_in(const std::filesystem::path& dir);

// Test support: closes and forgets the stored connection.
void reset_for_tests();

// Runs op(conn) alone on the connection. op returns a value; it may throw
// StoreError (or call fail()) to answer that error's text.
template <typename Op>
auto with_db(Op&& op) -> host::Result<decltype(op(std::declval<sqlite3*>()))> {
  std::lock_guard lock(DATABASE.mu);
  if (!DATABASE.conn) return host::err("Database not initialized");
  try {
    return op(DATABASE.conn);
  } catch (const StoreError& e) {
    return host::err(e.what());
  }
}

// A prepared statement, finalised on scope exit. Parameters are numbered from
// 1, columns from 0, as in SQLite. Reads check the stored type the way the
// record readers expect and fail with the store's error texts.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, int64_t v);
  Statement& bind(int index, int v) { return bind(index, static_cast<int64_t>(v)); }
  Statement& bind(int index, double v);
  Statement& bind(int index, bool v) { return bind(index, static_cast<int64_t>(v ? 1 : 0)); }
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind_null(int index);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind_null(index);
  }

  // True while a row is available; false when done.
  bool step();
  // Runs a statement that returns no rows; answers the number of changed rows.
  int64_t run();

  int64_t get_i64(int col) const;
  int32_t get_i32(int col) const;
  double get_f64(int col) const;
  bool get_bool(int col) const;
  std::string get_text(int col) const;
  std::optional<int64_t> opt_i64(int col) const;
  std::optional<int32_t> opt_i32(int col) const;
  std::optional<double> opt_f64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  bool is_null(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  [[noreturn]] void type_error(int col) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace database
