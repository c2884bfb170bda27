// File transcription: the resource layout, the outcomes of whisper-cli as
// fake programs produce them, and one run of the real program on a model
// without weights.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "src/speech/whisper.h"
#include "data_folder_cases.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using testing_support::TempDir;

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = s.find('\0', start)) != std::string::npos; start = end + 1) out.push_back(s.substr(start, end - start));
  return out;
}

// The folder of the real speech programs, or empty when they are not built.
fs::path real_bin_dir() {
  const char* env = std::getenv("MIRLO_BINARY_DIR");
  fs::path dir = fs::path(env && *env ? env : MIRLO_BINARY_DIR) / "resources" / "whisper" / "bin" / whisper::platform_folder();
  return fs::exists(dir / "whisper-cli") && fs::exists(dir / "whisper-stream") ? dir : fs::path();
}

class Whisper : public ::testing::Test {
 protected:
  void SetUp() override {
    // The headless app's loop thread must be running before the app can be
    // destroyed (a quit that comes before it starts is lost).
    app.run_on_main_and_wait([] {});
    app.set_resource_dir(dir / "res");
    app.set_data_dir(dir / "data");
    testing_support::write_file(wav, "RIFF");
  }
  fs::path bin_dir() const { return dir / "res" / "resources" / "whisper" / "bin" / whisper::platform_folder(); }
  fs::path cli() const { return bin_dir() / "whisper-cli"; }
  fs::path model() const { return dir / "res" / "resources" / "whisper" / "models" / "ggml-tiny.en-q5_0.bin"; }
  // A whisper-cli that records its arguments, then runs `body`.
  void fake_cli(const std::string& body) {
    testing_support::write_file(cli(), "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/args\"\n" + body + "\n");
    fs::permissions(cli(), fs::perms::owner_all);
  }
  void put_model() { testing_support::write_file(model(), "model"); }

  TempDir dir;
  host::HeadlessApp app;
  // A recording in the app data folder, the only place files are transcribed from.
  const fs::path wav = dir / "data" / "x.wav";
};

TEST_F(Whisper, PathsFollowTheResourceLayout) {
  EXPECT_EQ(*whisper::get_whisper_binary_path(app), cli());
  EXPECT_EQ(*whisper::get_model_path(app), model());
  EXPECT_EQ(whisper::platform_folder(), "linux-x64");
}

TEST_F(Whisper, OutcomesOfTheProgram) {
  struct Case {
    const char* what;
    const char* script;
    bool ok;
    std::string answer;  // transcript or error text
  };
  const Case cases[] = {
      {"plain", "echo ' hello there '", true, "hello there"},
      {"blank lines only", "printf '  \\n\\n \\t\\r\\n'", true, ""},
      {"silence marker only", "printf '\\n [BLANK_AUDIO]\\n'", true, ""},
      {"non-speech markers only", "printf ' (music)\\n[BLANK_AUDIO] (silence)\\n'", true, ""},
      {"words beside a marker kept as printed", "printf ' [BLANK_AUDIO] play a beat\\n'", true,
       "[BLANK_AUDIO] play a beat"},
      {"other brackets are words", "echo '[Music]'", true, "[Music]"},
      {"two lines keep their break", "printf '\\n first line\\nsecond line \\n\\n'", true, "first line\nsecond line"},
      {"unicode spaces trimmed", "printf '\\302\\240\\342\\200\\203hola\\343\\200\\200\\302\\205'", true, "hola"},
      {"bad utf-8 replaced", "printf 'a\\377b'", true, "a\xEF\xBF\xBD" "b"},
      {"exit 1, silent", "exit 1", false, "Whisper transcription failed: "},
      {"stderr untrimmed", "printf 'bad audio \\n' >&2; echo ignored; exit 2", false,
       "Whisper transcription failed: bad audio \n"},
      {"ended by a signal", "kill -9 $$", false, "Whisper transcription failed: "},
  };
  put_model();
  for (const auto& c : cases) {
    fake_cli(c.script);
    auto r = whisper::transcribe_file(app, wav.string());
    ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r ? *r : r.error());
    EXPECT_EQ(r ? *r : r.error(), c.answer) << c.what;
  }
}

// A model file that is not a model (a download cut short): the program's log
// is a screenful of settings; the answer says which file to replace and
// how, with the log's last lines as detail. The log is the real whisper-cli's
// on a model file cut after its header.
TEST_F(Whisper, AModelThatCannotBeLoadedIsNamed) {
  put_model();
  const std::string fixture = std::string(MIRLO_SOURCE_DIR) + "/tests/fixtures/speech/whisper-cli-cut-model.stderr";
  fake_cli("cat '" + fixture + "' >&2; exit 3");
  auto r = whisper::transcribe_file(app, wav.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "The speech model at " + model().string() +
                " could not be loaded: the file is damaged or incomplete. Delete it and get it again with "
                "\"make model\" in the source folder, or copy a good ggml-tiny.en-q5_0.bin there by hand.\n"
                "Detail: whisper_model_load: unknown tensor '' in model file\n"
                "whisper_init_with_params_no_state: failed to load model\n"
                "error: failed to initialize whisper context");

  // Any other failure of the program is still answered with what it wrote.
  fake_cli("printf 'error: failed to read audio file\\n' >&2; exit 2");
  EXPECT_EQ(whisper::transcribe_file(app, wav.string()).error(),
            "Whisper transcription failed: error: failed to read audio file\n");
}

TEST_F(Whisper, PassesExactArgumentsAndThePathAsOneArgument) {
  put_model();
  fake_cli("");
  const std::string path = (dir / "data").string() + "/a file; touch pwned $(touch pwned2) 'q'.wav";
  testing_support::write_file(path, "RIFF");
  auto r = testing_support::call(app, "transcribe_file", Json{{"filePath", path}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json(""));
  const std::vector<std::string> expected = {"-m", model().string(), "-f", path, "-bs", "1", "-bo",
                                             "1",  "-nf",            "-l", "en", "-nt"};
  EXPECT_EQ(split_nul(testing_support::read_file(bin_dir() / "args")), expected);
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned2"));
}

// The path comes from the page, where song code runs, and the answer carries
// what the program made of the file: only the app data folder's own files
// reach it, and it gets the resolved path.
TEST_F(Whisper, TranscribesOnlyFilesInsideTheDataFolder) {
  put_model();
  fake_cli("echo words");
  for (const auto& c : testing_support::data_folder_cases(dir.path(), "transcribe")) {
    std::error_code ec;
    fs::remove(bin_dir() / "args", ec);
    auto r = testing_support::call(app, "transcribe_file", Json{{"filePath", c.path}});
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
      EXPECT_EQ(*r, Json("words"));
      EXPECT_EQ(split_nul(testing_support::read_file(bin_dir() / "args")).at(3), c.given.string()) << c.path;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.path;
      EXPECT_FALSE(fs::exists(bin_dir() / "args")) << "whisper-cli ran for " << c.path;
    }
  }
}

TEST_F(Whisper, MissingPiecesAreReportedProgramFirst) {
  testing::internal::CaptureStdout();
  auto both = whisper::transcribe_file(app, wav.string());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(both.error(), "Whisper binary not found at: " + cli().string());
  EXPECT_NE(out.find("[whisper] ERROR: Whisper binary not found!\n"), std::string::npos);
  EXPECT_EQ(out.find("Model not found"), std::string::npos);

  fake_cli("echo never");
  testing::internal::CaptureStdout();
  auto no_model = whisper::transcribe_file(app, wav.string());
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(no_model.error(), "Whisper model not found at: " + model().string());
  EXPECT_NE(out.find("[whisper] ERROR: Model not found!\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(bin_dir() / "args"));
}

TEST_F(Whisper, ProgramThatCannotStartIsReported) {
  put_model();
  fake_cli("exit 0");
  fs::permissions(cli(), fs::perms::owner_read | fs::perms::owner_write);
  auto r = whisper::transcribe_file(app, wav.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to run whisper: ", 0), 0u) << r.error();
}

TEST_F(Whisper, PrintsEachStepInOrder) {
  put_model();
  fake_cli("echo ' words '; echo 'log' >&2");
  testing::internal::CaptureStdout();
  auto r = whisper::transcribe_file(app, wav.string());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok());
  const std::string expected = "[whisper] transcribe_file called with path: " + wav.string() + "\n"
                               "[whisper] Whisper binary path: " + cli().string() + "\n"
                               "[whisper] Model path: " + model().string() + "\n"
                               "[whisper] Running whisper-cli...\n"
                               "[whisper] Command exit status: ExitStatus(unix_wait_status(0))\n"
                               "[whisper] stdout:  words \n\n"
                               "[whisper] stderr: log\n\n"
                               "[whisper] Transcription result: words\n";
  EXPECT_EQ(out, expected);
}

TEST_F(Whisper, AvailabilityAndModelInfo) {
  struct Case {
    const char* what;
    bool program;
    int model;  // 0 none, 1 file, 2 directory
    bool available;
  };
  const Case cases[] = {
      {"nothing", false, 0, false}, {"program only", true, 0, false}, {"model only", false, 1, false},
      {"both", true, 1, true},      {"model is a folder", true, 2, true},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(dir / "res", ec);
    if (c.program) fake_cli("");
    if (c.model == 1) put_model();
    if (c.model == 2) fs::create_directories(model());
    EXPECT_EQ(*whisper::check_whisper_available(app), c.available) << c.what;
    auto info = testing_support::call(app, "get_model_info");
    ASSERT_TRUE(info.ok());
    // A folder in the model's place is "present"; its size is what stat says.
    struct stat st {};
    const uint64_t size = c.model != 0 && ::stat(model().c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const Json expected = Json{{"name", "ggml-tiny.en-q5_0"}, {"path", model().string()}, {"size", size},
                               {"available", c.model != 0}};
    EXPECT_EQ(base::to_text(*info), base::to_text(expected)) << c.what;
  }
}

TEST_F(Whisper, FilePathArgumentIsRequiredText) {
  auto r = testing_support::call(app, "transcribe_file", Json{{"filePath", 3}});
  EXPECT_EQ(r.error(), "invalid args `filePath` for command `transcribe_file`: invalid type: integer `3`, expected a string");
}

TEST(UnicodeTrim, RemovesOnlyOuterWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},
      {"\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F a b \xE3\x80\x80", "a b"},
      {"\xE2\x80\x8B" "zero-width stays\xE2\x80\x8B", "\xE2\x80\x8B" "zero-width stays\xE2\x80\x8B"},
      {"\x1C" "not white space", "\x1C" "not white space"},
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(whisper::trim_white_space(in), out) << in;
}

// The real whisper-cli on spoken words, with a model that has no weights: it
// runs to the end and recognises nothing.
TEST_F(Whisper, RealProgramTranscribesWithAnEmptyModel) {
  const fs::path real = real_bin_dir();
  if (real.empty()) GTEST_SKIP() << "whisper-cli and whisper-stream are not built (scripts/build-whisper.sh BUILD_DIR)";
  fs::create_directories(bin_dir());
  fs::create_symlink(real / "whisper-cli", cli());
  fs::create_directories(model().parent_path());
  const std::string gen = std::string(MIRLO_SOURCE_DIR) + "/tests/support/make_empty_model.py";
  const fs::path spoken = dir / "data" / "spoken.wav", wav16 = dir / "data" / "spoken16.wav";
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"python3", gen, model().string()},
           {"espeak-ng", "-w", spoken.string(), "compose a calm song in D major"},
           {"sox", spoken.string(), "-r", "16000", "-c", "1", "-b", "16", wav16.string()}}) {
    auto run = child_process::run(argv);
    ASSERT_TRUE(run.ok() && run->success()) << argv[0] << ": " << (run ? run->err : run.error());
  }
  EXPECT_TRUE(*whisper::check_whisper_available(app));

  testing::internal::CaptureStdout();
  auto r = whisper::transcribe_file(app, wav16.string());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "");
  EXPECT_NE(out.find("assuming empty model for testing"), std::string::npos);

  // A missing recording never reaches the program.
  const std::string missing = (dir / "data" / "no such.wav").string();
  EXPECT_EQ(whisper::transcribe_file(app, missing).error(), "Audio file not found: " + missing);

  // A model file that the program cannot load: another file in its place, or
  // one cut short after its header. The answer names the file and ends with
  // the program's own last line.
  for (const std::string& content : {std::string("not a model"), std::string("lmgg") + std::string(5000, '\0')}) {
    testing_support::write_file(model(), content);
    auto failed = whisper::transcribe_file(app, wav16.string());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("The speech model at " + model().string() + " could not be loaded: ", 0), 0u)
        << failed.error();
    EXPECT_EQ(failed.error().substr(failed.error().rfind('\n') + 1), "error: failed to initialize whisper context");
  }
}

}  // namespace
