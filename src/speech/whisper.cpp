#include "src/speech/whisper.h"

#include <sys/stat.h>

#include <deque>
#include <iostream>
#include <mutex>
#include <vector>

#include "base/child_process.h"
#include "base/data_folder.h"
#include "src/speech/whisper_stream.h"

namespace whisper {

namespace fs = std::filesystem;

std::string platform_folder() { return std::string(kOsWord) + "-" + std::string(kArchWord); }

base::Result<fs::path> program_path(const host::App& app, const char* program) {
  auto dir = app.resource_dir();
  if (!dir) return std::move(dir).take_error();
  return *dir / "resources" / "whisper" / "bin" / platform_folder() / program;
}

base::Result<fs::path> get_model_path(const host::App& app) {
  auto dir = app.resource_dir();
  if (!dir) return std::move(dir).take_error();
  return *dir / "resources" / "whisper" / "models" / kModelFile;
}

base::Result<fs::path> get_whisper_binary_path(const host::App& app) { return program_path(app, "whisper-cli"); }

bool is_present(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string path_text(const fs::path& path) { return base::lossy_utf8(path.native()); }

base::Json to_json(const ModelInfo& info) {
  base::Json j = base::Json::object();
  j["name"] = info.name;
  j["path"] = info.path;
  j["size"] = info.size;
  j["available"] = info.available;
  return j;
}

void log_line(const std::string& line) { std::cout << (line + '\n') << std::flush; }

namespace {

struct Noted {
  std::mutex mu;
  std::deque<std::string> paths;
};

Noted& noted() {
  static Noted* n = new Noted;
  return *n;
}

void note_recording(const std::string& path) {
  Noted& n = noted();
  std::lock_guard hold(n.mu);
  n.paths.push_back(path);
  if (n.paths.size() > kNotedRecordings) n.paths.pop_front();
}

// What whisper-cli writes when the model file is not a model it can load
// (a download cut short, another file in its place): the library's line and
// the program's own.
constexpr std::string_view kModelLoadFailures[] = {"failed to load model", "failed to initialize whisper context"};

bool model_not_loaded(const std::string& err) {
  for (auto marker : kModelLoadFailures) {
    if (err.find(marker) != std::string::npos) return true;
  }
  return false;
}

// The last `count` lines of the program's log that hold more than white space.
std::string last_lines(std::string_view text, size_t count) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_white_space(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  std::string out;
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return out;
}

// The wait status as waitpid reports it, in the form diagnostics print it.
std::string describe_status(const child_process::Output& o) {
  const int raw = o.exited ? (o.exit_code & 0xff) << 8 : o.term_signal & 0x7f;
  return "ExitStatus(unix_wait_status(" + std::to_string(raw) + "))";
}

}  // namespace

base::Result<std::string> transcribe_file(const host::App& app, const std::string& file_path) {
  // Only the app data folder's own files (the recordings) are transcribed:
  // the path comes from the page, where song code runs, and the answer
  // carries what the program made of the file. The program gets the resolved
  // path, so a link swapped in after the check is not followed.
  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::move(data_dir).take_error();
  auto audio = data_folder::resolve_inside(*data_dir, file_path, "transcribe");
  if (!audio) return std::move(audio).take_error();
  note_recording(file_path);
  log_line("[whisper] transcribe_file called with path: " + base::lossy_utf8(file_path));
  auto binary = get_whisper_binary_path(app);
  if (!binary) return std::move(binary).take_error();
  auto model = get_model_path(app);
  if (!model) return std::move(model).take_error();
  log_line("[whisper] Whisper binary path: " + path_text(*binary));
  log_line("[whisper] Model path: " + path_text(*model));

  if (!is_present(*binary)) {
    log_line("[whisper] ERROR: Whisper binary not found!");
    return base::err("Whisper binary not found at: " + path_text(*binary));
  }
  if (!is_present(*model)) {
    log_line("[whisper] ERROR: Model not found!");
    return base::err("Whisper model not found at: " + path_text(*model));
  }

  log_line("[whisper] Running whisper-cli...");
  // -f takes the next argument verbatim, so a path that looks like an option
  // or holds shell characters is still just a path.
  const std::vector<std::string> argv = {binary->native(), "-m", model->native(), "-f", audio->native(), "-bs", "1",
                                         "-bo", "1", "-nf", "-l", "en", "-nt"};
  auto run = child_process::run(argv);
  if (!run) {
    log_line("[whisper] ERROR: Failed to run whisper: " + run.error());
    return base::err("Failed to run whisper: " + run.error());
  }
  const std::string out = base::lossy_utf8(run->out);
  const std::string err = base::lossy_utf8(run->err);
  log_line("[whisper] Command exit status: " + describe_status(*run));
  log_line("[whisper] stdout: " + out);
  log_line("[whisper] stderr: " + err);

  if (!run->success()) {
    log_line("[whisper] ERROR: Transcription failed: " + err);
    // The whole log of a failed load is a screenful of the library's
    // settings; the user needs to know which file to replace.
    if (model_not_loaded(err)) return base::err(model_not_loaded_text(path_text(*model), err));
    return base::err("Whisper transcription failed: " + err);
  }
  std::string text(trim_white_space(out));
  // Silence comes out as a marker such as "[BLANK_AUDIO]"; a transcript of
  // such markers alone is no instruction, so it answers as nothing heard. The
  // markers are the live transcriber's, which drops them from its lines.
  // Words with a marker among them are kept as printed.
  if (whisper_stream::clean_transcription_text(text).empty()) text.clear();
  log_line("[whisper] Transcription result: " + text);
  return text;
}

std::string model_not_loaded_text(const std::string& model_path, const std::string& log) {
  std::string text = "The speech model at " + model_path +
                     " could not be loaded: the file is damaged or incomplete. "
                     "Delete it and get it again with \"make model\" in the source folder, or copy a good " +
                     std::string(kModelFile) + " there by hand.";
  const std::string detail = last_lines(log, kModelLogLines);
  if (!detail.empty()) text += "\nDetail: " + detail;
  return text;
}

base::Result<bool> program_and_model_present(const host::App& app, base::Result<fs::path> program) {
  if (!program) return std::move(program).take_error();
  auto model = get_model_path(app);
  if (!model) return std::move(model).take_error();
  return is_present(*program) && is_present(*model);
}

std::vector<std::string> take_noted_recordings() {
  Noted& n = noted();
  std::lock_guard hold(n.mu);
  std::vector<std::string> out(n.paths.begin(), n.paths.end());
  n.paths.clear();
  return out;
}

base::Result<bool> check_whisper_available(const host::App& app) {
  return program_and_model_present(app, get_whisper_binary_path(app));
}

base::Result<ModelInfo> get_model_info(const host::App& app) {
  auto model = get_model_path(app);
  if (!model) return std::move(model).take_error();
  ModelInfo info;
  info.name = kModelName;
  info.path = path_text(*model);
  info.available = is_present(*model);
  if (info.available) {
    struct stat st;
    if (::stat(model->c_str(), &st) == 0) info.size = static_cast<uint64_t>(st.st_size);
  }
  return info;
}

size_t white_space_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (c == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    const unsigned c1 = b(1), c2 = b(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    return 0;
  }
  if (c == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

size_t white_space_before(std::string_view s, size_t end) {
  for (size_t k = 1; k <= 3 && k <= end; ++k) {
    if (white_space_at(s, end - k) == k) return k;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (size_t n = white_space_at(s, begin)) begin += n;
  size_t end = s.size();
  while (end > begin) {
    const size_t n = white_space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

}  // namespace whisper
