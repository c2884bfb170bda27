#include "base/json.h"

namespace host {

namespace {

// What a lead byte asks of the bytes after it: how many continuation bytes,
// and the range the first of them must fall in (narrower after E0, ED, F0 and
// F4, which would otherwise allow overlong forms, surrogates or code points
// past U+10FFFF). False for a byte that cannot start a sequence.
bool lead_byte(unsigned char c, size_t* need, unsigned char* lo, unsigned char* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    *need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    *need = 2;
    if (c == 0xE0) *lo = 0xA0;
    if (c == 0xED) *hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    *need = 3;
    if (c == 0xF0) *lo = 0x90;
    if (c == 0xF4) *hi = 0x8F;
  } else {
    return false;
  }
  return true;
}

// How many bytes after s[i] continue the sequence it leads, at most `need`.
size_t continuation(std::string_view s, size_t i, size_t need, unsigned char lo, unsigned char hi) {
  size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const auto x = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) break;
  }
  return k - 1;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 if none.
size_t valid_sequence(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo, hi;
  if (!lead_byte(c, &need, &lo, &hi)) return 0;
  return continuation(s, i, need, lo, hi) == need ? need + 1 : 0;
}

// Bytes of the longest prefix of a sequence that could still have been valid
// (the "maximal subpart"), so one bad sequence becomes one replacement.
size_t maximal_subpart(std::string_view s, size_t i) {
  size_t need;
  unsigned char lo, hi;
  if (!lead_byte(static_cast<unsigned char>(s[i]), &need, &lo, &hi)) return 1;
  return continuation(s, i, need, lo, hi) + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t n = valid_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += maximal_subpart(bytes, i);
    }
  }
  return out;
}

bool json_depth_within(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::string too_deep_text(size_t limit) {
  return "message refused: arrays and objects nested deeper than " + std::to_string(limit) + " levels";
}

}  // namespace host
