// Hostile page input: messages nested too deep for the recursive JSON
// library, messages holding a NUL, and texts holding a NUL where they become
// a program's argument or a path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/plugin.h"
#include "base/child_process.h"
#include "base/kept_child.h"
#include "src/speech/whisper.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using host::Json;
using testing_support::TempDir;

std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonDepth, RefusesTextNestedBeyondTheLimit) {
  const size_t limit = host::kMaxJsonDepth;
  struct Case {
    const char* what;
    std::string text;
    bool within;
  };
  const std::string deep_string = "\"" + std::string(100000, '[') + "\"";
  const Case cases[] = {
      {"flat", R"({"cmd":"get_songs","args":{}})", true},
      {"limit - 1", nested(limit - 1), true},
      {"at the limit", nested(limit), true},
      {"limit + 1", nested(limit + 1), false},
      {"objects count too", std::string(limit + 1, '{') + std::string(limit + 1, '}'), false},
      {"mixed", R"({"a":)" + nested(limit - 1) + "}", true},
      {"mixed, one more", R"({"a":[)" + nested(limit - 1) + "]}", false},
      {"brackets inside a string", R"({"a":)" + deep_string + "}", true},
      {"escaped quote keeps the string open", R"({"a":"\"[[[[[[", "b":1})" + nested(limit - 1), true},
      {"escaped backslash closes it", "[\"\\\\\"," + nested(limit) + "]", false},
      {"closers between openers", std::string(limit, '[') + "]" + std::string(limit, ']') + "[[", true},
      {"70,000 levels", R"({"cmd":"get_songs","args":{"a":)" + nested(70000) + "}}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host::json_depth_within(c.text), c.within) << c.what;
}

// The JSON library ends its input at a NUL byte, so a valid text followed by
// a NUL and anything at all would pass for the valid text alone.
TEST(JsonText, TheWholeTextIsJudgedNotThePartBeforeANul) {
  const std::string nul("\0", 1);
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"a message", R"({"cmd":"get_songs"})", true},
      {"blanks around it", " {\"cmd\":\"get_songs\"}\r\n", true},
      {"an escaped NUL inside a string", R"({"cmd":"get_songs\u0000"})", true},
      {"a NUL after it", R"({"cmd":"get_songs"})" + nul, false},
      {"a NUL and more after it", R"({"cmd":"get_songs"})" + nul + R"({"more":1})", false},
      {"a NUL and a deep tail", R"({"cmd":"get_songs"})" + nul + nested(70000), false},
      {"a raw NUL inside a string", R"({"cmd":"get_)" + nul + R"(songs"})", false},
      {"only a NUL", nul, false},
  };
  for (const auto& c : cases) EXPECT_EQ(!host::parse_json_text(c.text).is_discarded(), c.valid) << c.what;
}

class NulArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_on_main_and_wait([] {});
    app.set_resource_dir(dir / "res");
    app.set_data_dir(dir / "data");
    const fs::path bin = dir / "res" / "resources" / "whisper" / "bin" / whisper::platform_folder();
    // A whisper-cli that leaves a mark when it runs.
    testing_support::write_file(bin / "whisper-cli", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\necho words\n");
    fs::permissions(bin / "whisper-cli", fs::perms::owner_all);
    ran = bin / "ran";
    testing_support::write_file(dir / "res" / "resources" / "whisper" / "models" / whisper::kModelFile, "model");
    testing_support::write_file(dir / "data" / "a.wav", "RIFF");
  }
  TempDir dir;
  host::HeadlessApp app;
  fs::path ran;
};

TEST_F(NulArguments, AreRefusedBeforeAnythingRuns) {
  const std::string nul("\0", 1);
  const std::string wav = (dir / "data" / "a.wav").string();
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"transcribe_file", {{"filePath", wav + nul + ".txt"}}, whisper::kNulPathText},
      {"transcribe_file", {{"filePath", nul + wav}}, whisper::kNulPathText},
      {"play_audio_file", {{"filePath", wav + nul + "x"}}, "Refused to play a path that holds a NUL character"},
      {"save_audio_to_temp", {{"filename", "a" + nul + ".wav"}, {"data", Json::array({1})}},
       "Invalid file name: a" + nul + ".wav"},
  };
  for (const auto& c : cases) {
    auto r = testing_support::call(app, c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), c.error) << c.command;
    EXPECT_FALSE(fs::exists(ran)) << c.command << " ran the program";
  }
  // The same path without the NUL does run it.
  auto ok = testing_support::call(app, "transcribe_file", {{"filePath", wav}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(fs::exists(ran));
}

TEST_F(NulArguments, NoProgramStartsWithOne) {
  const std::string nul("\0", 1);
  const std::string marker = (dir / "started").string();
  const std::vector<std::vector<std::string>> argvs = {
      {"touch", marker + nul + "x"},
      {"touch" + nul + "x", marker},
  };
  for (const auto& argv : argvs) {
    auto run = child_process::run(argv);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), child_process::kNulArgumentText);
    auto kept = kept_child::spawn(argv, kept_child::Stdio::Null, kept_child::Stdio::Null, kept_child::Stdio::Null);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error(), child_process::kNulArgumentText);
    auto detached = child_process::spawn_detached(argv);
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error(), child_process::kNulArgumentText);
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST(ShellOpen, RefusesAnAddressHoldingANul) {
  const std::string nul("\0", 1);
  const auto links = host::shell_open_links("https://example.com");
  EXPECT_TRUE(host::shell_open_target("https://example.com/privacy", links));
  EXPECT_FALSE(host::shell_open_target("https://example.com/privacy" + nul + "file:///etc/passwd", links));
}

}  // namespace
