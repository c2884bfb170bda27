// speech_bench: what the system adds around the speech programs.
//
//   build/bench/speech_bench [BUILD_DIR]
//
// 1. transcribe_file through the command registry against the bare
//    whisper-cli on the same file: once with a program that does nothing (the
//    difference is all ours) and once with the real whisper-cli on spoken
//    words and a model without weights (skipped when the programs are not
//    built). Goal: at most 5 ms of overhead.
// 2. The live reader's per-line work over an hour of whisper-stream output
//    (a line every 1.5 s), timed in blocks as the text grows: the merge must
//    stay flat; only the copy each event carries grows with the text.
// Prints figures; never fails on a time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/headless/headless_app.h"
#include "base/child_process.h"
#include "src/commands/registry.h"
#include "src/speech/whisper.h"
#include "src/speech/whisper_stream.h"

#include "table.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Params {
  fs::path build_dir;
  fs::path source_dir = fs::path(__FILE__).parent_path().parent_path();
  int quick_runs = 50;
  int real_runs = 9;
};

// Runs transcribe_file through the registry with standard output (its log
// lines) sent to /dev/null, as a detached application's would be.
double registry_run(host::App& app, const std::string& wav) {
  static const commands::Entry* entry = commands::find("transcribe_file");
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  const auto t = Clock::now();
  auto r = commands::run_body(*entry, app, host::Json{{"filePath", wav}});
  const double took = ms_since(t);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
  if (!r) std::printf("  (transcribe_file failed: %s)\n", r.error().c_str());
  return took;
}

double bare_run(const std::vector<std::string>& argv) {
  const auto t = Clock::now();
  auto r = child_process::run(argv);
  const double took = ms_since(t);
  if (!r || !r->success()) std::printf("  (bare run failed)\n");
  return took;
}

void compare(const char* what, host::HeadlessApp& app, const fs::path& res, const std::string& wav, int runs) {
  const fs::path cli = *whisper::get_whisper_binary_path(app);
  const std::vector<std::string> argv = {cli.string(), "-m", whisper::get_model_path(app)->string(), "-f", wav,
                                         "-bs", "1", "-bo", "1", "-nf", "-l", "en", "-nt"};
  std::vector<double> ours, bare;
  registry_run(app, wav);  // warm caches
  bare_run(argv);
  for (int i = 0; i < runs; ++i) {
    ours.push_back(registry_run(app, wav));
    bare.push_back(bare_run(argv));
  }
  const double mo = median(ours), mb = median(bare);
  const double lo = *std::min_element(ours.begin(), ours.end()), lb = *std::min_element(bare.begin(), bare.end());
  std::printf("%-30s median: registry %8.2f ms, bare %8.2f ms, overhead %+6.2f ms\n", what, mo, mb, mo - mb);
  std::printf("%-30s    min: registry %8.2f ms, bare %8.2f ms, overhead %+6.2f ms  (%d runs each)\n", "", lo, lb,
              lo - lb, runs);
  char figure[80], goal[80];
  std::snprintf(figure, sizeof figure, "transcribe_file, %s", what);
  std::snprintf(goal, sizeof goal, "bare whisper-cli (%.0f ms)", mb);
  table_row(figure, goal, mb, mo, "ms");
}

void transcription(const Params& p) {
  std::printf("== transcribe_file: registry vs bare whisper-cli ==\n");
  const fs::path tmp = fs::temp_directory_path() / ("mirlo-speech-bench-" + std::to_string(getpid()));
  const fs::path res = tmp / "res";
  // transcribe_file takes only files inside the app data folder.
  const fs::path data = tmp / "data";
  host::HeadlessApp app;
  app.run_on_main_and_wait([] {});
  app.set_resource_dir(res);
  app.set_data_dir(data);
  const fs::path cli = *whisper::get_whisper_binary_path(app);
  const fs::path model = *whisper::get_model_path(app);
  fs::create_directories(cli.parent_path());
  fs::create_directories(model.parent_path());

  // A program that does nothing: the whole difference is the system's.
  fs::create_symlink("/bin/true", cli);
  {
    FILE* f = std::fopen(model.c_str(), "w");
    std::fputs("model", f);
    std::fclose(f);
  }
  fs::create_directories(data);
  const fs::path empty = data / "empty.wav";
  std::fclose(std::fopen(empty.c_str(), "w"));
  compare("no-op program", app, res, empty.string(), p.quick_runs);

  const fs::path real = p.build_dir / "resources" / "whisper" / "bin" / whisper::platform_folder() / "whisper-cli";
  if (!fs::exists(real)) {
    std::printf("real whisper-cli: skipped, not built at %s (scripts/build-whisper.sh BUILD_DIR)\n", real.c_str());
  } else {
    fs::remove(cli);
    fs::create_symlink(real, cli);
    const fs::path wav = data / "spoken.wav", wav16 = data / "spoken16.wav";
    bool ready = true;
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"python3", (p.source_dir / "tests/support/make_empty_model.py").string(), model.string()},
             {"espeak-ng", "-w", wav.string(), "make the chorus louder and add strings"},
             {"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", wav16.string()}}) {
      auto r = child_process::run(argv);
      if (!r || !r->success()) {
        std::printf("real whisper-cli: skipped, %s failed\n", argv[0].c_str());
        ready = false;
        break;
      }
    }
    if (ready) compare("real whisper-cli, empty model", app, res, wav16.string(), p.real_runs);
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
}

void live_text() {
  std::printf("\n== live reader: per-line work over one hour of lines (one every 1.5 s) ==\n");
  const char* words[] = {"play", "a", "slow", "melody", "in", "minor", "add", "drums", "bass", "louder",
                         "softer", "strings", "piano", "the", "chorus", "again", "faster", "with", "reverb", "now"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 19), count(4, 10);
  const int lines = 3600 * 2 / 3;  // 2400
  std::vector<std::string> input;
  std::string last;
  for (int i = 0; i < lines; ++i) {
    // whisper-stream rewrites its line with an escape code, and windows
    // overlap: a line often repeats the end of the previous one.
    std::string line = "\x1b[2K\r";
    if (!last.empty() && i % 2) line += last + " ";
    const int n = count(rng);
    for (int w = 0; w < n; ++w) {
      last = words[pick(rng)];
      line += last + (w + 1 < n ? " " : "");
    }
    if (i % 9 == 0) line += " [BLANK_AUDIO]";
    input.push_back(line);
  }

  std::string accumulated;
  std::printf("%8s %14s %16s %18s\n", "lines", "text bytes", "merge us/line", "with copy us/line");
  const int block = 200;
  for (int start = 0; start < lines; start += block) {
    // The reader's own work: clean, merge, last words. Best of five passes
    // over the block, each on a fresh copy, so other load on the machine
    // does not read as growth.
    double merge = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
      std::string probe = accumulated;
      probe.reserve(probe.size() + 64 * 1024);
      const auto t = Clock::now();
      for (int i = start; i < start + block; ++i) {
        std::string cleaned = whisper_stream::clean_transcription_text(whisper_stream::strip_ansi_codes(input[i]));
        whisper_stream::accumulate_text_in_place(probe, cleaned);
        volatile size_t keep = whisper_stream::extract_latest_words(probe, 3).size();
        (void)keep;
      }
      merge = std::min(merge, ms_since(t) * 1000.0 / block);
    }
    // The same lines as the reader handles them, chunk copy included.
    const auto t = Clock::now();
    for (int i = start; i < start + block; ++i) {
      auto chunk = whisper_stream::merge_line(accumulated, input[i]);
      volatile size_t keep = chunk ? chunk->accumulated.size() : 0;
      (void)keep;
    }
    const double with_copy = ms_since(t) * 1000.0 / block;
    std::printf("%8d %14zu %16.3f %18.3f\n", start + block, accumulated.size(), merge, with_copy);
  }
  std::printf("(the pure accumulate_text answers a new text, so it costs a copy of the whole text per call)\n");
}

}  // namespace

int main(int argc, char** argv) {
  Params p;
  if (argc > 1) {
    p.build_dir = argv[1];
  } else if (const char* env = std::getenv("MIRLO_BINARY_DIR")) {
    p.build_dir = env;
  } else {
    p.build_dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  }
  transcription(p);
  live_text();
  return 0;
}
