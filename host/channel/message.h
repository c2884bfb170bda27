// The page channel's wire format, without a GUI: the text a page posts and
// the text it gets back. Every page message is hostile (song code from the
// composition service runs in the page), so the text is taken by its length,
// refused when nested deeper than kMaxJsonDepth before anything parses it,
// and must be an object with a string "cmd"; "args" is optional. The GTK
// backend, the fuzz target and the tests decode through here.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace host {

struct PageMessage {
  std::string cmd;
  Json args;  // an empty object when the page sent none (or null)
};

// The message, or the error text the page is answered with.
Result<PageMessage> decode_message(std::string_view text);

// The answer as the page's bridge reads it: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}.
std::string reply_text(Result<Json> r);

}  // namespace host
