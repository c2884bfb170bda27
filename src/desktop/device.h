// The device identifier that the interface sends, hashed, with each
// composition request.
//
// The machine's own identifier is read by the platform's reader (the platform
// expert's IOPlatformUUID through `ioreg` on macOS, the systemd/D-Bus machine
// id file elsewhere). That identifier is confidential and shared by every
// program on the machine, so it never leaves this module: what the command
// answers is an identifier derived from it for this application alone, an
// HMAC-SHA256 keyed with the machine identifier over the application's
// identifier, written as a UUID. The same machine always answers the same
// text; nothing is cached or stored.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace device {

extern const char* const kNoIoregMatch;

// The IOPlatformUUID value in the output of `ioreg -rd1 -c
// IOPlatformExpertDevice`: the first line naming the property, the text after
// its last "=", without surrounding double quotes and Unicode white space. It
// may be empty. Invalid UTF-8 is replaced, not refused.
host::Result<std::string> parse_ioreg_platform_uuid(std::string_view output);

// The machine id files, in the order they are tried.
std::vector<std::filesystem::path> machine_id_files();

// The machine identifier from the first of `files` that can be read and holds
// one (surrounding white space removed); the error names every file tried.
host::Result<std::string> read_machine_id_from(const std::vector<std::filesystem::path>& files);

// This platform's machine-identifier reader.
host::Result<std::string> read_machine_id();

// The application's own identifier for a machine identifier: lower-case
// UUID text (version 8, RFC 4122 variant) made from the first 16 bytes of
// HMAC-SHA256(key = machine_id, message = "com.norvane.mirlo"). An empty
// machine identifier is refused, so machines without one never share a value.
host::Result<std::string> app_specific_id(std::string_view machine_id);

// The body of `get_device_fingerprint`: read, then derive.
host::Result<std::string> get_device_fingerprint();

}  // namespace device
