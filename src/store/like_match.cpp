#include "src/store/like_match.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace database {

namespace {

using u8 = unsigned char;

constexpr u8 fold(u8 c) { return c >= 'A' && c <= 'Z' ? static_cast<u8>(c | 0x20) : c; }
constexpr bool is_alpha(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ---- SQLite's matcher (func.c, patternCompare), for every other pattern ----

constexpr u8 kUtf8Trans1[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// SQLite's lenient decoder: a lead byte takes every continuation byte that
// follows; what decodes below 0x80, to a surrogate or to U+FFFE/FFFF is
// U+FFFD. A stray continuation byte is a character of its own.
uint32_t utf8_read(const u8** pz) {
  uint32_t c = *((*pz)++);
  if (c >= 0xc0) {
    c = kUtf8Trans1[c - 0xc0];
    while ((**pz & 0xc0) == 0x80) c = (c << 6) + (0x3f & *((*pz)++));
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  }
  return c;
}

inline uint32_t next_char(const u8*& p) { return *p < 0x80 ? *p++ : utf8_read(&p); }

enum Outcome { kMatch = 0, kNoMatch = 1, kNoWildcardMatch = 2, kStopped = 3 };

// Looks at the clock once every so many steps of the matcher: often enough
// to stop within a millisecond or so, rarely enough to cost nothing.
struct Watch {
  const Deadline* deadline;
  uint32_t steps = 0;
  bool stop() { return (++steps & 0x3ff) == 0 && deadline && deadline->passed(); }
};

struct Wildcards {
  uint32_t all = '%';  // 0 when the escape character is "%"
  uint32_t one = '_';  // 0 when it is "_"
};

// Every outcome but kNoMatch ends the callers' loops too, kStopped included.
Outcome pattern_compare(const u8* pat, const u8* str, const Wildcards& w, uint32_t esc, Watch& watch) {
  uint32_t c, c2;
  const u8* escaped = nullptr;
  while ((c = next_char(pat)) != 0) {
    if (c == w.all) {
      while ((c = next_char(pat)) == w.all || (c == w.one && w.one != 0)) {
        if (c == w.one && utf8_read(&str) == 0) return kNoWildcardMatch;
      }
      if (c == 0) return kMatch;
      if (c == esc) {
        c = utf8_read(&pat);
        if (c == 0) return kNoWildcardMatch;
      }
      if (c < 0x80) {
        const u8 lower = fold(static_cast<u8>(c));
        const u8 upper = lower >= 'a' && lower <= 'z' ? static_cast<u8>(lower - 0x20) : lower;
        const char stop[3] = {static_cast<char>(upper), static_cast<char>(lower), 0};
        while (true) {
          str += std::strcspn(reinterpret_cast<const char*>(str), stop);
          if (str[0] == 0) break;
          ++str;
          if (watch.stop()) return kStopped;
          const Outcome m = pattern_compare(pat, str, w, esc, watch);
          if (m != kNoMatch) return m;
        }
      } else {
        while ((c2 = next_char(str)) != 0) {
          if (c2 != c) continue;
          if (watch.stop()) return kStopped;
          const Outcome m = pattern_compare(pat, str, w, esc, watch);
          if (m != kNoMatch) return m;
        }
      }
      return kNoWildcardMatch;
    }
    if (c == esc) {
      c = utf8_read(&pat);
      if (c == 0) return kNoMatch;
      escaped = pat;
    }
    c2 = next_char(str);
    if (c == c2) continue;
    if (c < 0x80 && c2 < 0x80 && fold(static_cast<u8>(c)) == fold(static_cast<u8>(c2))) continue;
    if (c == w.one && pat != escaped && c2 != 0) continue;
    return kNoMatch;
  }
  return *str == 0 ? kMatch : kNoMatch;
}

// ---- compiled patterns ----

enum class Kind { General, Exact, Prefix, Suffix, Substring };

struct Compiled {
  std::string pattern;  // as given, up to its first NUL
  uint32_t escape = 0;
  Wildcards w;
  Kind kind = Kind::General;
  std::string needle;  // folded, for every kind but General
};

Compiled compile(const char* pattern, uint32_t escape) {
  Compiled c;
  c.pattern = pattern;
  c.escape = escape;
  if (escape == '%') c.w.all = 0;
  if (escape == '_') c.w.one = 0;
  if (escape != 0) return c;  // rare: the general matcher handles it
  const std::string& p = c.pattern;
  for (u8 b : p) {
    if (b >= 0x80) return c;  // multi-byte characters: see like_match.h
  }
  size_t lead = 0, trail = 0;
  while (lead < p.size() && p[lead] == '%') ++lead;
  while (trail < p.size() - lead && p[p.size() - 1 - trail] == '%') ++trail;
  const std::string_view lit(p.data() + lead, p.size() - lead - trail);
  if (lit.find_first_of("%_") != std::string_view::npos) return c;
  c.needle.reserve(lit.size());
  for (u8 b : lit) c.needle += static_cast<char>(fold(b));
  c.kind = lead && trail ? Kind::Substring : lead ? Kind::Suffix : trail ? Kind::Prefix : Kind::Exact;
  return c;
}

bool equal_fold(const u8* t, const u8* folded, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (fold(t[i]) != folded[i]) return false;
  }
  return true;
}

// First place where the folded needle (at least one byte) starts in t[0, n).
// Candidates are the places whose first and last bytes both match, sixteen
// at a time; a folded letter compares against both cases at once, since
// only its two cases give it under "| 0x20".
const u8* find_fold(const u8* t, size_t n, const std::string& needle) {
  const size_t m = needle.size();
  if (m > n) return nullptr;
  const auto* nd = reinterpret_cast<const u8*>(needle.data());
  const u8 first = nd[0], last = nd[m - 1];
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i vfirst = _mm_set1_epi8(static_cast<char>(first));
  const __m128i vlast = _mm_set1_epi8(static_cast<char>(last));
  const __m128i ffirst = _mm_set1_epi8(is_alpha(first) ? 0x20 : 0);
  const __m128i flast = _mm_set1_epi8(is_alpha(last) ? 0x20 : 0);
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), ffirst);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1)), flast);
    unsigned bits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vfirst), _mm_cmpeq_epi8(b, vlast))));
    while (bits) {
      const size_t k = static_cast<size_t>(__builtin_ctz(bits));
      if (m <= 2 || equal_fold(t + i + k + 1, nd + 1, m - 2)) return t + i + k;
      bits &= bits - 1;
    }
  }
#endif
  for (; i + m <= n; ++i) {
    if (fold(t[i]) == first && fold(t[i + m - 1]) == last && (m <= 2 || equal_fold(t + i + 1, nd + 1, m - 2))) {
      return t + i;
    }
  }
  return nullptr;
}

// t[0, n) is the value's bytes; SQLite's text ends at the first NUL, so a
// match after one does not count. The literal kinds run in one pass over the
// bytes; only the general matcher can take long, and it keeps to `deadline`.
Outcome run(const Compiled& c, const u8* t, size_t n, const Deadline* deadline) {
  const std::string& nd = c.needle;
  auto answer = [](bool found) { return found ? kMatch : kNoMatch; };
  switch (c.kind) {
    case Kind::General: {
      Watch watch{deadline};
      return pattern_compare(reinterpret_cast<const u8*>(c.pattern.c_str()), t, c.w, c.escape, watch);
    }
    case Kind::Substring: {
      if (nd.empty()) return kMatch;
      const u8* at = find_fold(t, n, nd);
      return answer(at && std::memchr(t, 0, static_cast<size_t>(at - t)) == nullptr);
    }
    case Kind::Prefix:
      return answer(strnlen(reinterpret_cast<const char*>(t), n) >= nd.size() &&
                    equal_fold(t, reinterpret_cast<const u8*>(nd.data()), nd.size()));
    case Kind::Suffix: {
      const size_t len = strnlen(reinterpret_cast<const char*>(t), n);
      return answer(len >= nd.size() &&
                    equal_fold(t + len - nd.size(), reinterpret_cast<const u8*>(nd.data()), nd.size()));
    }
    case Kind::Exact:
      return answer(strnlen(reinterpret_cast<const char*>(t), n) == nd.size() &&
                    equal_fold(t, reinterpret_cast<const u8*>(nd.data()), nd.size()));
  }
  return kNoMatch;
}

// Characters in a C string, counted as SQLite counts them for ESCAPE.
int utf8_char_count(const u8* z) {
  int r = 0;
  while (*z) {
    if (*z++ >= 0xc0) {
      while ((*z & 0xc0) == 0x80) ++z;
    }
    ++r;
  }
  return r;
}

// Debian builds SQLite so that a BLOB on either side never matches.
bool blobs_never_match() {
  static const bool never = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;
  return never;
}

void like_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (blobs_never_match() &&
      (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB)) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  sqlite3* db = sqlite3_context_db_handle(ctx);
  if (sqlite3_value_bytes(argv[0]) > sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
    sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  uint32_t escape = 0;
  if (argc == 3) {
    const u8* esc = sqlite3_value_text(argv[2]);
    if (!esc) return;
    if (utf8_char_count(esc) != 1) {
      sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
      return;
    }
    escape = utf8_read(&esc);
  }
  const u8* pattern = sqlite3_value_text(argv[0]);
  const u8* text = sqlite3_value_text(argv[1]);
  if (!pattern || !text) return;
  const size_t n = static_cast<size_t>(sqlite3_value_bytes(argv[1]));

  // Compiled once per statement: SQLite keeps it while the pattern argument
  // stays the same (a bound parameter does).
  const auto* deadline = static_cast<const Deadline*>(sqlite3_user_data(ctx));
  auto give = [&](Outcome o) {
    if (o == kStopped) {
      sqlite3_result_error(ctx, kStoppedText, -1);
    } else {
      sqlite3_result_int(ctx, o == kMatch ? 1 : 0);
    }
  };
  const auto* compiled = static_cast<const Compiled*>(sqlite3_get_auxdata(ctx, 0));
  if (compiled && compiled->escape == escape && compiled->pattern == reinterpret_cast<const char*>(pattern)) {
    give(run(*compiled, text, n, deadline));
    return;
  }
  auto* fresh = new Compiled(compile(reinterpret_cast<const char*>(pattern), escape));
  give(run(*fresh, text, n, deadline));
  // SQLite frees it when the statement ends, or at once if it cannot keep it.
  sqlite3_set_auxdata(ctx, 0, fresh, [](void* p) { delete static_cast<Compiled*>(p); });
}

}  // namespace

int register_like(sqlite3* db, const Deadline* deadline) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  auto* app = const_cast<Deadline*>(deadline);
  int rc = sqlite3_create_function_v2(db, "like", 2, flags, app, like_function, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_create_function_v2(db, "like", 3, flags, app, like_function, nullptr, nullptr, nullptr);
  return rc;
}

}  // namespace database
