#include "host/channel/message.h"

namespace host {

Result<PageMessage> decode_message(std::string_view text) {
  // Checked before the parser, which recurses once per level, sees it.
  if (!json_depth_within(text)) return err(too_deep_text());
  Json msg = parse_json_text(text);
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    return err("IPC message must be an object with a command name");
  }
  PageMessage m;
  m.cmd = msg["cmd"].get<std::string>();
  auto args = msg.find("args");
  m.args = args != msg.end() && !args->is_null() ? std::move(*args) : Json::object();
  return m;
}

std::string reply_text(Result<Json> r) {
  Json out = Json::object();
  if (r.ok()) {
    out["ok"] = true;
    out["value"] = std::move(r).value();
  } else {
    out["ok"] = false;
    out["error"] = r.error();
  }
  return to_text(out);
}

}  // namespace host
