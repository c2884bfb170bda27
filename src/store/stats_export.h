// Statistics over the whole transcription history, and its export to a CSV
// file the user picks in a save dialog.
//
// The statistics' three totals are read by one statement, so they describe
// the same table state. The export holds the lock only while it reads the
// rows, which it keeps as the finished file text (compact, and the same size
// as the file): the dialog (run on the main thread by the host while this
// worker waits) and the write happen without it, so other commands go on
// while the dialog is open. Only one export runs at a time; another asked
// for meanwhile fails at once. The file is replaced only once the new one is
// whole on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"
#include "base/json.h"
#include "base/result.h"

namespace database {

using host::Json;

struct TranscriptionStats {
  int32_t total_words = 0;
  double total_duration = 0;  // seconds
  int32_t total_count = 0;
};

// Written, dismissed or empty; a failure is an error text instead.
struct ExportResult {
  bool success = false;
  std::optional<int32_t> count;
  std::optional<bool> cancelled;
  std::optional<std::string> error;
};

Json to_json(const TranscriptionStats& s);
Json to_json(const ExportResult& r);

// One CSV field: quoted (inner quotes doubled) when it holds a comma, a
// double quote or a line feed; otherwise unchanged.
std::string escape_csv(std::string_view value);

// Milliseconds since 1970 as "YYYY-MM-DD HH:MM:SS" in UTC, down to the whole
// second; empty for instants outside the years 1 to 9999.
std::string format_date(int64_t millis);

// The answer to an export asked for while another is still running.
extern const char* const kExportBusyText;

host::Result<TranscriptionStats> get_transcription_stats();
host::Result<ExportResult> export_transcriptions_csv(host::App& app);

// Statement texts, for the benchmark's query plans.
extern const char* const kStatsSql;
extern const char* const kExportSql;

}  // namespace database
