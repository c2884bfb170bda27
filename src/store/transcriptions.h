// Stored transcriptions: the records that cross the IPC boundary and the
// queries over the `transcriptions` table.
//
// A transcription is written once by add_transcription, changed only in its
// text, favourite flag and tags, and removed, with its recording, by
// delete_transcription. Every
// function here runs its statements inside one database::with_db operation,
// so a page and its total always describe the same table state.
#pragma once

#include <chrono>
#include <cstddef>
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

using base::Json;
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

// The most each text of a transcription may hold, in bytes, far above
// anything real: an hour of speech is tens of KB, the labels and the id a
// few dozen bytes, a path at most the system's longest. A longer text is
// refused before anything is written; rows stored before these bounds read
// back as they are.
inline constexpr size_t kMaxTextBytes = 1024 * 1024;
inline constexpr size_t kMaxTagsBytes = 64 * 1024;
inline constexpr size_t kMaxLabelBytes = 4 * 1024;  // the id, the recording's path, model, source, language

base::Result<std::string> add_transcription(const TranscriptionRecord& record);
base::Result<std::optional<TranscriptionRecord>> get_transcription(const std::string& id);
// The most rows one get_transcriptions answers, the history page's page: a
// negative limit (every row, in SQLite's terms) or a larger one reads as
// this, so a page's one call never answers the whole table.
inline constexpr int32_t kMaxTranscriptionsPage = 100;
// The longest search text, in characters. The history page's box needs a
// few words; every character more lengthens the scan that holds the store
// (a search is a LIKE over every row, under the one lock), so a longer text
// is refused before the lock is taken.
inline constexpr size_t kMaxSearchLength = 500;

// How much one get_transcriptions may do once it has the store, in
// processor time of the thread that runs it: a search of a million real
// rows takes a fraction of this, on a quiet machine or a busy one, while a
// pattern of many "_" over texts of megabytes could take minutes, and every
// other command waits behind it. However busy the machine, a search holds
// the store no longer than the ceiling on the clock. Past either the search
// ends with an error text that says so. A newer call ends an older one still
// running or waiting at once (the page reads only the newest answer), so
// calls sent again and again never queue up behind each other.
inline constexpr std::chrono::milliseconds kSearchBudget{2000};
inline constexpr std::chrono::milliseconds kSearchCeiling{10000};
// The tests and the benchmark try other budgets.
void set_search_budget(std::chrono::milliseconds work, std::chrono::milliseconds ceiling = kSearchCeiling);

base::Result<TranscriptionsResponse> get_transcriptions(const TranscriptionQuery& q);
base::Result<bool> update_transcription(const std::string& id, const TranscriptionUpdate& updates);
// Deletes the row and, with it, its recording when that is a WAV file inside
// the app data folder (see transcriptions.cpp). A recording already gone is
// no error; one that cannot be removed fails the command, the row kept. The
// file goes only once the row's deletion has committed.
base::Result<bool> delete_transcription(const host::App& app, const std::string& id);
base::Result<int32_t> get_transcription_count();
// Removes a recording that no transcription was stored for (its
// transcription failed), under the same rule as delete_transcription: only a
// WAV file inside the app data folder, and one already gone is no error. A
// recording that a stored transcription names is refused and left alone,
// however either path is spelled: they are compared by the file they lead
// to.
base::Result<bool> discard_recording(const host::App& app, const std::string& path);
// The same, except that a recording a stored transcription names is left
// alone without an error: false.
base::Result<bool> discard_unstored_recording(const host::App& app, const std::string& path);

// The two statement texts that the page query is built from, for the
// benchmark's query plans. `scan` sorts the matches of one pass over the
// table instead of walking the sort column's index.
std::string transcriptions_page_sql(const TranscriptionQuery& q, bool scan = false);
std::string transcriptions_count_sql(const TranscriptionQuery& q);

}  // namespace database
