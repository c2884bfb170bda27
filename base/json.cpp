#include "base/json.h"

#include <functional>
#include <new>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <vector>

namespace base {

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

void release(Json& j, size_t depth = 0);

// Builds the value from the reader's events. Values go straight into their
// container; a key is looked for among its object's keys by a scan while
// the object is small and through a hash of its keys once it has grown, so
// no object costs more than linear time.
//
// An open object's members wait in a list of its own and move into the
// object, sized once, when it closes. The object's own list cannot grow in
// place: its keys are const, so growing it copies every member and frees the
// old ones, and the library's freeing takes memory, which after an allocation
// has failed may not be there (a destructor that throws ends the process).
// The waiting list's members move when it grows, leaving nothing to free.
class Builder {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;
  using Entries = Json::object_t::Container;
  using Members = std::vector<std::pair<string_t, Json>>;

  explicit Builder(Json& root) : root_(root) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const string_t&) { return value(v); }
  // The reader clears its token before the next one, so the text is taken.
  bool string(string_t& v) { return value(std::move(v)); }
  bool binary(binary_t& v) { return value(std::move(v)); }

  bool start_object(std::size_t) {
    objects_.emplace_back();
    Json* object = place(Json::value_t::object);
    open_.push_back(object);
    return true;
  }
  bool end_object() {
    Entries& object = open_.back()->get_ref<Json::object_t&>();
    Members& members = objects_.back().members;
    object.reserve(members.size());
    // Within the capacity just taken: nothing below allocates or throws.
    for (auto& [name, v] : members) object.emplace_back(std::move(name), std::move(v));
    open_.pop_back();
    objects_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(place(Json::value_t::array));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool key(string_t& k) {
    Open& object = objects_.back();
    if (Json* earlier = object.find(k)) {
      element_ = earlier;
      return true;
    }
    object.members.emplace_back(std::move(k), nullptr);
    object.added();
    element_ = &object.members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // After an allocation has failed: empties the members still waiting, the
  // innermost object's first, without taking memory.
  void release_waiting();

 private:
  // An open object's waiting members and its keys: scanned up to kScan of
  // them, then indexed by hash (position by hash; equal hashes are told
  // apart by the keys themselves).
  struct Open {
    static constexpr size_t kScan = 8;
    Members members;
    std::unordered_multimap<size_t, size_t> by_hash;

    Json* find(const string_t& k) {
      if (members.size() <= kScan) {
        for (auto& [name, v] : members) {
          if (name == k) return &v;
        }
        return nullptr;
      }
      auto [it, end] = by_hash.equal_range(std::hash<string_t>{}(k));
      for (; it != end; ++it) {
        auto& entry = members[it->second];
        if (entry.first == k) return &entry.second;
      }
      return nullptr;
    }
    // After a key was appended: the index starts once the scan would be long.
    void added() {
      const size_t n = members.size();
      if (n <= kScan) return;
      if (n == kScan + 1) {
        by_hash.reserve(2 * n);
        for (size_t i = 0; i + 1 < n; ++i) by_hash.emplace(std::hash<string_t>{}(members[i].first), i);
      }
      by_hash.emplace(std::hash<string_t>{}(members[n - 1].first), n - 1);
    }
  };

  template <typename V>
  bool value(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  // Puts a value where the text has it; answers where it now lies, which
  // stays put while it is open (its container does not grow meanwhile).
  template <typename V>
  Json* place(V&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json& top = *open_.back();
    if (top.is_array()) {
      auto& array = top.get_ref<Json::array_t&>();
      array.emplace_back(std::forward<V>(v));
      return &array.back();
    }
    // A key given again: its earlier value goes first, freed without taking
    // memory, which the library's own freeing would.
    release(*element_);
    *element_ = Json(std::forward<V>(v));
    return element_;
  }

  // Growing the list of open objects moves them; a copy would copy values.
  static_assert(std::is_nothrow_move_constructible_v<Open>);

  Json& root_;
  std::vector<Json*> open_;
  std::vector<Open> objects_;  // one per open object, the innermost last
  Json* element_ = nullptr;  // where the value after the last key goes
};

// Empties a value from its leaves up. The library frees a container by
// first moving its elements into a list as long as it, which takes memory:
// after an allocation has failed there may be none, and a destructor that
// throws ends the process. Deeper than any message may be, the library's
// own way is left to do it.
void release(Json& j, size_t depth) {
  if (depth > 2 * kMaxJsonDepth) return;
  if (j.is_array()) {
    auto& array = j.get_ref<Json::array_t&>();
    while (!array.empty()) {
      release(array.back(), depth + 1);
      array.pop_back();
    }
  } else if (j.is_object()) {
    Json::object_t::Container& object = j.get_ref<Json::object_t&>();
    while (!object.empty()) {
      release(object.back().second, depth + 1);
      object.pop_back();
    }
  }
}

void Builder::release_waiting() {
  while (!objects_.empty()) {
    Members& members = objects_.back().members;
    while (!members.empty()) {
      release(members.back().second);
      members.pop_back();
    }
    objects_.pop_back();
  }
}

}  // namespace

void release_json(Json& j) { release(j); }

Json parse_json_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  Json root;
  Builder builder(root);
  try {
    if (!Json::sax_parse(text, &builder)) return Json(Json::value_t::discarded);
  } catch (const std::bad_alloc&) {
    builder.release_waiting();
    release(root);
    throw;
  }
  return root;
}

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

std::string too_large_text(size_t size, size_t limit) {
  return "message refused: " + std::to_string(size) + " bytes, more than the " + std::to_string(limit >> 20) +
         " MiB a message may hold";
}

}  // namespace base
