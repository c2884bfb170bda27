// Paths into and out of the app data folder, for every command that hands a
// file to a program (the player, the transcriber): one table, so each such
// command is held to the same rule.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace testing_support {

struct DataFolderCase {
  std::string path;                 // as the page sends it
  std::string error;                // empty: the program runs
  std::filesystem::path given = {};  // what the program is given then
};

// Lays out files and links below root (the app data folder is root/"data")
// and answers the cases for a command whose refusals name `verb`.
inline std::vector<DataFolderCase> data_folder_cases(const std::filesystem::path& root, const std::string& verb) {
  namespace fs = std::filesystem;
  const fs::path data = root / "data";
  const fs::path sound = data / "sound.wav";
  write_file(sound, "RIFF");
  write_file(data / "sub" / "take.wav", "RIFF");
  const fs::path outside = root / "outside.wav";
  write_file(outside, "RIFF");
  fs::create_symlink(outside, data / "out-link.wav");
  fs::create_symlink(root, data / "out-folder");
  fs::create_symlink(data / "sub" / "take.wav", data / "in-link.wav");
  fs::create_symlink("sub", data / "sub-link");
  write_file(root / "data-twin" / "x.wav", "RIFF");

  const std::string refused = "Refused to " + verb + " a file outside the app data folder: ";
  auto out = [&](const fs::path& p) { return DataFolderCase{p.string(), refused + p.string()}; };
  return {
      {sound.string(), "", sound},
      {(data / "sub" / "take.wav").string(), "", data / "sub" / "take.wav"},
      {(data / "sub" / ".." / "sound.wav").string(), "", sound},
      {(data / "in-link.wav").string(), "", data / "sub" / "take.wav"},
      {(data / "sub-link" / "take.wav").string(), "", data / "sub" / "take.wav"},
      out(outside),
      out("/etc/passwd"),
      out(data / ".." / "outside.wav"),
      out(data / "sub" / ".." / ".." / "outside.wav"),
      out(root / "data-twin" / "x.wav"),
      out(data / "out-link.wav"),
      out(data / "out-folder" / "outside.wav"),
      {(data / "nothing.wav").string(), "Audio file not found: " + (data / "nothing.wav").string()},
      out(root / "nothing.wav"),
      {sound.string() + std::string("\0/../../outside.wav", 19), "Refused to " + verb + " a path that holds a NUL character"},
      out("sound.wav"),
  };
}

}  // namespace testing_support
