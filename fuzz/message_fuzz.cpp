// Fuzz target: a page message from its text to its answer.
//
// The input is the text a page posts on the IPC channel. It goes through
// the page channel (host/channel/) as a page's message does in the
// application: decoded, routed, and handed to the registry's dispatch with
// a headless application whose data folder is a fresh temporary folder and
// whose speech programs, player and probe tools are stand-ins that answer at
// once. Every
// message must get exactly one answer, and the answer must serialise; the
// text must read as the JSON library's own ordered reader reads it.
// (Inputs starting with byte 1 are a command's index and its arguments.)
//
// Nesting depth: the decoded arguments are copied recursively, so the run
// script bounds the input length (-max_len) and with it the depth.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "host/headless/headless_app.h"
#include "host/channel/channel.h"
#include "host/channel/message.h"
#include "host/ipc.h"
#include "base/worker_pool.h"
#include "src/speech/audio.h"
#include "src/commands/registry.h"
#include "src/store/database.h"
#include "src/speech/whisper.h"

namespace fs = std::filesystem;
using base::Json;

namespace {

host::HeadlessApp* the_app = nullptr;
host::Channel* the_channel = nullptr;
fs::path root;

// How deep the inputs got, printed at the end of the run.
struct Reach {
  std::mutex mu;
  size_t decoded = 0, known = 0, ok = 0;
  std::set<std::string> commands;
};
Reach& reach() {
  static Reach* r = new Reach;
  return *r;
}
void print_reach() {
  Reach& r = reach();
  std::lock_guard lock(r.mu);
  std::printf("figure: fuzz message reach: %zu messages decoded, %zu reached a command (%zu of %zu commands), %zu answered a value\n",
              r.decoded, r.known, r.commands.size(), commands::registry().size(), r.ok);
}

void fail(const std::string& what) {
  std::fprintf(stderr, "property broken: %s\n", what.c_str());
  std::abort();
}

void write_program(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

void remove_root() {
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "mirlo-fuzz-XXXXXX").string();
  root = mkdtemp(tmpl.data());
  std::atexit(remove_root);
  std::atexit(print_reach);

  // Stand-ins: the speech programs and model, the player, and a PATH with
  // only the probe tools, so no real program ever runs.
  const fs::path whisper = root / "res" / "resources" / "whisper";
  write_program(whisper / "bin" / whisper::platform_folder() / "whisper-cli", "echo ' stand-in text'");
  write_program(whisper / "bin" / whisper::platform_folder() / "whisper-stream", "printf 'one\\ntwo\\n'");
  fs::create_directories(whisper / "models");
  std::ofstream(whisper / "models" / "ggml-tiny.en-q5_0.bin") << "model";
  write_program(root / "player", "exit 0");
  for (const char* tool : {"pactl", "gdbus", "gnome-control-center", "xdg-open"}) {
    write_program(root / "bin" / tool, "exit 0");
  }
  ::setenv("PATH", (root / "bin").c_str(), 1);
  audio::set_player_for_tests(root / "player");

  auto* app = new host::HeadlessApp();  // lives for the whole run
  app->run_on_main_and_wait([] {});
  app->set_data_dir(root / "data");
  app->set_resource_dir(root / "res");
  app->set_save_answer(root / "export.csv");
  app->set_event_sink([](const std::string&, const Json& payload) { (void)base::to_text(payload); });
  if (auto r = database::init_database(*app); !r) fail("database: " + r.error());
  the_app = app;
  the_channel = new host::Channel(*app, commands::dispatch);  // lives for the whole run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // An input starting with byte 1 names a command by its next byte and gives
  // the arguments' text after it, so that most inputs reach a command body.
  std::string wrapped;
  if (size >= 2 && data[0] == 1) {
    const auto& all = commands::registry();
    wrapped = R"({"cmd":")" + std::string(all[data[1] % all.size()].name) + R"(","args":)" +
              std::string(text.substr(2)) + "}";
    text = wrapped;
  }
  // The channel's reader gives what the JSON library's own ordered reader
  // gives: the same values, keys in the same order, a repeated key in its
  // first place with its last value.
  if (base::json_depth_within(text) && text.find('\0') == std::string_view::npos) {
    const Json ours = base::parse_json_text(text);
    const Json library = Json::parse(text, nullptr, false);
    if (ours.is_discarded() != library.is_discarded() ||
        (!ours.is_discarded() && base::to_text(ours) != base::to_text(library))) {
      fail("the reader differs from the library's on: " + std::string(text.substr(0, 200)));
    }
  }
  auto decoded = host::decode_message(text);
  if (!decoded) return 0;
  const std::string name = decoded->cmd;
  const bool known = commands::find(name) != nullptr;

  std::mutex mu;
  std::condition_variable cv;
  int answers = 0;
  std::optional<base::Result<Json>> answer;
  // Routed as the channel routes a page's message once it has decoded it.
  the_channel->route(host::Invocation{name, std::move(decoded->args), the_app, "main",
                                      host::answer_once([&](base::Result<Json> r) {
                                        std::lock_guard lock(mu);
                                        ++answers;
                                        answer.emplace(std::move(r));
                                        cv.notify_all();
                                      })});

  std::unique_lock lock(mu);
  if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers > 0; })) fail("no answer for " + name);
  if (answer->ok() == false && answer->error() == "command dropped without an answer") fail("dropped: " + name);
  (void)host::reply_text(*answer);
  {
    Reach& r = reach();
    std::lock_guard reach_lock(r.mu);
    ++r.decoded;
    if (known) {
      ++r.known;
      r.commands.insert(name);
    }
    if (answer->ok()) ++r.ok;
  }
  lock.unlock();
  base::wait_idle();
  // Listeners a message registered go with it, as they go with a page.
  the_channel->page_closed("main");
  if (answers != 1) fail("answered more than once: " + name);
  return 0;
}
