/*
 * Turns two small JSON files into records and back, with one field table per record driving
 * reading, writing, length checks and lookup by name. A read goes from the path through bounded
 * bytes and a strict parse to the record, and falls back to defaults when the text is refused. A
 * write checks lengths, holds that file's mutex and replaces the file whole. Plain reads take no
 * lock; set_keybind holds its mutex from its read to its write.
 */
#include "src/store/settings.h"

#include <algorithm>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <system_error>

#include "base/atomic_file.h"
#include "base/files.h"
#include "base/wire.h"

namespace settings {

namespace {

namespace fs = std::filesystem;
using wire::Field;

// The files' keys and the page's, in the order they are written.
const Field<Settings> kSettingsFields[] = {
    {"accentColor", true, &Settings::accent_color},
    {"allowAnalytics", true, &Settings::allow_analytics},
    {"allowSounds", true, &Settings::allow_sounds},
    {"allowAutoUpdate", true, &Settings::allow_auto_update},
    {"allowNotifications", true, &Settings::allow_notifications},
    {"notificationType", true, &Settings::notification_type},
    {"showDockIcon", true, &Settings::show_dock_icon},
    {"showTrayIcon", true, &Settings::show_tray_icon},
    {"startMinimized", true, &Settings::start_minimized},
    {"quitOnWindowClose", true, &Settings::quit_on_window_close},
    {"theme", true, &Settings::theme},
    {"liveTranscriptionEnabled", true, &Settings::live_transcription_enabled},
};

// These keys are also the names set_keybind accepts, compared exactly: "micRecord" is found,
// "mic_record" is not.
const Field<Keybinds> kKeybindsFields[] = {
    {"quit", true, &Keybinds::quit},
    {"reset", true, &Keybinds::reset},
    {"micRecord", true, &Keybinds::mic_record},
};

// One per file: a write, and set_keybind's read-modify-write, run alone.
std::mutex settings_file_mu;
std::mutex keybinds_file_mu;

// Strict JSON with one addition to the parser's rules: a key given twice in
// the record's object makes the text unparsable (the parser alone would keep
// one of them silently).
std::optional<Json> parse_strict(std::string_view text) {
  // Set by the callback and looked at after the parse, because a callback's return value can drop
  // an element but not fail the parse.
  bool duplicate = false;
  std::set<std::string> keys;
  Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is a key of the outermost object. In {"theme": {"a": 1, "a": 2}} only "theme" is
    // recorded, so the repeated "a" passes here.
    if (event == Json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  // Comes before the parser, so text nested too deeply never reaches it.
  if (!base::json_depth_within(text)) return std::nullopt;
  // The final false turns exceptions off: a syntax error comes back as a discarded value, tested
  // on the next line.
  Json j = Json::parse(text.begin(), text.end(), check, false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  return j;
}

// Rec follows from the return type of `read`, and so selects the too_long overload and its bound.
// Every refusal, be it size, syntax, shape or text length, ends as nullopt, so callers cannot tell
// them apart.
template <typename Rec>
std::optional<Rec> parse_file(std::string_view text, Rec (*read)(const Json&)) {
  // Exactly 65536 bytes still pass. read_file hands over longer text on purpose, so that it is
  // refused here and reads as defaults, not as an error.
  if (text.size() > kMaxFileBytes) return std::nullopt;
  auto j = parse_strict(text);
  if (!j) return std::nullopt;
  try {
    Rec record = read(*j);
    if (too_long(record)) return std::nullopt;
    return record;
  } catch (const wire::DecodeError&) {
    return std::nullopt;
  }
}

// The first text field of the record above `limit` bytes, described for the
// one who tried to store it.
template <typename Rec, size_t N>
std::optional<std::string> first_too_long(const Rec& record, const Field<Rec> (&fields)[N], const char* what,
                                          size_t limit) {
  for (const auto& f : fields) {
    // get_if gives null for a field that is not a string, so the bool settings are skipped.
    const auto* member = std::get_if<std::string Rec::*>(&f.member);
    if (!member) continue;
    const size_t size = (record.*(*member)).size();
    // A text of exactly `limit` bytes fits. A 65-byte theme gives "The setting theme is too long:
    // 65 bytes, at most 64 are stored".
    if (size > limit) {
      return std::string(what) + " " + std::string(f.key) + " is too long: " + std::to_string(size) +
             " bytes, at most " + std::to_string(limit) + " are stored";
    }
  }
  return std::nullopt;
}

// Creates the data directory when it is missing, so even a plain read or a question for the path
// can make it.
base::Result<fs::path> file_path(const host::App& app, const char* name) {
  auto dir = app.app_data_dir();
  if (!dir) return std::move(dir).take_error();
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return base::err(ec.message());
  // Refuses a path that is not a directory before a file name is joined to it.
  if (!fs::is_directory(*dir, ec)) return base::err(base::system_text(ENOTDIR));
  return *dir / name;
}

// The file's bytes; nothing when it is missing or cannot be reached (the
// caller answers defaults); an error text when it exists but cannot be read.
// Of a file above the size bound only the bound and one byte more are read:
// enough for the parser to refuse it, and a start never reads a huge file.
base::Result<std::optional<std::string>> read_file(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  auto text = base::read_file(path, kMaxFileBytes);
  if (!text) return std::move(text).take_error();
  // Returned ahead of the UTF-8 check: the cut may fall inside a character, and that would turn an
  // oversized file into a read error where defaults are wanted.
  if (text->size() > kMaxFileBytes) return std::optional<std::string>(std::move(*text));
  // The lossy conversion leaves valid UTF-8 unchanged, so any difference means invalid bytes. This
  // is an error and not defaults, which keeps set_keybind from writing over such a file.
  if (base::lossy_utf8(*text) != *text) return base::err("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(*text));
}

// Takes no lock itself: set_keybind calls it with keybinds_file_mu held, and locking a std::mutex
// again on the same thread would deadlock.
base::Result<Keybinds> read_keybinds_at(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::move(text).take_error();
  if (!*text) return Keybinds{};
  return parse_keybinds_file(**text).value_or(Keybinds{});
}

}  // namespace

Json to_json(const Settings& s) { return wire::write_record(s, kSettingsFields); }

Json to_json(const Keybinds& k) { return wire::write_record(k, kKeybindsFields); }

std::optional<std::string> too_long(const Settings& s) {
  return first_too_long(s, kSettingsFields, "The setting", kMaxSettingTextBytes);
}

std::optional<std::string> too_long(const Keybinds& k) {
  return first_too_long(k, kKeybindsFields, "The shortcut", kMaxShortcutBytes);
}

Settings read_settings(const Json& j) { return wire::read_record(j, "Settings", kSettingsFields); }

Keybinds read_keybinds(const Json& j) { return wire::read_record(j, "Keybinds", kKeybindsFields); }

std::optional<Settings> parse_settings_file(std::string_view text) { return parse_file(text, read_settings); }

std::optional<Keybinds> parse_keybinds_file(std::string_view text) { return parse_file(text, read_keybinds); }

// For ".settings.json.tmp-812-3" the rest after the prefix is "812-3", the PID 812 and N 3. A name
// that departs from this form in any way answers false and is kept.
bool is_stale_temporary(std::string_view name) {
  for (std::string_view file : {".settings.json.tmp-", ".keybinds.json.tmp-"}) {
    if (name.substr(0, file.size()) != file) continue;
    // PID-N, both decimal.
    const std::string_view rest = name.substr(file.size());
    const size_t dash = rest.find('-');
    // The split is at the first dash, so "812-3-4" leaves "3-4" as N, which the digit test
    // refuses.
    if (dash == std::string_view::npos) return false;
    const std::string_view pid = rest.substr(0, dash), n = rest.substr(dash + 1);
    auto digits = [](std::string_view d) {
      // Ten digits at most keep std::stoll below from overflowing and throwing.
      return !d.empty() && d.size() <= 10 && d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(pid) || !digits(n)) return false;
    // A running process may be writing it right now.
    const long long id = std::stoll(std::string(pid));
    // No process can have such a number. Zero must not reach kill() either, where it means the
    // caller's own process group and would look like a running writer.
    if (id <= 0 || id > INT32_MAX) return true;
    // Signal 0 delivers nothing and only tests for the process. Just ESRCH proves it gone; EPERM
    // means it runs under another user, so the file stays.
    return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
  }
  return false;
}

void remove_stale_temporaries(const fs::path& dir) {
  std::error_code ec;
  // The error_code forms do not throw for a folder that cannot be opened or read further; the loop
  // just ends, and `ec` is tested before the entry is used.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_stale_temporary(name)) ::unlink(it->path().c_str());
  }
}

base::Result<fs::path> get_settings_path(const host::App& app) { return file_path(app, "settings.json"); }

base::Result<fs::path> get_keybinds_path(const host::App& app) { return file_path(app, "keybinds.json"); }

base::Result<Settings> get_settings(const host::App& app) {
  auto path = get_settings_path(app);
  if (!path) return std::move(path).take_error();
  auto text = read_file(*path);
  if (!text) return std::move(text).take_error();
  if (!*text) return Settings{};
  return parse_settings_file(**text).value_or(Settings{});
}

base::Result<void> set_settings(const host::App& app, const Settings& s) {
  // Checked before the path is asked for, so a refused record leaves the disk untouched.
  if (auto why = too_long(s)) return base::err(*why);
  auto path = get_settings_path(app);
  if (!path) return std::move(path).take_error();
  // Covers the replacement alone, since the caller brings the whole record: of two concurrent
  // calls the later one wins entirely.
  std::lock_guard lock(settings_file_mu);
  return atomic_file::replace_file(*path, base::to_text(to_json(s), 2));
}

base::Result<Keybinds> get_keybinds(const host::App& app) {
  auto path = get_keybinds_path(app);
  if (!path) return std::move(path).take_error();
  return read_keybinds_at(*path);
}

base::Result<void> set_keybind(const host::App& app, const std::string& name, const std::string& accelerator) {
  auto path = get_keybinds_path(app);
  if (!path) return std::move(path).take_error();
  // Taken before the read. Otherwise two calls setting "quit" and "reset" could both start from
  // the same old record, and the second write would undo the first.
  std::lock_guard lock(keybinds_file_mu);
  auto current = read_keybinds_at(*path);
  if (!current) return std::move(current).take_error();
  Keybinds k = *current;
  const auto field = std::find_if(std::begin(kKeybindsFields), std::end(kKeybindsFields),
                                  [&](const auto& f) { return f.key == name; });
  // An unknown name is refused before anything is written.
  if (field == std::end(kKeybindsFields)) return base::err("Unknown keybind: " + name);
  // The table entry found by name picks the member, so no branch per shortcut is needed. Of the
  // accelerator only the length is checked, on the next line.
  field->read(k, Json(accelerator));
  if (auto why = too_long(k)) return base::err(*why);
  return atomic_file::replace_file(*path, base::to_text(to_json(k), 2));
}

}  // namespace settings
