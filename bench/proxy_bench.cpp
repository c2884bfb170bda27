// proxy_bench: what the network proxy costs the page's requests, each
// figure beside the same requests made straight to the server.
//
//   proxy_bench
//
// A local http server that keeps its connections (a thread per
// connection, answers from memory) stands for the composition service and
// the sample repository. Two loads, each made straight to it and through
// the proxy, the way the engine makes them (keep-alive connections):
//   - 2,000 small requests one after another on one connection (the
//     page's sequential fetches): the time per request;
//   - 48 samples of 256 KiB over 6 connections at once (a pattern's
//     samples, six being the engine's connections per host): the span of
//     the whole load, and the connections the server was offered.
// Each load runs five times in turns, straight and through the proxy, and
// the median is kept. Figures are printed, never judged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/origin_proxy.h"

#include "table.h"

namespace {

constexpr int kSmall = 2000;
constexpr int kSamples = 48;
constexpr int kLanes = 6;
constexpr size_t kSampleBytes = 256 * 1024;
constexpr int kRounds = 5;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int listen_loopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0) return -1;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// The server: each connection on a thread, each request answered with a
// body of the size its path names ("/small" or "/sample/N").
class Server {
 public:
  Server() : fd_(listen_loopback(&port_)), thread_([this] { run(); }) {}
  ~Server() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    for (auto& t : served_) t.join();
  }
  int port() const { return port_; }
  int connections() const { return connections_; }
  void reset() { connections_ = 0; }

 private:
  void run() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++connections_;
      const int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      served_.emplace_back([c] {
        const std::string small = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n" +
                                  std::string(100, 'x');
        const std::string sample = "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " +
                                   std::to_string(kSampleBytes) + "\r\n\r\n" + std::string(kSampleBytes, 's');
        std::string buf;
        char chunk[16384];
        for (;;) {
          const size_t end = buf.find("\r\n\r\n");
          if (end == std::string::npos) {
            const ssize_t n = recv(c, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buf.append(chunk, static_cast<size_t>(n));
            continue;
          }
          const bool is_small = buf.compare(0, 11, "GET /small ") == 0;
          buf.erase(0, end + 4);
          if (!send_all(c, is_small ? small : sample)) break;
        }
        close(c);
      });
    }
  }

  int port_ = 0;
  int fd_;
  std::atomic<int> connections_{0};
  std::vector<std::thread> served_;
  std::thread thread_;
};

// A keep-alive client: to the server itself, or to the proxy in absolute
// form.
class Client {
 public:
  Client(int server_port, const host::OriginProxy* proxy) : server_port_(server_port) {
    fd_ = connect_loopback(proxy ? proxy->port() : server_port);
    if (proxy) prefix_ = "http://127.0.0.1:" + std::to_string(server_port);
  }
  ~Client() { close(fd_); }

  // The body's size, or -1.
  long get(const std::string& path) {
    const std::string head = "GET " + prefix_ + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_port_) +
                             "\r\nAccept: */*\r\n" + "\r\n";
    if (!send_all(fd_, head)) return -1;
    for (;;) {
      const size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t cl = buf_.find("Content-Length: ");
        if (cl == std::string::npos || cl > end) return -1;
        const size_t length = std::stoul(buf_.substr(cl + 16));
        while (buf_.size() < end + 4 + length) {
          if (!more()) return -1;
        }
        buf_.erase(0, end + 4 + length);
        return static_cast<long>(length);
      }
      if (!more()) return -1;
    }
  }

 private:
  bool more() {
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int server_port_;
  int fd_ = -1;
  std::string prefix_, buf_;
};

// Milliseconds per small request, one after another on one connection.
double sequential(int port, const host::OriginProxy* proxy) {
  Client c(port, proxy);
  if (c.get("/small") != 100) return -1;  // the connections warmed up
  const double t0 = now_ms();
  for (int i = 0; i < kSmall; ++i) {
    if (c.get("/small") != 100) return -1;
  }
  return (now_ms() - t0) / kSmall;
}

// The span of 48 samples over six connections at once.
double samples(int port, const host::OriginProxy* proxy) {
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const double t0 = now_ms();
  std::vector<std::thread> lanes;
  for (int l = 0; l < kLanes; ++l) {
    lanes.emplace_back([&] {
      Client c(port, proxy);
      for (int i; (i = next++) < kSamples;) {
        if (c.get("/sample/" + std::to_string(i)) != static_cast<long>(kSampleBytes)) failed = true;
      }
    });
  }
  for (auto& t : lanes) t.join();
  return failed ? -1 : now_ms() - t0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  Server server;
  auto proxy = host::OriginProxy::start({"http://127.0.0.1:" + std::to_string(server.port())});
  if (!proxy) {
    std::fprintf(stderr, "%s\n", proxy.error().c_str());
    return 1;
  }
  const host::OriginProxy* through = proxy->get();

  std::vector<double> seq_direct, seq_proxy, load_direct, load_proxy;
  int load_connections = 0;
  for (int r = 0; r < kRounds; ++r) {
    seq_direct.push_back(sequential(server.port(), nullptr));
    seq_proxy.push_back(sequential(server.port(), through));
    load_direct.push_back(samples(server.port(), nullptr));
    server.reset();
    load_proxy.push_back(samples(server.port(), through));
    load_connections = std::max(load_connections, server.connections());
  }
  for (const auto* v : {&seq_direct, &seq_proxy, &load_direct, &load_proxy}) {
    if (std::any_of(v->begin(), v->end(), [](double x) { return x < 0; })) {
      std::fprintf(stderr, "a request failed\n");
      return 1;
    }
  }
  const double sd = median(seq_direct), sp = median(seq_proxy);
  const double ld = median(load_direct), lp = median(load_proxy);
  std::printf("%-58s %12s %12s %7s\n", "", "direct", "proxy", "ratio");
  std::printf("%-58s %9.3f ms %9.3f ms %6.2fx\n", "small request, one after another (each)", sd, sp, sp / sd);
  std::printf("%-58s %9.1f ms %9.1f ms %6.2fx\n", "48 samples of 256 KiB over 6 connections (span)", ld, lp, lp / ld);
  std::printf("%-58s %12d %12d\n", "connections the server was offered for the 48 samples", kLanes,
              load_connections);

  char goal[96];
  std::snprintf(goal, sizeof goal, "<= direct + 100 us (%.0f us)", sd * 1000 + 100);
  table_row("small request through the proxy, one after another", goal, sd * 1000 + 100, sp * 1000, "us");
  std::snprintf(goal, sizeof goal, "<= 1.5 x direct (%.1f ms)", 1.5 * ld);
  table_row("48 samples of 256 KiB through the proxy (span)", goal, 1.5 * ld, lp, "ms");
  table_row("connections to the origin for those 48 samples", "<= the engine's own (6)", kLanes, load_connections, "");
  return 0;
}
