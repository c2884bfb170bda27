// Fuzz target: the settings and keybinds file reader.
//
// The input is a file's text, read as both records. Besides memory and
// undefined-behaviour errors it checks that a record read from a file is
// written back as a file that reads as the same record (what the writer
// produces, the reader takes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "src/store/settings.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto s = settings::parse_settings_file(text)) {
    check(!settings::too_long(*s), "a read record keeps its texts within their bounds");
    const std::string written = base::to_text(settings::to_json(*s), 2);
    auto again = settings::parse_settings_file(written);
    check(again.has_value(), "written settings read back");
    check(base::to_text(settings::to_json(*again)) == base::to_text(settings::to_json(*s)),
          "settings survive a write and a read");
  }
  if (auto k = settings::parse_keybinds_file(text)) {
    check(!settings::too_long(*k), "read keybinds keep their texts within their bound");
    const std::string written = base::to_text(settings::to_json(*k), 2);
    auto again = settings::parse_keybinds_file(written);
    check(again.has_value(), "written keybinds read back");
    check(again->quit == k->quit && again->reset == k->reset && again->mic_record == k->mic_record,
          "keybinds survive a write and a read");
  }
  return 0;
}
