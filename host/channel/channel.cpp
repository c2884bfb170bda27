#include "host/channel/channel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>

#include "host/capability.h"
#include "host/channel/message.h"

namespace host {

std::string not_supported_text(const std::string& plugin, const std::string& command) {
  return "plugin:" + plugin + "|" + command + " is not supported by this application";
}

std::string too_many_listeners_text() {
  return "listen refused: a page may hold at most " + std::to_string(kMaxListenersPerPage) + " event listeners";
}

std::string event_name_too_long_text() {
  return "listen refused: an event name may have at most " + std::to_string(kMaxEventName) + " characters";
}

Channel::Channel(App& app, Commands commands, std::vector<Plugin> plugins, std::string version, Deliver deliver)
    : app_(app),
      commands_(std::move(commands)),
      plugins_(std::move(plugins)),
      version_(std::move(version)),
      deliver_(std::move(deliver)) {}

void Channel::receive(std::string_view text, const std::string& webview, Answerer answer) {
  std::optional<base::Result<PageMessage>> msg;
  try {
    msg.emplace(decode_message(text));
  } catch (const std::bad_alloc&) {
    return answer(base::err(kOutOfMemoryText));
  }
  if (!*msg) return answer(std::move(*msg).take_error());
  route(Invocation{std::move((*msg)->cmd), std::move((*msg)->args), &app_, webview, std::move(answer)});
}

// Memory that runs out anywhere on a call's road (a plugin or an event call,
// handing a command to the pool) is that call's failure, answered, never the
// application's end. The answerer is shared so the call can still be
// answered once after the road has taken it.
void Channel::route(Invocation inv) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto inner = std::make_shared<Answerer>(std::move(inv.answer));
  inv.answer = [answered, inner](base::Result<base::Json> r) {
    if (!answered->exchange(true)) (*inner)(std::move(r));
  };
  try {
    route_taken(std::move(inv));
  } catch (const std::bad_alloc&) {
    if (!answered->exchange(true)) (*inner)(base::err(kOutOfMemoryText));
  }
}

void Channel::route_taken(Invocation inv) {
  std::string plugin, command;
  if (split_plugin_command(inv.name, &plugin, &command)) {
    if (!capability_allows(inv.webview_label, plugin, command)) {
      return inv.answer(base::err(refused_text(plugin, command)));
    }
    PluginCall call{app_, inv.webview_label, command, std::move(inv.args), std::move(inv.answer)};
    if (plugin == "event") return event_plugin(call);
    if (plugin == "app" && command == "version") return call.answer(base::Json(version_));
    if (Plugin* p = find_plugin(plugin)) {
      auto it = p->commands.find(command);
      if (it != p->commands.end()) {
        try {
          it->second(call);
        } catch (const std::bad_alloc&) {
          throw;
        } catch (const std::exception& e) {
          call.answer(base::err(e.what()));
        }
        return;
      }
    }
    return call.answer(base::err(not_supported_text(plugin, command)));
  }
  const std::string name = inv.name;
  Answerer keep = inv.answer;
  if (!commands_ || !commands_(inv)) keep(base::err(not_found_text(name)));
}

base::Result<base::Json> Channel::call(const std::string& name, base::Json args, const std::string& webview,
                           std::chrono::seconds wait) {
  struct Waiting {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<base::Result<base::Json>> answer;
  };
  auto w = std::make_shared<Waiting>();
  route(Invocation{name, std::move(args), &app_, webview, answer_once([w](base::Result<base::Json> r) {
                     std::lock_guard lock(w->mu);
                     w->answer.emplace(std::move(r));
                     w->cv.notify_all();
                   })});
  std::unique_lock lock(w->mu);
  if (!w->cv.wait_for(lock, wait, [&] { return w->answer.has_value(); })) return base::err("no answer");
  return std::move(*w->answer);
}

Plugin* Channel::find_plugin(const std::string& name) {
  for (auto& p : plugins_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

void Channel::event_plugin(PluginCall& call) {
  base::Json& a = call.args;
  auto str = [&](const char* k) { return base::string_or_empty(a, k); };
  if (call.command == "listen") {
    auto h = a.find("handler");
    if (str("event").empty() || h == a.end() || !h->is_number_integer()) {
      return call.answer(base::err("listen needs `event` and a numeric `handler`"));
    }
    const std::string event = str("event");
    if (event.size() > kMaxEventName) return call.answer(base::err(event_name_too_long_text()));
    const auto held = std::count_if(listeners_.begin(), listeners_.end(),
                                    [&](const Listener& l) { return l.webview == call.webview; });
    if (held >= static_cast<std::ptrdiff_t>(kMaxListenersPerPage)) {
      return call.answer(base::err(too_many_listeners_text()));
    }
    Listener l{call.webview, event, h->get<int64_t>(), next_event_id_++};
    listeners_.push_back(l);
    return call.answer(base::Json(l.id));
  }
  if (call.command == "unlisten") {
    auto id = a.find("eventId");
    if (id == a.end() || !id->is_number_integer()) return call.answer(base::err("unlisten needs a numeric `eventId`"));
    const int64_t eid = id->get<int64_t>();
    const std::string ev = str("event");
    std::erase_if(listeners_, [&](const Listener& l) {
      return l.id == eid && l.webview == call.webview && (ev.empty() || l.event == ev);
    });
    return call.answer(base::Json(nullptr));
  }
  if (call.command == "emit" || call.command == "emit_to") {
    if (str("event").empty()) return call.answer(base::err("emit needs `event`"));
    auto payload = a.find("payload");
    emit(str("event"), payload != a.end() ? *payload : base::Json(nullptr));
    return call.answer(base::Json(nullptr));
  }
  call.answer(base::err(not_supported_text("event", call.command)));
}

// The payload travels as an argument of the page's function, never as part
// of a script's text, and is written out once, not once per listener.
void Channel::emit(const std::string& event, const base::Json& payload) {
  std::string payload_text;
  bool written = false;
  for (const Listener& l : listeners_) {
    if (l.event != event) continue;
    if (!written) {
      payload_text = base::to_text(payload);
      written = true;
    }
    base::Json head = base::Json::object();
    head["event"] = event;
    head["id"] = l.id;
    std::string text = base::to_text(head);
    text.pop_back();  // the closing brace
    text += ",\"payload\":" + payload_text + "}";
    deliver(l.webview, l.handler, text);
  }
}

void Channel::deliver(const std::string& webview, int64_t handler, const std::string& text) const {
  if (deliver_) deliver_(webview, handler, text);
}

void Channel::page_loading(const std::string& webview) {
  page_closed(webview);
  for (auto& p : plugins_) {
    if (p.on_page_load) p.on_page_load(app_, webview);
  }
}

void Channel::page_closed(const std::string& webview) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview == webview; });
}

void Channel::exiting() {
  for (auto& p : plugins_) {
    if (p.on_exit) p.on_exit(app_);
  }
}

}  // namespace host
