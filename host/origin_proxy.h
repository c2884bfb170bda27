// The web view's only way out to the network: a forwarding proxy on the
// loopback interface that reaches the origins it was given and no other.
//
// Song code runs in the page, and a page can reach the network past its
// content policy (a preconnect hint opens a connection to any address, a
// host name is looked up before anything is sent). The web view's network
// session is pointed at this proxy for every scheme, so every connection
// the page's engine makes arrives here first: a tunnel (CONNECT) to an
// https origin or a plain http request in absolute form. Each is matched by
// its text against the allowed origins (scheme, host, port) before any
// name is looked up or any connection is made; what matches is forwarded,
// what does not is answered 403 with the reason in words.
//
// Only the user's own programs are served: a connection from a socket of
// another user of the machine is closed as it is accepted (the kernel's
// socket table names the owner of the other end of a loopback connection),
// before it holds a slot or sends a byte. A connection idle for the idle
// time is ended.
//
// A connection carries one request after another: a plain request's answer
// is relayed by its own framing, and the connection to the origin is kept
// for the next request to the same origin on that connection, so the
// engine's few connections to the proxy make as few to the origin.
//
// GUI-free. start() binds 127.0.0.1 on a free port and accepts on a thread
// of its own; each connection is served on a thread of its own, at most
// max_connections at a time. Names are looked up on threads that stopping
// does not wait for. The destructor ends every connection and waits for
// their threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct addrinfo;

namespace host {

// "scheme://host:port" in parts: the scheme and host in lower case, the
// port written out (80 and 443 when the address leaves it out).
struct NetOrigin {
  std::string scheme, host;
  int port = 0;
  bool operator==(const NetOrigin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
  std::string text() const;
};

// The origin of an http or https address, or nothing.
std::optional<NetOrigin> net_origin_of(std::string_view url);

// What the proxy does with one request head (the bytes up to and including
// the blank line).
struct ProxyDecision {
  enum class Kind { Tunnel, Forward, Refuse };
  Kind kind = Kind::Refuse;
  NetOrigin target;
  std::string head;    // Forward: the head to send on, in origin form
  std::string reason;  // Refuse: said in the 403's body and in the log
  // Forward: the request's body (a length, or chunks), whether its answer
  // has a body (not for HEAD), and whether the client keeps the connection.
  bool chunked = false;
  unsigned long long length = 0;
  bool answer_has_body = true;
  bool keep_alive = true;
};

ProxyDecision decide_proxy_request(std::string_view head, const std::vector<NetOrigin>& allowed);

inline constexpr const char* kProxyRefusedText =
    "network access refused: the page may reach only the addresses the application uses, not ";

struct ProxyOptions {
  int max_connections = 256;
  // A connection that sends no request head within this long, the first
  // or the next, is ended.
  int idle_ms = 30'000;
  // A tunnel or an answer on which nothing has moved either way for this
  // long is ended.
  int quiet_ms = 300'000;
  // Seams for tests; empty means getaddrinfo and a detached std::thread.
  // start_thread throws (std::system_error) when no thread can be started.
  std::function<int(const char* host, const char* port, const addrinfo* hints, addrinfo** found)> lookup;
  std::function<void(std::function<void()>)> start_thread;
  // Told of every accept that failed, with its errno.
  std::function<void(int)> accept_failed;
};

class OriginProxy {
 public:
  // `origins` are addresses whose origin is allowed; one that is not an
  // http(s) address allows nothing.
  static base::Result<std::unique_ptr<OriginProxy>> start(const std::vector<std::string>& origins,
                                                          ProxyOptions options = {});
  ~OriginProxy();
  OriginProxy(const OriginProxy&) = delete;
  OriginProxy& operator=(const OriginProxy&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>", as a proxy setting.
  std::string url() const;

  struct State;

 private:
  explicit OriginProxy(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace host
