// Checking minisign signatures of update packages.
//
// A public key is the base64 of "Ed", an 8-byte key id and a 32-byte Ed25519
// key; it may also come as the two-line ".pub" text or the base64 of that
// text. A signature is the four-line ".minisig" text (or its base64): an
// untrusted comment, the base64 of the algorithm ("Ed": the file itself is
// signed; "ED": its BLAKE2b-512 digest is), the key id and the 64-byte
// signature, then the trusted comment and the global signature over the
// signature followed by the trusted comment's text. Pure functions; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace host::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// Succeeds only when the key ids match, the signature covers `message` and
// the global signature covers the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view message);

// The key id as minisign prints it (upper-case hexadecimal).
std::string key_id_text(const std::array<uint8_t, 8>& key_id);

}  // namespace host::minisign
