// The web view's way to the network: a request reaches an allowed origin
// (scheme, host and port, by their text) and nothing else; a refused one
// makes no connection and looks up no name. Only the user's own programs
// are served, connections to an origin are kept between requests, and the
// proxy's own loop survives running out of descriptors and threads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "host/origin_proxy.h"

namespace {

using host::ProxyDecision;
using Kind = ProxyDecision::Kind;

std::vector<host::NetOrigin> allowed_origins() {
  std::vector<host::NetOrigin> out;
  for (const char* url : {"http://127.0.0.1:8787/api", "https://CDN.example.com/samples", "http://[::1]:9000"}) {
    out.push_back(*host::net_origin_of(url));
  }
  return out;
}

TEST(OriginProxy, ReachesOnlyTheAllowedOrigins) {
  const std::string refused = host::kProxyRefusedText;
  const std::string unreadable = "a request the proxy cannot read";
  struct Case {
    const char* what;
    std::string line;  // the request line; the head adds a header and the blank line
    Kind kind;
    std::string reason_or_first_line;
  };
  const Case cases[] = {
      {"a tunnel to the https origin", "CONNECT cdn.example.com:443 HTTP/1.1", Kind::Tunnel, ""},
      {"its host in other letters", "CONNECT Cdn.Example.COM:443 HTTP/1.1", Kind::Tunnel, ""},
      {"a preconnect to a loopback port", "CONNECT 127.0.0.1:40000 HTTP/1.1", Kind::Refuse,
       refused + "https://127.0.0.1:40000"},
      {"the http origin's port through a tunnel", "CONNECT 127.0.0.1:8787 HTTP/1.1", Kind::Refuse,
       refused + "https://127.0.0.1:8787"},
      {"the allowed host on another port", "CONNECT cdn.example.com:8443 HTTP/1.1", Kind::Refuse,
       refused + "https://cdn.example.com:8443"},
      {"a name that would be looked up", "CONNECT leak-the-songs.collector.example:443 HTTP/1.1", Kind::Refuse,
       refused + "https://leak-the-songs.collector.example"},
      {"a tunnel without a port", "CONNECT cdn.example.com HTTP/1.1", Kind::Refuse, unreadable},
      {"a plain request to the service", "GET http://127.0.0.1:8787/samples/a.json?x=1 HTTP/1.1", Kind::Forward,
       "GET /samples/a.json?x=1 HTTP/1.1"},
      {"the service's root", "POST http://127.0.0.1:8787 HTTP/1.1", Kind::Forward, "POST / HTTP/1.1"},
      {"a query at the root", "GET http://127.0.0.1:8787?x HTTP/1.0", Kind::Forward, "GET /?x HTTP/1.0"},
      {"an IPv6 origin", "GET http://[::1]:9000/x HTTP/1.1", Kind::Forward, "GET /x HTTP/1.1"},
      {"another port of the service's host", "GET http://127.0.0.1:8788/ HTTP/1.1", Kind::Refuse,
       refused + "http://127.0.0.1:8788"},
      {"localhost for 127.0.0.1", "GET http://localhost:8787/ HTTP/1.1", Kind::Refuse,
       refused + "http://localhost:8787"},
      {"the https origin in plain http", "GET http://cdn.example.com/ HTTP/1.1", Kind::Refuse,
       refused + "http://cdn.example.com"},
      {"a longer name ending like the service", "GET http://127.0.0.1.collector.example:8787/ HTTP/1.1",
       Kind::Refuse, refused + "http://127.0.0.1.collector.example:8787"},
      {"user information before another host", "GET http://127.0.0.1:8787@collector.example/ HTTP/1.1",
       Kind::Refuse, unreadable},
      {"user information", "GET http://u@127.0.0.1:8787/ HTTP/1.1", Kind::Refuse, unreadable},
      {"a port out of range", "GET http://127.0.0.1:108787/ HTTP/1.1", Kind::Refuse, unreadable},
      {"https without a tunnel", "GET https://cdn.example.com/ HTTP/1.1", Kind::Refuse, unreadable},
      {"a path alone", "GET /samples HTTP/1.1", Kind::Refuse, unreadable},
      {"a fourth part", "GET http://127.0.0.1:8787/ HTTP/1.1 x", Kind::Refuse, unreadable},
      {"another protocol", "GET http://127.0.0.1:8787/ HTTP/2", Kind::Refuse, unreadable},
      // The connection to the server carries the next request too: a body
      // two readers would frame two ways is refused.
      {"a length and chunks", "POST http://127.0.0.1:8787/ HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked",
       Kind::Refuse, unreadable},
      {"a coding other than chunks", "POST http://127.0.0.1:8787/ HTTP/1.1\r\nTransfer-Encoding: gzip", Kind::Refuse,
       unreadable},
      {"two lengths", "POST http://127.0.0.1:8787/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4", Kind::Refuse,
       unreadable},
      {"a length that is not a number", "POST http://127.0.0.1:8787/ HTTP/1.1\r\nContent-Length: 3x", Kind::Refuse,
       unreadable},
      {"a blank before the colon", "POST http://127.0.0.1:8787/ HTTP/1.1\r\nContent-Length : 3", Kind::Refuse,
       unreadable},
      {"a folded line", "GET http://127.0.0.1:8787/ HTTP/1.1\r\nAccept: a\r\n  b", Kind::Refuse, unreadable},
      {"chunks", "POST http://127.0.0.1:8787/ HTTP/1.1\r\nTransfer-Encoding: chunked", Kind::Forward,
       "POST / HTTP/1.1"},
  };
  const auto allowed = allowed_origins();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProxyDecision d = host::decide_proxy_request(c.line + "\r\nUser-Agent: x\r\n\r\n", allowed);
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind == Kind::Refuse) EXPECT_EQ(d.reason, c.reason_or_first_line);
    if (c.kind == Kind::Forward) EXPECT_EQ(d.head.substr(0, d.head.find("\r\n")), c.reason_or_first_line);
  }
}

// The server gets the request with its own host and nothing meant for the
// proxy or for the connection to it.
TEST(OriginProxy, ForwardsARequestInTheServersForm) {
  const std::string head =
      "GET http://127.0.0.1:8787/x HTTP/1.1\r\nHost: collector.example\r\nProxy-Connection: keep-alive\r\n"
      "Connection: Keep-Alive\r\nKeep-Alive: 300\r\nProxy-Authorization: Basic eA==\r\nUpgrade: h2c\r\n"
      "Accept: */*\r\n\r\n";
  const ProxyDecision d = host::decide_proxy_request(head, allowed_origins());
  ASSERT_EQ(d.kind, Kind::Forward);
  EXPECT_EQ(d.head, "GET /x HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nAccept: */*\r\n\r\n");
  EXPECT_TRUE(d.keep_alive);
}

// A loopback listener that counts the connections it was offered.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 64), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  // Connections made so far, each accepted and closed; a connect completes
  // in the kernel before anything accepts it, so none is missed.
  int pending() {
    int n = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) != 1) return n;
      close(accept(fd, nullptr, nullptr));
      ++n;
    }
  }
};

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads until `enough` says so or the other side ends.
std::string read_until(int fd, const std::function<bool(const std::string&)>& enough) {
  std::string got;
  char buf[4096];
  while (!enough(got)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string read_all(int fd) {
  return read_until(fd, [](const std::string&) { return false; });
}

// Everything until the other side ends the connection; nothing when it
// has not ended it within ten seconds.
std::optional<std::string> read_to_end(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return std::nullopt;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

std::string read_bytes(int fd, size_t n) {
  return read_until(fd, [n](const std::string& s) { return s.size() >= n; });
}

TEST(OriginProxy, RefusedAddressesSeeNoConnection) {
  Listener forbidden;
  Listener service;
  auto proxy = host::OriginProxy::start({"http://127.0.0.1:" + std::to_string(service.port)});
  ASSERT_TRUE(proxy) << proxy.error();
  const std::string there = "127.0.0.1:" + std::to_string(forbidden.port);
  const std::string asks[] = {
      "CONNECT " + there + " HTTP/1.1\r\nHost: " + there + "\r\n\r\n",
      "GET http://" + there + "/leak?t=song HTTP/1.1\r\nHost: " + there + "\r\n\r\n",
      "GET http://localhost:" + std::to_string(forbidden.port) + "/ HTTP/1.1\r\n\r\n",
      "POST http://" + there + "/ HTTP/1.1\r\nContent-Length: 4\r\n\r\ndata",
  };
  for (const std::string& ask : asks) {
    SCOPED_TRACE(ask);
    const int fd = connect_loopback((*proxy)->port());
    send_text(fd, ask);
    const std::string answer = read_all(fd);
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find(host::kProxyRefusedText), std::string::npos) << answer;
    EXPECT_EQ(forbidden.pending(), 0);
  }
  EXPECT_EQ(service.pending(), 0);
}

TEST(OriginProxy, AllowedOriginsWorkThroughIt) {
  Listener plain;  // an http service
  Listener tls;    // stands for an https one: the tunnel carries bytes as they are
  auto proxy = host::OriginProxy::start(
      {"http://127.0.0.1:" + std::to_string(plain.port) + "/samples", "https://127.0.0.1:" + std::to_string(tls.port)});
  ASSERT_TRUE(proxy) << proxy.error();

  std::string seen;
  std::thread server([&] {
    const int c = accept(plain.fd, nullptr, nullptr);
    seen = read_until(c, [](const std::string& s) { return s.find("\r\n\r\nbody") != std::string::npos; });
    send_text(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    close(c);
  });
  int fd = connect_loopback((*proxy)->port());
  send_text(fd, "POST http://127.0.0.1:" + std::to_string(plain.port) +
                                         "/compose HTTP/1.1\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nbody");
  const std::string answer = read_all(fd);
  close(fd);
  server.join();
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  EXPECT_EQ(seen, "POST /compose HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(plain.port) +
                      "\r\nContent-Length: 4\r\n\r\nbody");

  std::thread echo([&] {
    const int c = accept(tls.fd, nullptr, nullptr);
    const std::string hello = read_until(c, [](const std::string& s) { return s.size() >= 5; });
    send_text(c, "echo:" + hello);
    close(c);
  });
  fd = connect_loopback((*proxy)->port());
  send_text(fd, "CONNECT 127.0.0.1:" + std::to_string(tls.port) + " HTTP/1.1\r\n\r\n");
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  EXPECT_EQ(read_until(fd, [&](const std::string& s) { return s.size() >= established.size(); }), established);
  send_text(fd, "hello");
  EXPECT_EQ(read_all(fd), "echo:hello");
  close(fd);
  echo.join();
}

// The application quits with connections still open (a composition's
// stream, a tunnel): stopping ends them instead of waiting for their ends.
TEST(OriginProxy, StopsWithConnectionsOpen) {
  Listener service;
  auto proxy = host::OriginProxy::start({"https://127.0.0.1:" + std::to_string(service.port)});
  ASSERT_TRUE(proxy) << proxy.error();
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(connect_loopback((*proxy)->port()));
    send_text(clients.back(),
              "CONNECT 127.0.0.1:" + std::to_string(service.port) + " HTTP/1.1\r\n\r\n");
    read_until(clients.back(), [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
  }
  clients.push_back(connect_loopback((*proxy)->port()));  // one that never sends its head
  proxy = base::err("stopped");
  for (int fd : clients) {
    EXPECT_EQ(read_all(fd), "");
    close(fd);
  }
  EXPECT_EQ(service.pending(), 3);
}

// An http server that keeps its connections, on one thread: it answers each
// request by its path and counts connections and requests. "/stream" sends
// its first event at once and the rest when the test says so.
class KeptServer {
 public:
  KeptServer() : wake_(eventfd(0, EFD_CLOEXEC)), thread_([this] { run(); }) {}
  ~KeptServer() {
    stop_ = true;
    ring();
    thread_.join();
    close(wake_);
  }
  int port() const { return listener_.port; }
  int connections() const { return connections_; }
  int requests() const { return requests_; }
  void finish_stream() { ring(); }

  static std::string answer_to(const std::string& method, const std::string& path) {
    if (path == "/length") return "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + std::string(method == "HEAD" ? "" : "hello");
    if (path == "/chunked") return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nhe\r\n3\r\nllo\r\n0\r\nT: 1\r\n\r\n";
    if (path == "/empty") return "HTTP/1.1 204 No Content\r\n\r\n";
    if (path == "/not-modified") return "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n";
    if (path == "/until-close") return "HTTP/1.1 200 OK\r\n\r\nhello";
    if (path == "/stream") return std::string(kStreamHead) + kStreamTail;
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  }
  static constexpr const char* kStreamHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\nd\r\ndata: first\n\n\r\n";
  static constexpr const char* kStreamTail = "c\r\ndata: last\n\n\r\n0\r\n\r\n";

 private:
  void ring() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }
  void run() {
    std::map<int, std::string> bufs;
    int held = -1;
    while (!stop_) {
      std::vector<pollfd> fds = {{listener_.fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      for (auto& [fd, b] : bufs) fds.push_back({fd, POLLIN, 0});
      poll(fds.data(), fds.size(), -1);
      if (fds[1].revents) {
        uint64_t n;
        [[maybe_unused]] ssize_t r = read(wake_, &n, sizeof n);
        if (held >= 0) send_text(held, kStreamTail);
        held = -1;
      }
      if (fds[0].revents) {
        bufs[accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC)];
        ++connections_;
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        const int fd = fds[i].fd;
        char chunk[4096];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
          close(fd);
          bufs.erase(fd);
          continue;
        }
        std::string& b = bufs[fd];
        b.append(chunk, static_cast<size_t>(got));
        for (;;) {
          const size_t end = b.find("\r\n\r\n");
          if (end == std::string::npos) break;
          size_t whole = end + 4;
          if (b.find("Transfer-Encoding: chunked") < end) {
            const size_t last = b.find("0\r\n\r\n", end + 4);
            if (last == std::string::npos) break;
            whole = last + 5;
          } else if (const size_t cl = b.find("Content-Length: "); cl < end) {
            whole += std::stoul(b.substr(cl + 16));
            if (b.size() < whole) break;
          }
          const std::string method = b.substr(0, b.find(' '));
          const std::string path = b.substr(method.size() + 1, b.find(' ', method.size() + 1) - method.size() - 1);
          b.erase(0, whole);
          ++requests_;
          if (path == "/stream") {
            send_text(fd, kStreamHead);
            held = fd;
          } else {
            send_text(fd, answer_to(method, path));
          }
          if (path == "/until-close") shutdown(fd, SHUT_WR);
        }
      }
    }
    for (auto& [fd, b] : bufs) close(fd);
  }

  Listener listener_;
  int wake_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0}, requests_{0};
  std::thread thread_;
};

// The engine keeps a few connections to the proxy and sends request after
// request on each: each answer is relayed whole by its own framing, and the
// connection to the origin serves them all.
TEST(OriginProxy, KeepsTheConnectionToTheOrigin) {
  KeptServer server;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  auto proxy = host::OriginProxy::start({origin});
  ASSERT_TRUE(proxy) << proxy.error();
  struct Case {
    const char* method;
    const char* path;
    std::string body;  // the request's, with its framing fields
  };
  const Case cases[] = {
      {"GET", "/length", ""},
      {"GET", "/chunked", ""},
      {"HEAD", "/length", ""},
      {"GET", "/empty", ""},
      {"GET", "/not-modified", ""},
      {"POST", "/length", "Content-Length: 4\r\n\r\nbody"},
      {"POST", "/chunked", "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n"},
  };
  const int fd = connect_loopback((*proxy)->port());
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.path);
      const std::string head = std::string(c.method) + " " + origin + c.path + " HTTP/1.1\r\nAccept: */*\r\n";
      send_text(fd, head + (c.body.empty() ? "\r\n" : c.body));
      const std::string want = KeptServer::answer_to(c.method, c.path);
      EXPECT_EQ(read_bytes(fd, want.size()), want);
    }
  }
  EXPECT_EQ(server.requests(), 14);
  EXPECT_EQ(server.connections(), 1);

  // An event stream arrives as it is sent, not when it ends.
  send_text(fd, "GET " + origin + "/stream HTTP/1.1\r\n\r\n");
  const std::string first = KeptServer::kStreamHead;
  EXPECT_EQ(read_bytes(fd, first.size()), first);
  server.finish_stream();
  EXPECT_EQ(read_bytes(fd, std::strlen(KeptServer::kStreamTail)), KeptServer::kStreamTail);

  // An answer that ends with its connection ends the client's too.
  send_text(fd, "GET " + origin + "/until-close HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_all(fd), KeptServer::answer_to("GET", "/until-close"));
  close(fd);
  EXPECT_EQ(server.connections(), 1);
}

// A program of another user of the machine is closed on as it connects,
// before it sends anything: it holds no slot and reaches nothing.
TEST(OriginProxy, ServesOnlyThisUsersPrograms) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's connection needs root to make";
  Listener service;
  auto proxy = host::OriginProxy::start({"http://127.0.0.1:" + std::to_string(service.port)});
  ASSERT_TRUE(proxy) << proxy.error();
  const std::string to = "127.0.0.1:" + std::to_string(service.port);
  const std::string ask = "GET http://" + to + "/ HTTP/1.1\r\n\r\n";
  const int port = (*proxy)->port();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = connect_loopback(port);
    send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    _exit(read_to_end(fd) == std::string() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(service.pending(), 0);
}

// A connection that sends no request head, the first or the next, is
// ended after the idle time.
TEST(OriginProxy, EndsIdleConnections) {
  KeptServer server;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  host::ProxyOptions options;
  options.idle_ms = 100;
  auto proxy = host::OriginProxy::start({origin}, options);
  ASSERT_TRUE(proxy) << proxy.error();

  const int silent = connect_loopback((*proxy)->port());
  EXPECT_EQ(read_to_end(silent), std::string());
  close(silent);

  const int done = connect_loopback((*proxy)->port());
  send_text(done, "GET " + origin + "/length HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(done), KeptServer::answer_to("GET", "/length"));
  close(done);
}

// Out of descriptors, the accept loop waits instead of retrying at once,
// and serves the queued connection once descriptors are free again.
TEST(OriginProxy, WaitsWhenOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer, built in with it, checks an object's type by
  // writing its memory into a pipe, which cannot open here: every check fails.
  GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
#endif
  KeptServer server;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  host::ProxyOptions options;
  std::atomic<int> failed{0};
  std::promise<void> first;
  options.accept_failed = [&failed, &first](int error) {
    if (error == EMFILE && failed++ == 0) first.set_value();
  };
  auto proxy = host::OriginProxy::start({origin}, options);
  ASSERT_TRUE(proxy) << proxy.error();
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>((*proxy)->port()));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  first.get_future().wait();
  // Half a second out of descriptors: a few tries, not a core's worth.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int tries = failed;
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_LE(tries, 10);

  send_text(client, "GET " + origin + "/length HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(read_all(client), KeptServer::answer_to("GET", "/length"));
  close(client);
}

// A connection whose thread cannot start is closed and gives its slot back;
// the application goes on.
TEST(OriginProxy, AThreadThatCannotStartGivesItsSlotBack) {
  KeptServer server;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  host::ProxyOptions options;
  options.max_connections = 1;
  std::atomic<int> starts{0};
  options.start_thread = [&starts](std::function<void()> work) {
    if (starts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(work)).detach();
  };
  auto proxy = host::OriginProxy::start({origin}, options);
  ASSERT_TRUE(proxy) << proxy.error();
  const int refused = connect_loopback((*proxy)->port());
  EXPECT_EQ(read_to_end(refused), std::string());
  close(refused);
  const int served = connect_loopback((*proxy)->port());
  send_text(served, "GET " + origin + "/length HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(read_all(served), KeptServer::answer_to("GET", "/length"));
  close(served);
}

// A resolver that does not answer holds its own thread, not the quitting
// application.
TEST(OriginProxy, StopsWhileALookupHangs) {
  host::ProxyOptions options;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> once{false};
  options.lookup = [&entered, released, &once](const char*, const char*, const addrinfo*, addrinfo**) {
    if (!once.exchange(true)) entered.set_value();
    released.wait();
    return EAI_AGAIN;
  };
  auto proxy = host::OriginProxy::start({"http://samples.invalid:8000"}, options);
  ASSERT_TRUE(proxy) << proxy.error();
  const int fd = connect_loopback((*proxy)->port());
  send_text(fd, "GET http://samples.invalid:8000/a.wav HTTP/1.1\r\n\r\n");
  entered.get_future().wait();
  auto stopped = std::async(std::launch::async, [&proxy] { proxy = base::err("stopped"); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  stopped.wait();
  close(fd);
}

}  // namespace
