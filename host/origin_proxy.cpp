#include "host/origin_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace host {

namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxChunkLine = 4096;
constexpr size_t kMaxTrailer = 64 * 1024;
constexpr int kConnectMs = 30'000;  // a name lookup and a connection, each
constexpr int kAcceptBackoffMs = 100;
constexpr int kLoggedRefusals = 100;
constexpr const char* kUnreadable = "a request the proxy cannot read";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

int default_port(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

// "host[:port]" with a plain host name, an IPv4 address or a bracketed IPv6
// one. Anything else (user information, blanks, an empty or oversized port)
// is no authority.
bool parse_authority(std::string_view a, int fallback_port, std::string* host, int* port) {
  std::string_view h, rest;
  if (!a.empty() && a[0] == '[') {
    const size_t close = a.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    h = a.substr(0, close + 1);
    rest = a.substr(close + 1);
    for (char c : h.substr(1, h.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
  } else {
    const size_t colon = a.find(':');
    h = a.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : a.substr(colon);
    if (h.empty()) return false;
    for (char c : h) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
    }
  }
  if (rest.empty()) {
    if (fallback_port <= 0) return false;
    *port = fallback_port;
  } else {
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
    int p = 0;
    for (char c : rest.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return false;
    *port = p;
  }
  *host = lower(h);
  return true;
}

std::string authority_text(const NetOrigin& o) {
  return o.port == default_port(o.scheme) ? o.host : o.host + ":" + std::to_string(o.port);
}

ProxyDecision refuse(std::string reason) {
  ProxyDecision d;
  d.kind = ProxyDecision::Kind::Refuse;
  d.reason = std::move(reason);
  return d;
}

bool is_allowed(const NetOrigin& o, const std::vector<NetOrigin>& allowed) {
  return std::find(allowed.begin(), allowed.end(), o) != allowed.end();
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool is_token(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// A Content-Length value: digits alone, small enough to count.
bool parse_length(std::string_view v, unsigned long long* out) {
  v = trim(v);
  if (v.empty() || v.size() > 18) return false;
  unsigned long long n = 0;
  for (char c : v) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + static_cast<unsigned long long>(c - '0');
  }
  *out = n;
  return true;
}

// The fields of a head after its first line, each as name (lower case) and
// value; false when a line is not a field (a folded line, a name that is
// not a token: forms that two readers may read two ways).
bool each_field(std::string_view head, const std::function<void(const std::string&, std::string_view,
                                                                   std::string_view)>& take) {
  size_t at = head.find("\r\n");
  if (at == std::string_view::npos) return false;
  at += 2;
  while (at < head.size()) {
    const size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view field = head.substr(at, end - at);
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) return false;
    take(lower(field.substr(0, colon)), trim(field.substr(colon + 1)), field);
    at = end + 2;
  }
  return true;
}

// How a message's body is framed, by its Content-Length and
// Transfer-Encoding fields.
struct Framing {
  bool ok = true;
  bool chunked = false;
  bool has_length = false;
  bool other_coding = false;  // a transfer coding whose last is not chunked: to the end of the connection
  bool both = false;          // a length and a coding together
  unsigned long long length = 0;
  bool close = false;         // "Connection: close"
  bool keep_alive = false;    // "Connection: keep-alive"
};

void read_framing(const std::string& name, std::string_view value, Framing* f) {
  if (name == "content-length") {
    unsigned long long n = 0;
    if (!parse_length(value, &n) || (f->has_length && n != f->length)) f->ok = false;
    f->has_length = true;
    f->length = n;
  } else if (name == "transfer-encoding") {
    const std::string codings = lower(value);
    const size_t comma = codings.rfind(',');
    const std::string_view last = trim(comma == std::string::npos ? std::string_view(codings)
                                                                  : std::string_view(codings).substr(comma + 1));
    f->chunked = last == "chunked";
    f->other_coding = !f->chunked;
  } else if (name == "connection") {
    const std::string tokens = lower(value);
    size_t at = 0;
    while (at <= tokens.size()) {
      const size_t comma = std::min(tokens.find(',', at), tokens.size());
      const std::string_view t = trim(std::string_view(tokens).substr(at, comma - at));
      if (t == "close") f->close = true;
      if (t == "keep-alive") f->keep_alive = true;
      at = comma + 1;
    }
  }
  f->both = f->has_length && (f->chunked || f->other_coding);
}

}  // namespace

std::string NetOrigin::text() const { return scheme + "://" + authority_text(*this); }

std::optional<NetOrigin> net_origin_of(std::string_view url) {
  NetOrigin o;
  if (starts_with_nocase(url, "http://")) {
    o.scheme = "http";
  } else if (starts_with_nocase(url, "https://")) {
    o.scheme = "https";
  } else {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(o.scheme.size() + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (!parse_authority(authority, default_port(o.scheme), &o.host, &o.port)) return std::nullopt;
  return o;
}

ProxyDecision decide_proxy_request(std::string_view head, const std::vector<NetOrigin>& allowed) {
  const size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return refuse(kUnreadable);
  const std::string_view line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return refuse(kUnreadable);
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  const bool plain = !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return c > 0x20 && c < 0x7f;
  });
  if (method.empty() || !plain || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return refuse(kUnreadable);
  }

  ProxyDecision d;
  if (method == "CONNECT") {
    // A tunnel carries TLS: the origin it stands for is https.
    d.target.scheme = "https";
    if (!parse_authority(target, 0, &d.target.host, &d.target.port)) return refuse(kUnreadable);
    if (!is_allowed(d.target, allowed)) return refuse(kProxyRefusedText + d.target.text());
    d.kind = ProxyDecision::Kind::Tunnel;
    return d;
  }

  if (!starts_with_nocase(target, "http://")) return refuse(kUnreadable);
  const std::string_view rest = target.substr(7);
  const size_t path_at = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, path_at);
  d.target.scheme = "http";
  if (!parse_authority(authority, 80, &d.target.host, &d.target.port)) return refuse(kUnreadable);
  if (!is_allowed(d.target, allowed)) return refuse(kProxyRefusedText + d.target.text());
  std::string path = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (path[0] == '?') path = "/" + path;

  // The same request in the form a server reads. Its body's framing must be
  // read alike here and there: the connection to the server is kept for the
  // next request, so a head two readers frame two ways is refused.
  d.kind = ProxyDecision::Kind::Forward;
  d.head = std::string(method) + " " + path + " " + std::string(version) + "\r\n";
  d.head += "Host: " + authority_text(d.target) + "\r\n";
  Framing f;
  const bool fields = each_field(head, [&](const std::string& name, std::string_view value, std::string_view field) {
    read_framing(name, value, &f);
    if (name != "host" && name != "connection" && name != "proxy-connection" && name != "keep-alive" &&
        name != "proxy-authorization" && name != "upgrade") {
      d.head.append(field.data(), field.size()).append("\r\n");
    }
  });
  if (!fields || !f.ok || f.both || f.other_coding) return refuse(kUnreadable);
  d.head += "\r\n";
  d.chunked = f.chunked;
  d.length = f.length;
  d.answer_has_body = method != "HEAD";
  d.keep_alive = version == "HTTP/1.1" && !f.close;
  return d;
}

struct OriginProxy::State {
  std::vector<NetOrigin> allowed;
  ProxyOptions options;
  int listen_fd = -1;
  int diag_fd = -1;  // asks the kernel whose a connecting socket is
  int port = 0;
  // Closing the write end wakes every wait at once: the proxy is stopping.
  int stop_read = -1, stop_write = -1;
  std::thread acceptor;
  std::mutex mu;
  std::condition_variable idle;
  int active = 0;
  std::atomic<int> logged{0};
  std::atomic<bool> told_unknown_peer{false};

  ~State() {
    for (int fd : {listen_fd, diag_fd, stop_read, stop_write}) {
      if (fd >= 0) close(fd);
    }
  }
};

namespace {

using State = OriginProxy::State;

enum class Wait { Ready, TimedOut, Stopping };

Wait wait_for(const State& s, int fd, short events, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {s.stop_read, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return Wait::Stopping;
    return n == 0 ? Wait::TimedOut : Wait::Ready;
  }
}

bool stopping_within(const State& s, int ms) {
  pollfd p{s.stop_read, POLLIN, 0};
  return poll(&p, 1, ms) != 0;
}

// A head and its body go out in separate writes as they come: none may
// wait for the other side's acknowledgement of the last.
void no_delay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool send_all(const State& s, int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_for(s, fd, POLLOUT, s.options.quiet_ms) != Wait::Ready) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool answer(const State& s, int fd, const char* status, const std::string& text, bool keep = false,
            const char* fields = "") {
  const std::string body = text + "\n";
  return send_all(s, fd,
                  std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain; charset=utf-8\r\n" + fields +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                      (keep ? "" : "Connection: close\r\n") + "\r\n" + body);
}

// One write a line: connections are served on threads of their own, and a
// line must not be cut by another's.
void log_line(const std::string& text) {
  const std::string line = "[network] " + text + "\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
}

void log_refusal(State& s, const std::string& reason) {
  const int n = s.logged.fetch_add(1);
  if (n < kLoggedRefusals) log_line(reason);
  if (n == kLoggedRefusals) log_line("further refusals are not logged");
}

// The user whose socket is at the other end of a loopback connection, from
// the kernel's socket table; -1 when it does not say.
long peer_uid(const State& s, int fd) {
  if (s.diag_fd < 0) return -1;
  sockaddr_in peer{}, self{};
  socklen_t pl = sizeof peer, sl = sizeof self;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0 || peer.sin_family != AF_INET) {
    return -1;
  }
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } ask{};
  ask.nlh.nlmsg_len = sizeof ask;
  ask.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.nlh.nlmsg_flags = NLM_F_REQUEST;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = peer.sin_port;
  ask.req.id.idiag_dport = self.sin_port;
  ask.req.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.req.id.idiag_dst[0] = self.sin_addr.s_addr;
  ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (send(s.diag_fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return -1;
  alignas(nlmsghdr) char buf[8192];
  const ssize_t n = recv(s.diag_fd, buf, sizeof buf, 0);
  if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return -1;
  const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
  if (!NLMSG_OK(h, static_cast<size_t>(n)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return -1;
  }
  return static_cast<long>(static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid);
}

// Tells where a message's body ends as its bytes pass through.
class Framer {
 public:
  enum class Mode { None, Length, Chunked, UntilClose };
  Framer() = default;
  Framer(Mode mode, unsigned long long length) : mode_(mode), left_(length) {
    if (mode == Mode::Chunked) left_ = 0;
  }
  Mode mode() const { return mode_; }
  bool done() const {
    return mode_ == Mode::None || (mode_ == Mode::Length && left_ == 0) || chunk_ == Chunk::Done || ended_;
  }
  bool broken() const { return broken_; }
  void end() { ended_ = mode_ == Mode::UntilClose; }

  // How many of these bytes belong to the body; the rest comes after it.
  size_t take(std::string_view data) {
    switch (mode_) {
      case Mode::None:
        return 0;
      case Mode::UntilClose:
        return data.size();
      case Mode::Length: {
        const size_t n = static_cast<size_t>(std::min<unsigned long long>(left_, data.size()));
        left_ -= n;
        return n;
      }
      case Mode::Chunked:
        break;
    }
    size_t i = 0;
    while (i < data.size() && chunk_ != Chunk::Done && !broken_) {
      const char c = data[i];
      switch (chunk_) {
        case Chunk::Size:
          if (std::isxdigit(static_cast<unsigned char>(c))) {
            if (++line_ > 15) broken_ = true;
            left_ = left_ * 16 + static_cast<unsigned long long>(std::isdigit(static_cast<unsigned char>(c))
                                                                    ? c - '0'
                                                                    : std::tolower(c) - 'a' + 10);
          } else if (line_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
            chunk_ = Chunk::Extension;
          } else if (line_ > 0 && c == '\r') {
            chunk_ = Chunk::SizeEnd;
          } else {
            broken_ = true;
          }
          ++i;
          break;
        case Chunk::Extension:
          if (c == '\r') {
            chunk_ = Chunk::SizeEnd;
          } else if (c == '\n' || ++line_ > kMaxChunkLine) {
            broken_ = true;
          }
          ++i;
          break;
        case Chunk::SizeEnd:
          if (c != '\n') broken_ = true;
          chunk_ = left_ == 0 ? Chunk::TrailerStart : Chunk::Data;
          line_ = 0;
          ++i;
          break;
        case Chunk::Data: {
          const size_t n = static_cast<size_t>(std::min<unsigned long long>(left_, data.size() - i));
          i += n;
          left_ -= n;
          if (left_ == 0) chunk_ = Chunk::DataCr;
          break;
        }
        case Chunk::DataCr:
          if (c != '\r') broken_ = true;
          chunk_ = Chunk::DataLf;
          ++i;
          break;
        case Chunk::DataLf:
          if (c != '\n') broken_ = true;
          chunk_ = Chunk::Size;
          ++i;
          break;
        case Chunk::TrailerStart:
          chunk_ = c == '\r' ? Chunk::EndLf : Chunk::Trailer;
          if (chunk_ == Chunk::Trailer && ++trailer_ > kMaxTrailer) broken_ = true;
          ++i;
          break;
        case Chunk::Trailer:
          if (c == '\r') {
            chunk_ = Chunk::TrailerLf;
          } else if (c == '\n' || ++trailer_ > kMaxTrailer) {
            broken_ = true;
          }
          ++i;
          break;
        case Chunk::TrailerLf:
          if (c != '\n') broken_ = true;
          chunk_ = Chunk::TrailerStart;
          ++i;
          break;
        case Chunk::EndLf:
          if (c != '\n') broken_ = true;
          chunk_ = Chunk::Done;
          ++i;
          break;
        case Chunk::Done:
          break;
      }
    }
    return i;
  }

 private:
  enum class Chunk { Size, Extension, SizeEnd, Data, DataCr, DataLf, TrailerStart, Trailer, TrailerLf, EndLf, Done };
  Mode mode_ = Mode::None;
  unsigned long long left_ = 0;
  Chunk chunk_ = Chunk::Size;
  size_t line_ = 0, trailer_ = 0;
  bool broken_ = false, ended_ = false;
};

// The connection to an origin that a client connection keeps between its
// requests.
struct Upstream {
  int fd = -1;
  NetOrigin origin;
  ~Upstream() { drop(); }
  void drop() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// A whole request head from the client into *head, and what came after it
// left in *buf. While it waits, a kept connection to an origin that its
// server ends (or on which it sends what nobody asked for) is let go.
bool read_head(const State& s, int fd, std::string* buf, std::string* head, Upstream* up) {
  char chunk[8192];
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.options.idle_ms);
  for (;;) {
    const size_t end = buf->find("\r\n\r\n");
    if (end != std::string::npos) {
      *head = buf->substr(0, end + 4);
      buf->erase(0, end + 4);
      return true;
    }
    if (buf->size() > kMaxHead) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[3] = {{fd, POLLIN, 0}, {s.stop_read, POLLIN, 0}, {up->fd, POLLIN, 0}};
    const int n = poll(fds, up->fd >= 0 ? 3 : 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return false;
    if (up->fd >= 0 && fds[2].revents) up->drop();
    if (!fds[0].revents) continue;
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return false;
    buf->append(chunk, static_cast<size_t>(got));
  }
}

// A name's addresses, looked up on a thread of its own: a resolver that
// does not answer keeps that thread, never the connection's, so stopping
// does not wait for it.
struct Lookup {
  int wake = -1;
  std::mutex mu;
  int rc = EAI_AGAIN;
  addrinfo* found = nullptr;
  ~Lookup() {
    if (found) freeaddrinfo(found);
    if (wake >= 0) close(wake);
  }
};

void start_detached(const State& s, std::function<void()> work) {
  if (s.options.start_thread) {
    s.options.start_thread(std::move(work));
  } else {
    std::thread(std::move(work)).detach();
  }
}

// A connection to an allowed origin, or -1 with the reason.
int connect_to(const State& s, const NetOrigin& target, std::string* error) {
  std::string host = target.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const std::string port = std::to_string(target.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // An address written out needs no resolver.
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  auto lookup = std::make_shared<Lookup>();
  if (rc == EAI_NONAME) {
    hints.ai_flags = AI_NUMERICSERV;
    lookup->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->wake < 0) {
      *error = std::strerror(errno);
      return -1;
    }
    try {
      start_detached(s, [lookup, host, port, hints, resolve = s.options.lookup] {
        addrinfo* got = nullptr;
        const int code = resolve ? resolve(host.c_str(), port.c_str(), &hints, &got)
                                 : getaddrinfo(host.c_str(), port.c_str(), &hints, &got);
        {
          std::lock_guard hold(lookup->mu);
          lookup->rc = code;
          lookup->found = got;
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(lookup->wake, &one, sizeof one);
      });
    } catch (const std::exception&) {
      *error = "no thread could be started to look the name up";
      return -1;
    }
    const Wait w = wait_for(s, lookup->wake, POLLIN, kConnectMs);
    if (w != Wait::Ready) {
      *error = w == Wait::TimedOut ? "the name lookup did not finish" : "the proxy is stopping";
      return -1;
    }
    std::lock_guard hold(lookup->mu);
    rc = lookup->rc;
    found = std::exchange(lookup->found, nullptr);
  }
  if (rc != 0) {
    *error = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  *error = "no address";
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *error = std::strerror(errno);
      continue;
    }
    no_delay(fd);
    int err = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      const Wait w = wait_for(s, fd, POLLOUT, kConnectMs);
      socklen_t len = sizeof err;
      if (w == Wait::Ready) {
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      } else {
        err = w == Wait::TimedOut ? ETIMEDOUT : ECANCELED;
      }
    }
    if (err != 0) {
      *error = std::strerror(err);
      close(fd);
      fd = -1;
    }
  }
  if (found) freeaddrinfo(found);
  return fd;
}

// Bytes both ways until both sides have finished, nothing moves for the
// quiet time or the proxy stops; each side's end is passed on as the end of
// writing to the other.
void relay(const State& s, int client, int upstream) {
  int from[2] = {client, upstream};
  const int to[2] = {upstream, client};
  char buf[64 * 1024];
  while (from[0] >= 0 || from[1] >= 0) {
    pollfd fds[3] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}, {s.stop_read, POLLIN, 0}};
    const int n = poll(fds, 3, s.options.quiet_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || fds[2].revents) return;
    for (int i = 0; i < 2; ++i) {
      if (from[i] < 0 || !fds[i].revents) continue;
      const ssize_t got = recv(from[i], buf, sizeof buf, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        shutdown(to[i], SHUT_WR);
        from[i] = -1;
      } else if (!send_all(s, to[i], std::string_view(buf, static_cast<size_t>(got)))) {
        return;
      }
    }
  }
}

// What the answer's head says of its body and of the connection.
struct AnswerHead {
  bool ok = false;
  int status = 0;
  bool keep = false;  // the server keeps the connection
  Framer framer;
};

AnswerHead read_answer_head(std::string_view head, bool has_body) {
  AnswerHead a;
  if (head.size() < 13 || (head.substr(0, 9) != "HTTP/1.1 " && head.substr(0, 9) != "HTTP/1.0 ")) return a;
  for (size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(head[i]))) return a;
    a.status = a.status * 10 + (head[i] - '0');
  }
  Framing f;
  if (!each_field(head, [&](const std::string& name, std::string_view value, std::string_view) {
        read_framing(name, value, &f);
      }) ||
      !f.ok) {
    return a;
  }
  const bool http11 = head[7] == '1';
  a.ok = true;
  a.keep = http11 ? !f.close : f.keep_alive && !f.close;
  if (!has_body || (a.status >= 100 && a.status < 200) || a.status == 204 || a.status == 304) {
    a.framer = Framer(Framer::Mode::None, 0);
  } else if (f.chunked) {
    a.framer = Framer(Framer::Mode::Chunked, 0);
    if (f.both) a.keep = false;  // read as chunks, as the engine reads it; the connection is not trusted after
  } else if (f.other_coding || !f.has_length) {
    a.framer = Framer(Framer::Mode::UntilClose, 0);
    a.keep = false;
  } else {
    a.framer = Framer(Framer::Mode::Length, f.length);
  }
  return a;
}

enum class Outcome {
  Again,             // the exchange is over; the next request may use the same connection to the origin
  End,               // the client's connection ends
  EndedUnanswered,   // the origin's connection ended before any of an answer came
};

// Sends a request on and relays its answer, each by its own framing, both
// ways at once (a server may answer before it has the whole body).
Outcome exchange(const State& s, int client, int upstream, const ProxyDecision& d, std::string* cbuf) {
  if (!send_all(s, upstream, d.head)) return Outcome::EndedUnanswered;
  Framer request(d.chunked ? Framer::Mode::Chunked : Framer::Mode::Length, d.length);
  std::string ubuf;  // the answer's head as it comes
  bool head_done = false, answered = false;
  AnswerHead reply;
  char buf[64 * 1024];
  for (;;) {
    if (!request.done() && !cbuf->empty()) {
      const size_t n = request.take(*cbuf);
      if (request.broken() || !send_all(s, upstream, std::string_view(*cbuf).substr(0, n))) return Outcome::End;
      cbuf->erase(0, n);
    }
    while (!head_done) {
      const size_t end = ubuf.find("\r\n\r\n");
      if (end == std::string::npos) break;
      reply = read_answer_head(std::string_view(ubuf).substr(0, end + 4), d.answer_has_body);
      if (!reply.ok) {
        if (!answered) answer(s, client, "502 Bad Gateway", d.target.text() + " answered what the proxy cannot read");
        return Outcome::End;
      }
      if (!send_all(s, client, std::string_view(ubuf).substr(0, end + 4))) return Outcome::End;
      answered = true;
      ubuf.erase(0, end + 4);
      if (reply.status == 101) {
        // The server has switched protocols: from here on it is a tunnel.
        if (send_all(s, client, ubuf) && send_all(s, upstream, *cbuf)) relay(s, client, upstream);
        return Outcome::End;
      }
      if (reply.status >= 200) {
        head_done = true;
        const size_t n = reply.framer.take(ubuf);
        if (reply.framer.broken() || !send_all(s, client, std::string_view(ubuf).substr(0, n))) return Outcome::End;
        if (n < ubuf.size()) reply.keep = false;  // more than the answer: the connection is not trusted after
        ubuf.clear();
      }
    }
    if (head_done && reply.framer.done()) {
      if (!request.done()) return Outcome::End;  // answered before the whole body: the rest cannot be told apart
      return d.keep_alive && reply.keep ? Outcome::Again : Outcome::End;
    }

    pollfd fds[3] = {{client, static_cast<short>(request.done() ? 0 : POLLIN), 0},
                     {upstream, POLLIN, 0},
                     {s.stop_read, POLLIN, 0}};
    const int n = poll(fds, 3, s.options.quiet_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || fds[2].revents) return Outcome::End;
    if (fds[0].revents) {
      if (request.done()) return Outcome::End;  // the client hung up
      const ssize_t got = recv(client, buf, sizeof buf, 0);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return Outcome::End;
      if (got > 0) cbuf->append(buf, static_cast<size_t>(got));
    }
    if (fds[1].revents) {
      const ssize_t got = recv(upstream, buf, sizeof buf, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        if (head_done && reply.framer.mode() == Framer::Mode::UntilClose) {
          reply.framer.end();
          return Outcome::End;
        }
        return answered ? Outcome::End : Outcome::EndedUnanswered;
      }
      if (!head_done) {
        ubuf.append(buf, static_cast<size_t>(got));
        if (ubuf.size() > kMaxHead) {
          if (!answered) answer(s, client, "502 Bad Gateway", d.target.text() + " answered what the proxy cannot read");
          return Outcome::End;
        }
        continue;
      }
      const std::string_view data(buf, static_cast<size_t>(got));
      const size_t taken = reply.framer.take(data);
      if (reply.framer.broken() || !send_all(s, client, data.substr(0, taken))) return Outcome::End;
      if (taken < data.size()) reply.keep = false;
    }
  }
}

void serve(State& s, int client) {
  std::string buf, head;
  Upstream up;
  while (read_head(s, client, &buf, &head, &up)) {
    const ProxyDecision d = decide_proxy_request(head, s.allowed);
    if (d.kind == ProxyDecision::Kind::Refuse) {
      log_refusal(s, d.reason);
      answer(s, client, "403 Forbidden", d.reason);
      return;
    }
    if (up.fd >= 0 && (d.kind == ProxyDecision::Kind::Tunnel || !(up.origin == d.target))) up.drop();
    const bool reused = up.fd >= 0;
    if (!reused) {
      std::string error;
      up.fd = connect_to(s, d.target, &error);
      if (up.fd < 0) {
        answer(s, client, "502 Bad Gateway", d.target.text() + " cannot be reached: " + error);
        return;
      }
      up.origin = d.target;
    }
    if (d.kind == ProxyDecision::Kind::Tunnel) {
      if (send_all(s, client, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(s, up.fd, buf)) {
        relay(s, client, up.fd);
      }
      return;
    }
    switch (exchange(s, client, up.fd, d, &buf)) {
      case Outcome::Again:
        break;
      case Outcome::End:
        return;
      case Outcome::EndedUnanswered:
        // A kept connection its server had ended: the client's ends too
        // without an answer, as the server's did, and the engine sends the
        // request again on a new one.
        if (!reused) answer(s, client, "502 Bad Gateway", d.target.text() + " ended the connection without an answer");
        return;
    }
  }
}

void release(State& s) {
  std::lock_guard hold(s.mu);
  if (--s.active == 0) s.idle.notify_all();
}

void accept_loop(const std::shared_ptr<State>& s) {
  const long uid = static_cast<long>(getuid());
  for (;;) {
    if (wait_for(*s, s->listen_fd, POLLIN, -1) != Wait::Ready) return;
    const int client = accept4(s->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      const int error = errno;
      if (s->options.accept_failed) s->options.accept_failed(error);
      errno = error;
      // Out of descriptors or memory: the connection waits in the queue
      // until some are free, and trying again at once would only spin.
      if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
          stopping_within(*s, kAcceptBackoffMs)) {
        return;
      }
      continue;
    }
    no_delay(client);
    // Another user's program gets nothing, not even a slot.
    const long peer = peer_uid(*s, client);
    if (peer >= 0 && peer != uid) {
      close(client);
      continue;
    }
    if (peer < 0 && !s->told_unknown_peer.exchange(true)) {
      log_line("the kernel does not say whose connections to the proxy are: other users' programs are served too");
    }
    {
      std::lock_guard hold(s->mu);
      if (s->active >= s->options.max_connections) {
        close(client);
        continue;
      }
      ++s->active;
    }
    try {
      start_detached(*s, [s, client] {
        serve(*s, client);
        close(client);
        release(*s);
      });
    } catch (const std::exception&) {
      release(*s);
      close(client);
    }
  }
}

}  // namespace

base::Result<std::unique_ptr<OriginProxy>> OriginProxy::start(const std::vector<std::string>& origins,
                                                              ProxyOptions options) {
  auto s = std::make_shared<State>();
  s->options = std::move(options);
  for (const auto& url : origins) {
    if (auto o = net_origin_of(url); o && !is_allowed(*o, s->allowed)) s->allowed.push_back(*o);
  }
  s->diag_fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return base::err(std::string("network proxy: ") + std::strerror(errno));
  s->stop_read = pipe_fds[0];
  s->stop_write = pipe_fds[1];
  s->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s->listen_fd < 0 || bind(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s->listen_fd, 64) != 0 || getsockname(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return base::err(std::string("network proxy: cannot listen on the loopback interface: ") + std::strerror(errno));
  }
  s->port = ntohs(addr.sin_port);
  try {
    s->acceptor = std::thread([s] { accept_loop(s); });
  } catch (const std::exception& e) {
    return base::err(std::string("network proxy: ") + e.what());
  }
  return std::unique_ptr<OriginProxy>(new OriginProxy(s));
}

OriginProxy::~OriginProxy() {
  close(state_->stop_write);
  state_->stop_write = -1;
  if (state_->acceptor.joinable()) state_->acceptor.join();
  std::unique_lock hold(state_->mu);
  state_->idle.wait(hold, [this] { return state_->active == 0; });
}

int OriginProxy::port() const { return state_->port; }

std::string OriginProxy::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

}  // namespace host
