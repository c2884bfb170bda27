// One IPC call from a page and its answer.
//
// The answerer may be called from any thread, and exactly once: the GTK
// backend marshals it to the main thread, where WebKit must be called. An
// Invocation that is dropped unanswered answers nothing; the channel answers
// refusals itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/app.h"
#include "base/json.h"
#include "base/result.h"

namespace host {

using Answerer = std::function<void(Result<Json>)>;

struct Invocation {
  std::string name;
  Json args;
  App* app = nullptr;
  std::string webview_label;
  Answerer answer;
};

// The answer to a call that names no command.
std::string not_found_text(std::string_view name);

// Wraps an answerer so that only the first call goes through; if the returned
// answerer is destroyed without having been called, it answers `fallback`.
Answerer answer_once(Answerer inner, std::string fallback = "command dropped without an answer");

}  // namespace host
