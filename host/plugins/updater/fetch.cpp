/*
 * Downloads one address into memory with libsoup, driven by callbacks on the caller's main
 * context, and reads the download limits from the environment. A fetch has one asynchronous call
 * pending at a time: on_sent handles the headers and may go back to start() for a redirect, then
 * read_next and on_read alternate until the stream ends. Two timers run beside this and can only
 * cancel the pending call, whose callback then reports the failure. Every path ends in finish(),
 * which frees the object and hands over the result.
 */
#include "host/plugins/updater/fetch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/plugins/updater/address.h"

namespace host {

namespace {

constexpr int kMaxRedirects = 5;
constexpr gsize kReadChunk = 64 * 1024;

// Picks the largest unit that divides evenly: 60000 ms gives "1 minute", 90000 ms "90 seconds",
// 1500 ms "1.5 seconds".
std::string duration_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g seconds", static_cast<double>(ms) / 1000.0);
  return buf;
}

GSource* attach_timer(std::chrono::milliseconds every, GSourceFunc fn, gpointer data) {
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(every.count(), 1)));
  g_source_set_callback(source, fn, data, nullptr);
  // The loop that runs this fetch's callbacks (the main thread's, or a test's).
  g_source_attach(source, g_main_context_get_thread_default());
  return source;
}

// Destroying detaches the source from its loop; the unref then gives up the reference held since
// attach_timer. Null is accepted because a fetch can end before its rate timer exists.
void drop_timer(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// One fetch under way; the object deletes itself after calling on_done.
struct Fetch {
  FetchRequest request;

  int redirects = 0;
  SoupMessage* msg = nullptr;
  GInputStream* stream = nullptr;
  std::string body;
  GCancellable* cancel = g_cancellable_new();
  GSource* deadline_timer = nullptr;
  GSource* rate_timer = nullptr;
  // Bytes received since the rate timer last fired.
  size_t window_bytes = 0;
  std::string stopped;  // why the fetch was cancelled, once it was

  explicit Fetch(FetchRequest r) : request(std::move(r)) {}

  ~Fetch() {
    drop_timer(deadline_timer);
    drop_timer(rate_timer);
    g_object_unref(cancel);
    if (stream) g_object_unref(stream);
    if (msg) g_object_unref(msg);
  }

  const std::string& url() const { return request.url; }
  const UpdateLimits& limits() const { return request.limits; }

  // The deadline is armed once here, not in start(), so it covers all redirects together. A
  // refused address makes start() finish at once, so on_done can run before fetch() returns.
  void begin() {
    deadline_timer = attach_timer(limits().deadline, on_deadline, this);
    start();
  }

  // Runs again for each redirect, so every hop passes the address check. That depends on the
  // no-redirect flag below, which keeps libsoup from following a hop by itself.
  void start() {
    if (!update_url_allowed(url())) {
      return finish(base::err("refused address " + url() + ": only https, or http to this computer, is allowed"));
    }
    if (msg) g_object_unref(msg);
    msg = soup_message_new("GET", url().c_str());
    if (!msg) return finish(base::err("malformed address " + url()));
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    soup_session_send_async(request.session, msg, G_PRIORITY_DEFAULT, cancel, on_sent, this);
  }

  // The first reason is kept. An empty `stopped` means still running, so `why` must not be empty.
  void stop(std::string why) {
    if (!stopped.empty()) return;
    stopped = std::move(why);
    g_cancellable_cancel(cancel);  // the pending call ends with an error, and fail() gives the reason
  }

  static gboolean on_deadline(gpointer data) {
    auto* f = static_cast<Fetch*>(data);
    f->stop("not finished within " + duration_text(f->limits().deadline));
    return G_SOURCE_CONTINUE;  // the source goes with the fetch
  }

  // Windows follow one another and do not slide: the count starts from zero each time. With
  // lowest_bytes at 1000, 999 bytes stop the fetch and 1000 do not; 0 turns the check off.
  static gboolean on_rate_window(gpointer data) {
    auto* f = static_cast<Fetch*>(data);
    if (f->window_bytes < f->limits().lowest_bytes) {
      f->stop("too slow: " + std::to_string(f->window_bytes) + " bytes in " + duration_text(f->limits().rate_window) +
              ", at least " + std::to_string(f->limits().lowest_bytes) + " are needed");
    }
    f->window_bytes = 0;
    return G_SOURCE_CONTINUE;
  }

  static void on_sent(GObject* source, GAsyncResult* res, gpointer data) {
    auto* f = static_cast<Fetch*>(data);
    GError* error = nullptr;
    GInputStream* s = soup_session_send_finish(SOUP_SESSION(source), res, &error);
    if (!s) return f->fail(error);
    const guint status = soup_message_get_status(f->msg);
    SoupMessageHeaders* headers = soup_message_get_response_headers(f->msg);
    if (SOUP_STATUS_IS_REDIRECTION(status)) {
      g_object_unref(s);
      const char* location = soup_message_headers_get_one(headers, "Location");
      // Five redirects are followed and the sixth fails.
      if (!location || ++f->redirects > kMaxRedirects) {
        return f->finish(base::err("too many or broken redirects from " + f->url()));
      }
      // Location may be relative, so it is resolved against the address that sent it.
      char* next = g_uri_resolve_relative(f->url().c_str(), location, G_URI_FLAGS_NONE, nullptr);
      if (!next) return f->finish(base::err("malformed redirect from " + f->url()));
      f->request.url = next;
      g_free(next);
      return f->start();
    }
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
      g_object_unref(s);
      return f->finish(base::err(f->url() + " answered HTTP status " + std::to_string(status)));
    }
    // From here the destructor releases the stream; the exits above had to release it themselves.
    f->stream = s;
    std::optional<int64_t> length;
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      length = soup_message_headers_get_content_length(headers);
      // An announced length over the limit fails before any body is read. Without one, on_started
      // gets an empty optional and the check in on_read does the work.
      if (static_cast<uint64_t>(*length) > f->request.limit) return f->finish(base::err(f->url() + " is too large"));
    }
    if (f->request.on_started) f->request.on_started(length);
    // Started only now, so waiting for the headers counts against the deadline alone.
    f->rate_timer = attach_timer(f->limits().rate_window, on_rate_window, f);
    f->read_next();
  }

  void read_next() { g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, cancel, on_read, this); }

  static void on_read(GObject* source, GAsyncResult* res, gpointer data) {
    auto* f = static_cast<Fetch*>(data);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, &error);
    if (!bytes) return f->fail(error);
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Zero bytes without an error mark the end of the stream.
    if (size == 0) {
      g_bytes_unref(bytes);
      return f->finish(std::move(f->body));
    }
    // Checked before appending, so the body never grows past the limit; exactly the limit is
    // accepted.
    if (f->body.size() + size > f->request.limit) {
      g_bytes_unref(bytes);
      return f->finish(base::err(f->url() + " is too large"));
    }
    f->body.append(p, size);
    f->window_bytes += size;
    g_bytes_unref(bytes);
    if (f->request.on_chunk) f->request.on_chunk(size);
    f->read_next();
  }

  // Takes ownership of `error`. A reason left by stop() wins over the error's own text, which
  // would only tell of a cancellation.
  void fail(GError* error) {
    std::string text = !stopped.empty() ? stopped : error ? error->message : "unknown error";
    g_clear_error(&error);
    finish(base::err("cannot fetch " + url() + ": " + text));
  }

  // Deletes the object, so callers must return without touching it again. on_done is moved out
  // first to outlive it, and `r` is taken by value because it may hold the body.
  void finish(base::Result<std::string> r) {
    auto done = std::move(request.on_done);
    delete this;
    done(std::move(r));
  }
};

// A positive number of seconds, to the millisecond.
std::optional<std::chrono::milliseconds> seconds_text(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double s = std::strtod(text.c_str(), &end);
  // The whole text must be read, so "5s" is refused. The cap of 1e6 seconds gives 1e9 ms, which
  // still fits the timer's guint.
  if (end != text.c_str() + text.size() || !std::isfinite(s) || s <= 0 || s > 1e6) return std::nullopt;
  // "1.5" gives 1500; "0.0001" rounds to 0 and is raised to 1 ms.
  return std::chrono::milliseconds(std::max<int64_t>(1, std::llround(s * 1000)));
}

}  // namespace

void fetch(FetchRequest request) { (new Fetch(std::move(request)))->begin(); }

UpdateLimits update_limits_from_environment() {
  UpdateLimits limits;
  if (const char* d = std::getenv("MIRLO_UPDATE_DEADLINE"); d && *d) {
    if (auto ms = seconds_text(d)) {
      limits.deadline = *ms;
    } else {
      std::cerr << "MIRLO_UPDATE_DEADLINE ignored: not a positive number of seconds: " << d << std::endl;
    }
  }
  if (const char* r = std::getenv("MIRLO_UPDATE_LOWEST_RATE"); r && *r) {
    const std::string text(r);
    const auto slash = text.find('/');
    std::optional<std::chrono::milliseconds> window;
    uint64_t bytes = 0;
    bool ok = slash != std::string::npos && slash > 0;
    if (ok) {
      const std::string count = text.substr(0, slash);
      // At most 15 digits, so stoull can neither throw nor overflow.
      ok = count.find_first_not_of("0123456789") == std::string::npos && count.size() <= 15;
      if (ok) bytes = std::stoull(count);
      window = seconds_text(text.substr(slash + 1));
      ok = ok && window;
    }
    // Both values change together or not at all: "4096/10" sets 4096 bytes per 10000 ms, while
    // "4096/" keeps both defaults.
    if (ok) {
      limits.lowest_bytes = bytes;
      limits.rate_window = *window;
    } else {
      std::cerr << "MIRLO_UPDATE_LOWEST_RATE ignored: not BYTES/SECONDS: " << r << std::endl;
    }
  }
  return limits;
}

}  // namespace host
