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

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <variant>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/app.h"
#include "src/store/deadline.h"
#include "base/result.h"
#include "base/wire.h"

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

// A lock that lets its waiters in in the order they came. A command that
// waits for the store waits for those before it and no others: a stream of
// later commands (a page may send the same search again and again) never
// gets in first.
class FairMutex {
 public:
  void lock();
  void unlock();
  // How many wait for the lock now (the holder not counted).
  uint64_t waiting();

 private:
  std::mutex mu_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // the ticket the next comer draws
  uint64_t serving_ = 0;  // the ticket that holds the lock
};

struct Database {
  FairMutex mu;
  sqlite3* conn = nullptr;
  // When the statement running now must give up (a search's budget), kept
  // to by the connection's LIKE and its progress handler. Disarmed, it never
  // stops anything. Guarded by mu, as the connection is.
  Deadline deadline;
};
extern Database DATABASE;

// Opens (creating) app_data_dir/pipit.db, brings the schema up to date and
// stores the connection. Main thread, once, from the setup hook.
base::Result<void> init_database(const host::App& app);
base::Result<void> init_database_in(const std::filesystem::path& dir);

// Test support: closes and forgets the stored connection.
void reset_for_tests();

// Ends a transaction that is still open on the connection, undoing it.
// Nothing happens when none is open (SQLite may have ended it itself, as it
// does after some full-disk and I/O failures).
void roll_back(sqlite3* db);

// Runs op(conn) alone on the connection. op returns a value; it may throw
// StoreError (or call fail()) to answer that error's text. No transaction
// outlives an operation: one left open (by a failure on the way out) is
// rolled back before the lock is released, so the next command never runs
// inside it.
template <typename Op>
auto with_db(Op&& op) -> base::Result<decltype(op(std::declval<sqlite3*>()))> {
  std::lock_guard lock(DATABASE.mu);
  if (!DATABASE.conn) return base::err("Database not initialized");
  struct EndOpen {
    sqlite3* db;
    ~EndOpen() { roll_back(db); }
  } end_open{DATABASE.conn};
  try {
    return op(DATABASE.conn);
  } catch (const StoreError& e) {
    return base::err(e.what());
  }
}

// Runs body() as one transaction: BEGIN IMMEDIATE, then COMMIT, or ROLLBACK
// when anything in it fails, so a command that writes several statements
// either wholly happens or leaves the store exactly as it was, and answers
// the failing statement's own text. IMMEDIATE takes the write lock at the
// start: a wait for another process happens before anything is written,
// never halfway through. For use inside a with_db operation.
void begin_immediate(sqlite3* db);
void commit(sqlite3* db);  // rolls back and throws StoreError when it fails

template <typename Body>
auto in_transaction(sqlite3* db, Body&& body) -> decltype(body()) {
  begin_immediate(db);
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      commit(db);
    } else {
      auto value = body();
      commit(db);
      return value;
    }
  } catch (...) {
    roll_back(db);
    throw;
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
  std::string get_text(int col) const;
  std::optional<int64_t> opt_i64(int col) const;
  std::optional<int32_t> opt_i32(int col) const;
  std::optional<double> opt_f64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  bool is_null(int col) const;

  // A column into a record's member, by the member's type.
  void get(int col, std::string& out) const { out = get_text(col); }
  void get(int col, int64_t& out) const { out = get_i64(col); }
  void get(int col, int32_t& out) const { out = get_i32(col); }
  void get(int col, double& out) const { out = get_f64(col); }
  // Flags are stored as 0 and 1; anything beyond 32 bits is a damaged row.
  void get(int col, bool& out) const { out = get_i32(col) != 0; }
  void get(int col, std::optional<std::string>& out) const { out = opt_text(col); }
  void get(int col, std::optional<int64_t>& out) const { out = opt_i64(col); }
  void get(int col, std::optional<int32_t>& out) const { out = opt_i32(col); }
  void get(int col, std::optional<double>& out) const { out = opt_f64(col); }
  void get(int col, std::optional<bool>& out) const {
    const auto v = opt_i32(col);
    out = v ? std::optional<bool>(*v != 0) : std::nullopt;
  }

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  [[noreturn]] void type_error(int col) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// ---- sizes of stored texts ----

// One text to be written and the most it may hold, in bytes; an absent
// optional text always fits.
struct Bounded {
  Bounded(const char* what, const std::string& text, size_t max) : what(what), text(&text), max(max) {}
  Bounded(const char* what, const std::optional<std::string>& text, size_t max)
      : what(what), text(text ? &*text : nullptr), max(max) {}
  const char* what;  // how the refusal names it: "The song's code"
  const std::string* text;
  size_t max;
};

// The refusal of the first text longer than its bound, in words, or nothing
// when every text fits. Writers check before they take the lock: every row
// is read back whole by the lists, so one oversized text would cost every
// later read (and start) its size.
std::optional<std::string> oversized(std::initializer_list<Bounded> texts);

// ---- stored records, described by their field table (wire::Field) ----

// "a, b, c": the table's keys, which are also its columns' names.
template <typename Rec, size_t N>
std::string column_list(const wire::Field<Rec> (&fields)[N]) {
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += ", ";
    out += f.key;
  }
  return out;
}

// Binds every field in table order from parameter `first`.
template <typename Rec, size_t N>
void bind_record(Statement& st, const Rec& record, const wire::Field<Rec> (&fields)[N], int first = 1) {
  for (const auto& f : fields) std::visit([&](auto m) { st.bind(first++, record.*m); }, f.member);
}

// The row of a statement that selected column_list(fields), in that order.
// Text that is not valid UTF-8 is read as it is stored; the JSON writer
// replaces the bad bytes, so one damaged row never hides the others.
template <typename Rec, size_t N>
Rec read_row(const Statement& st, const wire::Field<Rec> (&fields)[N]) {
  Rec record{};
  int col = 0;
  for (const auto& f : fields) std::visit([&](auto m) { st.get(col++, record.*m); }, f.member);
  return record;
}

}  // namespace database
