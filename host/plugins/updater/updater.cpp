#include "host/plugins/updater/updater.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>

#include "host/context.h"
#include "host/plugins/updater/minisign.h"
#include "base/worker_pool.h"

namespace host {

namespace {

#if defined(__x86_64__)
constexpr const char* kPlatform = "linux-x86_64";
#elif defined(__aarch64__)
constexpr const char* kPlatform = "linux-aarch64";
#elif defined(__i386__)
constexpr const char* kPlatform = "linux-i686";
#else
constexpr const char* kPlatform = "linux-unknown";
#endif

constexpr size_t kMaxManifest = 1 << 20;
constexpr size_t kMaxPackage = size_t{512} << 20;
constexpr int kMaxRedirects = 5;
constexpr gsize kReadChunk = 64 * 1024;

// ---- versions ----

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<uint64_t> numeric_part(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!g_ascii_isalnum(c) && c != '-') return false;
  }
  return true;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers order first
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- addresses ----

bool loopback_host(const char* host) {
  if (!host) return false;
  std::string h(host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (g_ascii_strcasecmp(h.c_str(), "localhost") == 0) return true;
  GInetAddress* addr = g_inet_address_new_from_string(h.c_str());
  if (!addr) return false;
  const bool loop = g_inet_address_get_is_loopback(addr);
  g_object_unref(addr);
  return loop;
}

// ---- fetching ----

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

void drop_timer(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// One GET with its redirects, read in chunks. Main thread only; the object
// deletes itself after calling on_done.
//
// The session's timeout bounds each read only: a server that sends a byte
// now and then would hold the fetch forever. So the whole fetch, redirects
// included, has a deadline, and once the body flows every window of time
// must bring a least number of bytes; either failing cancels what is under
// way and the fetch fails with the reason.
struct Fetch {
  SoupSession* session = nullptr;
  std::string url;
  size_t limit = 0;
  UpdateLimits limits;
  std::function<void(std::optional<int64_t>)> on_started;
  std::function<void(size_t)> on_chunk;
  std::function<void(Result<std::string>)> on_done;

  int redirects = 0;
  SoupMessage* msg = nullptr;
  GInputStream* stream = nullptr;
  std::string body;
  GCancellable* cancel = g_cancellable_new();
  GSource* deadline_timer = nullptr;
  GSource* rate_timer = nullptr;
  size_t window_bytes = 0;
  std::string stopped;  // why the fetch was cancelled, once it was

  ~Fetch() {
    drop_timer(deadline_timer);
    drop_timer(rate_timer);
    g_object_unref(cancel);
    if (stream) g_object_unref(stream);
    if (msg) g_object_unref(msg);
  }

  void begin() {
    deadline_timer = attach_timer(limits.deadline, on_deadline, this);
    start();
  }

  void start() {
    if (!update_url_allowed(url)) {
      return finish(err("refused address " + url + ": only https, or http to this computer, is allowed"));
    }
    if (msg) g_object_unref(msg);
    msg = soup_message_new("GET", url.c_str());
    if (!msg) return finish(err("malformed address " + url));
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    soup_session_send_async(session, msg, G_PRIORITY_DEFAULT, cancel, on_sent, this);
  }

  void stop(std::string why) {
    if (!stopped.empty()) return;
    stopped = std::move(why);
    g_cancellable_cancel(cancel);  // the pending call ends with an error, and fail() gives the reason
  }

  static gboolean on_deadline(gpointer data) {
    auto* f = static_cast<Fetch*>(data);
    f->stop("not finished within " + duration_text(f->limits.deadline));
    return G_SOURCE_CONTINUE;  // the source goes with the fetch
  }

  static gboolean on_rate_window(gpointer data) {
    auto* f = static_cast<Fetch*>(data);
    if (f->window_bytes < f->limits.lowest_bytes) {
      f->stop("too slow: " + std::to_string(f->window_bytes) + " bytes in " + duration_text(f->limits.rate_window) +
              ", at least " + std::to_string(f->limits.lowest_bytes) + " are needed");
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
      if (!location || ++f->redirects > kMaxRedirects) {
        return f->finish(err("too many or broken redirects from " + f->url));
      }
      char* next = g_uri_resolve_relative(f->url.c_str(), location, G_URI_FLAGS_NONE, nullptr);
      if (!next) return f->finish(err("malformed redirect from " + f->url));
      f->url = next;
      g_free(next);
      return f->start();
    }
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
      g_object_unref(s);
      return f->finish(err(f->url + " answered HTTP status " + std::to_string(status)));
    }
    f->stream = s;
    std::optional<int64_t> length;
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      length = soup_message_headers_get_content_length(headers);
      if (static_cast<uint64_t>(*length) > f->limit) return f->finish(err(f->url + " is too large"));
    }
    if (f->on_started) f->on_started(length);
    f->rate_timer = attach_timer(f->limits.rate_window, on_rate_window, f);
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
    if (size == 0) {
      g_bytes_unref(bytes);
      return f->finish(std::move(f->body));
    }
    if (f->body.size() + size > f->limit) {
      g_bytes_unref(bytes);
      return f->finish(err(f->url + " is too large"));
    }
    f->body.append(p, size);
    f->window_bytes += size;
    g_bytes_unref(bytes);
    if (f->on_chunk) f->on_chunk(size);
    f->read_next();
  }

  void fail(GError* error) {
    std::string text = !stopped.empty() ? stopped : error ? error->message : "unknown error";
    g_clear_error(&error);
    finish(err("cannot fetch " + url + ": " + text));
  }

  void finish(Result<std::string> r) {
    auto done = std::move(on_done);
    delete this;
    done(std::move(r));
  }
};

// ---- the plugin's state (main thread) ----

struct Pending {
  std::string version;
  std::string url;
  std::string signature;
};

struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::filesystem::path target;
  std::string target_error;
  std::map<int64_t, Pending> pending;
  int64_t next_rid = 1;
  bool installing = false;
  UpdateLimits limits;
  SoupSession* session = nullptr;

  SoupSession* http() {
    if (!session) {
      const std::string agent = "Mirlo/" + current_version;
      session = soup_session_new_with_options("timeout", 60, "idle-timeout", 60, "user-agent", agent.c_str(), nullptr);
    }
    return session;
  }
};

void fetch(Updater& u, std::string url, size_t limit, std::function<void(std::optional<int64_t>)> on_started,
           std::function<void(size_t)> on_chunk, std::function<void(Result<std::string>)> on_done) {
  auto* f = new Fetch;
  f->session = u.http();
  f->url = std::move(url);
  f->limit = limit;
  f->limits = u.limits;
  f->on_started = std::move(on_started);
  f->on_chunk = std::move(on_chunk);
  f->on_done = std::move(on_done);
  f->begin();
}

std::string text_or_empty(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json string_or_null(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? *it : Json(nullptr);
}

struct Manifest {
  std::string version_text;
  Version version;
  Json notes, pub_date;
  Pending pending;
};

Result<Manifest> parse_manifest(const std::string& text) {
  Json doc = parse_json_text(text);
  if (doc.is_discarded() || !doc.is_object()) return err("the update manifest is not a JSON object");
  Manifest m;
  m.version_text = text_or_empty(doc, "version");
  auto v = parse_version(m.version_text);
  if (!v) return err("the update manifest's version \"" + m.version_text + "\" is not a semantic version");
  m.version = *v;
  m.notes = string_or_null(doc, "notes");
  m.pub_date = string_or_null(doc, "pub_date");
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object() || !platforms->contains(kPlatform) ||
      !(*platforms)[kPlatform].is_object()) {
    return err(std::string("the update manifest has no package for ") + kPlatform);
  }
  const Json& entry = (*platforms)[kPlatform];
  m.pending.version = m.version_text;
  m.pending.url = text_or_empty(entry, "url");
  m.pending.signature = text_or_empty(entry, "signature");
  if (m.pending.url.empty() || m.pending.signature.empty()) {
    return err(std::string("the update manifest's ") + kPlatform + " entry needs a url and a signature");
  }
  return m;
}

void check_endpoint(std::shared_ptr<Updater> u, size_t index, std::string last_error, Answerer answer) {
  if (index >= u->endpoints.size()) return answer(err("Update check failed: " + last_error));
  fetch(*u, u->endpoints[index], kMaxManifest, nullptr, nullptr,
        [u, index, answer](Result<std::string> body) mutable {
          if (!body) return check_endpoint(u, index + 1, body.error(), std::move(answer));
          auto m = parse_manifest(*body);
          if (!m) return check_endpoint(u, index + 1, m.error(), std::move(answer));
          auto current = parse_version(u->current_version);
          if (current && compare_versions(m->version, *current) <= 0) return answer(Json(nullptr));
          // Only the latest offer stays: a page asks again after a reload, never
          // for an older one.
          const int64_t rid = u->next_rid++;
          u->pending.clear();
          u->pending[rid] = m->pending;
          Json out = Json::object();
          out["rid"] = rid;
          out["version"] = m->version_text;
          out["currentVersion"] = u->current_version;
          out["date"] = m->pub_date;
          out["body"] = m->notes;
          answer(out);
        });
}

void check(const std::shared_ptr<Updater>& u, PluginCall& call) {
  if (u->endpoints.empty()) return call.answer(err("Update check failed: no update endpoint is configured"));
  if (u->pubkey.empty()) return call.answer(err("Update check failed: no update public key is configured"));
  if (auto key = minisign::parse_public_key(u->pubkey); !key) {
    return call.answer(err("Update check failed: " + key.error()));
  }
  check_endpoint(u, 0, "", std::move(call.answer));
}

// Worker thread: nothing is written unless the package verifies.
Result<void> verify_and_install(const std::string& pubkey, const Pending& p, const std::filesystem::path& target,
                                const std::string& target_error, const std::string& package) {
  auto key = minisign::parse_public_key(pubkey);
  if (!key) return err("Update refused: " + key.error());
  auto sig = minisign::parse_signature(p.signature);
  if (!sig) return err("Update refused: " + sig.error());
  if (auto ok = minisign::verify(*key, *sig, package); !ok) return err("Update refused: " + ok.error());
  if (target.empty()) return err("Update install failed: " + target_error);
  if (auto ok = replace_executable(target, package); !ok) return err("Update install failed: " + ok.error());
  return {};
}

void download_and_install(const std::shared_ptr<Updater>& u, PluginCall& call) {
  auto rid = call.args.find("rid");
  if (rid == call.args.end() || !rid->is_number_integer()) {
    return call.answer(err("download_and_install needs a numeric `rid`"));
  }
  auto found = u->pending.find(rid->get<int64_t>());
  if (found == u->pending.end()) return call.answer(err("no update with this id: check for updates first"));
  std::optional<int64_t> channel;
  if (auto ch = call.args.find("onEvent"); ch != call.args.end() && ch->is_number_integer()) {
    channel = ch->get<int64_t>();
  }
  if (u->installing) return call.answer(err("an update is already being installed"));
  u->installing = true;

  App* app = &call.app;
  const std::string webview = call.webview;
  auto send = [app, webview, channel](const char* event, Json data) {
    if (!channel) return;
    Json message = {{"event", event}};
    if (!data.is_null() || std::string(event) == "Started") message["data"] = std::move(data);
    app->send_channel(webview, *channel, message);
  };
  const Pending pending = found->second;
  Answerer answer = std::move(call.answer);
  fetch(
      *u, pending.url, kMaxPackage,
      [send](std::optional<int64_t> length) {
        send("Started", {{"contentLength", length ? Json(*length) : Json(nullptr)}});
      },
      [send](size_t chunk) { send("Progress", {{"chunkLength", chunk}}); },
      [u, app, send, pending, answer](Result<std::string> package) mutable {
        if (!package) {
          u->installing = false;
          return answer(err("Update download failed: " + package.error()));
        }
        send("Finished", Json(nullptr));
        auto bytes = std::make_shared<std::string>(std::move(*package));
        spawn([u, app, pending, answer, bytes, pubkey = u->pubkey, target = u->target,
               target_error = u->target_error]() mutable {
          auto r = verify_and_install(pubkey, pending, target, target_error, *bytes);
          app->post([u] { u->installing = false; });
          if (!r) return answer(std::move(r).take_error());
          answer(Json(nullptr));
        });
      });
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A positive number of seconds, to the millisecond.
std::optional<std::chrono::milliseconds> seconds_text(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double s = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(s) || s <= 0 || s > 1e6) return std::nullopt;
  return std::chrono::milliseconds(std::max<int64_t>(1, std::llround(s * 1000)));
}

}  // namespace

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
      ok = count.find_first_not_of("0123456789") == std::string::npos && count.size() <= 15;
      if (ok) bytes = std::stoull(count);
      window = seconds_text(text.substr(slash + 1));
      ok = ok && window;
    }
    if (ok) {
      limits.lowest_bytes = bytes;
      limits.rate_window = *window;
    } else {
      std::cerr << "MIRLO_UPDATE_LOWEST_RATE ignored: not BYTES/SECONDS: " << r << std::endl;
    }
  }
  return limits;
}

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!identifier_ok(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  auto major = numeric_part(core[0]), minor = numeric_part(core[1]), patch = numeric_part(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release orders before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (int c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
  }
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

bool update_url_allowed(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool ok = false;
  if (host && *host && scheme) {
    if (g_ascii_strcasecmp(scheme, "https") == 0) ok = true;
    if (g_ascii_strcasecmp(scheme, "http") == 0) ok = loopback_host(host);
  }
  g_uri_unref(uri);
  return ok;
}

Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return err(errno_text("cannot read " + target.string()));
  if (!S_ISREG(old.st_mode)) return err(target.string() + " is not a regular file");
  const std::filesystem::path dir = target.parent_path();
  std::string tmp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return err(errno_text("cannot create a file in " + dir.string()));
  auto fail = [&](const std::string& what) -> Result<void> {
    const std::string text = errno_text(what);
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(text);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + tmp);
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot set the permissions of " + tmp);
  if (::fsync(fd) != 0) return fail("cannot flush " + tmp);
  if (::close(fd) != 0) {
    const std::string text = errno_text("cannot close " + tmp);
    ::unlink(tmp.c_str());
    return err(text);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const std::string text = errno_text("cannot replace " + target.string());
    ::unlink(tmp.c_str());
    return err(text);
  }
  // The rename itself reaches the disk with the folder.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Plugin updater_plugin() {
  auto u = std::make_shared<Updater>();
  Plugin p{"updater", {}, nullptr, nullptr};
  p.configure = [u](const Context& context) {
    u->current_version = context.version;
    const Json settings = context.plugin_settings.is_object() && context.plugin_settings.contains("updater")
                              ? context.plugin_settings["updater"]
                              : Json::object();
    u->endpoints.clear();
    if (auto e = settings.find("endpoints"); e != settings.end() && e->is_array()) {
      for (const Json& one : *e) {
        if (one.is_string() && !one.get<std::string>().empty()) u->endpoints.push_back(one.get<std::string>());
      }
    }
    u->pubkey = text_or_empty(settings, "pubkey");
    u->limits = update_limits_from_environment();
    std::error_code ec;
    u->target = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) {
      u->target.clear();
      u->target_error = "cannot find the running executable: " + ec.message();
    }
  };
  p.commands["check"] = [u](PluginCall& call) { check(u, call); };
  p.commands["download_and_install"] = [u](PluginCall& call) { download_and_install(u, call); };
  return p;
}

}  // namespace host
