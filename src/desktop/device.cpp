/*
 * Derives a device identifier for this application from the machine's own one.
 * get_device_fingerprint calls read_machine_id, which parses ioreg output on macOS and tries the
 * machine id files elsewhere, then passes the text to app_specific_id, which hashes it and formats
 * the result as a UUID. An error from either step is returned in place of the identifier.
 */
#include "src/desktop/device.h"

#include "base/build_config.h"

#include <glib.h>
#include <sodium.h>

#include <array>

#include "base/files.h"
#include "base/json.h"

#if defined(__APPLE__)
#include "base/child_process.h"
#endif

namespace device {

const char* const kNoIoregMatch = "No matching IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` command.";

namespace {

// This is the HMAC message, so changing it changes the identifier of every machine.
constexpr std::string_view kAppIdentifier = MIRLO_IDENTIFIER;
// A machine id file is 33 bytes; anything far larger is not one.
constexpr size_t kMaxMachineIdFile = 4096;

// Unicode's White_Space set. GLib leaves out the two control characters that
// Unicode counts as white space (line tabulation and next line).
bool is_white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

bool is_trimmed(gunichar c) { return c == '"' || is_white_space(c); }

// `text` must be valid UTF-8.
std::string_view trim_quotes_and_space(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_trimmed(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_prev_char(end);
    if (!is_trimmed(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return {begin, static_cast<size_t>(end - begin)};
}

std::string_view trim_ascii_space(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The file's trimmed content, or why it holds no identifier.
base::Result<std::string> read_one(const std::filesystem::path& file) {
  auto bytes = base::read_file(file, kMaxMachineIdFile);
  if (!bytes) return std::move(bytes).take_error();
  if (bytes->size() > kMaxMachineIdFile) return base::err("too large for a machine id");
  const std::string_view id = trim_ascii_space(*bytes);
  if (id.empty()) return base::err("empty");
  return std::string(id);
}

}  // namespace

base::Result<std::string> parse_ioreg_platform_uuid(std::string_view output) {
  // The trimming below steps through whole UTF-8 characters and needs valid input, which this
  // conversion provides.
  const std::string text = base::lossy_utf8(output);
  std::string_view rest = text;
  for (;;) {
    const size_t nl = rest.find('\n');
    // Without a newline left, nl is npos and substr takes the whole rest, so an unterminated last
    // line is searched too.
    const std::string_view line = rest.substr(0, nl);
    if (line.find("IOPlatformUUID") != std::string_view::npos) {
      // For a line ending in = "AB-12" the text after the last equals sign is a space and the
      // quoted value, and trimming leaves AB-12. Without an equals sign the whole line is trimmed.
      const size_t eq = line.rfind('=');
      const std::string_view value = eq == std::string_view::npos ? line : line.substr(eq + 1);
      return std::string(trim_quotes_and_space(value));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return base::err(kNoIoregMatch);
}

std::vector<std::filesystem::path> machine_id_files() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

base::Result<std::string> read_machine_id_from(const std::vector<std::filesystem::path>& files) {
  std::string reasons;
  for (const auto& file : files) {
    auto id = read_one(file);
    if (id) return id;
    if (!reasons.empty()) reasons += "; ";
    // The reasons are used only if no file yields an identifier; a later success discards them.
    reasons += file.string() + ": " + id.error();
  }
  if (reasons.empty()) reasons = "no machine id file";
  return base::err("Failed to read the machine identifier: " + reasons);
}

base::Result<std::string> read_machine_id() {
#if defined(__APPLE__)
  auto out = child_process::run({"ioreg", "-rd1", "-c", "IOPlatformExpertDevice"});
  if (!out) return std::move(out).take_error();
  return parse_ioreg_platform_uuid(out->out);
#else
  return read_machine_id_from(machine_id_files());
#endif
}

base::Result<std::string> app_specific_id(std::string_view machine_id) {
  if (machine_id.empty()) return base::err("The machine identifier is empty");
  // Runs once, and its result is kept for later calls. sodium_init gives 1 when the library is
  // already set up, so only a negative value is a failure.
  static const int sodium_ready = sodium_init();
  if (sodium_ready < 0) return base::err("Failed to initialise libsodium");

  crypto_auth_hmacsha256_state state;
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac;
  // This form takes the key length, so the machine identifier is used whole, whatever its size.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(machine_id.data()), machine_id.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kAppIdentifier.data()),
                                kAppIdentifier.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);

  // Marked as a version 8 (custom) UUID so it is never mistaken for a random
  // or time-based one.
  mac[6] = static_cast<unsigned char>((mac[6] & 0x0f) | 0x80);
  // The top two bits become binary 10: 0xff turns into 0xbf.
  mac[8] = static_cast<unsigned char>((mac[8] & 0x3f) | 0x80);

  static const char kHex[] = "0123456789abcdef";
  std::string uuid;
  uuid.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters
    // in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    uuid += kHex[mac[i] >> 4];
    uuid += kHex[mac[i] & 0x0f];
  }
  return uuid;
}

base::Result<std::string> get_device_fingerprint() {
  auto machine_id = read_machine_id();
  if (!machine_id) return std::move(machine_id).take_error();
  auto id = app_specific_id(*machine_id);
  // Wiped only after app_specific_id has read it, and also when that failed.
  sodium_memzero(machine_id->data(), machine_id->size());
  return id;
}

}  // namespace device
