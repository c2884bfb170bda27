#include "host/channel/message.h"

#include <new>

namespace host {

base::Result<PageMessage> decode_message(std::string_view text) {
  // Checked before the parser sees it: the size bounds what decoding holds,
  // and the library recurses once per level when it copies or frees a value.
  if (text.size() > base::kMaxMessageBytes) return base::err(base::too_large_text(text.size()));
  if (!base::json_depth_within(text)) return base::err(base::too_deep_text());
  base::Json msg = base::parse_json_text(text);
  // From here on memory may run out with the message whole: it is emptied
  // first, since the library's own freeing would take more.
  try {
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      base::release_json(msg);
      return base::err("IPC message must be an object with a command name");
    }
    PageMessage m;
    m.cmd = std::move(msg["cmd"].get_ref<std::string&>());
    auto args = msg.find("args");
    if (args != msg.end() && !args->is_null()) {
      m.args = std::move(*args);
    } else {
      m.args = base::Json::object();
    }
    base::release_json(msg);
    return m;
  } catch (const std::bad_alloc&) {
    base::release_json(msg);
    throw;
  }
}

base::Json reply_object(base::Result<base::Json> r) {
  base::Json out = base::Json::object();
  if (r.ok()) {
    out["ok"] = true;
    out["value"] = std::move(r).value();
  } else {
    out["ok"] = false;
    out["error"] = r.error();
  }
  return out;
}

std::string reply_text(base::Result<base::Json> r) {
  try {
    return base::to_text(reply_object(std::move(r)));
  } catch (const std::bad_alloc&) {
    return std::string(R"({"ok":false,"error":")") + kOutOfMemoryText + "\"}";
  }
}

}  // namespace host
