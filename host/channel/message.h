// The page channel's wire format, without a GUI: the text a page posts and
// the text it gets back. Every page message is hostile (song code from the
// composition service runs in the page), so the text is taken by its length,
// refused when longer than kMaxMessageBytes or nested deeper than
// kMaxJsonDepth before anything parses it, and must be an object with a
// string "cmd"; "args" is optional. The channel (channel.h) decodes every
// page's message through here.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace host {

struct PageMessage {
  std::string cmd;
  base::Json args;  // an empty object when the page sent none (or null)
};

// The message, or the error text the page is answered with. Throws
// std::bad_alloc when memory runs out (the channel answers that).
base::Result<PageMessage> decode_message(std::string_view text);

// The answer to a call whose message or command ran out of memory: the
// application stays up and the next call is served.
inline constexpr const char* kOutOfMemoryText = "not enough memory to carry out this command";

// The answer as the page's bridge reads it: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}.
base::Json reply_object(base::Result<base::Json> r);

// reply_object() written out. An answer too large to write in the memory
// left becomes the out-of-memory error.
std::string reply_text(base::Result<base::Json> r);

}  // namespace host
