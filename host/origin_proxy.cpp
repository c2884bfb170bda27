#include "host/origin_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace host {

namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr int kHeadMs = 30'000;     // the engine sends its head at once
constexpr int kConnectMs = 30'000;
constexpr int kSendMs = 300'000;    // a reader that takes nothing for this long is gone
constexpr int kLoggedRefusals = 100;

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
  if (line_end == std::string_view::npos) return refuse("a request the proxy cannot read");
  const std::string_view line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return refuse("a request the proxy cannot read");
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  const bool plain = !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return c > 0x20 && c < 0x7f;
  });
  if (method.empty() || !plain || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return refuse("a request the proxy cannot read");
  }

  ProxyDecision d;
  if (method == "CONNECT") {
    // A tunnel carries TLS: the origin it stands for is https.
    d.target.scheme = "https";
    if (!parse_authority(target, 0, &d.target.host, &d.target.port)) return refuse("a request the proxy cannot read");
    if (!is_allowed(d.target, allowed)) return refuse(kProxyRefusedText + d.target.text());
    d.kind = ProxyDecision::Kind::Tunnel;
    return d;
  }

  if (!starts_with_nocase(target, "http://")) return refuse("a request the proxy cannot read");
  const std::string_view rest = target.substr(7);
  const size_t path_at = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, path_at);
  d.target.scheme = "http";
  if (!parse_authority(authority, 80, &d.target.host, &d.target.port)) {
    return refuse("a request the proxy cannot read");
  }
  if (!is_allowed(d.target, allowed)) return refuse(kProxyRefusedText + d.target.text());
  std::string path = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (path[0] == '?') path = "/" + path;

  // The same request in the form a server reads, one request to a
  // connection: what the engine sends next on this connection could be for
  // another origin.
  d.kind = ProxyDecision::Kind::Forward;
  d.head = std::string(method) + " " + path + " " + std::string(version) + "\r\n";
  d.head += "Host: " + authority_text(d.target) + "\r\n";
  size_t at = line_end + 2;
  while (at < head.size()) {
    const size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view field = head.substr(at, end - at);
    const std::string name = lower(field.substr(0, field.find(':')));
    if (name != "host" && name != "connection" && name != "proxy-connection" && name != "keep-alive" &&
        name != "proxy-authorization") {
      d.head.append(field.data(), field.size()).append("\r\n");
    }
    at = end + 2;
  }
  d.head += "Connection: close\r\n\r\n";
  return d;
}

struct OriginProxy::State {
  std::vector<NetOrigin> allowed;
  int listen_fd = -1;
  int port = 0;
  // Closing the write end wakes every wait at once: the proxy is stopping.
  int stop_read = -1, stop_write = -1;
  std::thread acceptor;
  std::mutex mu;
  std::condition_variable idle;
  int active = 0;
  std::atomic<int> logged{0};

  ~State() {
    for (int fd : {listen_fd, stop_read, stop_write}) {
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

bool send_all(const State& s, int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_for(s, fd, POLLOUT, kSendMs) != Wait::Ready) return false;
    } else {
      return false;
    }
  }
  return true;
}

void answer(const State& s, int fd, const char* status, const std::string& text) {
  const std::string body = text + "\n";
  send_all(s, fd,
           std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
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

// The head up to and including its blank line, and whatever came after it.
bool read_head(const State& s, int fd, std::string* head, std::string* rest) {
  std::string buf;
  char chunk[8192];
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadMs);
  for (;;) {
    const size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      *head = buf.substr(0, end + 4);
      *rest = buf.substr(end + 4);
      return true;
    }
    if (buf.size() > kMaxHead) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || wait_for(s, fd, POLLIN, static_cast<int>(left.count())) != Wait::Ready) return false;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

// A connection to an allowed origin, or -1 with the reason.
int connect_to(const State& s, const NetOrigin& target, std::string* error) {
  std::string host = target.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(target.port).c_str(), &hints, &found);
  if (rc != 0) {
    *error = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  *error = "no address";
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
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
  freeaddrinfo(found);
  return fd;
}

// Bytes both ways until both sides have finished or the proxy stops; each
// side's end is passed on as the end of writing to the other.
void relay(const State& s, int client, int upstream) {
  int from[2] = {client, upstream};
  const int to[2] = {upstream, client};
  char buf[64 * 1024];
  while (from[0] >= 0 || from[1] >= 0) {
    pollfd fds[3] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}, {s.stop_read, POLLIN, 0}};
    const int n = poll(fds, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[2].revents) return;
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

void serve(State& s, int client) {
  std::string head, rest;
  if (!read_head(s, client, &head, &rest)) return;
  const ProxyDecision d = decide_proxy_request(head, s.allowed);
  if (d.kind == ProxyDecision::Kind::Refuse) {
    log_refusal(s, d.reason);
    answer(s, client, "403 Forbidden", d.reason);
    return;
  }
  std::string error;
  const int upstream = connect_to(s, d.target, &error);
  if (upstream < 0) {
    answer(s, client, "502 Bad Gateway", d.target.text() + " cannot be reached: " + error);
    return;
  }
  const bool started = d.kind == ProxyDecision::Kind::Tunnel
                           ? send_all(s, client, "HTTP/1.1 200 Connection established\r\n\r\n")
                           : send_all(s, upstream, d.head);
  if (started && send_all(s, upstream, rest)) relay(s, client, upstream);
  close(upstream);
}

void accept_loop(const std::shared_ptr<State>& s) {
  for (;;) {
    if (wait_for(*s, s->listen_fd, POLLIN, -1) != Wait::Ready) return;
    const int client = accept4(s->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      std::lock_guard hold(s->mu);
      if (s->active >= OriginProxy::kMaxConnections) {
        close(client);
        continue;
      }
      ++s->active;
    }
    std::thread([s, client] {
      serve(*s, client);
      close(client);
      std::lock_guard hold(s->mu);
      if (--s->active == 0) s->idle.notify_all();
    }).detach();
  }
}

}  // namespace

base::Result<std::unique_ptr<OriginProxy>> OriginProxy::start(const std::vector<std::string>& origins) {
  auto s = std::make_shared<State>();
  for (const auto& url : origins) {
    if (auto o = net_origin_of(url); o && !is_allowed(*o, s->allowed)) s->allowed.push_back(*o);
  }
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
  s->acceptor = std::thread([s] { accept_loop(s); });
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
