// Stored transcriptions: the records that cross the IPC boundary and the
// queries over the `transcriptions` table.
//
// A transcription is written once by add_transcription, changed only in its
// text, favourite flag and tags, and removed by delete_transcription. Every
// function here runs its statements inside one database::with_db operation,
// so a page and its total always describe the same table state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "src/store/database.h"
#include "base/wire.h"

namespace database {

using host::Json;
using wire::Field;
using wire::read_record;

struct TranscriptionRecord {
  std::string id;
  std::string text;
  int64_t created_at = 0;  // milliseconds since 1970
  std::optional<std::string> audio_file_path;
  std::optional<double> audio_duration;  // seconds
  std::optional<int64_t> audio_file_size;
  std::optional<int32_t> audio_sample_rate;
  std::optional<int32_t> audio_channels;
  std::optional<std::string> model;
  std::optional<std::string> source;
  std::optional<std::string> language;
  std::optional<double> confidence;
  std::optional<std::string> tags;
  bool is_favorite = false;
};

struct TranscriptionsResponse {
  int32_t total = 0;
  std::vector<TranscriptionRecord> transcriptions;
};

struct TranscriptionUpdate {
  std::optional<std::string> text;
  std::optional<bool> is_favorite;
  std::optional<std::string> tags;
};

// The arguments of get_transcriptions, each absent when not sent.
struct TranscriptionQuery {
  std::optional<int32_t> limit;
  std::optional<int32_t> offset;
  std::optional<std::string> query;
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_order;
  std::optional<bool> favorite;
};

Json to_json(const TranscriptionRecord& r);
Json to_json(const TranscriptionsResponse& r);

// Throw wire::DecodeError.
TranscriptionRecord read_transcription_record(const Json& j);
TranscriptionUpdate read_transcription_update(const Json& j);

host::Result<std::string> add_transcription(const TranscriptionRecord& record);
host::Result<std::optional<TranscriptionRecord>> get_transcription(const std::string& id);
host::Result<TranscriptionsResponse> get_transcriptions(const TranscriptionQuery& q);
host::Result<bool> update_transcription(const std::string& id, const TranscriptionUpdate& updates);
host::Result<bool> delete_transcription(const std::string& id);
host::Result<int32_t> get_transcription_count();

// The two statement texts that the page query is built from, for the
// benchmark's query plans. `scan` sorts the matches of one pass over the
// table instead of walking the sort column's index.
std::string transcriptions_page_sql(const TranscriptionQuery& q, bool scan = false);
std::string transcriptions_count_sql(const TranscriptionQuery& q);

}  // namespace database
