// The user's settings and keybinds files in the app data directory.
//
// "settings.json" holds the twelve `Settings`, "keybinds.json" the three
// `Keybinds`; the native side only stores and answers them. A missing file,
// or one that does not parse as its record (a duplicate key, a text above its
// bound or a file above kMaxFileBytes included), reads as the defaults;
// only a failed read is an error. A write goes to a temporary file in the
// same folder that is then renamed over the old one, so a reader or a crash
// never meets a half-written file, and each file's read-modify-write is
// serialised by a mutex of its own, so no change is lost to a concurrent one.
// Nothing is cached between commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"
#include "base/json.h"
#include "base/result.h"

namespace settings {

using base::Json;

struct Settings {
  std::string accent_color = "#6366f1";
  bool allow_analytics = true;
  bool allow_sounds = true;
  bool allow_auto_update = true;
  bool allow_notifications = true;
  std::string notification_type = "system";
  bool show_dock_icon = true;
  bool show_tray_icon = true;
  bool start_minimized = false;
  bool quit_on_window_close = false;
  std::string theme = "system";
  bool live_transcription_enabled = false;
};

struct Keybinds {
  std::string quit = "CmdOrCtrl+Q";
  std::string reset = "CmdOrCtrl+R";
  std::string mic_record = "Alt+M";
};

Json to_json(const Settings& s);
Json to_json(const Keybinds& k);

// What a stored text may hold, in UTF-8 bytes: a colour, a theme's or a
// notification kind's name; a shortcut of modifier names and a key joined by
// "+". Far more than any of them needs, far less than a start should read.
inline constexpr size_t kMaxSettingTextBytes = 64;
inline constexpr size_t kMaxShortcutBytes = 100;
// A file above this size is not read: no record within the bounds above
// comes near it, so it reads as a file that does not parse.
inline constexpr size_t kMaxFileBytes = 64 * 1024;

// Why a record cannot be stored (a text above its bound), or nothing.
std::optional<std::string> too_long(const Settings& s);
std::optional<std::string> too_long(const Keybinds& k);

// Readers for a parsed value (command argument or file); throw
// wire::DecodeError.
Settings read_settings(const Json& j);
Keybinds read_keybinds(const Json& j);

// Parses a file's text as the record; nothing when it does not parse or a
// text exceeds its bound.
std::optional<Settings> parse_settings_file(std::string_view text);
std::optional<Keybinds> parse_keybinds_file(std::string_view text);

// A write's temporary file is ".settings.json.tmp-PID-N" (or ".keybinds.json
// .tmp-PID-N"); one that a killed writer left behind is stale when no process
// PID runs. remove_stale_temporaries() removes exactly those in `dir`, at
// start, and nothing else.
bool is_stale_temporary(std::string_view file_name);
void remove_stale_temporaries(const std::filesystem::path& dir);

base::Result<std::filesystem::path> get_settings_path(const host::App& app);
base::Result<std::filesystem::path> get_keybinds_path(const host::App& app);

base::Result<Settings> get_settings(const host::App& app);
base::Result<void> set_settings(const host::App& app, const Settings& s);
base::Result<Keybinds> get_keybinds(const host::App& app);
base::Result<void> set_keybind(const host::App& app, const std::string& name, const std::string& accelerator);

}  // namespace settings
