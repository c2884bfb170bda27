#include "src/store/transcriptions.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace database {

namespace {

using TR = TranscriptionRecord;

const Field<TR> kRecordFields[] = {
    {"id", true, [](TR& r, const Json& v) { r.id = wire::read_string(v); }},
    {"text", true, [](TR& r, const Json& v) { r.text = wire::read_string(v); }},
    {"created_at", true, [](TR& r, const Json& v) { r.created_at = wire::read_i64(v); }},
    {"audio_file_path", false, [](TR& r, const Json& v) { r.audio_file_path = wire::read_string(v); }},
    {"audio_duration", false, [](TR& r, const Json& v) { r.audio_duration = wire::read_f64(v); }},
    {"audio_file_size", false, [](TR& r, const Json& v) { r.audio_file_size = wire::read_i64(v); }},
    {"audio_sample_rate", false, [](TR& r, const Json& v) { r.audio_sample_rate = wire::read_i32(v); }},
    {"audio_channels", false, [](TR& r, const Json& v) { r.audio_channels = wire::read_i32(v); }},
    {"model", false, [](TR& r, const Json& v) { r.model = wire::read_string(v); }},
    {"source", false, [](TR& r, const Json& v) { r.source = wire::read_string(v); }},
    {"language", false, [](TR& r, const Json& v) { r.language = wire::read_string(v); }},
    {"confidence", false, [](TR& r, const Json& v) { r.confidence = wire::read_f64(v); }},
    {"tags", false, [](TR& r, const Json& v) { r.tags = wire::read_string(v); }},
    {"is_favorite", true, [](TR& r, const Json& v) { r.is_favorite = wire::read_bool(v); }},
};

using TU = TranscriptionUpdate;

const Field<TU> kUpdateFields[] = {
    {"text", false, [](TU& u, const Json& v) { u.text = wire::read_string(v); }},
    {"is_favorite", false, [](TU& u, const Json& v) { u.is_favorite = wire::read_bool(v); }},
    {"tags", false, [](TU& u, const Json& v) { u.tags = wire::read_string(v); }},
};

const char* const kSelectHead =
    "SELECT id, text, created_at, audio_file_path, audio_duration,\n"
    "                    audio_file_size, audio_sample_rate, audio_channels,\n"
    "                    model, source, language, confidence, tags, is_favorite\n"
    "             FROM transcriptions ";

const char* const kInsert =
    "INSERT INTO transcriptions (\n"
    "                id, text, created_at, audio_file_path, audio_duration,\n"
    "                audio_file_size, audio_sample_rate, audio_channels,\n"
    "                model, source, language, confidence, tags, is_favorite\n"
    "            ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

// Text that is not valid UTF-8 is read as it is stored; the JSON writer
// replaces the bad bytes, so one damaged row never hides the others.
TranscriptionRecord read_row(const Statement& st) {
  TranscriptionRecord r;
  r.id = st.get_text(0);
  r.text = st.get_text(1);
  r.created_at = st.get_i64(2);
  r.audio_file_path = st.opt_text(3);
  r.audio_duration = st.opt_f64(4);
  r.audio_file_size = st.opt_i64(5);
  r.audio_sample_rate = st.opt_i32(6);
  r.audio_channels = st.opt_i32(7);
  r.model = st.opt_text(8);
  r.source = st.opt_text(9);
  r.language = st.opt_text(10);
  r.confidence = st.opt_f64(11);
  r.tags = st.opt_text(12);
  r.is_favorite = st.get_i32(13) != 0;
  return r;
}

bool has_query(const TranscriptionQuery& q) { return q.query && !q.query->empty(); }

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

}  // namespace

Json to_json(const TranscriptionRecord& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["text"] = r.text;
  j["created_at"] = r.created_at;
  j["audio_file_path"] = host::or_null(r.audio_file_path);
  j["audio_duration"] = host::or_null(r.audio_duration);
  j["audio_file_size"] = host::or_null(r.audio_file_size);
  j["audio_sample_rate"] = host::or_null(r.audio_sample_rate);
  j["audio_channels"] = host::or_null(r.audio_channels);
  j["model"] = host::or_null(r.model);
  j["source"] = host::or_null(r.source);
  j["language"] = host::or_null(r.language);
  j["confidence"] = host::or_null(r.confidence);
  j["tags"] = host::or_null(r.tags);
  j["is_favorite"] = r.is_favorite;
  return j;
}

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

host::Result<std::string> add_transcription(const TranscriptionRecord& r) {
  std::cout << "[database] add_transcription called, id: " << r.id << ", text: " << r.text << std::endl;
  auto done = with_db([&](sqlite3* db) {
    Statement st(db, kInsert);
    st.bind(1, r.id).bind(2, r.text).bind(3, r.created_at).bind(4, r.audio_file_path).bind(5, r.audio_duration);
    st.bind(6, r.audio_file_size).bind(7, r.audio_sample_rate).bind(8, r.audio_channels).bind(9, r.model);
    st.bind(10, r.source).bind(11, r.language).bind(12, r.confidence).bind(13, r.tags).bind(14, r.is_favorite);
    st.run();
    return true;
  });
  if (!done) return std::move(done).take_error();
  std::cout << "[database] Transcription saved successfully" << std::endl;
  return r.id;
}

host::Result<std::optional<TranscriptionRecord>> get_transcription(const std::string& id) {
  return with_db([&](sqlite3* db) -> std::optional<TranscriptionRecord> {
    Statement st(db, std::string(kSelectHead) + "WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_row(st);
  });
}

host::Result<TranscriptionsResponse> get_transcriptions(const TranscriptionQuery& q) {
  const int32_t limit = q.limit.value_or(100);
  const int32_t offset = q.offset.value_or(0);
  return with_db([&](sqlite3* db) {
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
  });
}

host::Result<bool> update_transcription(const std::string& id, const TranscriptionUpdate& u) {
  std::vector<std::string> parts;
  if (u.text) parts.push_back("text = ?");
  if (u.is_favorite) parts.push_back("is_favorite = ?");
  if (u.tags) parts.push_back("tags = ?");
  if (parts.empty()) return false;
  std::string sql = "UPDATE transcriptions SET ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) sql += ", ";
    sql += parts[i];
  }
  sql += " WHERE id = ?";
  return with_db([&](sqlite3* db) {
    Statement st(db, sql);
    int i = 1;
    if (u.text) st.bind(i++, *u.text);
    if (u.is_favorite) st.bind(i++, *u.is_favorite);
    if (u.tags) st.bind(i++, *u.tags);
    st.bind(i, id);
    return st.run() > 0;
  });
}

host::Result<bool> delete_transcription(const std::string& id) {
  return with_db([&](sqlite3* db) {
    Statement st(db, "DELETE FROM transcriptions WHERE id = ?");
    st.bind(1, id);
    return st.run() > 0;
  });
}

host::Result<int32_t> get_transcription_count() {
  return with_db([&](sqlite3* db) {
    Statement st(db, "SELECT COUNT(*) FROM transcriptions");
    if (!st.step()) throw StoreError("Query returned no rows");
    return st.get_i32(0);
  });
}

}  // namespace database
