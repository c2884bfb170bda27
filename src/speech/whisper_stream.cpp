#include "src/speech/whisper_stream.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "base/kept_child.h"
#include "src/speech/whisper.h"

namespace whisper_stream {

namespace {

struct StreamState {
  std::string accumulated_text;
  kept_child::Child child;  // empty handle: none
  bool is_running = false;
  uint64_t generation = 0;  // the start the current reader belongs to
  int emits_in_flight = 0;  // chunks built and not yet delivered
};

struct Shared {
  kept_child::SlotLock lock;
  std::condition_variable emitted;
  StreamState state;
};

// Created once and never destroyed: a detached reader may still look at it
// while the process exits.
Shared& STREAM_STATE() {
  static Shared* shared = new Shared;
  return *shared;
}

constexpr size_t kReadBuffer = 8192;
constexpr size_t kMaxOverlap = 50;
constexpr size_t kLatestWords = 3;
constexpr const char* kMarkers[] = {"[BLANK_AUDIO]", "(keyboard clicking)", "(mouse clicking)", "(silence)", "(music)"};

void emit_quietly(host::App& app, const char* event, const base::Json& payload) {
  try {
    app.emit(event, payload);
  } catch (...) {
    // An event nobody can receive must not fail the stream.
  }
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool valid_utf8(const std::string& line) { return base::lossy_utf8(line) == line; }

// Handles one line read by a reader of `generation`; false when the reader
// must end. `failed` marks a line that could not be read or decoded.
bool handle_line(host::App& app, uint64_t generation, const std::string& line, bool failed) {
  Shared& shared = STREAM_STATE();
  std::optional<StreamChunk> chunk;
  {
    kept_child::Locked guard(shared.lock);
    StreamState& s = shared.state;
    if (guard.poisoned() || !s.is_running || s.generation != generation) return false;
    if (failed) return true;
    chunk = merge_line(s.accumulated_text, line);
    if (!chunk) return true;
    ++s.emits_in_flight;
  }
  emit_quietly(app, "whisper-stream-chunk", to_json(*chunk));
  {
    std::lock_guard hold(shared.lock.mu);
    --shared.state.emits_in_flight;
  }
  shared.emitted.notify_all();
  return true;
}

void read_lines(host::App* app, int fd, uint64_t generation) {
  std::vector<char> buffer(kReadBuffer);
  std::string pending;
  bool open = true;
  while (open) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A pipe that fails to read does not recover: report the failed line
      // and end rather than spin on the error.
      handle_line(*app, generation, {}, true);
      break;
    }
    if (n == 0) {
      // The last piece without a line feed is a line too.
      if (!pending.empty()) handle_line(*app, generation, pending, !valid_utf8(pending));
      break;
    }
    pending.append(buffer.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      size_t end = nl;
      if (end > start && pending[end - 1] == '\r') --end;
      std::string line = pending.substr(start, end - start);
      if (!handle_line(*app, generation, line, !valid_utf8(line))) {
        open = false;
        break;
      }
    }
    pending.erase(0, start);
  }
}

void stream_reader(host::App* app, int fd, uint64_t generation) {
  try {
    read_lines(app, fd, generation);
  } catch (...) {
    // A failure inside the lock has poisoned it (the next command says so);
    // it must end this thread only, not the application.
  }
  ::close(fd);
}

}  // namespace

base::Json to_json(const StreamChunk& chunk) {
  base::Json j = base::Json::object();
  j["text"] = chunk.text;
  j["accumulated"] = chunk.accumulated;
  j["latest_words"] = chunk.latest_words;
  return j;
}

base::Result<std::filesystem::path> get_stream_binary_path(const host::App& app) {
  return whisper::program_path(app, "whisper-stream");
}

base::Result<std::filesystem::path> get_model_path(const host::App& app) { return whisper::get_model_path(app); }

base::Result<void> start_live_stream(host::App& app) {
  Shared& shared = STREAM_STATE();
  int fd = -1;
  uint64_t generation = 0;
  {
    kept_child::Locked guard(shared.lock);
    StreamState& s = shared.state;
    if (guard.poisoned()) return base::err(kept_child::kPoisonedText);
    if (s.is_running) return base::err("Stream already running");
    auto binary = get_stream_binary_path(app);
    if (!binary) return std::move(binary).take_error();
    auto model = get_model_path(app);
    if (!model) return std::move(model).take_error();
    if (!whisper::is_present(*binary)) {
      return base::err("Whisper stream binary not found at: " + whisper::path_text(*binary));
    }
    if (!whisper::is_present(*model)) return base::err("Whisper model not found at: " + whisper::path_text(*model));

    const std::vector<std::string> argv = {binary->native(), "-m", model->native(), "--step", "1500", "--length",
                                           "5000", "--keep", "200", "--vad-thold", "0.6", "--max-tokens", "24",
                                           "-bs", "1", "-nf", "--keep-context"};
    auto child = kept_child::spawn(argv, kept_child::Stdio::Inherit, kept_child::Stdio::Pipe, kept_child::Stdio::Null);
    if (!child) {
      const std::string message = "Failed to start whisper-stream: " + child.error();
      base::Json payload = base::Json::object();
      payload["message"] = message;
      emit_quietly(app, "whisper-stream-error", payload);
      return base::err(message);
    }
    fd = kept_child::take_stdout_fd(*child);
    if (fd < 0) return base::err("Failed to capture stdout");  // the dropped handle kills the child

    s.child = std::move(*child);
    s.accumulated_text.clear();
    s.is_running = true;
    generation = ++s.generation;
  }

  try {
    std::thread(stream_reader, &app, fd, generation).detach();
  } catch (const std::system_error& e) {
    // Without a reader the stream would fill its pipe and stall: undo the
    // start rather than report a stream that can never speak.
    ::close(fd);
    kept_child::Locked guard(shared.lock);
    StreamState& s = shared.state;
    if (s.generation == generation && s.is_running) {
      s.is_running = false;
      kept_child::kill_and_reap(s.child);
      s.accumulated_text.clear();
    }
    return base::err(std::string("Failed to start the stream reader: ") + e.what());
  }
  return {};
}

base::Result<std::string> stop_live_stream() {
  Shared& shared = STREAM_STATE();
  kept_child::Locked guard(shared.lock);
  StreamState& s = shared.state;
  if (guard.poisoned()) return base::err(kept_child::kPoisonedText);
  if (!s.is_running) return base::err("No stream running");
  s.is_running = false;
  kept_child::kill_and_reap(s.child);
  std::string text = std::move(s.accumulated_text);
  s.accumulated_text.clear();
  return text;
}

base::Result<bool> check_stream_available(const host::App& app) {
  return whisper::program_and_model_present(app, get_stream_binary_path(app));
}

void end_for_page_load() {
  Shared& shared = STREAM_STATE();
  // Behind a poisoned lock too: the program must not outlive the page.
  std::lock_guard hold(shared.lock.mu);
  StreamState& s = shared.state;
  if (!s.is_running) return;
  s.is_running = false;
  kept_child::kill_and_reap(s.child);
  s.accumulated_text.clear();
  ++s.generation;
}

void shutdown() {
  Shared& shared = STREAM_STATE();
  std::unique_lock hold(shared.lock.mu);
  StreamState& s = shared.state;
  // Even behind a poisoned lock the child must not outlive the application.
  s.is_running = false;
  kept_child::kill_and_reap(s.child);
  s.accumulated_text.clear();
  ++s.generation;
  shared.emitted.wait_for(hold, std::chrono::seconds(2), [&] { return s.emits_in_flight == 0; });
}

std::string strip_ansi_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z'))) {
        i = j + 1;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string clean_transcription_text(std::string_view text) {
  std::string s(text);
  for (std::string_view marker : kMarkers) {
    size_t pos = s.find(marker);
    if (pos == std::string::npos) continue;
    std::string out;
    out.reserve(s.size());
    size_t from = 0;
    for (; pos != std::string::npos; pos = s.find(marker, from)) {
      out.append(s, from, pos - from);
      from = pos + marker.size();
    }
    out.append(s, from);
    s = std::move(out);
  }
  return std::string(whisper::trim_white_space(s));
}

void accumulate_text_in_place(std::string& accumulated, std::string_view piece) {
  if (piece.empty()) return;
  if (accumulated.empty()) {
    accumulated.assign(piece);
    return;
  }
  if (accumulated.ends_with(piece)) return;
  for (size_t k = std::min(piece.size(), kMaxOverlap); k >= 1; --k) {
    // An overlap that ends inside a character would split it.
    if (k < piece.size() && is_continuation(static_cast<unsigned char>(piece[k]))) continue;
    if (accumulated.size() >= k && std::string_view(accumulated).ends_with(piece.substr(0, k))) {
      accumulated.append(piece.substr(k));
      return;
    }
  }
  accumulated.push_back(' ');
  accumulated.append(piece);
}

std::string accumulate_text(std::string_view accumulated, std::string_view piece) {
  std::string out(accumulated);
  accumulate_text_in_place(out, piece);
  return out;
}

std::string extract_latest_words(std::string_view text, size_t n) {
  // Walk back from the end so the cost follows the words taken, not the text.
  std::vector<std::string_view> words;
  size_t end = text.size();
  while (words.size() < n) {
    while (size_t w = whisper::white_space_before(text, end)) end -= w;
    if (end == 0) break;
    size_t begin = end;
    while (begin > 0 && whisper::white_space_before(text, begin) == 0) {
      --begin;
      // Back to the character's lead byte; a stray continuation byte after
      // a plain (ASCII) character is a character of its own.
      while (begin > 0 && is_continuation(static_cast<unsigned char>(text[begin])) &&
             static_cast<unsigned char>(text[begin - 1]) >= 0x80) {
        --begin;
      }
    }
    words.push_back(text.substr(begin, end - begin));
    end = begin;
  }
  std::string out;
  for (auto it = words.rbegin(); it != words.rend(); ++it) {
    if (!out.empty()) out.push_back(' ');
    out.append(*it);
  }
  return out;
}

std::optional<StreamChunk> merge_line(std::string& accumulated, std::string_view line) {
  std::string cleaned = clean_transcription_text(strip_ansi_codes(line));
  if (cleaned.empty()) return std::nullopt;
  accumulate_text_in_place(accumulated, cleaned);
  StreamChunk chunk;
  chunk.latest_words = extract_latest_words(accumulated, kLatestWords);
  chunk.accumulated = accumulated;
  chunk.text = std::move(cleaned);
  return chunk;
}

void poison_for_tests() {
  std::lock_guard hold(STREAM_STATE().lock.mu);
  STREAM_STATE().lock.poisoned = true;
}

void reset_for_tests() {
  shutdown();
  std::lock_guard hold(STREAM_STATE().lock.mu);
  STREAM_STATE().lock.poisoned = false;
}

}  // namespace whisper_stream
