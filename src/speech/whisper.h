// Speech resources and file transcription.
//
// The speech programs (whisper-cli, whisper-stream) and the one model file
// ship in the resource directory; this module locates them, tells whether
// they are present, and runs whisper-cli on a finished recording. Every
// transcription starts one child process and waits for it; the one state
// kept is the list of recordings handed to it since the last page load.
//
// The text helpers at the end (Unicode White_Space trimming) are shared with
// the live transcriber, which cleans its lines the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "base/json.h"
#include "base/result.h"

namespace whisper {

// The platform folder under resources/whisper/bin: fixed when the program is
// built, never probed at run time.
#if defined(__APPLE__)
inline constexpr std::string_view kOsWord = "macos";
#elif defined(__linux__)
inline constexpr std::string_view kOsWord = "linux";
#elif defined(_WIN32)
inline constexpr std::string_view kOsWord = "windows";
#else
#error "no platform folder word for this operating system"
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArchWord = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArchWord = "arm64";
#else
#error "no platform folder word for this architecture"
#endif

std::string platform_folder();  // kOsWord + "-" + kArchWord

inline constexpr const char* kModelName = "ggml-tiny.en-q5_0";
inline constexpr const char* kModelFile = "ggml-tiny.en-q5_0.bin";

// resources/whisper/bin/<platform>/<program> below the resource directory.
base::Result<std::filesystem::path> program_path(const host::App& app, const char* program);

base::Result<std::filesystem::path> get_model_path(const host::App& app);
base::Result<std::filesystem::path> get_whisper_binary_path(const host::App& app);

// A status query of the path succeeds, following links; a directory counts.
bool is_present(const std::filesystem::path& path);

// Whether a speech program, found at `program`, and the model are both
// present: what the two availability commands answer.
base::Result<bool> program_and_model_present(const host::App& app, base::Result<std::filesystem::path> program);

// A path as text, bad UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

struct ModelInfo {
  std::string name;
  std::string path;
  uint64_t size = 0;
  bool available = false;
};
base::Json to_json(const ModelInfo& info);

// Command bodies.
inline constexpr const char* kNulPathText = "Refused to transcribe a path that holds a NUL character";

// Transcribes only a file inside the app data folder (see data_folder.h);
// any other path, or one holding a NUL, is refused before anything runs.
// A transcript made only of non-speech markers (whisper_stream's, such as
// "[BLANK_AUDIO]") answers the empty text, as silence does.
// A whisper-cli that fails to load the model (its log says so) answers
// `model_not_loaded_text` instead of its whole log.
base::Result<std::string> transcribe_file(const host::App& app, const std::string& file_path);

// The recordings transcribe_file was asked for since the last take, as the
// page named them (the latest kNotedRecordings): a page that reloads after a
// recording ended and before its transcription was stored leaves a file that
// only this list still knows. Any thread.
inline constexpr size_t kNotedRecordings = 16;
std::vector<std::string> take_noted_recordings();

// What the user is told when whisper-cli could not load the model at
// `model_path`: which file to replace and how, then the last
// `kModelLogLines` lines of its log as detail.
inline constexpr size_t kModelLogLines = 3;
std::string model_not_loaded_text(const std::string& model_path, const std::string& log);
base::Result<bool> check_whisper_available(const host::App& app);
base::Result<ModelInfo> get_model_info(const host::App& app);

// Byte length of the Unicode White_Space character that starts at s[i]
// (respectively ends just before s[end]), or 0 when there is none.
size_t white_space_at(std::string_view s, size_t i);
size_t white_space_before(std::string_view s, size_t end);
// s without leading and trailing Unicode White_Space; inner text untouched.
std::string_view trim_white_space(std::string_view s);

// One diagnostic line on standard output, written whole so lines of
// concurrent commands never interleave.
void log_line(const std::string& line);

}  // namespace whisper
