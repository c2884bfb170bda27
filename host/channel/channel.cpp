#include "host/channel/channel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "base/serial_thread.h"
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

std::string emit_too_large_text() {
  return "emit refused: the event's payload is larger than the " + std::to_string(kMaxEmitPayloadBytes) +
         " bytes an emit may carry";
}

std::string emit_over_budget_text(size_t bytes) {
  return "emit refused: handing on " + std::to_string(bytes) + " bytes now would pass the " +
         std::to_string(kEmitBytesPerSecond >> 20) + " MiB a page's events may hand on in a second; send it again in a moment";
}

std::string too_much_in_flight_text(size_t bytes) {
  return "message refused: the page's messages and answers on their way would hold " + std::to_string(bytes) +
         " bytes, more than the " + std::to_string(kMaxBytesInFlight) +
         " bytes a page may have on their way; send it again once they are answered";
}

std::string answer_too_large_text(size_t bytes) {
  return "answer refused: with the page's other messages and answers on their way it would hold more than " +
         std::to_string(bytes) + " bytes, the most a page may have on their way; ask again once they have arrived";
}

std::string page_reloaded_text() { return "message refused: the page that sent it has been loaded again since"; }

namespace {

// Decodes the messages that are not decoded where they arrive, one after
// another. It lives as long as the process.
base::SerialThread& decoder() {
  static auto* thread = new base::SerialThread("mirlo-decode");
  return *thread;
}

// Frees what calls left of their arguments: a large message's values take
// as long to free as to read, and the next message's decoding need not wait.
base::SerialThread& releaser() {
  static auto* thread = new base::SerialThread("mirlo-release");
  return *thread;
}

// The value as to_text() writes it, or nothing once that would pass `limit`
// bytes: a payload too large to carry is written only as far as the limit.
std::optional<std::string> text_within(const base::Json& value, size_t limit) {
  struct Full {};
  class Bounded : public nlohmann::detail::output_adapter_protocol<char> {
   public:
    Bounded(std::string& out, size_t limit) : out_(out), limit_(limit) {}
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, std::size_t n) override {
      if (out_.size() + n > limit_) throw Full{};
      out_.append(s, n);
    }

   private:
    std::string& out_;
    size_t limit_;
  };
  std::string out;
  try {
    nlohmann::detail::serializer<base::Json> writer(std::make_shared<Bounded>(out, limit), ' ',
                                                    base::Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
  } catch (const Full&) {
    return std::nullopt;
  }
  return out;
}

// Frees `args` off the main thread when it holds anything to speak of.
void free_later(base::Json& args) {
  if (!args.is_structured() || args.empty()) return;
  auto held = std::make_shared<base::Json>(std::move(args));
  releaser().post([held] {});
}

}  // namespace

// Per page: the bytes of messages received and not yet answered and of
// answers not yet handed on, how many received messages wait to be routed
// (those on the decoding thread, or on their way back to the main thread),
// which load of the page is current, and whether a new one has begun and not
// yet replaced the page.
struct Channel::Flight {
  std::mutex mu;
  std::map<std::string, size_t> bytes;
  std::map<std::string, size_t> waiting;
  std::map<std::string, uint64_t> generation;
  std::map<std::string, bool> loading;
  // The channel is gone: a decoded message goes no further. Its own lock, so
  // work the App drops while it is held may still land its bytes.
  std::mutex closing;
  bool closed = false;
};

namespace {

// A received message's bytes, counted against its page until it is answered
// (or its answerer is dropped, which answers too), then its answer's until
// the answer has been handed on. `size` is under `mu`.
struct InFlight {
  InFlight(std::shared_ptr<void> keep, std::mutex* mu, std::map<std::string, size_t>* bytes, std::string webview,
           size_t size)
      : flight_keep(std::move(keep)), mu(mu), bytes(bytes), webview(std::move(webview)), size(size) {}
  std::shared_ptr<void> flight_keep;
  std::mutex* mu;
  std::map<std::string, size_t>* bytes;
  std::string webview;
  size_t size;
  std::atomic<bool> landed{false};

  void land() {
    if (landed.exchange(true)) return;
    std::lock_guard lock(*mu);
    auto it = bytes->find(webview);
    if (it == bytes->end()) return;
    it->second -= std::min(it->second, size);
    if (it->second == 0) bytes->erase(it);
  }
  ~InFlight() { land(); }
};

// The answer as reply_text() writes it, or nothing once it would pass `limit`
// bytes.
std::optional<std::string> reply_within(base::Result<base::Json> r, size_t limit) {
  base::Json out = reply_object(std::move(r));
  auto text = text_within(out, limit);
  base::release_json(out);
  return text;
}

}  // namespace

Channel::Channel(App& app, Commands commands, std::vector<Plugin> plugins, std::string version, Deliver deliver)
    : app_(app),
      commands_(std::move(commands)),
      plugins_(std::move(plugins)),
      version_(std::move(version)),
      deliver_(std::move(deliver)),
      flight_(std::make_shared<Flight>()) {}

Channel::~Channel() {
  std::lock_guard lock(flight_->closing);
  flight_->closed = true;
}

void Channel::receive_unbounded(std::string_view text, const std::string& webview, Answerer answer) {
  std::optional<base::Result<PageMessage>> msg;
  try {
    msg.emplace(decode_message(text));
  } catch (const std::bad_alloc&) {
    return answer(base::err(kOutOfMemoryText));
  }
  route_decoded(std::move(*msg), webview, std::move(answer));
}

void Channel::receive_bounded_in_order(std::string_view text, std::shared_ptr<const void> holder,
                                       const std::string& webview, Reply reply) {
  const size_t size = text.size();
  if (size > base::kMaxMessageBytes) return reply(reply_text(base::err(base::too_large_text(size))), nullptr);
  // Each message keeps room for a short answer, which then never passes the
  // bound that its message passed.
  const size_t charge = std::max(size, kAnswerRoomBytes);
  size_t would_hold = 0;
  bool in_place = false, reloading = false;
  uint64_t generation = 0;
  {
    std::lock_guard lock(flight_->mu);
    reloading = flight_->loading.count(webview) != 0;
    generation = flight_->generation[webview];
    size_t& held = flight_->bytes[webview];
    would_hold = held + charge;
    if (!reloading && would_hold <= kMaxBytesInFlight) {
      held = would_hold;
      size_t& waiting = flight_->waiting[webview];
      in_place = waiting == 0 && size <= kDecodeInPlaceBytes;
      if (!in_place) ++waiting;
    } else if (held == 0) {
      flight_->bytes.erase(webview);
    }
  }
  if (reloading) return reply(reply_text(base::err(page_reloaded_text())), nullptr);
  if (would_hold > kMaxBytesInFlight) return reply(reply_text(base::err(too_much_in_flight_text(would_hold))), nullptr);
  auto ticket = std::make_shared<InFlight>(flight_, &flight_->mu, &flight_->bytes, webview, charge);
  // The answer takes its message's place against the bound, and is refused
  // when it would pass it; either way it counts until the page has it.
  Answerer landing = [ticket, reply = std::move(reply)](base::Result<base::Json> r) {
    size_t others = 0;
    {
      std::lock_guard lock(*ticket->mu);
      auto it = ticket->bytes->find(ticket->webview);
      const size_t held = it != ticket->bytes->end() ? it->second : 0;
      others = held - std::min(held, ticket->size);
    }
    const size_t room = std::max(ticket->size, kMaxBytesInFlight - std::min(others, kMaxBytesInFlight));
    std::optional<std::string> text;
    try {
      text = reply_within(std::move(r), room);
      if (!text) text = reply_text(base::err(answer_too_large_text(kMaxBytesInFlight)));
    } catch (const std::bad_alloc&) {
      text.reset();
    }
    if (!text) {
      text.emplace(std::string(R"({"ok":false,"error":")") + kOutOfMemoryText + "\"}");
    }
    {
      std::lock_guard lock(*ticket->mu);
      if (!ticket->landed) {
        size_t& held = (*ticket->bytes)[ticket->webview];
        held = held - std::min(held, ticket->size) + text->size();
        ticket->size = text->size();
      }
    }
    reply(std::move(*text), std::shared_ptr<void>(nullptr, [ticket](void*) { ticket->land(); }));
  };
  if (in_place) return receive_unbounded(text, webview, std::move(landing));

  decoder().post([this, flight = flight_, text, holder = std::move(holder), webview, generation,
                  answer = std::move(landing)]() mutable {
    // Nothing may escape the decoding thread: memory that has run out is the
    // call's answer, or, when even that cannot be made, the dropped call's.
    std::shared_ptr<std::optional<base::Result<PageMessage>>> msg;
    try {
      msg = std::make_shared<std::optional<base::Result<PageMessage>>>();
      msg->emplace(decode_message(text));
    } catch (const std::bad_alloc&) {
      try {
        if (!msg) msg = std::make_shared<std::optional<base::Result<PageMessage>>>();
        msg->emplace(base::err(kOutOfMemoryText));
      } catch (const std::bad_alloc&) {
        return;
      }
    }
    holder.reset();
    // Held while posting, so the channel is not destroyed meanwhile (after
    // quitting has begun, the App drops what is posted).
    std::lock_guard closing(flight->closing);
    if (flight->closed) return;
    app_.post([this, flight, msg, webview, generation, answer = std::move(answer)]() mutable {
      {
        std::lock_guard closing(flight->closing);
        if (flight->closed) return;
      }
      bool current = false;
      {
        std::lock_guard lock(flight->mu);
        auto it = flight->waiting.find(webview);
        if (it != flight->waiting.end() && --it->second == 0) flight->waiting.erase(it);
        current = flight->generation[webview] == generation;
      }
      // The page it came from is gone: what it asked for (a recording
      // started, a listener) would land in the page that replaced it.
      if (!current) {
        auto left = std::move(*msg);
        if (left->ok()) free_later((*left)->args);
        return answer(base::err(page_reloaded_text()));
      }
      route_decoded(std::move(**msg), webview, std::move(answer));
    });
  });
}

void Channel::route_decoded(base::Result<PageMessage> msg, const std::string& webview, Answerer answer) {
  if (!msg) return answer(std::move(msg).take_error());
  // Arguments join the call last: should memory run out on the way, what
  // unwinding frees holds nothing the library would need memory to free.
  Invocation inv{std::move(msg->cmd), base::Json(), &app_, webview, std::move(answer)};
  inv.args = std::move(msg->args);
  route_in_place(inv);
  free_later(inv.args);
}

// Memory that runs out anywhere on a call's road (a plugin or an event call,
// handing a command to the pool) is that call's failure, answered, never the
// application's end. The answerer is shared so the call can still be
// answered once after the road has taken it.
void Channel::route(Invocation inv) { route_in_place(inv); }

void Channel::route_in_place(Invocation& inv) {
  std::shared_ptr<std::atomic<bool>> answered;
  std::shared_ptr<Answerer> inner;
  try {
    answered = std::make_shared<std::atomic<bool>>(false);
    inner = std::make_shared<Answerer>(std::move(inv.answer));
    inv.answer = [answered, inner](base::Result<base::Json> r) {
      if (!answered->exchange(true)) (*inner)(std::move(r));
    };
    route_answering_once(inv);
  } catch (const std::bad_alloc&) {
    base::release_json(inv.args);
    if (!inner) return inv.answer(base::err(kOutOfMemoryText));
    if (!answered->exchange(true)) (*inner)(base::err(kOutOfMemoryText));
  }
}

void Channel::route_answering_once(Invocation& inv) {
  std::string plugin, command;
  if (split_plugin_command(inv.name, &plugin, &command)) {
    if (!capability_allows(inv.webview_label, plugin, command)) {
      return inv.answer(base::err(refused_text(plugin, command)));
    }
    PluginCall call{app_, inv.webview_label, command, base::Json(), std::move(inv.answer)};
    call.args = std::move(inv.args);
    // What the plugin leaves of the arguments goes back to the call's owner.
    struct GiveBack {
      base::Json& from;
      base::Json& to;
      ~GiveBack() { to = std::move(from); }
    } give_back{call.args, inv.args};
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
    const std::string event = str("event");
    if (event.empty()) return call.answer(base::err("emit needs `event`"));
    auto payload = a.find("payload");
    const std::optional<std::string> written =
        payload != a.end() ? text_within(*payload, kMaxEmitPayloadBytes) : std::optional<std::string>("null");
    if (!written) return call.answer(base::err(emit_too_large_text()));
    const std::string& text = *written;
    std::vector<const std::string*> pages;
    for (const Listener& l : listeners_) {
      if (l.event == event && std::none_of(pages.begin(), pages.end(), [&](auto* p) { return *p == l.webview; })) {
        pages.push_back(&l.webview);
      }
    }
    const size_t bytes = text.size() * pages.size();
    if (!spend_emit_budget(call.webview, bytes)) return call.answer(base::err(emit_over_budget_text(bytes)));
    emit_written(event, text);
    return call.answer(base::Json(nullptr));
  }
  call.answer(base::err(not_supported_text("event", call.command)));
}

// The payload travels as an argument of the page's function, never as part
// of a script's text, and is written out once, not once per listener.
void Channel::emit(const std::string& event, const base::Json& payload) {
  const bool heard = std::any_of(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.event == event; });
  if (heard) emit_written(event, base::to_text(payload));
}

// Each page gets the event once: its listeners' handlers, and in the text
// the event, their listener ids in the same order and the payload.
size_t Channel::emit_written(const std::string& event, const std::string& payload_text) {
  struct Page {
    const std::string* webview;
    std::vector<int64_t> handlers;
    base::Json ids = base::Json::array();
  };
  std::vector<Page> pages;
  for (const Listener& l : listeners_) {
    if (l.event != event) continue;
    auto it = std::find_if(pages.begin(), pages.end(), [&](const Page& p) { return *p.webview == l.webview; });
    if (it == pages.end()) it = pages.insert(pages.end(), Page{&l.webview, {}});
    it->handlers.push_back(l.handler);
    it->ids.push_back(l.id);
  }
  size_t handed = 0;
  for (Page& p : pages) {
    base::Json head = base::Json::object();
    head["event"] = event;
    head["ids"] = std::move(p.ids);
    std::string text = base::to_text(head);
    text.pop_back();  // the closing brace
    text += ",\"payload\":" + payload_text + "}";
    handed += text.size();
    deliver(*p.webview, Handlers(std::move(p.handlers)), text);
  }
  return handed;
}

bool Channel::spend_emit_budget(const std::string& webview, size_t bytes) {
  const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  auto [it, fresh] = emit_budgets_.try_emplace(webview);
  Budget& b = it->second;
  if (fresh) {
    b.bytes = static_cast<double>(kEmitBytesPerSecond);
  } else {
    const double seconds = std::chrono::duration<double>(now - b.at).count();
    b.bytes = std::min(static_cast<double>(kEmitBytesPerSecond), b.bytes + std::max(0.0, seconds) * kEmitBytesPerSecond);
  }
  b.at = now;
  if (static_cast<double>(bytes) > b.bytes) return false;
  b.bytes -= static_cast<double>(bytes);
  return true;
}

void Channel::deliver(const std::string& webview, const Handlers& handlers, const std::string& text) const {
  if (deliver_) deliver_(webview, handlers, text);
}

void Channel::page_loading(const std::string& webview) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview == webview; });
  {
    std::lock_guard lock(flight_->mu);
    ++flight_->generation[webview];
    flight_->loading[webview] = true;
  }
  for (auto& p : plugins_) {
    if (p.on_page_load) p.on_page_load(app_, webview);
  }
}

void Channel::page_loaded(const std::string& webview) {
  std::lock_guard lock(flight_->mu);
  // What the old page sent while the new load was on its way is refused too.
  if (flight_->loading.erase(webview) != 0) ++flight_->generation[webview];
}

void Channel::page_closed(const std::string& webview) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview == webview; });
  std::lock_guard lock(flight_->mu);
  ++flight_->generation[webview];
  flight_->loading.erase(webview);
  emit_budgets_.erase(webview);
}

void Channel::exiting() {
  for (auto& p : plugins_) {
    if (p.on_exit) p.on_exit(app_);
  }
}

}  // namespace host
