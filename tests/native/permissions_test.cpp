#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "base/child_process.h"
#include "src/desktop/permissions.h"

namespace {

using base::Json;
using testing_support::read_file;
using testing_support::TempDir;

// A file under /proc, or empty once the process has gone.
std::string proc_file(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// PATH holds only a folder of fake probe programs for the life of the object.
class FakeProbes {
 public:
  FakeProbes() {
    const char* old = std::getenv("PATH");
    if (old) old_path_ = old;
    setenv("PATH", dir_.path().c_str(), 1);
    // An opener of an earlier case may not have been reaped yet; it would
    // count as the pane's running settings program.
    permissions::forget_open_panes_for_tests();
  }
  ~FakeProbes() {
    if (old_path_) {
      setenv("PATH", old_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  // A program that writes its arguments to "<name>.args" and then runs `body`.
  void add(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const auto file = dir_ / name;
    const std::string args = (dir_ / name).string() + ".args";
    // Written aside and renamed, so a reader never sees half of it.
    testing_support::write_file(
        file, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + ".part'\n/bin/mv '" + args + ".part' '" + args + "'\n" + body + "\n");
    chmod(file.c_str(), mode);
  }

  // The arguments the program was given, one per line; waits for a program
  // that was started and not waited for.
  std::string args_of(const std::string& name) const {
    const auto file = dir_ / (name + ".args");
    testing_support::eventually([&] { return std::filesystem::exists(file); });
    return read_file(file);
  }

  // Pids of the runs of the fake `name` that this process started and that
  // are running now (not ended, not left unreaped). A copy the script forks
  // for a command of its own is not a run.
  std::vector<int> running(const std::string& name) const {
    const std::string script = '\0' + (dir_ / name).string() + '\0';
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      // "pid (comm) state ppid ...": comm may hold anything but not the last ')'.
      const std::string stat = proc_file(entry.path() / "stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
      if (state == 'Z' || ppid != ::getpid()) continue;
      if (proc_file(entry.path() / "cmdline").find(script) == std::string::npos) continue;
      out.push_back(std::stoi(pid));
    }
    return out;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

  // What the system says when `name` cannot be started from this PATH.
  static std::string start_error(const std::string& name) {
    auto r = child_process::run({name});
    return r.ok() ? "started" : r.error();
  }

 private:
  TempDir dir_;
  std::optional<std::string> old_path_;
};

std::string lines(const std::vector<std::string>& argv) {
  std::string s;
  for (size_t i = 1; i < argv.size(); ++i) s += argv[i] + "\n";
  return s;
}

std::string info(const char* status, const char* type, const char* prompt, const std::string& error) {
  return std::string("{\"status\":\"") + status + "\",\"permission_type\":\"" + type + "\",\"prompt_shown\":" +
         prompt + ",\"error\":" + error + "}";
}

const permissions::Probes& probes() { return permissions::platform_probes(); }

TEST(PermissionProbes, OutcomeOfEachProbeProgram) {
  const std::string mic = probes().microphone[0];
  const std::string acc = probes().accessibility[0];
  struct Case {
    const char* what;
    const char* command;
    const std::string* program;
    std::optional<std::string> body;  // nullopt: the program is missing
    const char* status;
    bool error;  // the system's start error is in the record
    mode_t mode = 0755;
  };
  const std::vector<Case> cases = {
      {"microphone probe missing", "check_microphone_permission", &mic, std::nullopt, "unknown", true},
      {"microphone probe exits 0", "check_microphone_permission", &mic, "exit 0", "granted", false},
      // Started is all the microphone probe asks.
      {"microphone probe exits 1", "check_microphone_permission", &mic, "exit 1", "granted", false},
      {"microphone probe killed", "check_microphone_permission", &mic, "kill -9 $$", "granted", false},
      {"accessibility probe missing", "check_accessibility_permission", &acc, std::nullopt, "unknown", true},
      {"accessibility probe exits 0", "check_accessibility_permission", &acc, "exit 0", "granted", false},
      {"accessibility probe exits 1", "check_accessibility_permission", &acc, "exit 1", "denied", false},
      {"accessibility probe killed", "check_accessibility_permission", &acc, "kill -9 $$", "denied", false},
      {"accessibility probe not executable", "check_accessibility_permission", &acc, "exit 0", "unknown", true, 0644},
  };
  host::HeadlessApp app;
  // The headless loop must be running before it can be told to stop.
  app.run_on_main_and_wait([] {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProbes fakes;
    if (c.body) fakes.add(*c.program, *c.body, c.mode);
    const std::string start_error = FakeProbes::start_error(*c.program);
    auto r = testing_support::call(app, c.command);
    ASSERT_TRUE(r.ok()) << r.error();
    const char* type = c.program == &mic ? "microphone" : "accessibility";
    EXPECT_EQ(base::to_text(*r), info(c.status, type, "null", c.error ? Json(start_error).dump() : "null"));
    if (c.error) {
      EXPECT_NE(start_error, "started");
    } else {
      const auto& argv = c.program == &mic ? probes().microphone : probes().accessibility;
      EXPECT_EQ(fakes.args_of(*c.program), lines(argv));
    }
  }
}

TEST(PermissionProbes, CheckAllRunsBothProbes) {
  host::HeadlessApp app;
  // The headless loop must be running before it can be told to stop.
  app.run_on_main_and_wait([] {});
  FakeProbes fakes;
  fakes.add(probes().microphone[0], "exit 3");
  fakes.add(probes().accessibility[0], "exit 1");
  auto r = testing_support::call(app, "check_all_permissions");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(base::to_text(*r), "{\"microphone\":" + info("granted", "microphone", "null", "null") +
                                   ",\"accessibility\":" + info("denied", "accessibility", "null", "null") + "}");
}

TEST(PermissionProbes, RequestsOpenThePaneAndAnswerNotDetermined) {
  struct Case {
    const char* command;
    const std::vector<std::string>* pane;
    const char* type;
  };
  const Case cases[] = {
      {"request_microphone_permission", &probes().open_microphone_pane, "microphone"},
      {"request_accessibility_permission", &probes().open_accessibility_pane, "accessibility"},
  };
  host::HeadlessApp app;
  // The headless loop must be running before it can be told to stop.
  app.run_on_main_and_wait([] {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (bool opener_present : {true, false}) {
      FakeProbes fakes;
      // An opener that fails after starting is not waited for; one that
      // cannot start is ignored too.
      if (opener_present) fakes.add((*c.pane)[0], "exit 1");
      auto r = testing_support::call(app, c.command);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(base::to_text(*r), info("not-determined", c.type, "true", "null"));
      if (opener_present) EXPECT_EQ(fakes.args_of((*c.pane)[0]), lines(*c.pane));
    }
  }
}

TEST(PermissionProbes, OpenMicrophoneSettingsAnswersAFailedStart) {
  const std::string opener = probes().open_microphone_pane[0];
  host::HeadlessApp app;
  // The headless loop must be running before it can be told to stop.
  app.run_on_main_and_wait([] {});
  {
    FakeProbes fakes;
    fakes.add(opener, "exit 1");
    auto r = testing_support::call(app, "open_microphone_settings");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(fakes.args_of(opener), lines(probes().open_microphone_pane));
  }
  for (mode_t mode : {mode_t(0), mode_t(0644)}) {
    FakeProbes fakes;
    if (mode) fakes.add(opener, "exit 0", mode);
    const std::string start_error = FakeProbes::start_error(opener);
    auto r = testing_support::call(app, "open_microphone_settings");
    ASSERT_FALSE(r.ok()) << "mode " << mode;
    EXPECT_EQ(r.error(), start_error);
    EXPECT_NE(start_error, "started");
  }
}

}  // namespace

namespace {

// Song code in the page can ask for a settings pane without end: while the
// program that last opened a pane still runs, asking again starts nothing and
// answers as if it opened, and costs nothing of the minute's budget of
// starts. The two microphone commands open the same pane.
TEST(PermissionProbes, AtMostOneSettingsProgramPerPane) {
  using Calls = std::vector<std::pair<const char*, std::string>>;  // command, answer
  const std::string opened = "null";
  const std::string mic = info("not-determined", "microphone", "true", "null");
  const std::string acc = info("not-determined", "accessibility", "true", "null");
  struct Case {
    const char* what;
    Calls calls;
    size_t programs;  // settings programs running afterwards
  };
  const Case cases[] = {
      {"open microphone settings", Calls(9, {"open_microphone_settings", opened}), 1},
      {"microphone request", Calls(9, {"request_microphone_permission", mic}), 1},
      {"accessibility request", Calls(9, {"request_accessibility_permission", acc}), 1},
      {"both microphone commands, then accessibility",
       {{"open_microphone_settings", opened},
        {"request_microphone_permission", mic},
        {"open_microphone_settings", opened},
        {"request_accessibility_permission", acc},
        {"request_accessibility_permission", acc}},
       2},
  };
  // Both panes are opened by the same program on some platforms; the fake
  // stands for each opener named.
  std::vector<std::string> openers = {probes().open_microphone_pane[0], probes().open_accessibility_pane[0]};
  std::sort(openers.begin(), openers.end());
  openers.erase(std::unique(openers.begin(), openers.end()), openers.end());
  host::HeadlessApp app;
  // The headless loop must be running before it can be told to stop.
  app.run_on_main_and_wait([] {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProbes fakes;
    // Starts are also held to one per pane a second: the test's clock says
    // when that second has passed.
    std::atomic<int64_t> now_ms{3600000};
    permissions::forget_open_panes_for_tests(
        [&] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(now_ms.load()); });
    // Each run waits on a pipe nobody writes to, with no child of its own,
    // until it is told to end.
    const std::string hold = (fakes.dir() / "hold").string();
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    for (const auto& opener : openers) fakes.add(opener, "exec 3<>'" + hold + "'\nread line <&3");
    auto running = [&] {
      std::vector<int> all;
      for (const auto& opener : openers) {
        for (int pid : fakes.running(opener)) all.push_back(pid);
      }
      return all;
    };
    // A second apart, so that what holds the pane to one program is that
    // the last one still runs.
    for (const auto& [command, answer] : c.calls) {
      now_ms += 1000;
      auto r = testing_support::call(app, command);
      ASSERT_TRUE(r.ok()) << command << ": " << r.error();
      EXPECT_EQ(base::to_text(*r), answer) << command;
    }
    // A started program has run its interpreter by the time the start returns.
    const std::vector<int> first = running();
    EXPECT_EQ(first.size(), c.programs) << "settings programs running";

    // Once the pane's program has ended, asking again a second later opens
    // it again.
    for (int pid : first) ::kill(pid, SIGTERM);
    ASSERT_TRUE(testing_support::eventually([&] { return running().empty(); }));
    const auto& [command, answer] = c.calls.front();
    std::vector<int> now;
    testing_support::eventually([&] {
      now_ms += 1000;
      auto r = testing_support::call(app, command);
      EXPECT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(base::to_text(*r), answer);
      now = running();
      return !now.empty() || !r.ok();
    });
    EXPECT_EQ(now.size(), 1u) << "a settings program once the last one ended";
    for (int pid : now) ::kill(pid, SIGTERM);
    permissions::forget_open_panes_for_tests();
  }
}

}  // namespace

namespace {

// A settings program that hands the pane to one already running and exits at
// once is never found running, so a burst started it again and again (300
// requests, 113 starts). Each pane now starts at most once a second, on the
// test's clock; the requests in between answer as the start did. Each
// request here comes once the last program has gone, so only the second
// holds it. Past that, six starts of any pane a minute.
TEST(PermissionProbes, AtMostOneStartPerPaneASecond) {
  using std::chrono::milliseconds;
  const std::string opened = "null";
  const std::string mic = info("not-determined", "microphone", "true", "null");
  const std::string acc = info("not-determined", "accessibility", "true", "null");
  struct Call {
    int at_ms;
    const char* command;
    std::string answer;
  };
  struct Case {
    const char* what;
    std::vector<Call> calls;
    size_t mic_starts, acc_starts;
  };
  std::vector<Call> burst;
  for (int i = 0; i < 100; ++i) {
    burst.push_back({i, "open_microphone_settings", opened});
    burst.push_back({i, "request_microphone_permission", mic});
    burst.push_back({i, "request_accessibility_permission", acc});
  }
  std::vector<Case> cases = {
      {"300 requests within a second", burst, 1, 1},
      {"a second apart",
       {{0, "open_microphone_settings", opened},
        {999, "open_microphone_settings", opened},
        {1000, "open_microphone_settings", opened},
        {1999, "request_microphone_permission", mic},
        {2000, "request_microphone_permission", mic}},
       3, 0},
      {"each pane its own second",
       {{0, "request_accessibility_permission", acc},
        {0, "open_microphone_settings", opened},
        {500, "request_accessibility_permission", acc},
        {500, "request_microphone_permission", mic}},
       1, 1},
  };
  // Requests spaced just past the second: six starts a minute, then the
  // settings command says why nothing opens.
  const std::string refused = "!The settings were opened 6 times in the last minute; try again in a minute";
  std::vector<Call> paced;
  for (int i = 0; i < 13; ++i) paced.push_back({i * 1050, "open_microphone_settings", i < 6 ? opened : refused});
  paced.push_back({60000, "open_microphone_settings", opened});  // the first start left the minute
  paced.push_back({60000 + 1050, "request_accessibility_permission", acc});
  cases.push_back({"a request every 1.05 seconds", paced, 7, 1});
  const std::string mic_opener = probes().open_microphone_pane[0];
  const std::string acc_opener = probes().open_accessibility_pane[0];
  host::HeadlessApp app;
  // The headless loop must be running before it can be told to stop.
  app.run_on_main_and_wait([] {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProbes fakes;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const auto start = now;
    std::mutex clock_mu;
    permissions::forget_open_panes_for_tests([&] {
      std::lock_guard hold(clock_mu);
      return now;
    });
    // Each start notes the pane it was asked for and ends at once, as a
    // settings program does that hands over to a running one.
    const std::string starts = (fakes.dir() / "starts").string();
    for (const auto& opener : {mic_opener, acc_opener}) {
      fakes.add(opener, "printf '%s\\n' \"$*\" >> '" + starts + "'");
    }
    // No child of this process left, running or unreaped: the last settings
    // program has handed over and gone, as far as anyone can tell.
    auto settled = [] {
      const bool gone = testing_support::eventually([] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
          const std::string stat = proc_file(entry.path() / "stat");
          const size_t close = stat.rfind(')');
          char state = 0;
          int ppid = 0;
          if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
              ppid == ::getpid()) {
            return false;
          }
        }
        return true;
      });
      if (!gone) FAIL() << "a settings program did not end";
    };
    for (const Call& call : c.calls) {
      settled();
      {
        std::lock_guard hold(clock_mu);
        now = start + milliseconds(call.at_ms);
      }
      auto r = testing_support::call(app, call.command);
      if (call.answer.rfind('!', 0) == 0) {
        ASSERT_FALSE(r.ok()) << call.at_ms << " ms: " << call.command;
        EXPECT_EQ("!" + r.error(), call.answer) << call.at_ms << " ms: " << call.command;
        continue;
      }
      ASSERT_TRUE(r.ok()) << call.command << ": " << r.error();
      EXPECT_EQ(base::to_text(*r), call.answer) << call.at_ms << " ms: " << call.command;
    }
    // Every run started has written its line once none is left.
    settled();
    // One line a start: its arguments, as "$*" joins them.
    auto joined = [](const std::vector<std::string>& argv) {
      std::string s = lines(argv);
      std::replace(s.begin(), s.end(), '\n', ' ');
      s.back() = '\n';
      return s;
    };
    const std::string text = read_file(starts);
    size_t mic_starts = 0, acc_starts = 0;
    for (size_t at = 0; at < text.size();) {
      const size_t nl = text.find('\n', at);
      if (nl == std::string::npos) break;
      const size_t end = nl + 1;
      const std::string line = text.substr(at, end - at);
      if (line == joined(probes().open_microphone_pane)) ++mic_starts;
      if (line == joined(probes().open_accessibility_pane)) ++acc_starts;
      at = end;
    }
    EXPECT_EQ(mic_starts, c.mic_starts) << "microphone pane starts";
    EXPECT_EQ(acc_starts, c.acc_starts) << "accessibility pane starts";
    permissions::forget_open_panes_for_tests();
  }
}

}  // namespace
