// The update manifest ("latest.json"): the newest version, its notes and
// date, and for each platform where its package lies and the package's
// minisign signature.
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "host/plugins/updater/version.h"

namespace host {

// This build's key under "platforms", such as "linux-x86_64".
extern const char* const kUpdatePlatform;

// What installing the offered version needs.
struct UpdatePackage {
  std::string version;    // as the manifest writes it
  std::string url;
  std::string signature;  // the ".minisig" text or its base64
};

struct Manifest {
  std::string version_text;
  Version version;
  base::Json notes, pub_date;  // text or null
  UpdatePackage package;       // this platform's
};

// Fails with a text for the console when the manifest is not one, has no
// semantic version, or offers nothing for this platform.
base::Result<Manifest> parse_manifest(const std::string& text);

}  // namespace host
