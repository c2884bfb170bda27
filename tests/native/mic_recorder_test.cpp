// The microphone recorder plugin. The recording tests need a sound server
// with a virtual microphone: tests/shell/speech_mic.sh starts a private
// PulseAudio, feeds speech into it and runs them with MIRLO_PULSE=1.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/plugins/mic_recorder.h"
#include "host/plugin.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using testing_support::TempDir;
using namespace std::chrono_literals;

// Calls one plugin command as the host does and waits for its answer.
base::Result<Json> call_plugin(host::Plugin& plugin, host::App& app, const std::string& command,
                               const std::string& webview = "main") {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Result<Json>> answer;
  host::PluginCall call{app, webview, command, Json::object(), host::answer_once([&](base::Result<Json> r) {
                          std::lock_guard hold(mu);
                          answer.emplace(std::move(r));
                          cv.notify_all();
                        })};
  plugin.commands.at(command)(call);
  std::unique_lock hold(mu);
  cv.wait_for(hold, 20s, [&] { return answer.has_value(); });
  return answer ? *answer : base::Result<Json>(base::err("no answer"));
}

struct Wav {
  uint16_t format = 0, channels = 0, bits = 0, block_align = 0;
  uint32_t rate = 0, byte_rate = 0, riff_size = 0, data_size = 0;
  size_t data_offset = 0;
  int peak = 0;
};

template <typename T>
T le(const std::string& b, size_t at) {
  T v = 0;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

std::optional<Wav> parse_wav(const std::string& b) {
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
  Wav w;
  w.riff_size = le<uint32_t>(b, 4);
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const uint32_t size = le<uint32_t>(b, at + 4);
    if (id == "fmt ") {
      w.format = le<uint16_t>(b, at + 8);
      w.channels = le<uint16_t>(b, at + 10);
      w.rate = le<uint32_t>(b, at + 12);
      w.byte_rate = le<uint32_t>(b, at + 16);
      w.block_align = le<uint16_t>(b, at + 20);
      w.bits = le<uint16_t>(b, at + 22);
    } else if (id == "data") {
      w.data_size = size;
      w.data_offset = at + 8;
      for (size_t i = w.data_offset; i + 1 < b.size(); i += 2) w.peak = std::max(w.peak, std::abs(int(le<int16_t>(b, i))));
      return w;
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

class MicRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    app.set_data_dir(dir / "data");
    // The headless app's loop thread must be running before the app can be
    // destroyed (a quit that comes before it starts is lost).
    app.run_on_main_and_wait([] {});
  }
  void TearDown() override { host::mic_recorder::stop_if_recording(); }

  TempDir dir;
  host::HeadlessApp app;
  host::Plugin plugin = host::mic_recorder_plugin();
};

TEST_F(MicRecorder, StopWithoutARecording) {
  EXPECT_EQ(plugin.name, "mic-recorder");
  EXPECT_EQ(call_plugin(plugin, app, "stop_recording").error(), "No recording in progress");
  EXPECT_EQ(call_plugin(plugin, app, "cancel_recording").error(), "No recording in progress");
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path());
  return out;
}

class MicRecorderPulse : public MicRecorder {
 protected:
  void SetUp() override {
    if (!std::getenv("MIRLO_PULSE")) GTEST_SKIP() << "needs a sound server: run tests/shell/speech_mic.sh";
    MicRecorder::SetUp();
  }
  // Waits until the recording's file holds `bytes` of sound after its
  // header: the sound server delivers in real time, later on a busy machine.
  bool recorded(size_t bytes) {
    return testing_support::eventually([&] {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(dir / "data", ec)) {
        const auto size = fs::file_size(entry.path(), ec);
        if (!ec && entry.path().extension() == ".wav" && entry.path().filename() != "keep.wav" && size >= 44 + bytes) {
          return true;
        }
      }
      return false;
    });
  }
};

TEST_F(MicRecorderPulse, RecordsSixteenKilohertzMonoWav) {
  auto started = call_plugin(plugin, app, "start_recording");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, Json(nullptr));
  EXPECT_EQ(call_plugin(plugin, app, "start_recording").error(), "Already recording");
  ASSERT_TRUE(recorded(2 * 32000)) << "two seconds of sound";
  auto stopped = call_plugin(plugin, app, "stop_recording");
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  const fs::path path = stopped->get<std::string>();
  EXPECT_EQ(path.parent_path(), dir / "data");
  EXPECT_EQ(path.extension(), ".wav");

  const std::string bytes = testing_support::read_file(path);
  auto wav = parse_wav(bytes);
  ASSERT_TRUE(wav) << "not a WAV file: " << path;
  EXPECT_EQ(wav->format, 1);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->rate, 16000u);
  EXPECT_EQ(wav->bits, 16);
  EXPECT_EQ(wav->byte_rate, 32000u);
  EXPECT_EQ(wav->block_align, 2);
  // The header was rewritten at the end: it holds the real lengths.
  EXPECT_EQ(wav->data_offset + wav->data_size, bytes.size());
  EXPECT_EQ(wav->riff_size, bytes.size() - 8);
  const double seconds = wav->data_size / 32000.0;
  EXPECT_GT(seconds, 1.8) << "recording too short";
  EXPECT_LT(seconds, 4.0) << "recording too long";
  if (std::getenv("MIRLO_PULSE_FEED")) EXPECT_GT(wav->peak, 1000) << "the fed speech did not reach the recording";

  EXPECT_EQ(call_plugin(plugin, app, "stop_recording").error(), "No recording in progress");

  // Each recording gets a file of its own.
  ASSERT_TRUE(call_plugin(plugin, app, "start_recording").ok());
  auto second = call_plugin(plugin, app, "stop_recording");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(second->get<std::string>(), path.string());
  EXPECT_TRUE(parse_wav(testing_support::read_file(second->get<std::string>())));
}

// A page that reloads (or whose web process is gone) has lost its recording:
// nothing will transcribe the file or name it, so the file goes with it.
TEST_F(MicRecorderPulse, ReloadOfTheRecordingPageEndsTheRecordingAndDeletesItsFile) {
  fs::create_directories(dir / "data");
  const fs::path other = dir / "data" / "keep.wav";
  testing_support::write_file(other, "kept");
  ASSERT_TRUE(call_plugin(plugin, app, "start_recording", "main").ok());
  // The hook's work runs in order with the commands: a command after it
  // sees what it left.
  plugin.on_page_load(app, "record-button");
  EXPECT_EQ(call_plugin(plugin, app, "start_recording").error(), "Already recording")
      << "another page's reload leaves the recording alone";
  EXPECT_EQ(files_in(dir / "data").size(), 2u);
  plugin.on_page_load(app, "main");
  EXPECT_EQ(call_plugin(plugin, app, "stop_recording").error(), "No recording in progress");
  EXPECT_FALSE(host::mic_recorder::is_recording());
  EXPECT_EQ(files_in(dir / "data"), std::vector<fs::path>{other});
  // The microphone is free for the next recording.
  ASSERT_TRUE(call_plugin(plugin, app, "start_recording").ok());
  EXPECT_TRUE(call_plugin(plugin, app, "stop_recording").ok());
}

TEST_F(MicRecorderPulse, QuitFinishesTheFile) {
  ASSERT_TRUE(call_plugin(plugin, app, "start_recording").ok());
  ASSERT_TRUE(recorded(1));
  plugin.on_exit(app);
  EXPECT_FALSE(host::mic_recorder::is_recording());
  ASSERT_EQ(files_in(dir / "data").size(), 1u);
  for (const auto& path : files_in(dir / "data")) {
    const std::string bytes = testing_support::read_file(path);
    auto wav = parse_wav(bytes);
    ASSERT_TRUE(wav) << path;
    EXPECT_EQ(wav->data_offset + wav->data_size, bytes.size()) << path;
  }
}

TEST_F(MicRecorderPulse, CancelEndsTheRecordingAndDeletesOnlyItsFile) {
  // A file of the user's beside the recordings stays.
  fs::create_directories(dir / "data");
  const fs::path other = dir / "data" / "keep.wav";
  testing_support::write_file(other, "kept");
  ASSERT_TRUE(call_plugin(plugin, app, "start_recording").ok());
  ASSERT_TRUE(recorded(1));
  auto cancelled = call_plugin(plugin, app, "cancel_recording");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(*cancelled, Json(nullptr));
  EXPECT_FALSE(host::mic_recorder::is_recording());
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir / "data")) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{other});
  EXPECT_EQ(call_plugin(plugin, app, "stop_recording").error(), "No recording in progress");
  EXPECT_EQ(call_plugin(plugin, app, "cancel_recording").error(), "No recording in progress");
  // The microphone is free for the next recording.
  ASSERT_TRUE(call_plugin(plugin, app, "start_recording").ok());
  EXPECT_TRUE(call_plugin(plugin, app, "stop_recording").ok());
}

TEST_F(MicRecorderPulse, StartFailsWithoutASoundServer) {
  const char* server = std::getenv("PULSE_SERVER");
  const std::string keep = server ? server : "";
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str(), 1);
  auto r = call_plugin(plugin, app, "start_recording");
  if (server) ::setenv("PULSE_SERVER", keep.c_str(), 1); else ::unsetenv("PULSE_SERVER");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to start recording: ", 0), 0u) << r.error();
  EXPECT_FALSE(host::mic_recorder::is_recording());
  EXPECT_TRUE(fs::is_empty(dir / "data")) << "a failed start leaves no file";
}

}  // namespace
