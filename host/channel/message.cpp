#include "host/channel/message.h"

#include <new>

namespace host {

base::Result<PageMessage> decode_message(std::string_view text) {
  // Checked before the parser sees it: the size bounds what decoding holds,
  // and the library recurses once per level when it copies or frees a value.
  if (text.size() > base::kMaxMessageBytes) return base::err(base::too_large_text(text.size()));
  if (!base::json_depth_within(text)) return base::err(base::too_deep_text());
  base::Json msg = base::parse_json_text(text);
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    return base::err("IPC message must be an object with a command name");
  }
  PageMessage m;
  m.cmd = msg["cmd"].get<std::string>();
  auto args = msg.find("args");
  m.args = args != msg.end() && !args->is_null() ? std::move(*args) : base::Json::object();
  return m;
}

std::string reply_text(base::Result<base::Json> r) {
  try {
    base::Json out = base::Json::object();
    if (r.ok()) {
      out["ok"] = true;
      out["value"] = std::move(r).value();
    } else {
      out["ok"] = false;
      out["error"] = r.error();
    }
    return base::to_text(out);
  } catch (const std::bad_alloc&) {
    return std::string(R"({"ok":false,"error":")") + kOutOfMemoryText + "\"}";
  }
}

}  // namespace host
