/*
 * Parses minisign keys and signatures and checks a message against them with libsodium. Both
 * parsers first settle which wrapping they were given, plain text or base64, then cut the decoded
 * bytes at fixed offsets into the structs, so a returned struct has passed its size and algorithm
 * checks. verify takes those structs and makes two checks with the same key: the signature over
 * the message, then the global signature over that signature and the trusted comment. The comment
 * may be relied on after verify succeeds, not after parsing alone.
 */
#include "host/plugins/updater/minisign.h"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace host::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 on the first success, 1 when it was already done and -1 on failure. The
// static makes it run once even with several threads, and a failure stays for the life of the
// process.
bool sodium_ready() {
  static const int rc = sodium_init();
  return rc >= 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

// Returns views into `text`, which must outlive them. Blank lines at the end are dropped so that a
// final newline does not upset the exact line counts the callers ask for; blank lines in between
// still count.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

// Whitespace inside is tolerated so that wrapped base64 decodes.
std::optional<std::string> base64_decode(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // The decoded bytes are fewer than the characters, so the text's size is room enough: a key's 56
  // characters give 42 bytes.
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Because `end` is passed, libsodium stops at a character it does not know and still reports
  // success. Comparing `end` with the end of the text is what refuses trailing rubbish.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Result<PublicKey> key_from_bytes(std::string_view bytes) {
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The size test comes first, so the
  // copies below stay inside the buffer.
  if (bytes.size() != 42 || bytes.substr(0, 2) != "Ed") {
    return err("the update public key is malformed: not a minisign Ed25519 public key");
  }
  PublicKey k;
  std::memcpy(k.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(k.key.data(), bytes.data() + 10, 32);
  return k;
}

Result<PublicKey> key_from_pub_text(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) {
    return err("the update public key is malformed: expected a comment line and the key");
  }
  auto bytes = base64_decode(lines[1]);
  if (!bytes) return err("the update public key is malformed: the key is not base64");
  return key_from_bytes(*bytes);
}

Result<Signature> signature_from_text(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted)) {
    return err("the update signature is malformed: expected four lines with an untrusted and a trusted comment");
  }
  auto sig = base64_decode(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!sig || sig->size() != 74) return err("the update signature is malformed: bad signature line");
  Signature s;
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg == "ED") {
    s.prehashed = true;
  } else if (alg == "Ed") {
    s.prehashed = false;
  } else {
    return err("the update signature is malformed: unknown signature algorithm");
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  // Copied exactly as it stands after the prefix and its space, since the global signature covers
  // these very bytes; trimming them here would make verify fail.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return err("the update signature is malformed: bad global signature line");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& key_id) {
  uint64_t id = 0;
  // The id is stored with its lowest byte first, so the loop starts at the last byte. Bytes 21 43
  // followed by six zeros print as "4321", without leading zeros; 16 digits and the ending null
  // fill the 17 characters.
  for (int i = 7; i >= 0; --i) id = (id << 8) | key_id[i];
  char text[17];
  std::snprintf(text, sizeof text, "%" PRIX64, id);
  return text;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  if (text.empty()) return err("the update public key is empty");
  if (starts_with(text, kUntrusted)) return key_from_pub_text(text);
  auto bytes = base64_decode(text);
  if (!bytes) return err("the update public key is malformed: not base64");
  // The decoded bytes are either a whole ".pub" text or the bare key, and the comment prefix tells
  // them apart.
  if (starts_with(*bytes, kUntrusted)) return key_from_pub_text(*bytes);
  return key_from_bytes(*bytes);
}

Result<Signature> parse_signature(std::string_view text) {
  text = trim(text);
  if (text.empty()) return err("the update signature is empty");
  if (starts_with(text, kUntrusted)) return signature_from_text(text);
  auto decoded = base64_decode(text);
  if (!decoded || !starts_with(*decoded, kUntrusted)) {
    return err("the update signature is malformed: neither minisign text nor its base64");
  }
  return signature_from_text(*decoded);
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (!sodium_ready()) return err("Failed to initialise libsodium");
  // Compared before any signature work, so that a package signed with another key is reported as
  // that and not as damaged.
  if (key.key_id != sig.key_id) {
    return err("signed with another key (key id " + key_id_text(sig.key_id) + ", expected " +
               key_id_text(key.key_id) + ")");
  }
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  int rc = 0;
  if (sig.prehashed) {
    // crypto_generichash is BLAKE2b, and its largest output is the 64-byte digest that the
    // prehashed form signs. Another length would give another digest and fail.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data, message.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data, message.size(), key.key.data());
  }
  if (rc != 0) return err("the signature does not match the package");
  // The signed text is the 64 signature bytes followed directly by the comment: with "mirlo 1.2.3"
  // that is 75 bytes. This ties the comment to this one signature, so it cannot be carried over to
  // another package.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return err("the signature's trusted comment does not verify");
  }
  return {};
}

}  // namespace host::minisign
