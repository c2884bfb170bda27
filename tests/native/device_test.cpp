/*
 * Checks how a machine identifier is found and turned into an id that belongs to this app alone.
 * The identifier comes from the text of the ioreg command or from the first usable file in a list,
 * and app_specific_id then derives a UUID from it with HMAC-SHA256. Most tests feed in fixed text
 * or files; the last one calls the command on the real machine, so its course depends on where it
 * runs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support.h"
#include "src/desktop/device.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::filesystem::path kFixtures = std::filesystem::path(MIRLO_SOURCE_DIR) / "tests/fixtures/shell";

// The first line containing the name is cut after its last =, then white space and then quotes are
// trimmed from both ends. For "IOPlatformUUID" = "a=b" that leaves b" and finally b. Without an =
// the whole line is trimmed the same way.
TEST(IoregPlatformUuid, TakesTheFirstMatchingLineAfterItsLastEquals) {
  struct Case {
    const char* what;
    std::string output;
    std::optional<std::string> id;  // nullopt: the no-match error
  };
  // Literals such as "\xFF" "AB" are split because a hex escape takes in all hex digits that
  // follow, and A and B are hex digits.
  const std::vector<Case> cases = {
      {"real output: third line, second match ignored", read_file(kFixtures / "ioreg-platform-expert.txt"),
       "5A8C3E91-0D2B-4F6E-9C7A-1B2D3E4F5A6B"},
      {"blanks around = and value", "x\n  \"IOPlatformUUID\"   =    \"ABC-1\"   \ny", "ABC-1"},
      {"value containing =", "\"IOPlatformUUID\" = \"a=b\"", "b"},
      {"no =: the whole line", "  IOPlatformUUID ABC  ", "IOPlatformUUID ABC"},
      {"no =: quotes trimmed only at the ends", "\"IOPlatformUUID\" \"X\"", "IOPlatformUUID\" \"X"},
      {"CRLF, tab and Unicode spaces", "\"IOPlatformUUID\" =\t\xC2\xA0\"ABC\"\xE3\x80\x80\r\n", "ABC"},
      {"line tabulation and next line are white space too", "IOPlatformUUID=\x0B\"ABC\"\xC2\x85", "ABC"},
      {"invalid UTF-8 replaced, not refused", "\"IOPlatformUUID\" = \"\xFF" "AB\xE2\x82\"",
       "\xEF\xBF\xBD" "AB\xEF\xBF\xBD"},
      {"empty value", "\"IOPlatformUUID\" = \"\"", ""},
      {"last line without line feed", "a\nb\n\"IOPlatformUUID\" = \"Z\"", "Z"},
      {"case matters", "\"ioplatformuuid\" = \"ABC\"", std::nullopt},
      {"no such property", "\"IOPlatformSerialNumber\" = \"C02\"\n", std::nullopt},
      {"empty output", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = device::parse_ioreg_platform_uuid(c.output);
    // An id of "" still counts as a match: the parser accepts an empty value, and app_specific_id
    // is the one to refuse it.
    if (c.id) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(*r, *c.id) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what << ": " << *r;
      EXPECT_EQ(r.error(), "No matching IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` command.") << c.what;
    }
  }
}

TEST(AppSpecificId, KeyedWithTheMachineIdAsAVersion8Uuid) {
  // Known answers: HMAC-SHA256(key = machine id, message = "com.norvane.mirlo"),
  // first 16 bytes, version 8 and RFC 4122 variant bits set.
  EXPECT_EQ(*device::app_specific_id("3f1c9a7e52d84b06a1e0c47b9d2f6e58"), "7b7b632a-76fa-882e-8dc3-7fd785b6bb8a");
  EXPECT_EQ(*device::app_specific_id("5A8C3E91-0D2B-4F6E-9C7A-1B2D3E4F5A6B"), "485456d3-da07-8065-8cf4-b7bcd72eb711");

  // The third group must start with the version digit 8, the fourth with 8, 9, a or b, since the
  // variant fixes its top two bits to 10. In the first known answer these groups are 882e and
  // 8dc3.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto a = device::app_specific_id("3f1c9a7e52d84b06a1e0c47b9d2f6e58");
  const auto b = device::app_specific_id("3f1c9a7e52d84b06a1e0c47b9d2f6e59");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(std::regex_match(*b, uuid)) << *b;
  EXPECT_EQ(*a, *device::app_specific_id("3f1c9a7e52d84b06a1e0c47b9d2f6e58"));
  EXPECT_NE(*a, *b);

  // HMAC accepts an empty key, and all machines without an identifier would then share one id, so
  // this has to be an error.
  auto empty = device::app_specific_id("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "The machine identifier is empty");
}

TEST(MachineIdFiles, FirstFileHoldingAnIdWins) {
  TempDir dir;
  const auto first = dir / "etc-machine-id";
  const auto second = dir / "dbus-machine-id";
  struct Case {
    const char* what;
    std::optional<std::string> first, second;  // nullopt: no such file
    std::optional<std::string> id;             // nullopt: error
  };
  const std::vector<Case> cases = {
      {"first file, line end trimmed", read_file(kFixtures / "machine-id"), "other\n",
       "3f1c9a7e52d84b06a1e0c47b9d2f6e58"},
      {"first missing: the D-Bus copy", std::nullopt, "  abc\n", "abc"},
      {"first empty: the D-Bus copy", read_file(kFixtures / "machine-id-empty"), "abc", "abc"},
      {"first only white space", "\n \n", "abc", "abc"},
      {"both missing", std::nullopt, std::nullopt, std::nullopt},
      {"both empty", "", "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both files go first, so a case that wants one missing does not find the copy left by the
    // case before. Removing a missing file is not an error.
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    if (c.first) write_file(first, *c.first);
    if (c.second) write_file(second, *c.second);
    auto r = device::read_machine_id_from({first, second});
    if (c.id) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(*r, *c.id) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      // Names every file tried, so the user can see which is wrong.
      EXPECT_EQ(r.error().rfind("Failed to read the machine identifier: ", 0), 0u) << r.error();
      EXPECT_NE(r.error().find(first.string()), std::string::npos) << r.error();
      EXPECT_NE(r.error().find(second.string()), std::string::npos) << r.error();
    }
  }
  EXPECT_FALSE(device::read_machine_id_from({}).ok());
}

TEST(GetDeviceFingerprint, AnswersTheDerivedIdNeverTheMachineId) {
  host::HeadlessApp app;
  // The headless loop must be running before it can be told to stop.
  app.run_on_main_and_wait([] {});
  const auto first = testing_support::call(app, "get_device_fingerprint");
  const auto second = testing_support::call(app, "get_device_fingerprint");
  const auto machine_id = device::read_machine_id();
  if (!machine_id.ok()) {
    // A machine without an identifier answers the reader's error, never "".
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), machine_id.error());
    return;
  }
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), second.value());
  EXPECT_EQ(first.value(), host::Json(*device::app_specific_id(*machine_id)));
  // Equality with the derived id is checked above; this also makes sure the raw identifier does
  // not appear anywhere inside the answer.
  EXPECT_EQ(first.value().get<std::string>().find(*machine_id), std::string::npos);
}

}  // namespace
