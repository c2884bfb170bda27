/*
 * Drives the settings and keybind commands through a headless application and compares their
 * answers, and the files they leave in the data folder, byte for byte. Reads fall back to the
 * complete defaults when a file does not parse as a record, while bad UTF-8 and system failures
 * come back as errors. Writes are checked for strict arguments, size bounds, a failure part-way
 * and several threads at once. The last test starts the application on a folder of leftover
 * temporary files and checks which of them go.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/startup/setup.h"
#include "src/store/settings.h"
#include "support.h"

namespace {

using base::Json;
using testing_support::call;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace fs = std::filesystem;

// The defaults, in the order they are written, from the file the interface's
// test holds its own defaults to, so the two sides cannot drift apart.
const Json kDefaultsFile = Json::parse(read_file(fs::path(MIRLO_SOURCE_DIR) / "tests/fixtures/settings/defaults.json"));
// Compact text, so a comparison with an answer covers the order of the keys as well as their
// values. It is built from kDefaultsFile, which must stay defined above it: globals in one source
// file are initialized in the order of their definitions.
const std::string kDefaults = base::to_text(kDefaultsFile.at("settings"));
const std::string kKeybindDefaults = base::to_text(kDefaultsFile.at("keybinds"));

// Twelve stored values, none of them a default.
const char* const kStored =
    R"({"accentColor":"#000000","allowAnalytics":false,"allowSounds":false,"allowAutoUpdate":false,)"
    R"("allowNotifications":false,"notificationType":"app","showDockIcon":false,"showTrayIcon":false,)"
    R"("startMinimized":true,"quitOnWindowClose":true,"theme":"dark","liveTranscriptionEnabled":true})";

// The settings files need no database: a headless application with its own
// data folder is enough.
class SettingsFiles : public ::testing::Test {
 protected:
  // Only names the folder, which does not exist yet. The first command creates it.
  void SetUp() override { app.set_data_dir(data); }
  // Folds success and failure into one string, so a table can hold both kinds of outcome: the
  // result as compact JSON, or the message after "error: ".
  std::string answer(const char* name, const Json& args = Json::object()) {
    auto r = call(app, name, args);
    return r.ok() ? base::to_text(*r) : "error: " + r.error();
  }
  // Sorted because a directory iterator gives no fixed order. The folder must exist by now, or the
  // iterator throws.
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The order of these members matters: data is computed from dir, and because members are
  // destroyed in reverse, the application goes before its folder does.
  TempDir dir;
  fs::path data = dir.path() / "app" / "data";
  host::HeadlessApp app;
};

TEST_F(SettingsFiles, MissingFileAnswersDefaultsAndCreatesOnlyTheFolder) {
  EXPECT_EQ(answer("get_settings"), kDefaults);
  EXPECT_EQ(answer("get_keybinds"), kKeybindDefaults);
  EXPECT_TRUE(fs::is_directory(data));
  // The defaults are answered but not stored, so the folder stays empty until something is set.
  EXPECT_TRUE(listing().empty());
}

TEST_F(SettingsFiles, FileContentsReadAsTheRecordOrAsDefaults) {
  const std::string stored = kStored;
  // Without the outer braces, so the cases below can add entries before or after the twelve, or
  // cut some out.
  const std::string body = stored.substr(1, stored.size() - 2);  // the twelve entries
  struct Case {
    std::string file;
    std::string expected;
  };
  // A record is taken whole or not at all: one key missing, given twice or of the wrong type turns
  // the answer into the full defaults, never a mix of both. The array form gives the values in
  // field order and needs exactly twelve of them, so eleven and thirteen both fail. Blanks around
  // the record are allowed, other text after it is not.
  const std::vector<Case> cases = {
      {stored, stored},
      {"\n  " + stored + " \n\t\r\n", stored},
      {"{\"extra\":{\"a\":1,\"a\":2}," + body + "}", stored},  // only the record's own keys count
      {"[\"#000000\",false,false,false,false,\"app\",false,false,true,true,\"dark\",true]", stored},
      {"", kDefaults},
      {"{}", kDefaults},
      {"[]", kDefaults},
      {"null", kDefaults},
      {"{" + body.substr(0, body.find(",\"theme\"")) + ",\"liveTranscriptionEnabled\":true}", kDefaults},
      {"{" + body + ",\"theme\":\"light\"}", kDefaults},  // a key given twice
      {"{\"theme\":\"light\"," + body + "}", kDefaults},
      {stored + " x", kDefaults},
      {stored + stored, kDefaults},
      {"{" + body + ",}", kDefaults},
      {"[\"#000000\",false,false,false,false,\"app\",false,false,true,true,\"dark\"]", kDefaults},
      {"[\"#000000\",false,false,false,false,\"app\",false,false,true,true,\"dark\",true,1]", kDefaults},
      {"{\"allowSounds\":\"yes\"," + body.substr(body.find(",\"allowAutoUpdate\"") + 1) +
           ",\"accentColor\":\"#000000\",\"allowAnalytics\":false}",
       kDefaults},
      {"{\"accentColor\":null" + body.substr(body.find(',')) + "}", kDefaults},
      {"// comment\n" + stored, kDefaults},
  };
  for (const auto& c : cases) {
    write_file(data / "settings.json", c.file);
    EXPECT_EQ(answer("get_settings"), c.expected) << c.file;
    EXPECT_EQ(read_file(data / "settings.json"), c.file) << "a read never writes";
  }
  // The same rule for keybinds: an empty array, a record without micRecord, and one that gives
  // quit twice.
  for (const char* keybinds : {"[]", "{\"quit\":\"A\",\"reset\":\"B\"}", "{\"quit\":\"A\",\"quit\":\"A\",\"reset\":\"B\",\"micRecord\":\"C\"}"}) {
    write_file(data / "keybinds.json", keybinds);
    EXPECT_EQ(answer("get_keybinds"), kKeybindDefaults) << keybinds;
  }
  // The array form works here too, and an empty shortcut is a stored value of its own, not a
  // missing one that the default would fill.
  write_file(data / "keybinds.json", "[\"A\",\"B\",\"\"]");
  EXPECT_EQ(answer("get_keybinds"), R"({"quit":"A","reset":"B","micRecord":""})");
}

TEST_F(SettingsFiles, UnreadableFilesAreErrors) {
  // The byte 0xff never occurs in UTF-8. Unlike text that is merely not JSON, this is reported
  // instead of read as the defaults.
  write_file(data / "settings.json", "{\"theme\":\"\xff\"}");
  EXPECT_EQ(answer("get_settings"), "error: stream did not contain valid UTF-8");
  // 0xc3 opens a two-byte sequence, and the bracket after it cannot continue one.
  write_file(data / "keybinds.json", "\xc3(");
  EXPECT_EQ(answer("get_keybinds"), "error: stream did not contain valid UTF-8");
  // Setting one shortcut first reads the others from the file, so the bad bytes stop it before it
  // writes. The file is then still as it was.
  EXPECT_EQ(answer("set_keybind", {{"name", "quit"}, {"accelerator", "X"}}),
            "error: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(data / "keybinds.json"), "\xc3(");

  // The file has to go first, since a directory cannot be created under a name that is taken.
  fs::remove(data / "settings.json");
  fs::create_directory(data / "settings.json");
  EXPECT_EQ(answer("get_settings"), "error: Is a directory");

  // A data folder that cannot be made.
  host::HeadlessApp blocked;
  // The data folder's path runs through a regular file, so creating the folder fails with the
  // system's own message.
  write_file(dir / "file", "x");
  blocked.set_data_dir(dir / "file" / "sub");
  blocked.run_on_main_and_wait([] {});  // its loop must be running before it is destroyed
  auto r = call(blocked, "get_settings");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory");
}

TEST_F(SettingsFiles, SetSettingsWritesThePrettyRecordWhole) {
  Json s = Json::parse(kStored);
  s["theme"] = "\"q\" \\ \b\f\n\r\t\x01\x1f é \x7f";
  // A key outside the record is accepted in the argument but does not reach the file.
  s["extra"] = 1;
  EXPECT_EQ(answer("set_settings", {{"settings", s}}), "null");
  // Two blanks of indentation, the keys in record order and no line break at the end.
  const std::string expected =
      "{\n"
      "  \"accentColor\": \"#000000\",\n"
      "  \"allowAnalytics\": false,\n"
      "  \"allowSounds\": false,\n"
      "  \"allowAutoUpdate\": false,\n"
      "  \"allowNotifications\": false,\n"
      "  \"notificationType\": \"app\",\n"
      "  \"showDockIcon\": false,\n"
      "  \"showTrayIcon\": false,\n"
      "  \"startMinimized\": true,\n"
      "  \"quitOnWindowClose\": true,\n"
      "  \"theme\": \"\\\"q\\\" \\\\ \\b\\f\\n\\r\\t\\u0001\\u001f é \x7f\",\n"
      "  \"liveTranscriptionEnabled\": true\n"
      "}";
  EXPECT_EQ(read_file(data / "settings.json"), expected);
  // With the extra key gone, s is exactly the record that was stored.
  s.erase("extra");
  EXPECT_EQ(answer("get_settings"), base::to_text(s));
  EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});  // no temporary file left behind

  // A rewrite keeps the file's permissions.
  fs::permissions(data / "settings.json", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(answer("set_settings", {{"settings", s}}), "null");
  // If the new content simply took the place of the old file under default permissions, a file
  // closed to other users would become readable to them.
  EXPECT_EQ(fs::status(data / "settings.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFiles, SettingsArgumentIsReadStrictlyAndNothingIsWrittenOnRefusal) {
  const std::string pre = "error: invalid args `settings` for command `set_settings`: ";
  // The last field is taken out, while the empty object below lacks all twelve. The message names
  // the first one missing in record order, so that case reports accentColor.
  Json missing = Json::parse(kStored);
  missing.erase("liveTranscriptionEnabled");
  Json wrong = Json::parse(kStored);
  // The text "true" is not converted to a boolean.
  wrong["allowSounds"] = "true";
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), pre + "missing field `accentColor`"},
      {missing, pre + "missing field `liveTranscriptionEnabled`"},
      {wrong, pre + "invalid type: string \"true\", expected a boolean"},
      {Json::array({"#fff"}), pre + "invalid length 1, expected struct Settings with 12 elements"},
      {"dark", pre + "invalid type: string \"dark\", expected struct Settings"},
  };
  for (const auto& [value, error] : cases) {
    EXPECT_EQ(answer("set_settings", {{"settings", value}}), error) << value;
  }
  // An argument that is not there at all has its own message, different from one that is there
  // with the wrong content.
  EXPECT_EQ(answer("set_settings", Json::object()),
            "error: invalid args `settings` for command `set_settings`: command set_settings missing required key "
            "settings");
  // No call above was accepted, so the file was never created.
  EXPECT_FALSE(fs::exists(data / "settings.json"));
}

TEST_F(SettingsFiles, SetKeybindChangesOneEntry) {
  struct Case {
    const char* before;  // file content, nullptr: no file
    const char* name;
    const char* accelerator;
    std::string answer;
    const char* after;  // file content, nullptr: no file
  };
  // Starting without a file, the two shortcuts that were not set are written with their defaults.
  const char* const changed = "{\n  \"quit\": \"CmdOrCtrl+Q\",\n  \"reset\": \"CmdOrCtrl+R\",\n  \"micRecord\": \"Ctrl+Shift+M\"\n}";
  const char* const kept = "{\n  \"quit\": \"A\",\n  \"reset\": \"\",\n  \"micRecord\": \"C\"\n}";
  // Names match exactly, so a capital letter or a trailing blank makes them unknown. A refusal
  // leaves the file as it was, and a missing file stays missing.
  const std::vector<Case> cases = {
      {nullptr, "micRecord", "Ctrl+Shift+M", "null", changed},
      {nullptr, "MicRecord", "X", "error: Unknown keybind: MicRecord", nullptr},
      {nullptr, "quit ", "X", "error: Unknown keybind: quit ", nullptr},
      {"{\"quit\":\"A\",\"reset\":\"B\",\"micRecord\":\"C\"}", "reset", "", "null", kept},
      {"{\"quit\":\"A\",\"reset\":\"B\",\"micRecord\":\"C\"}", "Quit", "Z", "error: Unknown keybind: Quit",
       "{\"quit\":\"A\",\"reset\":\"B\",\"micRecord\":\"C\"}"},
      {"not json", "micRecord", "Ctrl+Shift+M", "null", changed},  // replaced by defaults plus the change
  };
  for (const auto& c : cases) {
    // Each case starts from its own content. Removing a file that does not exist is no error.
    fs::remove(data / "keybinds.json");
    if (c.before) write_file(data / "keybinds.json", c.before);
    EXPECT_EQ(answer("set_keybind", {{"name", c.name}, {"accelerator", c.accelerator}}), c.answer) << c.name;
    if (c.after) {
      EXPECT_EQ(read_file(data / "keybinds.json"), c.after) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(data / "keybinds.json")) << c.name;
    }
  }
  EXPECT_EQ(answer("set_keybind", {{"name", "quit"}}),
            "error: invalid args `accelerator` for command `set_keybind`: command set_keybind missing required key "
            "accelerator");
  EXPECT_EQ(answer("set_keybind", {{"name", 1}, {"accelerator", "x"}}),
            "error: invalid args `name` for command `set_keybind`: invalid type: integer `1`, expected a string");
}

// Stored texts have a bound: a longer one is refused on save, saying which
// and why, and a file that holds one reads as a file that does not parse.
TEST_F(SettingsFiles, StoredTextsAreBounded) {
  // Both bounds count bytes, not characters.
  const size_t text_max = settings::kMaxSettingTextBytes, shortcut_max = settings::kMaxShortcutBytes;
  struct Case {
    std::string key;
    size_t max;
  };
  // The record's other nine fields are booleans and need no bound.
  const std::vector<Case> settings_texts = {{"accentColor", text_max}, {"notificationType", text_max}, {"theme", text_max}};
  // Puts a known file in place, so that a refused save can be shown to have left it alone.
  ASSERT_EQ(answer("set_settings", {{"settings", Json::parse(kStored)}}), "null");
  const std::string kept = read_file(data / "settings.json");
  for (const auto& c : settings_texts) {
    Json s = Json::parse(kStored);
    s[c.key] = std::string(c.max + 1, 'x');
    EXPECT_EQ(answer("set_settings", {{"settings", s}}),
              "error: The setting " + c.key + " is too long: " + std::to_string(c.max + 1) + " bytes, at most " +
                  std::to_string(c.max) + " are stored")
        << c.key;
    EXPECT_EQ(read_file(data / "settings.json"), kept) << c.key;

    // A file holding it, as an older version or another program may have
    // written it, reads as the defaults and stays as it is.
    const std::string file = base::to_text(s, 2);
    // Written straight to disk, because the command would refuse this text.
    write_file(data / "settings.json", file);
    EXPECT_EQ(answer("get_settings"), kDefaults) << c.key;
    EXPECT_EQ(read_file(data / "settings.json"), file);

    s[c.key] = std::string(c.max, 'x');  // at the bound
    EXPECT_EQ(answer("set_settings", {{"settings", s}}), "null") << c.key;
    EXPECT_EQ(answer("get_settings"), base::to_text(s)) << c.key;
    // é takes two bytes, so max - 1 letters and one é are max characters but max + 1 bytes, and
    // that is refused.
    s[c.key] = std::string(c.max - 1, 'x') + "\xc3\xa9";  // as many characters, one byte more
    EXPECT_NE(answer("set_settings", {{"settings", s}}).find("too long: " + std::to_string(c.max + 1) + " bytes"),
              std::string::npos);
    // Back to the short record, so the next round finds the content in kept again.
    ASSERT_EQ(answer("set_settings", {{"settings", Json::parse(kStored)}}), "null");
  }

  for (const char* name : {"quit", "reset", "micRecord"}) {
    const std::string before = read_file(data / "keybinds.json");
    EXPECT_EQ(answer("set_keybind", {{"name", name}, {"accelerator", std::string(shortcut_max + 1, 'K')}}),
              std::string("error: The shortcut ") + name + " is too long: " + std::to_string(shortcut_max + 1) +
                  " bytes, at most " + std::to_string(shortcut_max) + " are stored")
        << name;
    EXPECT_EQ(read_file(data / "keybinds.json"), before) << name;
    // Exactly at the bound is accepted. The three long shortcuts stay in the file together, which
    // the check after the loop relies on.
    EXPECT_EQ(answer("set_keybind", {{"name", name}, {"accelerator", std::string(shortcut_max, 'K')}}), "null");
  }
  EXPECT_EQ(answer("get_keybinds"), "{\"quit\":\"" + std::string(shortcut_max, 'K') + "\",\"reset\":\"" +
                                        std::string(shortcut_max, 'K') + "\",\"micRecord\":\"" +
                                        std::string(shortcut_max, 'K') + "\"}");
  // The longest shortcut the keyboard page records fits.
  EXPECT_EQ(answer("set_keybind", {{"name", "quit"}, {"accelerator", "CmdOrCtrl+Alt+Shift+MEDIATRACKPREVIOUS"}}), "null");

  // Only quit is too long, by one byte, yet the two valid shortcuts beside it are not used either.
  const std::string long_file =
      "{\"quit\":\"" + std::string(shortcut_max + 1, 'K') + "\",\"reset\":\"B\",\"micRecord\":\"C\"}";
  write_file(data / "keybinds.json", long_file);
  EXPECT_EQ(answer("get_keybinds"), kKeybindDefaults);
  EXPECT_EQ(read_file(data / "keybinds.json"), long_file);
}

// A huge file is not read whole at each start: above the size bound it reads
// as a file that does not parse, bad bytes beyond the bound included.
TEST_F(SettingsFiles, AFileAboveTheSizeBoundReadsAsTheDefaults) {
  const std::string stored = kStored;
  const std::string body = stored.substr(1, stored.size() - 2);
  // JSON allows blanks after a value, so this padding changes a file's size without making it
  // invalid. What differs between the first two cases is the size alone.
  const std::string padding(settings::kMaxFileBytes, ' ');
  // The first file is filled up to exactly the bound and still reads. The third is valid JSON with
  // one long unknown key, and its size alone rules it out. The last has a byte that would be a
  // UTF-8 error in a small file, but past the bound it gives the defaults.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {stored + padding.substr(0, settings::kMaxFileBytes - stored.size()), stored},  // at the bound
      {stored + padding, kDefaults},
      {"{\"extra\":\"" + std::string(settings::kMaxFileBytes, 'x') + "\"," + body + "}", kDefaults},
      {stored + padding + "\xff", kDefaults},
  };
  for (const auto& [file, expected] : cases) {
    write_file(data / "settings.json", file);
    // Prints the size on a mismatch, as the content would flood the output.
    EXPECT_EQ(answer("get_settings"), expected) << file.size();
    EXPECT_EQ(read_file(data / "settings.json"), file);
  }
}

TEST_F(SettingsFiles, AFailedWriteLeavesTheOldFileWhole) {
  ASSERT_EQ(answer("set_settings", {{"settings", Json::parse(kStored)}}), "null");
  const std::string before = read_file(data / "settings.json");
  // A file size limit makes the next write fail part-way.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The signal's default action ends the process. While it is ignored, the write fails with an
  // error the command can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Forty bytes are far fewer than the record needs. Only the soft limit is lowered, so it can be
  // raised again without special rights.
  small.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string r = answer("set_settings", {{"settings", Json::parse(kDefaults)}});
  // The limit applies to the whole process, so it is lifted before the checks: test output sent to
  // a file would run into it too.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r, "error: File too large");
  EXPECT_EQ(read_file(data / "settings.json"), before);
  // The part already written must not stay behind as a temporary file.
  EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFiles, ConcurrentChangesAreNeitherLostNorSeenHalfWritten) {
  // Starting values that differ from the defaults, so a reader that falls back to the defaults can
  // be told from one that sees the stored file.
  for (const char* name : {"quit", "reset", "micRecord"}) {
    ASSERT_EQ(answer("set_keybind", {{"name", name}, {"accelerator", "start"}}), "null");
  }
  ASSERT_EQ(answer("set_settings", {{"settings", Json::parse(kStored)}}), "null");
  constexpr int kRounds = 60;
  std::atomic<bool> writing{true};
  // Counts failed writes as well as bad reads, so zero at the end covers all the threads.
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    // Every read sees a whole file: never the defaults, never an error.
    while (writing) {
      auto k = call(app, "get_keybinds");
      auto s = call(app, "get_settings");
      // No writer here stores these two values, so seeing one means the read fell back to the
      // defaults.
      if (!k.ok() || !s.ok() || (*k)["quit"] == "CmdOrCtrl+Q" || (*s)["theme"] == "system") ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  // Three threads change different entries of the same file. Each change reads the file, replaces
  // one entry and writes all three back, so two overlapping changes could restore each other's old
  // value if they did not take turns.
  for (const char* name : {"quit", "reset", "micRecord"}) {
    // The name is captured by value because the loop moves on to the next one while this thread
    // runs.
    writers.emplace_back([&, name] {
      for (int i = 0; i < kRounds; ++i) {
        auto r = call(app, "set_keybind", {{"name", name}, {"accelerator", std::string(name) + "-" + std::to_string(i)}});
        if (!r.ok()) ++bad_reads;
      }
    });
  }
  writers.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      Json s = Json::parse(kStored);
      s["theme"] = "theme-" + std::to_string(i);
      if (!call(app, "set_settings", {{"settings", s}}).ok()) ++bad_reads;
    }
  });
  // The writers finish before the flag is cleared, so the reader keeps reading for as long as
  // there are writes to collide with.
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();
  EXPECT_EQ(bad_reads, 0);
  // With 60 rounds the last number is 59, so each shortcut must end as its own name and 59, for
  // example quit-59. A lost change would leave a lower number.
  const std::string last = std::to_string(kRounds - 1);
  EXPECT_EQ(answer("get_keybinds"), R"({"quit":"quit-)" + last + R"(","reset":"reset-)" + last +
                                        R"(","micRecord":"micRecord-)" + last + R"("})");
  EXPECT_EQ((*call(app, "get_settings"))["theme"], "theme-" + last);
  EXPECT_EQ(listing(), (std::vector<std::string>{"keybinds.json", "settings.json"}));
}

}  // namespace

namespace {

// A write killed part-way leaves its temporary file; the next start removes
// exactly those of a writer that is gone.
TEST(StaleTemporaries, OnlyThoseOfTheWritersPatternAreRemovedAtStart) {
  TempDir dir;
  const fs::path data = dir.path() / "com.norvane.mirlo";
  const std::string gone = "4194400";  // above the kernel's largest process id
  // This test's own process is certain to be running, so it stands in for a writer still at work.
  const std::string alive = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  // The pattern is a leading dot, one of the two settings files' names, .tmp-, a process id, a
  // dash and a number, with nothing after it. The names that stay each miss one part of it, or
  // belong to a process that still runs.
  const Case cases[] = {
      {".settings.json.tmp-" + gone + "-0", true},
      {".keybinds.json.tmp-" + gone + "-17", true},
      {".settings.json.tmp-" + alive + "-3", false},  // a running writer's
      {"settings.json", false},
      {"keybinds.json", false},
      {"settings.json.tmp-" + gone + "-0", false},
      {".settings.json.tmp-" + gone + "-", false},
      {".settings.json.tmp-" + gone, false},
      {".settings.json.tmp-x-1", false},
      {".settings.json.tmp-" + gone + "-1.bak", false},
      {".settings.json.tmp-" + gone + "-1-2", false},
      {".other.json.tmp-" + gone + "-1", false},
      {".history.csv.tmp-" + gone + "-1", false},
      {".settings.json.tmp--1-1", false},
  };
  for (const auto& c : cases) write_file(data / c.name, "{}");
  fs::create_directories(data / ("folder" + gone));

  host::HeadlessApp app;
  app.set_data_dir(data);
  // Makes sure the loop runs before the application is destroyed at the end of the test.
  app.run_on_main_and_wait([] {});
  ASSERT_TRUE(startup::setup_app(app).ok());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(data / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(data / ("folder" + gone)));
}

}  // namespace
