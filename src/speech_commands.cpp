// Commands of speech and audio: file and live transcription, playback and
// temporary audio files. Each body decodes its arguments and hands over to
// its module; every one runs on a worker thread.
#include "src/audio.h"
#include "src/commands.h"
#include "src/whisper.h"
#include "src/whisper_stream.h"
#include "src/wire.h"

namespace lib {

namespace {

using host::Json;
using host::Result;

// A void result has no value to send, so success answers JSON null; an error is moved out and
// passed on unchanged.
Result<Json> null_or_error(Result<void> r) {
  if (!r) return std::move(r).take_error();
  return Json(nullptr);
}

// T must be something Json can be built from, such as the bool and std::string results here. The
// value is moved out of r, so a long transcript is not copied at this step.
template <typename T>
Result<Json> value_or_error(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return Json(std::move(*r));
}

// Holds its worker until whisper-cli has exited. Silence is a success with an empty string, while
// a refused path comes back as an error.
Result<Json> transcribe_file(host::App& app, const Json& args) {
  const std::string path = wire::arg(args, "filePath", "transcribe_file", wire::read_string);
  return value_or_error(whisper::transcribe_file(app, path));
}

Result<Json> check_whisper_available(host::App& app, const Json&) {
  return value_or_error(whisper::check_whisper_available(app));
}

// ModelInfo becomes JSON through its own to_json, so the error branch is written out here instead
// of using value_or_error.
Result<Json> get_model_info(host::App& app, const Json&) {
  auto info = whisper::get_model_info(app);
  if (!info) return std::move(info).take_error();
  return whisper::to_json(*info);
}

// Null means only that the program was started and its reader launched; the text follows in
// whisper-stream-chunk events. A second start fails until stop_live_stream or a page load has
// cleared the first, even if the program has already exited by itself.
Result<Json> start_live_stream(host::App& app, const Json&) {
  return null_or_error(whisper_stream::start_live_stream(app));
}

// Answers the text gathered since the start, possibly empty; stopping again without a new start is
// an error.
Result<Json> stop_live_stream(host::App&, const Json&) { return value_or_error(whisper_stream::stop_live_stream()); }

Result<Json> check_stream_available(host::App& app, const Json&) {
  return value_or_error(whisper_stream::check_stream_available(app));
}

Result<Json> play_audio_file(host::App& app, const Json& args) {
  const std::string path = wire::arg(args, "filePath", "play_audio_file", wire::read_string);
  return null_or_error(audio::play_audio_file(app, path));
}

Result<Json> stop_audio_playback(host::App&, const Json&) { return null_or_error(audio::stop_audio_playback()); }

// Both arguments are decoded before the audio module is called, and the whole recording is held in
// memory as bytes.
Result<Json> save_audio_to_temp(host::App& app, const Json& args) {
  const std::string filename = wire::arg(args, "filename", "save_audio_to_temp", wire::read_string);
  const std::vector<uint8_t> data = wire::arg(args, "data", "save_audio_to_temp", wire::read_bytes);
  return value_or_error(audio::save_audio_to_temp(app, filename, data));
}

// The argument-reading handlers repeat their command name in wire::arg, so a rename has to change
// both places.
const CommandEntry kSpeechCommands[] = {
    {"transcribe_file", Mode::Async, transcribe_file},
    {"check_whisper_available", Mode::Async, check_whisper_available},
    {"get_model_info", Mode::Async, get_model_info},
    {"start_live_stream", Mode::Async, start_live_stream},
    {"stop_live_stream", Mode::Async, stop_live_stream},
    {"check_stream_available", Mode::Async, check_stream_available},
    {"play_audio_file", Mode::Async, play_audio_file},
    {"stop_audio_playback", Mode::Async, stop_audio_playback},
    {"save_audio_to_temp", Mode::Async, save_audio_to_temp},
};

}  // namespace

// The span refers to a static array, so it stays valid for the life of the process.
std::span<const CommandEntry> speech_commands() { return kSpeechCommands; }

}  // namespace lib
