// mirlo-invoke: runs application commands through the real registry, without
// a window, for tests and benchmarks.
//
//   mirlo-invoke [--resource-dir DIR] [--save-path FILE | --cancel] NAME [JSON]
//   mirlo-invoke [options] < script     (lines "NAME JSON" or "sleep MS")
//
// Prints each answer on one line (the JSON result, or "error: TEXT" with any
// control character written as JSON escapes it), and the events emitted
// meanwhile as "event: NAME JSON" lines; standard output holds nothing else. The application's log lines, and whatever the programs it
// starts print, go to standard error. The data folder comes from
// XDG_DATA_HOME. On the end of its input, SIGTERM, SIGINT or SIGHUP it shuts
// down as the application does on Quit. The exit status is 1 when a single
// command failed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "host/headless/headless_app.h"
#include "host/channel/channel.h"
#include "host/channel/message.h"
#include "src/commands/registry.h"
#include "src/startup/setup.h"

namespace {

struct Params {
  std::optional<std::string> resource_dir;
  std::optional<std::string> save_path;
  bool cancel = false;
  std::optional<std::string> name;
  std::string json = "{}";
};

std::mutex out_mu;
// Answers and events; set before any command runs.
FILE* answers = stdout;

// Control characters as JSON writes them, so that every answer stays one
// whole line: an error text may echo input holding a NUL or a line break.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", b);
        out += esc;
      }
    }
  }
  out += '\n';
  return out;
}

void print_line(std::string_view line) {
  const std::string whole = one_line(line);
  std::lock_guard lock(out_mu);
  std::fwrite(whole.data(), 1, whole.size(), answers);
  std::fflush(answers);
}

// The application logs on standard output. Here that descriptor becomes
// standard error, for the application's writes and for the children that
// inherit it alike, and the answers keep a copy of the original.
bool split_output() {
  const int fd = ::dup(STDOUT_FILENO);
  if (fd < 0) return false;
  FILE* f = ::fdopen(fd, "w");
  if (!f) return false;
  std::cout.flush();
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return false;
  answers = f;
  return true;
}

// Flushes what this program writes, and nothing else: fflush(nullptr) would
// also lock standard input, which the main thread holds for as long as it
// waits for its next line, and so would never return.
void flush_output() {
  {
    std::lock_guard lock(out_mu);
    std::fflush(answers);
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

// SIGTERM, SIGINT and SIGHUP quit as the application does. The handler only
// writes the signal to a pipe (libraries start threads of their own before
// main, so blocking the signals for a waiting thread cannot be relied on);
// a thread reading the pipe does the shutdown.
int quit_pipe[2] = {-1, -1};

void on_quit_signal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(quit_pipe[1], &b, 1);
  errno = saved;
}

bool quit_on_signals() {
  if (::pipe2(quit_pipe, O_CLOEXEC) != 0) return false;
  std::thread([] {
    unsigned char b = 0;
    while (::read(quit_pipe[0], &b, 1) < 0 && errno == EINTR) {
    }
    startup::on_quit();
    flush_output();
    ::_exit(0);
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Set even where the signal was ignored (a shell starts background jobs
  // with SIGINT ignored).
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  return true;
}

// "sleep MS": the milliseconds, or nothing when the line is malformed.
std::optional<long> sleep_ms(const std::string& rest) {
  long ms = 0;
  const char* end = rest.data() + rest.size();
  auto [p, ec] = std::from_chars(rest.data(), end, ms);
  if (ec != std::errc() || p != end || ms < 0) return std::nullopt;
  return ms;
}

int usage() {
  std::cerr << "usage: mirlo-invoke [--resource-dir DIR] [--save-path FILE | --cancel] NAME [JSON]\n";
  return 2;
}

// Answers one command; true on success.
// The arguments meet the limits a page's message meets.
bool invoke(host::Channel& channel, const std::string& name, const std::string& json_text) {
  if (json_text.size() > base::kMaxMessageBytes) {
    print_line("error: " + base::too_large_text(json_text.size()));
    return false;
  }
  if (!base::json_depth_within(json_text)) {
    print_line("error: " + base::too_deep_text());
    return false;
  }
  base::Json args;
  try {
    args = base::parse_json_text(json_text);
  } catch (const std::bad_alloc&) {
    print_line(std::string("error: ") + host::kOutOfMemoryText);
    return false;
  }
  if (args.is_discarded()) {
    print_line("error: arguments are not valid JSON: " + json_text);
    return false;
  }
  const auto answer = channel.call(name, std::move(args));
  if (answer.ok()) {
    print_line(base::to_text(answer.value()));
    return true;
  }
  print_line("error: " + answer.error());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Params p;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--resource-dir" && i + 1 < argc) {
      p.resource_dir = argv[++i];
    } else if (a == "--save-path" && i + 1 < argc) {
      p.save_path = argv[++i];
    } else if (a == "--cancel") {
      p.cancel = true;
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      break;
    }
  }
  if (i < argc) p.name = argv[i++];
  if (i < argc) p.json = argv[i++];
  if (i < argc || (p.save_path && p.cancel)) return usage();

  if (!quit_on_signals() || !split_output()) {
    std::cerr << "mirlo-invoke: cannot set up standard output\n";
    return 2;
  }

  host::HeadlessApp app;
  if (p.resource_dir) app.set_resource_dir(*p.resource_dir);
  app.set_save_answer(p.save_path ? std::optional<std::filesystem::path>(*p.save_path) : std::nullopt);
  app.set_event_sink([](const std::string& event, const base::Json& payload) {
    print_line("event: " + event + " " + base::to_text(payload));
  });

  if (auto r = startup::setup_app(app); !r) {
    print_line("error: Failed to setup app: error encountered during setup hook: " + r.error());
    return 1;
  }

  host::Channel channel(app, commands::dispatch);
  int status = 0;
  if (p.name) {
    status = invoke(channel, *p.name, p.json) ? 0 : 1;
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty() || line[0] == '#') continue;
      const auto space = line.find(' ');
      const std::string name = line.substr(0, space);
      const std::string rest = space == std::string::npos ? "{}" : line.substr(space + 1);
      if (name == "sleep") {
        if (auto ms = sleep_ms(rest)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
        } else {
          print_line("error: sleep needs a number of milliseconds: " + rest);
        }
        continue;
      }
      invoke(channel, name, rest);
    }
  }
  startup::on_quit();
  std::fflush(nullptr);
  return status;
}
