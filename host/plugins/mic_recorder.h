// The microphone recorder: one recording at a time from the system's default
// input into a 16 kHz mono 16-bit WAV file, through GStreamer.
//
// States: idle, recording. start() moves idle to recording once the pipeline
// runs; stop() sends end-of-stream, waits until the WAV writer has finished
// the file (so its header holds the real length) and returns to idle;
// cancel() drops the pipeline and the file and returns to idle. The
// functions block and may be called from any thread; they are serialised
// among themselves. The "mic-recorder" plugin wraps them, running them on a
// thread of its own so the main thread never waits for the sound server.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace host::mic_recorder {

inline constexpr const char* kNoRecordingText = "No recording in progress";

// Starts recording into a new, uniquely named file in `dir` (created when
// missing); `owner` is the label of the page that asked, so a reload of that
// page can end the recording. Answers the file's path.
base::Result<std::filesystem::path> start(const std::filesystem::path& dir, const std::string& owner = {});

// Ends the recording and answers the finished file's path.
base::Result<std::filesystem::path> stop();

// Ends the recording and deletes its file: nothing of it is kept. Only the
// file this recorder made is removed; the caller names no path.
base::Result<void> cancel();

bool is_recording();

// Ends a recording left running, if any (of `owner` only, when given),
// finishing its file; nobody is answered.
void stop_if_recording(const std::string& owner = {});

// Ends `owner`'s recording, if it has one, and deletes its file; nobody is
// answered.
void cancel_if_recording(const std::string& owner);

}  // namespace host::mic_recorder
