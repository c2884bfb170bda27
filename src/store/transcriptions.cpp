#include "src/store/transcriptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <iostream>
#include <iterator>
#include <utility>
#include <variant>

#include "base/data_folder.h"
#include "base/files.h"

namespace database {

namespace {

using TR = TranscriptionRecord;

// The record as the page sends and receives it and as the table stores it:
// keys and columns share their names and order.
const Field<TR> kRecordFields[] = {
    {"id", true, &TR::id},
    {"text", true, &TR::text},
    {"created_at", true, &TR::created_at},
    {"audio_file_path", false, &TR::audio_file_path},
    {"audio_duration", false, &TR::audio_duration},
    {"audio_file_size", false, &TR::audio_file_size},
    {"audio_sample_rate", false, &TR::audio_sample_rate},
    {"audio_channels", false, &TR::audio_channels},
    {"model", false, &TR::model},
    {"source", false, &TR::source},
    {"language", false, &TR::language},
    {"confidence", false, &TR::confidence},
    {"tags", false, &TR::tags},
    {"is_favorite", true, &TR::is_favorite},
};

using TU = TranscriptionUpdate;

// The changeable fields, in the order an update sets them.
const Field<TU> kUpdateFields[] = {
    {"text", false, &TU::text},
    {"is_favorite", false, &TU::is_favorite},
    {"tags", false, &TU::tags},
};

const std::string kSelectHead = "SELECT " + column_list(kRecordFields) + " FROM transcriptions ";

std::string insert_sql() {
  std::string values;
  for (size_t i = 1; i <= std::size(kRecordFields); ++i) values += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return "INSERT INTO transcriptions (" + column_list(kRecordFields) + ") VALUES (" + values + ")";
}

TranscriptionRecord read_row(const Statement& st) { return database::read_row(st, kRecordFields); }

bool has_query(const TranscriptionQuery& q) { return q.query && !q.query->empty(); }

size_t character_count(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char b) { return (b & 0xC0) != 0x80; }));
}

bool ends_with_wav(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".wav";
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

// Whether a stored path, resolved as the system resolves it (from the
// working folder when relative, through every link), leads to the file. A
// path that leads nowhere names nothing.
bool names_file(const std::string& stored, const FileId& file) {
  if (stored.empty() || stored.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(stored.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == file;
}

// The path comes from the row, which the page wrote and song code can
// write too, so only a recording is ever removed: a regular file whose name
// ends in ".wav", in a folder that lies inside the app data folder. The
// folders on the way are resolved (".." and links, which must not lead out);
// the file itself is not followed: a link is left alone, and so is its
// target. The check and the removal go through one handle on the folder, so
// what was checked is what is removed. Anything else is left where it is,
// and a file already gone is not an error.
//
// Finding and removing are two steps, with the row's deletion committed in
// between: a COMMIT that fails (another reader of the file, a full disk)
// brings the row back, and it must still find its recording.
class Recording {
 public:
  Recording(int dirfd, std::string name, std::string path)
      : dirfd_(dirfd), name_(std::move(name)), path_(std::move(path)) {}
  Recording(Recording&& other) noexcept
      : dirfd_(std::exchange(other.dirfd_, -1)), name_(std::move(other.name_)), path_(std::move(other.path_)) {}
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  Recording& operator=(Recording&& other) noexcept {
    std::swap(dirfd_, other.dirfd_);
    std::swap(name_, other.name_);
    std::swap(path_, other.path_);
    return *this;
  }
  ~Recording() {
    if (dirfd_ >= 0) ::close(dirfd_);
  }

  // Errno of the removal, 0 when the file is gone. What lies under the name
  // now is looked at again: only a regular file goes.
  int remove() const {
    struct stat st {};
    if (::fstatat(dirfd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISREG(st.st_mode)) return 0;
    if (::unlinkat(dirfd_, name_.c_str(), 0) != 0 && errno != ENOENT) return errno;
    return 0;
  }

  const std::string& path() const { return path_; }

  // The device and inode of the file under the name now into `out`; the
  // errno of looking, 0 when found.
  int identity(FileId& out) const {
    struct stat st {};
    if (::fstatat(dirfd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    out = FileId{st.st_dev, st.st_ino};
    return 0;
  }

 private:
  int dirfd_;
  std::string name_;
  std::string path_;
};

std::string recording_error(const std::string& path, int error) {
  return "Failed to delete the recording " + base::lossy_utf8(path) + ": " + base::system_text(error);
}

using Found = std::optional<Recording>;

// The recording a row names, when there is one to remove. One that could
// not be removed (its folder does not let this process) fails here, before
// anything is deleted.
base::Result<Found> find_recording(const std::filesystem::path& data_dir, const std::string& path) {
  namespace fs = std::filesystem;
  if (path.find('\0') != std::string::npos) return Found();
  std::error_code ec;
  const fs::path asked = fs::absolute(fs::path(path), ec).lexically_normal();
  if (ec) return Found();
  const std::string name = asked.filename().string();
  if (name == "." || name == ".." || !ends_with_wav(name)) return Found();
  auto folder = data_folder::resolve_inside(data_dir, asked.parent_path().string(), "delete");
  if (!folder) return Found();  // outside the data folder, or a folder that is gone
  const int dirfd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) return Found();
  Recording recording(dirfd, name, path);
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Found();
    return base::err(recording_error(path, errno));
  }
  if (!S_ISREG(st.st_mode)) return Found();
  // Removing a name takes writing and searching its folder.
  if (::faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) != 0) return base::err(recording_error(path, errno));
  return Found(std::move(recording));
}

std::string where_clause(const TranscriptionQuery& q) {
  std::vector<std::string> conditions;
  if (has_query(q)) conditions.push_back("text LIKE ?");
  if (q.favorite.value_or(false)) conditions.push_back("is_favorite = 1");
  if (conditions.empty()) return "";
  std::string out = "WHERE ";
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i) out += " AND ";
    out += conditions[i];
  }
  return out;
}

// Only these fixed column names and directions ever reach the statement.
const char* sort_column(const TranscriptionQuery& q) {
  const std::string by = q.sort_by.value_or("created_at");
  if (by == "text") return "text";
  if (by == "audio_duration") return "audio_duration";
  return "created_at";
}

const char* sort_direction(const TranscriptionQuery& q) {
  std::string order = q.sort_order.value_or("DESC");
  std::transform(order.begin(), order.end(), order.begin(), [](unsigned char c) { return std::toupper(c); });
  return order == "ASC" ? "ASC" : "DESC";
}

// Binds the conditions' parameters from 1; answers the next free index.
int bind_conditions(Statement& st, const TranscriptionQuery& q) {
  int i = 1;
  if (has_query(q)) st.bind(i++, "%" + *q.query + "%");
  return i;
}

// The total and the page, on the store's connection.
TranscriptionsResponse read_page(sqlite3* db, const TranscriptionQuery& q, int32_t limit, int32_t offset) {
  TranscriptionsResponse out;
  {
    Statement count(db, transcriptions_count_sql(q));
    bind_conditions(count, q);
    if (!count.step()) throw StoreError("Query returned no rows");
    out.total = count.get_i32(0);
  }
  // A search knows its total before it reads the page. Past the last
  // match there is nothing to read (a word found nowhere would otherwise
  // walk the whole time index, row by row, at about three times the cost
  // of a pass over the table). When the page reaches past half of the
  // matches, such a walk visits most rows: one pass over the table and a
  // sort of the matches costs less. Both give the same rows in the same
  // order; "+" only keeps the index out of the sorting.
  bool scan = false;
  if (has_query(q)) {
    const int64_t skip = std::max<int64_t>(offset, 0);
    if (limit == 0 || skip >= out.total) return out;
    scan = limit < 0 || (skip + limit) * 2 > out.total;
  }
  Statement page(db, transcriptions_page_sql(q, scan));
  const int next = bind_conditions(page, q);
  page.bind(next, limit).bind(next + 1, offset);
  while (page.step()) out.transcriptions.push_back(read_row(page));
  return out;
}

// The newest get_transcriptions asked for; each older one gives up.
std::atomic<uint64_t> latest_search{0};
std::atomic<int64_t> search_budget_ms{kSearchBudget.count()};
std::atomic<int64_t> search_ceiling_ms{kSearchCeiling.count()};

std::string duration_text(int64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

}  // namespace

void set_search_budget(std::chrono::milliseconds work, std::chrono::milliseconds ceiling) {
  search_budget_ms = work.count();
  search_ceiling_ms = ceiling.count();
}

Json to_json(const TranscriptionRecord& r) { return wire::write_record(r, kRecordFields); }

Json to_json(const TranscriptionsResponse& r) {
  Json list = Json::array();
  for (const auto& t : r.transcriptions) list.push_back(to_json(t));
  Json j = Json::object();
  j["total"] = r.total;
  j["transcriptions"] = std::move(list);
  return j;
}

TranscriptionRecord read_transcription_record(const Json& j) {
  return read_record(j, "TranscriptionRecord", kRecordFields);
}

TranscriptionUpdate read_transcription_update(const Json& j) {
  return read_record(j, "TranscriptionUpdate", kUpdateFields);
}

std::string transcriptions_count_sql(const TranscriptionQuery& q) {
  return "SELECT COUNT(*) FROM transcriptions " + where_clause(q);
}

// Rows with equal sort values are ordered by rowid as well, so that paging
// neither repeats nor skips them.
std::string transcriptions_page_sql(const TranscriptionQuery& q, bool scan) {
  const std::string dir = sort_direction(q);
  return kSelectHead + where_clause(q) + "\n             ORDER BY " + (scan ? "+" : "") + sort_column(q) + " " + dir +
         ", rowid " + dir + "\n             LIMIT ? OFFSET ?";
}

base::Result<std::string> add_transcription(const TranscriptionRecord& r) {
  if (auto refused = oversized({{"The transcription's id", r.id, kMaxLabelBytes},
                                {"The transcription's text", r.text, kMaxTextBytes},
                                {"The recording's path", r.audio_file_path, kMaxLabelBytes},
                                {"The model's name", r.model, kMaxLabelBytes},
                                {"The source's name", r.source, kMaxLabelBytes},
                                {"The language", r.language, kMaxLabelBytes},
                                {"The transcription's tag list", r.tags, kMaxTagsBytes}})) {
    return base::err(*refused);
  }
  std::cout << "[database] add_transcription called, id: " << r.id << ", text: " << r.text << std::endl;
  auto done = with_db([&](sqlite3* db) {
    static const std::string insert = insert_sql();
    Statement st(db, insert);
    bind_record(st, r, kRecordFields);
    st.run();
    return true;
  });
  if (!done) return std::move(done).take_error();
  std::cout << "[database] Transcription saved successfully" << std::endl;
  return r.id;
}

base::Result<std::optional<TranscriptionRecord>> get_transcription(const std::string& id) {
  return with_db([&](sqlite3* db) -> std::optional<TranscriptionRecord> {
    Statement st(db, kSelectHead + "WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_row(st);
  });
}

base::Result<TranscriptionsResponse> get_transcriptions(const TranscriptionQuery& q) {
  if (q.query) {
    const size_t length = character_count(*q.query);
    if (length > kMaxSearchLength) {
      return base::err("The search text is too long: " + std::to_string(length) + " characters, at most " +
                       std::to_string(kMaxSearchLength) + " are searched");
    }
  }
  const int32_t asked = q.limit.value_or(kMaxTranscriptionsPage);
  const int32_t limit = asked < 0 ? kMaxTranscriptionsPage : std::min(asked, kMaxTranscriptionsPage);
  const int32_t offset = q.offset.value_or(0);
  const uint64_t mine = ++latest_search;
  const int64_t budget_ms = search_budget_ms;
  const int64_t ceiling_ms = search_ceiling_ms;
  return with_db([&](sqlite3* db) {
    Deadline& deadline = DATABASE.deadline;
    deadline.arm(std::chrono::milliseconds(budget_ms), std::chrono::milliseconds(ceiling_ms), &latest_search, mine);
    struct Disarm {
      Deadline& d;
      ~Disarm() { d.disarm(); }
    } disarm{deadline};
    auto stopped = [&] {
      switch (deadline.reason()) {
        case Deadline::Reason::kNewer:
          return StoreError("The search was stopped: a newer one replaced it");
        case Deadline::Reason::kCeiling:
          return StoreError("The search took too long and was stopped after " + duration_text(ceiling_ms) +
                            "; try a shorter search text");
        default:
          return StoreError("The search took too long and was stopped after " + duration_text(budget_ms) +
                            " of processor time; try a shorter search text");
      }
    };
    if (deadline.passed()) throw stopped();
    try {
      return read_page(db, q, limit, offset);
    } catch (const StoreError&) {
      // Whatever the statement reported (the LIKE's own text, SQLite's
      // "interrupted"), the reason is the deadline.
      if (deadline.passed()) throw stopped();
      throw;
    }
  });
}

base::Result<bool> update_transcription(const std::string& id, const TranscriptionUpdate& u) {
  std::string sets;
  for (const auto& f : kUpdateFields) {
    if (f.present(u)) sets += (sets.empty() ? "" : ", ") + std::string(f.key) + " = ?";
  }
  if (sets.empty()) return false;
  if (auto refused = oversized({{"The transcription's text", u.text, kMaxTextBytes},
                                {"The transcription's tag list", u.tags, kMaxTagsBytes}})) {
    return base::err(*refused);
  }
  return with_db([&](sqlite3* db) {
    Statement st(db, "UPDATE transcriptions SET " + sets + " WHERE id = ?");
    int i = 1;
    for (const auto& f : kUpdateFields) {
      if (f.present(u)) std::visit([&](auto m) { st.bind(i++, u.*m); }, f.member);
    }
    st.bind(i, id);
    return st.run() > 0;
  });
}

base::Result<bool> delete_transcription(const host::App& app, const std::string& id) {
  // Without a data folder no recording is known to lie inside it.
  const auto data_dir = app.app_data_dir();
  return with_db([&](sqlite3* db) {
    std::optional<Recording> recording;
    const bool removed = in_transaction(db, [&] {
      std::optional<std::string> path;
      {
        Statement st(db, "SELECT audio_file_path FROM transcriptions WHERE id = ?");
        st.bind(1, id);
        // A damaged path (not text) names no file; it does not keep the
        // row from being deleted.
        if (st.step() && sqlite3_column_type(st.raw(), 0) == SQLITE_TEXT) path = st.get_text(0);
      }
      Statement st(db, "DELETE FROM transcriptions WHERE id = ?");
      st.bind(1, id);
      const bool gone = st.run() > 0;
      if (gone && path && data_dir) {
        auto found = find_recording(*data_dir, *path);
        if (!found) throw StoreError(found.error());
        recording = std::move(*found);
      }
      return gone;
    });
    // The row's deletion has committed; at worst the file outlives it, and
    // the transcription is gone as the user asked.
    if (recording) {
      if (const int error = recording->remove()) {
        std::cerr << "[database] " << recording_error(recording->path(), error) << "; the transcription was deleted"
                  << std::endl;
      }
    }
    return removed;
  });
}

namespace {

// The recording at `path` removed unless a stored transcription names it:
// then it is refused (`refuse_stored`) or left alone and false answered.
base::Result<bool> discard_unnamed(const host::App& app, const std::string& path, bool refuse_stored) {
  const auto data_dir = app.app_data_dir();
  if (!data_dir) return base::err(data_dir.error());
  return with_db([&](sqlite3* db) {
    auto found = find_recording(*data_dir, path);
    // A row may spell the path another way ("./", "//", "../recordings/", a
    // link on the way): what it names is the file its path resolves to, so
    // the file is compared with each row's by identity as well as by text.
    FileId file{};
    const bool known = found && *found && (*found)->identity(file) == 0;
    // Under the store's lock, so no row naming the file is added meanwhile.
    Statement st(db, "SELECT audio_file_path FROM transcriptions WHERE audio_file_path IS NOT NULL");
    while (st.step()) {
      if (sqlite3_column_type(st.raw(), 0) != SQLITE_TEXT) continue;
      const std::string named = st.get_text(0);
      if (named == path || (known && names_file(named, file))) {
        if (!refuse_stored) return false;
        throw StoreError("The recording " + base::lossy_utf8(path) + " belongs to a stored transcription");
      }
    }
    if (!found) throw StoreError(found.error());
    if (*found) {
      if (const int error = (*found)->remove()) throw StoreError(recording_error((*found)->path(), error));
    }
    return true;
  });
}

}  // namespace

base::Result<bool> discard_recording(const host::App& app, const std::string& path) {
  return discard_unnamed(app, path, true);
}

base::Result<bool> discard_unstored_recording(const host::App& app, const std::string& path) {
  return discard_unnamed(app, path, false);
}

base::Result<int32_t> get_transcription_count() {
  return with_db([&](sqlite3* db) {
    Statement st(db, "SELECT COUNT(*) FROM transcriptions");
    if (!st.step()) throw StoreError("Query returned no rows");
    return st.get_i32(0);
  });
}

}  // namespace database
