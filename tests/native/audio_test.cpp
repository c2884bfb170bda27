// Playback through a stand-in player program, and temporary audio files.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "src/speech/audio.h"
#include "data_folder_cases.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using testing_support::TempDir;
using namespace std::chrono_literals;

bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = s.find(sep, start)) != std::string::npos; start = end + 1) out.push_back(s.substr(start, end - start));
  return out;
}

class Audio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The headless app's loop thread must be running before the app can be
    // destroyed (a quit that comes before it starts is lost).
    app.run_on_main_and_wait([] {});
    app.set_data_dir(dir / "data");
    app.set_resource_dir(dir / "res");
    player = dir / "player";
    fake_player("exec sleep 1000");
    audio::set_player_for_tests(player);
    fs::create_directories(dir / "data");
    sound = dir / "data" / "sound.wav";
    testing_support::write_file(sound, "RIFF");
  }
  void TearDown() override {
    audio::reset_for_tests();
    audio::set_player_for_tests(std::nullopt);
  }

  // A player that notes its pid and arguments, then runs `body`.
  void fake_player(const std::string& body) {
    testing_support::write_file(player, "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\0' \"$@\" > \"$d/args\"\n"
                                        "echo $$ >> \"$d/pids\"\n" + body + "\n");
    fs::permissions(player, fs::perms::owner_all);
  }
  // Pids of the players started so far, waiting for `n` of them.
  std::vector<int> pids(size_t n) {
    std::vector<int> out;
    testing_support::eventually([&] {
      out.clear();
      for (const auto& line : split(testing_support::read_file(dir / "pids"), '\n')) out.push_back(std::stoi(line));
      return out.size() >= n;
    });
    return out;
  }
  fs::path temp() const { return dir / "data" / "temp"; }

  TempDir dir;
  host::HeadlessApp app;
  fs::path player, sound;
};

TEST_F(Audio, StopWithNothingPlaying) {
  auto r = testing_support::call(app, "stop_audio_playback");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Json(nullptr));
}

TEST_F(Audio, ASecondPlayReplacesTheFirst) {
  ASSERT_TRUE(testing_support::call(app, "play_audio_file", Json{{"filePath", sound.string()}}).ok());
  const int first = pids(1).at(0);
  ASSERT_TRUE(audio::play_audio_file(app, sound.string()).ok());
  EXPECT_TRUE(process_gone(first)) << "the first player is killed and reaped before the second starts";
  const auto both = pids(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_FALSE(process_gone(both[1]));
  ASSERT_TRUE(audio::stop_audio_playback().ok());
  EXPECT_TRUE(process_gone(both[1]));
}

TEST_F(Audio, MissingFileEndsThePlaybackAndIsReported) {
  ASSERT_TRUE(audio::play_audio_file(app, sound.string()).ok());
  const int playing = pids(1).at(0);
  const std::string missing = (dir / "data" / "gone.wav").string();
  EXPECT_EQ(audio::play_audio_file(app, missing).error(), "Audio file not found: " + missing);
  EXPECT_TRUE(process_gone(playing));
}

TEST_F(Audio, PathIsOneArgumentAfterEndOfOptions) {
  const fs::path odd = dir / "data" / "-rf; $(touch pwned) it's.wav";
  testing_support::write_file(odd, "x");
  ASSERT_TRUE(audio::play_audio_file(app, odd.string()).ok());
  pids(1);
  EXPECT_EQ(split(testing_support::read_file(dir / "args"), '\0'), (std::vector<std::string>{"--", odd.string()}));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

// Paths come from stored records, and song code runs in the same page: only
// the app data folder's own files are played.
TEST_F(Audio, PlaysOnlyFilesInsideTheDataFolder) {
  const auto cases = testing_support::data_folder_cases(dir.path(), "play");
  size_t started = 0;
  for (const auto& c : cases) {
    auto r = testing_support::call(app, "play_audio_file", Json{{"filePath", c.path}});
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
      ++started;
      ASSERT_EQ(pids(started).size(), started) << c.path;
      EXPECT_EQ(split(testing_support::read_file(dir / "args"), '\0'), (std::vector<std::string>{"--", c.given.string()}))
          << c.path;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.path;
      EXPECT_EQ(pids(0).size(), started) << "nothing started for " << c.path;
    }
  }
}

TEST_F(Audio, PlayerThatEndsByItselfIsStillASuccess) {
  fake_player("exit 3");
  ASSERT_TRUE(audio::play_audio_file(app, sound.string()).ok());
  EXPECT_TRUE(audio::stop_audio_playback().ok());
}

TEST_F(Audio, PlayerThatCannotStart) {
  audio::set_player_for_tests(dir / "no-player");
  auto r = audio::play_audio_file(app, sound.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to play audio: ", 0), 0u) << r.error();
}

TEST_F(Audio, PlatformPlayerCommand) {
  audio::set_player_for_tests(std::nullopt);
  const auto argv = audio::player_command("-x.wav");
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(fs::path(argv[0]).filename(), "paplay");
  EXPECT_EQ(argv[1], "--");
  EXPECT_EQ(argv[2], "-x.wav");
}

TEST_F(Audio, PoisonedLock) {
  audio::poison_for_tests();
  EXPECT_EQ(audio::stop_audio_playback().error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(audio::play_audio_file(app, sound.string()).error(), "poisoned lock: another task failed inside");
}

TEST_F(Audio, QuittingStopsThePlayer) {
  ASSERT_TRUE(audio::play_audio_file(app, sound.string()).ok());
  const int playing = pids(1).at(0);
  audio::shutdown();
  EXPECT_TRUE(process_gone(playing));
}

TEST_F(Audio, SavesBytesAndPrintsEachStep) {
  testing::internal::CaptureStdout();
  auto r = testing_support::call(app, "save_audio_to_temp", Json{{"filename", "take 1.wav"}, {"data", {1, 2, 3, 255}}});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path file = temp() / "take 1.wav";
  EXPECT_EQ(*r, Json(file.string()));
  EXPECT_EQ(testing_support::read_file(file), std::string("\x01\x02\x03\xff", 4));
  EXPECT_EQ(out, "[audio] save_audio_to_temp called, filename: take 1.wav, data size: 4 bytes\n"
                 "[audio] Temp dir: " + temp().string() + "\n"
                 "[audio] Writing to: " + file.string() + "\n"
                 "[audio] File saved successfully\n");

  ASSERT_TRUE(audio::save_audio_to_temp(app, "take 1.wav", {}).ok());
  EXPECT_EQ(fs::file_size(file), 0u) << "an existing file is overwritten";
  EXPECT_EQ(std::distance(fs::directory_iterator(temp()), fs::directory_iterator()), 1) << "no part file left";
}

TEST_F(Audio, RefusesNamesThatAreNotPlain) {
  const std::string names[] = {"", ".", "..", "a/b", "/etc/passwd", "../x.wav", "x/", std::string("a\0b", 3)};
  for (const auto& name : names) {
    auto r = audio::save_audio_to_temp(app, name, {1});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().rfind("Invalid file name", 0), 0u) << r.error();
  }
  EXPECT_FALSE(fs::exists(temp())) << "nothing written, not even the folder";
  EXPECT_TRUE(audio::is_plain_file_name("..."));
  EXPECT_TRUE(audio::is_plain_file_name(".hidden"));
}

TEST_F(Audio, RefusesBytesOutOfRange) {
  const std::pair<Json, std::string> cases[] = {
      {Json{1, 256}, "invalid value: integer `256`, expected u8"},
      {Json{-1}, "invalid value: integer `-1`, expected u8"},
      {Json{"1"}, "invalid type: string \"1\", expected u8"},
      {Json{1.5}, "invalid type: floating point `1.5`, expected u8"},
      {Json("AQID"), "invalid type: string \"AQID\", expected a sequence"},
  };
  for (const auto& [data, detail] : cases) {
    auto r = testing_support::call(app, "save_audio_to_temp", Json{{"filename", "x.wav"}, {"data", data}});
    EXPECT_EQ(r.error(), "invalid args `data` for command `save_audio_to_temp`: " + detail);
  }
  EXPECT_FALSE(fs::exists(temp() / "x.wav"));
}

TEST_F(Audio, NeverFollowsAPlantedLink) {
  const fs::path outside = dir / "outside.txt";
  testing_support::write_file(outside, "keep");
  fs::create_directories(temp());
  fs::create_symlink(outside, temp() / "evil.wav");
  ASSERT_TRUE(audio::save_audio_to_temp(app, "evil.wav", {7, 7}).ok());
  EXPECT_EQ(testing_support::read_file(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(temp() / "evil.wav"));
  EXPECT_EQ(testing_support::read_file(temp() / "evil.wav"), "\x07\x07");

  // A temp folder that is itself a link is refused, not written through.
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::remove_all(temp());
  fs::create_directory_symlink(elsewhere, temp());
  testing::internal::CaptureStdout();
  auto r = audio::save_audio_to_temp(app, "x.wav", {1});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(out.find("[audio] ERROR: Failed to write file: " + r.error() + "\n"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The page runs song code and the program never deletes what it saves: the
// folder has a quota of entries and of bytes, and a save past it is refused,
// saying so, with nothing written. A file saved again under its own name
// counts once.
TEST_F(Audio, TheTemporaryFolderHasAQuota) {
  fs::create_directories(temp());
  const std::string full = "The temporary folder is full: ";
  const std::string room = ". Delete files from " + temp().string() + " to make room.";
  const auto fill = [&](size_t files, uint64_t bytes) {
    fs::remove_all(temp());
    fs::create_directories(temp());
    for (size_t i = 0; i < files; ++i) testing_support::write_file(temp() / ("f" + std::to_string(i)), "");
    // Sparse: the quota counts a file's length, and the test writes nothing.
    if (files > 0 && bytes > 0) fs::resize_file(temp() / "f0", bytes);
  };
  struct Case {
    const char* what;
    size_t files;
    uint64_t bytes;
    const char* name;
    size_t size;
    std::string error;  // empty: saved
  };
  const uint64_t max = audio::kTempMaxBytes;
  const size_t most = audio::kTempMaxFiles;
  const std::vector<Case> cases = {
      {"room for one more file", most - 1, 0, "new.wav", 1, ""},
      {"one file too many", most, 0, "new.wav", 1,
       full + "it holds " + std::to_string(most) + " files and keeps at most " + std::to_string(most) + room},
      {"a full folder still takes a file saved again", most, 0, "f1", 1, ""},
      {"up to the byte quota", 1, max - 4, "new.wav", 4, ""},
      {"one byte past it", 1, max - 4, "new.wav", 5,
       full + "5 bytes more would bring it to " + std::to_string(max + 1) + " bytes, and it keeps at most " +
           std::to_string(max) + room},
      {"the replaced file's old bytes do not count", 1, max, "f0", 3, ""},
  };
  for (const auto& c : cases) {
    fill(c.files, c.bytes);
    const auto before = std::distance(fs::directory_iterator(temp()), fs::directory_iterator());
    testing::internal::CaptureStdout();
    auto r = audio::save_audio_to_temp(app, c.name, std::vector<uint8_t>(c.size, 9));
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(fs::file_size(temp() / c.name), c.size) << c.what;
    } else {
      EXPECT_EQ(r.ok() ? "saved" : r.error(), c.error) << c.what;
      EXPECT_NE(out.find("[audio] ERROR: " + c.error + "\n"), std::string::npos) << out;
      EXPECT_FALSE(fs::exists(temp() / c.name)) << c.what;
      EXPECT_EQ(std::distance(fs::directory_iterator(temp()), fs::directory_iterator()), before) << c.what;
    }
  }
}

TEST_F(Audio, TempFolderThatCannotBeMadeIsReported) {
  fs::remove_all(dir / "data");
  testing_support::write_file(dir / "data", "a file where the data folder belongs");
  auto r = audio::save_audio_to_temp(app, "x.wav", {1});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(audio::get_temp_dir(app).ok());
}

}  // namespace
