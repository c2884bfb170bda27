/*
 * Turns the text of the update manifest into a Manifest, or into the reason it cannot be used. The
 * checks go from the document to its version to this platform's entry, and the first that fails
 * ends the parse. A returned Manifest therefore has a parsed version and a non-empty url and
 * signature.
 */
#include "host/plugins/updater/manifest.h"

namespace host {

#if defined(__x86_64__)
const char* const kUpdatePlatform = "linux-x86_64";
#elif defined(__aarch64__)
const char* const kUpdatePlatform = "linux-aarch64";
#elif defined(__i386__)
const char* const kUpdatePlatform = "linux-i686";
#else
const char* const kUpdatePlatform = "linux-unknown";
#endif

namespace {

base::Json string_or_null(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? *it : base::Json(nullptr);
}

}  // namespace

base::Result<Manifest> parse_manifest(const std::string& text) {
  base::Json doc = base::parse_json_text(text);
  if (doc.is_discarded() || !doc.is_object()) return base::err("the update manifest is not a JSON object");
  Manifest m;
  m.version_text = base::string_or_empty(doc, "version");
  auto v = parse_version(m.version_text);
  if (!v) return base::err("the update manifest's version \"" + m.version_text + "\" is not a semantic version");
  m.version = *v;
  m.notes = string_or_null(doc, "notes");
  m.pub_date = string_or_null(doc, "pub_date");
  auto platforms = doc.find("platforms");
  // The tests run left to right, so the entry is looked up with [] after the key is known to be
  // there.
  if (platforms == doc.end() || !platforms->is_object() || !platforms->contains(kUpdatePlatform) ||
      !(*platforms)[kUpdatePlatform].is_object()) {
    return base::err(std::string("the update manifest has no package for ") + kUpdatePlatform);
  }
  const base::Json& entry = (*platforms)[kUpdatePlatform];
  // The text is kept unparsed because the signed comment is compared with it letter for letter:
  // "v1.2.3" here needs "mirlo v1.2.3" there.
  m.package.version = m.version_text;
  m.package.url = base::string_or_empty(entry, "url");
  m.package.signature = base::string_or_empty(entry, "signature");
  if (m.package.url.empty() || m.package.signature.empty()) {
    return base::err(std::string("the update manifest's ") + kUpdatePlatform + " entry needs a url and a signature");
  }
  return m;
}

}  // namespace host
