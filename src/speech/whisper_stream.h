// Live transcription: whisper-stream as a kept child process, a reader thread
// per stream, the text cleaning and merging, and the stream events.
//
// STREAM_STATE holds the one stream. Its states:
//   Idle     is_running false, no child            (start -> Running)
//   Running  is_running true, child alive, reader reading
//   Ended    is_running true, child exited by itself, reader finished
// start_live_stream moves Idle to Running; stop_live_stream moves Running or
// Ended back to Idle, killing and reaping the child and answering the text
// gathered since the start; a page load moves it back to Idle the same way,
// dropping the text. Each start gets a new generation number; a
// reader works for its own generation only, so a reader of a stopped stream
// never merges its leftover lines into a newer one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"
#include "base/json.h"
#include "base/result.h"

namespace whisper_stream {

struct StreamChunk {
  std::string text;
  std::string accumulated;
  std::string latest_words;
};
base::Json to_json(const StreamChunk& chunk);

base::Result<std::filesystem::path> get_stream_binary_path(const host::App& app);
base::Result<std::filesystem::path> get_model_path(const host::App& app);

// Command bodies. The app passed to start must outlive the stream's reader
// (it emits through it); shutdown() waits for a reader that is emitting.
base::Result<void> start_live_stream(host::App& app);
base::Result<std::string> stop_live_stream();
base::Result<bool> check_stream_available(const host::App& app);

// A page loads afresh (a reload, or its web process is gone): whatever
// started the stream can no longer stop it or read its text, so the program
// is killed and reaped and the text dropped. The stream has no owner of its
// own: only the window "main" records, and any page's load ends it.
void end_for_page_load();

// Quitting: stops a stream whatever state its lock is in, then waits briefly
// for a chunk being emitted to be delivered.
void shutdown();

// Text functions.
std::string strip_ansi_codes(std::string_view text);
std::string clean_transcription_text(std::string_view text);
std::string accumulate_text(std::string_view accumulated, std::string_view piece);
// The same merge, appending to `accumulated` in place: its cost depends on the
// piece only, never on the text gathered so far. `piece` must not point into
// `accumulated`.
void accumulate_text_in_place(std::string& accumulated, std::string_view piece);
std::string extract_latest_words(std::string_view text, size_t n);

// One raw output line merged into `accumulated`: the chunk to emit, or
// nothing when the line is empty after cleaning.
std::optional<StreamChunk> merge_line(std::string& accumulated, std::string_view line);

// Test support.
void poison_for_tests();
void reset_for_tests();

}  // namespace whisper_stream
