// The web view's way to the network: a request reaches an allowed origin
// (scheme, host and port, by their text) and nothing else; a refused one
// makes no connection and looks up no name.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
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

// The server gets one request on its connection, with its own host and
// nothing meant for the proxy.
TEST(OriginProxy, ForwardsOneRequestInTheServersForm) {
  const std::string head =
      "GET http://127.0.0.1:8787/x HTTP/1.1\r\nHost: collector.example\r\nProxy-Connection: keep-alive\r\n"
      "Connection: Keep-Alive\r\nKeep-Alive: 300\r\nProxy-Authorization: Basic eA==\r\nAccept: */*\r\n\r\n";
  const ProxyDecision d = host::decide_proxy_request(head, allowed_origins());
  ASSERT_EQ(d.kind, Kind::Forward);
  EXPECT_EQ(d.head, "GET /x HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nAccept: */*\r\nConnection: close\r\n\r\n");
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
                      "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");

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
    send_text(clients.back(), "CONNECT 127.0.0.1:" + std::to_string(service.port) + " HTTP/1.1\r\n\r\n");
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

}  // namespace
