// The page channel: every call a page, the driver or a test makes goes
// through here, and so does every event on its way to a page. GUI-free.
//
// A call is routed once, in one place: "plugin:NAME|cmd" is checked against
// the capability, then taken by the event plugin, the application's version,
// or the named plugin ("... is not supported" when none has it); any other
// name goes to the command handler, and a name it does not take is answered
// "Command NAME not found". Every call is answered exactly once.
//
// An allocation that fails on a call's way (decoding, routing, a plugin
// body) is answered kOutOfMemoryText; the application goes on.
//
// A page's message takes one of two roads to the same routing.
// receive_bounded_in_order(), the GTK backend's, is hostile pages' road: the
// message's bytes count against its page's kMaxBytesInFlight from the moment
// it arrives until it is answered, then its answer's until the backend has
// handed the answer to the page; a message that would pass the bound is
// refused at once, and so is an answer (the page is told to ask again). A
// message runs only for the page load that sent it: what a page sent before
// it began loading again, or while the new load had not yet replaced it, is
// refused. A small message with nothing of its page's ahead of it is decoded
// where it arrives, any other on the channel's decoding thread, and routed
// back on the main thread in the order the page sent them, so no message
// holds the main thread for the time its decoding takes. receive_unbounded()
// decodes and routes where it is called, with no bound on what is on its way
// (the tests).
//
// The channel keeps the pages' event listeners, at most
// kMaxListenersPerPage a page. An event reaches each page that listens for
// it once, its payload with the handlers to call there, so a listener costs
// the page a function call, not a delivery. A page's emit is bounded by its
// payload and by what the page's emits hand on in a second. Handing a
// message to a page is the one thing a backend does for it (Deliver): the
// GTK backend calls the page's bridge in the web view with that label; the
// headless app has no pages.
//
// Threads: receive_unbounded(), route() and call() may be called from any
// thread that may run a plugin command body (the GTK backend calls them on
// the main thread, the driver and the tests on their own);
// receive_bounded_in_order() is called on the main thread, which the App's
// post() reaches; the listeners are touched by the event plugin, emit(),
// page_loading(), page_loaded() and page_closed() only, which run on the main
// thread. A channel outlives every message it has received.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/app.h"
#include "host/channel/message.h"
#include "host/ipc.h"
#include "host/plugin.h"

namespace host {

// How many event listeners one page may hold. The interface holds about ten;
// an emit looks at each of them on the main thread, and the page calls each
// one for its event.
inline constexpr size_t kMaxListenersPerPage = 256;
// The longest event name a listener may wait for; the interface's are short
// ("whisper-stream-chunk"), and each listener keeps its name.
inline constexpr size_t kMaxEventName = 128;
std::string too_many_listeners_text();
std::string event_name_too_long_text();

// The most a page's emit may carry, its payload as written. The interface
// announces each stored transcription with its id and text, and a text may
// hold 1 MiB, which written out takes up to six bytes a byte (a control
// character as \u00XX): the bound is that with room for the id, so what
// was stored is always announced.
inline constexpr size_t kMaxEmitPayloadBytes = (size_t{6} << 20) + (size_t{64} << 10);
std::string emit_too_large_text();
// What a page's emits may hand on, a copy per page they reach, in one
// second: every delivery is the main thread's work and the receiving web
// process's memory. The budget comes back evenly over the second, and holds
// the largest announcement to two pages.
inline constexpr size_t kEmitBytesPerSecond = size_t{16} << 20;
std::string emit_over_budget_text(size_t bytes);

// The bytes one page may have on their way: messages received and not yet
// answered, and answers not yet handed to the page. Two messages of the
// largest size (each may hold some 20 times its text once decoded) and a
// MiB of the interface's own, which are some kB. Above it a message is
// refused at once, and so is an answer larger than its message's share.
inline constexpr size_t kMaxBytesInFlight = 2 * base::kMaxMessageBytes + (size_t{1} << 20);
// Each message counts as at least this, room for an answer that says done, an
// id or a row: such an answer takes its message's place and is never refused.
inline constexpr size_t kAnswerRoomBytes = size_t{4} << 10;
std::string too_much_in_flight_text(size_t bytes);
std::string answer_too_large_text(size_t bytes);
// A message the page sent before it began loading again.
std::string page_reloaded_text();
// Messages up to this size decode in well under a millisecond, where they
// arrive when nothing of their page's waits ahead of them.
inline constexpr size_t kDecodeInPlaceBytes = size_t{64} << 10;

class Channel {
 public:
  // Takes a call that is not a plugin's (true), or leaves it unanswered
  // (false) for the channel to answer "not found".
  using Commands = std::function<bool(Invocation&)>;
  // Who a delivery is for: one handler (a command's channel), or the
  // handlers of an event's listeners in one page, which share the text.
  using Handlers = std::variant<int64_t, std::vector<int64_t>>;
  // Hands `text` to the handlers a page registered in the web view
  // labelled `webview`. Main thread.
  using Deliver = std::function<void(const std::string& webview, const Handlers& handlers, const std::string& text)>;
  // Hands an answer, as the page's bridge reads it, to the page; the
  // answer counts against the page until `received` is dropped, which the
  // backend does once the page has it.
  using Reply = std::function<void(std::string text, std::shared_ptr<void> received)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  Channel(App& app, Commands commands, std::vector<Plugin> plugins = {}, std::string version = {},
          Deliver deliver = {});
  ~Channel();

  // A text a page posted: decoded by its length with the depth limit, then
  // routed, here and now; a message that does not decode is answered its
  // refusal. Nothing bounds what is on its way.
  void receive_unbounded(std::string_view text, const std::string& webview, Answerer answer);
  // A text a page posted, on the main thread, held to kMaxBytesInFlight and
  // routed in the order the page sent it: `text` stays readable as long as
  // `holder` is kept, which the channel keeps until the text is decoded (the
  // GTK backend holds the page's bytes there, uncopied).
  void receive_bounded_in_order(std::string_view text, std::shared_ptr<const void> holder, const std::string& webview,
                                Reply reply);
  void route(Invocation inv);
  // Routes a call and waits up to `wait` for its answer ("no answer" after
  // that). For the driver and the tests; never on the main thread.
  base::Result<base::Json> call(const std::string& name, base::Json args, const std::string& webview = "main",
                    std::chrono::seconds wait = std::chrono::hours(24));

  // Delivers an event to every listener for it. Main thread.
  void emit(const std::string& event, const base::Json& payload);
  // The one way a message reaches a page.
  void deliver(const std::string& webview, const Handlers& handlers, const std::string& text) const;
  // A page starts loading: its listeners are gone, what it sent and has not
  // yet been routed is refused, and the plugins are told. Until the new load
  // replaces the page (page_loaded), what the page sends is the old page's
  // and is refused too.
  void page_loading(const std::string& webview);
  // The load page_loading told of has replaced the page, or has ended
  // without replacing it.
  void page_loaded(const std::string& webview);
  // A page's window is gone: its listeners are forgotten.
  void page_closed(const std::string& webview);
  // The application is quitting: every plugin's exit hook runs.
  void exiting();

  const std::vector<Plugin>& plugins() const { return plugins_; }
  // The tests' clock for the emit budget.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

 private:
  struct Listener {
    std::string webview;
    std::string event;
    int64_t handler = 0;
    int64_t id = 0;
  };

  struct Flight;
  // Routes the call; leaves in inv.args what no one took of its arguments.
  void route_in_place(Invocation& inv);
  // route_in_place's body, once the call answers at most once.
  void route_answering_once(Invocation& inv);
  void route_decoded(base::Result<PageMessage> msg, const std::string& webview, Answerer answer);
  void event_plugin(PluginCall& call);
  // Hands the event on to each page that listens for it; answers the bytes
  // handed on.
  size_t emit_written(const std::string& event, const std::string& payload_text);
  // Takes `bytes` of `webview`'s emit budget, or answers false.
  bool spend_emit_budget(const std::string& webview, size_t bytes);
  Plugin* find_plugin(const std::string& name);

  App& app_;
  Commands commands_;
  std::vector<Plugin> plugins_;
  std::string version_;
  Deliver deliver_;
  std::vector<Listener> listeners_;
  int64_t next_event_id_ = 1;
  struct Budget {
    double bytes = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, Budget> emit_budgets_;
  Clock clock_;
  std::shared_ptr<Flight> flight_;
};

}  // namespace host
