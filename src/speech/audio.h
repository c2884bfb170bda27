// Audio playback through the platform's command-line player, and temporary
// audio files.
//
// AUDIO_PLAYER is a slot holding at most one player child: empty at start,
// filled by a play, emptied (the child killed and reaped) by the next stop or
// play and when the application quits. A playback that ends by itself stays
// in the slot, already reaped by GIO, until then.
//
// Temporary files go to "temp" in the app data directory. A file is written
// beside its final name under a fresh name and renamed into place, so a link
// planted under the final name is replaced, never followed. The program never
// deletes them, and the page runs song code, so the folder has a quota: a
// save that would leave more than kTempMaxFiles entries or kTempMaxBytes in
// it is refused, saying so, and writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "base/result.h"

namespace audio {

inline constexpr size_t kTempMaxFiles = 100;
inline constexpr uint64_t kTempMaxBytes = 256ull * 1024 * 1024;

base::Result<void> stop_audio_playback();
// Plays only a file inside the app data folder (recordings live there): the
// path comes from stored records and the page runs song code, so anything
// that leads out of the folder, by ".." or through a link, is refused.
base::Result<void> play_audio_file(const host::App& app, const std::string& file_path);
base::Result<std::string> save_audio_to_temp(const host::App& app, const std::string& filename,
                                             const std::vector<uint8_t>& data);
base::Result<std::filesystem::path> get_temp_dir(const host::App& app);

// Not empty, not "." or "..", no path separator, no NUL.
bool is_plain_file_name(std::string_view name);

// The player's command line for one file: the program (looked up on PATH
// once) and its arguments.
std::vector<std::string> player_command(const std::string& file_path);

// Quitting: stops the playback whatever state the lock is in.
void shutdown();

// Test support: play with this program instead of the platform's player.
void set_player_for_tests(std::optional<std::filesystem::path> program);
void poison_for_tests();
void reset_for_tests();

}  // namespace audio
