// Commands of speech and audio: file and live transcription, playback and
// temporary audio files. Each body decodes its arguments and hands over to
// its module; every one runs on a worker thread.
#include "src/speech/audio.h"
#include "src/commands/registry.h"
#include "src/speech/whisper.h"
#include "src/speech/whisper_stream.h"
#include "base/wire.h"

namespace commands {

namespace {

using host::Json;
using host::Result;

// Holds its worker until whisper-cli has ended. The path is passed on as it came; the module
// refuses one outside the app data folder.
Result<Json> transcribe_file(host::App& app, const Args& args) {
  const std::string path = args.get("filePath", wire::read_string);
  return answer(whisper::transcribe_file(app, path));
}

// True means that the program and the model file both exist, not that the model can be loaded.
Result<Json> check_whisper_available(host::App& app, const Args&) {
  return answer(whisper::check_whisper_available(app));
}

// A missing model is no error: the answer then has available set to false.
Result<Json> get_model_info(host::App& app, const Args&) {
  return answer(whisper::get_model_info(app));
}

Result<Json> start_live_stream(host::App& app, const Args&) {
  return answer(whisper_stream::start_live_stream(app));
}

Result<Json> stop_live_stream(host::App&, const Args&) { return answer(whisper_stream::stop_live_stream()); }

Result<Json> check_stream_available(host::App& app, const Args&) {
  return answer(whisper_stream::check_stream_available(app));
}

// Answers once the player has started, not when the sound ends. The previous playback is stopped
// first, even if the new path is then refused.
Result<Json> play_audio_file(host::App& app, const Args& args) {
  const std::string path = args.get("filePath", wire::read_string);
  return answer(audio::play_audio_file(app, path));
}

Result<Json> stop_audio_playback(host::App&, const Args&) { return answer(audio::stop_audio_playback()); }

// Answers with the saved file's full path. Reusing a filename replaces that file, which does not
// count towards the quota: with 99 other entries the save fits the limit of 100, with 100 it is
// refused.
Result<Json> save_audio_to_temp(host::App& app, const Args& args) {
  const std::string filename = args.get("filename", wire::read_string);
  const std::vector<uint8_t> data = args.get("data", wire::read_bytes);
  return answer(audio::save_audio_to_temp(app, filename, data));
}

const Entry kSpeechCommands[] = {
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

// Views the static table above, so callers may keep the span.
std::span<const Entry> speech_commands() { return kSpeechCommands; }

}  // namespace commands
