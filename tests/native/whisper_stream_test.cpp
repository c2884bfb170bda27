// Live transcription: the text functions, the stream's lifecycle with fake
// whisper-stream programs, and the real program reading audio from a file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "src/speech/whisper.h"
#include "src/speech/whisper_stream.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using testing_support::TempDir;
using namespace std::chrono_literals;
namespace ws = whisper_stream;

// ---- text functions ----

TEST(StreamText, AccumulateText) {
  // 60 distinct bytes: no prefix of up to 50 bytes ends the text below.
  const std::string piece60 = std::string("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").substr(0, 60);
  const std::string acc55 = "start " + piece60.substr(0, 55);
  struct Case {
    std::string accumulated, piece, expected;
  };
  const Case cases[] = {
      {"hello world", "world peace", "hello world peace"},
      {"hello", "help", "hello help"},
      {"abc", "cde", "abcde"},
      {"the cat", "at home", "the cat home"},
      {"one two", "two", "one two"},
      {"", "x", "x"},
      {"x", "", "x"},
      // The overlap is looked for up to 50 bytes only.
      {acc55, piece60, acc55 + " " + piece60},
      {"y" + std::string(50, 'o'), std::string(50, 'o') + "!", "y" + std::string(50, 'o') + "!"},
      // Overlaps never end inside a character of the piece.
      {"x\xC3", "\xC3\xA9z", "x\xC3 \xC3\xA9z"},
      {"caf\xC3\xA9", "\xC3\xA9 bien", "caf\xC3\xA9 bien"},
      {"Hello", "hello", "Hello hello"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws::accumulate_text(c.accumulated, c.piece), c.expected) << c.accumulated << " + " << c.piece;
    std::string in_place = c.accumulated;
    ws::accumulate_text_in_place(in_place, c.piece);
    EXPECT_EQ(in_place, c.expected);
  }
}

TEST(StreamText, CleanAndStrip) {
  const std::pair<std::string, std::string> clean[] = {
      {"  [BLANK_AUDIO]  ", ""},
      {"a (music) b", "a  b"},
      {"(mus[BLANK_AUDIO]ic)", ""},
      {"(Music)", "(Music)"},
      {"(keyboard clicking)(mouse clicking) hi (silence)", "hi"},
      {"\r\n word \t", "word"},
  };
  for (const auto& [in, out] : clean) EXPECT_EQ(ws::clean_transcription_text(in), out) << in;

  const std::pair<std::string, std::string> strip[] = {
      {"\x1b[2K\rhello", "\rhello"},
      {"\x1b[?25l", "\x1b[?25l"},
      {"\x1b[1;32mgreen\x1b[0m", "green"},
      {"\x1b[m\x1b[", "\x1b["},
      {"\x1b" "2K", "\x1b" "2K"},
      {"\x1b\x1b[Ax", "\x1bx"},
  };
  for (const auto& [in, out] : strip) EXPECT_EQ(ws::strip_ansi_codes(in), out);
  EXPECT_EQ(ws::clean_transcription_text(ws::strip_ansi_codes("\x1b[2K\rhello")), "hello");
}

TEST(StreamText, LatestWords) {
  const std::pair<std::string, std::string> cases[] = {
      {" a  b\tc d ", "b c d"},
      {"a", "a"},
      {"", ""},
      {" \t ", ""},
      {"one\xC2\xA0two\xE3\x80\x80three four", "two three four"},
      {"caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e"},
      // A stray continuation byte does not take in the space before it.
      {"a b hi \xA8x", "b hi \xA8x"},
      {"a b \xA8\xA8 c", "b \xA8\xA8 c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ws::extract_latest_words(in, 3), out) << in;
  EXPECT_EQ(ws::extract_latest_words("a b c", 0), "");
}

TEST(StreamText, MergeLineBuildsTheChunk) {
  std::string acc;
  EXPECT_FALSE(ws::merge_line(acc, "\x1b[2K\r [BLANK_AUDIO] "));
  auto first = ws::merge_line(acc, "\x1b[2K\r one two three");
  ASSERT_TRUE(first);
  auto second = ws::merge_line(acc, "three four");
  ASSERT_TRUE(second);
  EXPECT_EQ(base::to_text(ws::to_json(*second)),
            R"({"text":"three four","accumulated":"one two three four","latest_words":"two three four"})");
  EXPECT_EQ(first->accumulated, "one two three");  // a chunk keeps its own copy
}

// ---- the stream with fake programs ----

bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

using testing_support::eventually;

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The headless app's loop thread must be running before the app can be
    // destroyed (a quit that comes before it starts is lost).
    app.run_on_main_and_wait([] {});
    app.set_resource_dir(dir / "res");
    app.set_data_dir(dir / "data");
    app.set_event_sink([this](const std::string& name, const Json& payload) {
      std::lock_guard hold(mu);
      events.emplace_back(name, base::to_text(payload));
      cv.notify_all();
    });
  }
  void TearDown() override { ws::reset_for_tests(); }

  fs::path bin_dir() const { return dir / "res" / "resources" / "whisper" / "bin" / whisper::platform_folder(); }
  fs::path program() const { return bin_dir() / "whisper-stream"; }
  fs::path model() const { return dir / "res" / "resources" / "whisper" / "models" / "ggml-tiny.en-q5_0.bin"; }

  // A whisper-stream that notes its pid and arguments, then runs `body`.
  void fake(const std::string& body) {
    testing_support::write_file(program(), "#!/bin/sh\nd=$(dirname \"$0\")\necho $$ > \"$d/pid\"\n"
                                           "printf '%s\\0' \"$@\" > \"$d/args\"\n" + body + "\n");
    fs::permissions(program(), fs::perms::owner_all);
    testing_support::write_file(model(), "model");
  }
  int pid() {
    int p = 0;
    eventually([&] { return fs::exists(bin_dir() / "pid") && (p = std::atoi(testing_support::read_file(bin_dir() / "pid").c_str())) > 0; });
    std::error_code ec;
    fs::remove(bin_dir() / "pid", ec);
    return p;
  }
  std::vector<std::pair<std::string, std::string>> wait_events(size_t n, std::chrono::milliseconds limit = 60000ms) {
    std::unique_lock hold(mu);
    cv.wait_for(hold, limit, [&] { return events.size() >= n; });
    return events;
  }

  TempDir dir;
  host::HeadlessApp app;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
};

TEST_F(Stream, RunsEmitsChunksAndStops) {
  fake("printf '\\033[2K\\rhello world\\n[BLANK_AUDIO]\\n\\033[2K\\rworld peace\\r\\n'\nexec sleep 1000");
  ASSERT_TRUE(testing_support::call(app, "start_live_stream").ok());
  const int child = pid();
  const auto got = wait_events(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "whisper-stream-chunk");
  EXPECT_EQ(got[0].second, R"({"text":"hello world","accumulated":"hello world","latest_words":"hello world"})");
  EXPECT_EQ(got[1].second,
            R"({"text":"world peace","accumulated":"hello world peace","latest_words":"hello world peace"})");

  const std::vector<std::string> args = {"-m", model().string(), "--step", "1500", "--length", "5000", "--keep", "200",
                                         "--vad-thold", "0.6", "--max-tokens", "24", "-bs", "1", "-nf", "--keep-context"};
  std::vector<std::string> recorded;
  const std::string raw = testing_support::read_file(bin_dir() / "args");
  for (size_t s = 0, e; (e = raw.find('\0', s)) != std::string::npos; s = e + 1) recorded.push_back(raw.substr(s, e - s));
  EXPECT_EQ(recorded, args);

  EXPECT_EQ(ws::start_live_stream(app).error(), "Stream already running");
  auto text = testing_support::call(app, "stop_live_stream");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, Json("hello world peace"));
  EXPECT_TRUE(process_gone(child)) << "the stopped program must be killed and reaped";
  EXPECT_EQ(ws::stop_live_stream().error(), "No stream running");
}

TEST_F(Stream, ProgramThatEndsByItselfStaysUntilStopped) {
  fake("printf 'one\\n\\377bad\\nlast piece'");
  ASSERT_TRUE(ws::start_live_stream(app).ok());
  const int child = pid();
  const auto got = wait_events(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].second, R"({"text":"last piece","accumulated":"one last piece","latest_words":"one last piece"})");
  EXPECT_TRUE(eventually([&] { return process_gone(child); })) << "an ended program must not stay a zombie";
  EXPECT_EQ(ws::start_live_stream(app).error(), "Stream already running");
  EXPECT_EQ(*ws::stop_live_stream(), "one last piece");

  // The next stream starts from nothing.
  ASSERT_TRUE(ws::start_live_stream(app).ok());
  const auto again = wait_events(4);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[2].second, R"({"text":"one","accumulated":"one","latest_words":"one"})");
}

// Lines with nothing left after cleaning neither emit nor add to the text:
// the word after them is the stream's first chunk and its whole text.
TEST_F(Stream, LinesWithNothingLeftAfterCleaningAddNothing) {
  fake("exec sleep 1000");
  ASSERT_TRUE(ws::start_live_stream(app).ok());
  pid();
  EXPECT_EQ(*ws::stop_live_stream(), "");

  fake("printf '[BLANK_AUDIO]\\n  (music) \\n\\n'\necho words\nexec sleep 1000");
  ASSERT_TRUE(ws::start_live_stream(app).ok());
  const auto got = wait_events(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, R"({"text":"words","accumulated":"words","latest_words":"words"})");
  EXPECT_EQ(*ws::stop_live_stream(), "words");
}

// A stopped stream's output can outlive its program (here a background job
// holds the pipe): its reader must not merge that into the next stream.
// The job leaves the program's process group (and says so), so stopping the
// stream does not end it; it writes once the newer stream runs, then goes on writing
// until the old reader has let go of the pipe (a write fails), and says so.
// Each of its waits is bounded, so it never outlives a failed test for long.
TEST_F(Stream, OldReaderNeverWritesIntoANewerStream) {
  fake(R"(if [ ! -e "$d/first" ]; then
  setsid sh -c 'trap "" PIPE; touch "$1/first"; n=0
    until [ -e "$1/go" ] || [ $n -ge 6000 ]; do n=$((n+1)); sleep 0.01; done
    echo stale words; n=0
    while [ $n -lt 6000 ] && echo more stale words 2>/dev/null; do n=$((n+1)); sleep 0.01; done
    [ $n -lt 6000 ] && touch "$1/let-go"' sh "$d" &
fi
exec sleep 1000)");
  ASSERT_TRUE(ws::start_live_stream(app).ok());
  ASSERT_TRUE(eventually([&] { return fs::exists(bin_dir() / "first"); }));
  pid();
  ASSERT_TRUE(ws::stop_live_stream().ok());
  ASSERT_TRUE(ws::start_live_stream(app).ok());
  pid();
  testing_support::write_file(bin_dir() / "go", "");
  EXPECT_TRUE(eventually([&] { return fs::exists(bin_dir() / "let-go"); })) << "the old reader must end";
  EXPECT_EQ(*ws::stop_live_stream(), "");
  EXPECT_TRUE(wait_events(1, 100ms).empty());
}

TEST_F(Stream, StartFailures) {
  EXPECT_EQ(ws::start_live_stream(app).error(), "Whisper stream binary not found at: " + program().string());
  fake("exit 0");
  fs::remove(model());
  EXPECT_EQ(ws::start_live_stream(app).error(), "Whisper model not found at: " + model().string());
  EXPECT_TRUE(events.empty());

  fake("exit 0");
  fs::permissions(program(), fs::perms::owner_read);
  auto r = ws::start_live_stream(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to start whisper-stream: ", 0), 0u) << r.error();
  const auto got = wait_events(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "whisper-stream-error");
  EXPECT_EQ(got[0].second, base::to_text(Json{{"message", r.error()}}));
  EXPECT_EQ(ws::stop_live_stream().error(), "No stream running");
}

TEST_F(Stream, Availability) {
  EXPECT_FALSE(*ws::check_stream_available(app));
  fake("exit 0");
  EXPECT_TRUE(*ws::check_stream_available(app));
  fs::remove(model());
  fs::create_directories(model());
  EXPECT_TRUE(*ws::check_stream_available(app));
  fs::remove(program());
  EXPECT_FALSE(*ws::check_stream_available(app));
}

TEST_F(Stream, PoisonedLockRefusesStartAndStop) {
  fake("exit 0");
  ws::poison_for_tests();
  EXPECT_EQ(ws::start_live_stream(app).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(ws::stop_live_stream().error(), "poisoned lock: another task failed inside");
}

TEST_F(Stream, QuittingStopsTheProgram) {
  fake("exec sleep 1000");
  ASSERT_TRUE(ws::start_live_stream(app).ok());
  const int child = pid();
  ws::shutdown();
  EXPECT_TRUE(process_gone(child));
  EXPECT_EQ(ws::stop_live_stream().error(), "No stream running");
}

// A page that reloads has lost the stream it started: its load kills and
// reaps the program (a zombie would still answer kill 0), and the next
// recording's stream starts.
TEST_F(Stream, APageLoadEndsTheStream) {
  fake("echo words\nexec sleep 1000");
  ASSERT_TRUE(ws::start_live_stream(app).ok());
  const int child = pid();
  ASSERT_EQ(wait_events(1).size(), 1u);
  ws::end_for_page_load();
  EXPECT_TRUE(process_gone(child)) << "the program must be killed and reaped at once";
  EXPECT_EQ(ws::stop_live_stream().error(), "No stream running");
  ws::end_for_page_load();  // nothing running: nothing to do

  ASSERT_TRUE(ws::start_live_stream(app).ok());
  pid();
  ASSERT_EQ(wait_events(2).size(), 2u);
  EXPECT_EQ(*ws::stop_live_stream(), "words") << "the new stream starts from nothing";
}

// The real whisper-stream, its microphone replaced by SDL's file reader, with
// a model without weights: it starts and announces itself.
TEST_F(Stream, RealProgramRunsOnRecordedAudio) {
  const char* env = std::getenv("MIRLO_BINARY_DIR");
  const fs::path real = fs::path(env && *env ? env : MIRLO_BINARY_DIR) / "resources" / "whisper" / "bin" /
                        whisper::platform_folder() / "whisper-stream";
  if (!fs::exists(real)) GTEST_SKIP() << "whisper-stream is not built (scripts/build-whisper.sh BUILD_DIR)";
  fs::create_directories(bin_dir());
  fs::create_symlink(real, program());
  fs::create_directories(model().parent_path());
  const std::string gen = std::string(MIRLO_SOURCE_DIR) + "/tests/support/make_empty_model.py";
  const fs::path wav = dir / "spoken.wav", raw = dir / "spoken.f32";
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"python3", gen, model().string()},
           {"espeak-ng", "-w", wav.string(), "add a drum beat and a bass line"},
           {"sox", wav.string(), "-t", "f32", "-r", "16000", "-c", "1", raw.string()}}) {
    auto run = child_process::run(argv);
    ASSERT_TRUE(run.ok() && run->success()) << argv[0] << ": " << (run ? run->err : run.error());
  }
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILEIN", raw.c_str(), 1);
  auto started = ws::start_live_stream(app);
  ::unsetenv("SDL_AUDIODRIVER");
  ::unsetenv("SDL_DISKAUDIOFILEIN");
  ASSERT_TRUE(started.ok()) << started.error();
  const auto got = wait_events(1, 20000ms);
  ASSERT_FALSE(got.empty()) << "whisper-stream wrote no line";
  EXPECT_EQ(got[0].first, "whisper-stream-chunk");
  EXPECT_NE(got[0].second.find("Start speaking"), std::string::npos) << got[0].second;
  EXPECT_TRUE(ws::stop_live_stream().ok());
}

}  // namespace
