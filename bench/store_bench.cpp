// store_bench: the local store's hot reads over a large history, each
// beside the sqlite3 shell running the same SQL on the same file, then what
// a hostile page can make the store spend.
//
//   store_bench [ROWS]     (default 1000000 transcriptions)
//   store_bench page       (only what a hostile page can make it spend)
//
// Builds a database in a temporary folder (ROWS transcriptions of about
// twenty words each, 1,000 songs with 20 versions each), reopens it the way
// the application does, then times the commands the history page and the
// song panel use, through the real command table (answer serialised
// included). The reference is the sqlite3 shell on the same file, its output
// thrown away (the export written as CSV), timed as the difference to a
// shell that runs nothing. For the history page's reads the shell runs the
// very statements the command ran, taken from the store's connection with
// their values written in, in turns with the command; only the LIKE differs:
// the store's connection has its own (like_match.h), the shell SQLite's, and
// the search's total from both is checked to agree. The export also shows its peak memory against the
// shell's. Ends with the query plans those commands rely on. Figures are
// printed, never judged: a slow machine fails nothing.
//
// The hostile page's figures, in a data folder of their own: 60 songs of
// 7 MiB code sent to create_song (the time, the file it leaves, the song
// list after), and a search of three texts of 7 MiB with a 498-character
// pattern of "_" (its time, and how long a song list sent meanwhile waits,
// alone and behind three such searches sent at once). Their goal is the
// store's own bound: refused at once, and the search budget (processor
// time: on a quiet machine, the same on the clock).
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <latch>
#include <thread>
#include <vector>

#include "host/headless/headless_app.h"
#include "src/commands/registry.h"
#include "src/store/database.h"
#include "src/store/songs.h"
#include "src/store/stats_export.h"
#include "src/store/transcriptions.h"

#include "table.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using Clock = std::chrono::steady_clock;

struct Params {
  int64_t rows = 1000000;
  int songs = 1000;
  int versions = 20;
  std::string search = "saxophone";  // in about one text of fifty
  std::string absent = "xylophone";  // in none
};

uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

const char* const kWords[] = {
    "play",   "a",      "slow",    "bass",   "line",   "with",  "the",     "drums",  "add",    "more",
    "reverb", "on",     "piano",   "chords", "in",     "minor", "key",     "make",   "it",     "faster",
    "swing",  "hi",     "hats",    "every",  "second", "beat",  "melody",  "up",     "octave", "softer",
    "kick",   "snare",  "pattern", "delay",  "then",   "and",   "strings", "pad",    "under",  "lead",
    "synth",  "bright", "darker",  "tempo",  "ninety", "bars",  "loop",    "filter", "sweep",  "echo",
    "groove", "jazz",   "house",   "ambient", "keep",  "only",  "first",   "half",   "drop",   "build",
    "shaker", "clap",   "sub",     "chorus"};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::cerr << "sqlite: " << sqlite3_errmsg(db) << "\n";
    std::exit(1);
  }
}

// One transaction of prepared inserts on a connection of the benchmark's own
// (a large cache, no journal): only the building is tuned, never the reads.
void generate(const fs::path& file, const Params& p) {
  sqlite3* db = nullptr;
  check(db, sqlite3_open(file.c_str(), &db));
  check(db, sqlite3_exec(db, "PRAGMA cache_size=-524288; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN",
                         nullptr, nullptr, nullptr));
  sqlite3_stmt* ins = nullptr;
  check(db, sqlite3_prepare_v2(db,
                               "INSERT INTO transcriptions (id, text, created_at, audio_file_path, audio_duration, "
                               "audio_file_size, audio_sample_rate, audio_channels, model, source, language, "
                               "confidence, tags, is_favorite) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 16000, 1, 'tiny', "
                               "'microphone', 'en', ?7, NULL, ?8)",
                               -1, &ins, nullptr));
  uint64_t seed = 42;
  char id[40];
  std::string text;
  const int64_t base = 1700000000000;
  for (int64_t i = 0; i < p.rows; ++i) {
    const uint64_t a = splitmix(seed), b = splitmix(seed);
    snprintf(id, sizeof id, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a), static_cast<unsigned>(a >> 32) & 0xffff,
             static_cast<unsigned>(a >> 48) & 0xfff, static_cast<unsigned>(b & 0x3fff) | 0x8000,
             static_cast<unsigned long long>(b >> 16) & 0xffffffffffffull);
    text.clear();
    const int words = 16 + static_cast<int>(splitmix(seed) % 9);
    for (int w = 0; w < words; ++w) {
      if (w) text += ' ';
      text += kWords[splitmix(seed) % kWordCount];
    }
    if (splitmix(seed) % 50 == 0) text += " " + std::string("saxophone");
    const double duration = 1.0 + static_cast<double>(splitmix(seed) % 30000) / 1000.0;
    sqlite3_bind_text(ins, 1, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 3, base + (i / 2) * 1500);  // pairs share a time
    const std::string path = "/data/recording-" + std::to_string(i) + ".wav";
    sqlite3_bind_text(ins, 4, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 5, duration);
    sqlite3_bind_int64(ins, 6, static_cast<int64_t>(duration * 32000));
    sqlite3_bind_double(ins, 7, 0.5 + static_cast<double>(splitmix(seed) % 500) / 1000.0);
    sqlite3_bind_int(ins, 8, splitmix(seed) % 10 == 0 ? 1 : 0);
    check(db, sqlite3_step(ins));
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);

  sqlite3_stmt* song = nullptr;
  sqlite3_stmt* version = nullptr;
  check(db, sqlite3_prepare_v2(db, "INSERT INTO songs (title, code, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)", -1,
                               &song, nullptr));
  check(db, sqlite3_prepare_v2(db,
                               "INSERT INTO song_history (song_id, code, instruction, explanation, title, created_at, "
                               "diff_json) VALUES (?1, ?2, ?3, 'Changed the drums.', ?4, ?5, ?6)",
                               -1, &version, nullptr));
  const std::string code =
      "stack(\n  s(\"bd*2 [~ bd] sd ~\").bank(\"RolandTR909\"),\n  note(\"c2 eb2 g2 bb2\").s(\"sawtooth\").lpf(800),\n"
      "  n(\"0 2 4 7\").scale(\"C:minor\").s(\"piano\").room(0.4)\n)";
  for (int s = 0; s < p.songs; ++s) {
    const int64_t t0 = 1700000000 + s * 100;
    const std::string title = "Song " + std::to_string(s + 1);
    sqlite3_bind_text(song, 1, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(song, 2, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(song, 3, t0);
    sqlite3_bind_int64(song, 4, t0 + p.versions);
    check(db, sqlite3_step(song));
    sqlite3_reset(song);
    const int64_t song_id = sqlite3_last_insert_rowid(db);
    for (int v = 0; v < p.versions; ++v) {
      sqlite3_bind_int64(version, 1, song_id);
      sqlite3_bind_text(version, 2, code.c_str(), -1, SQLITE_TRANSIENT);
      if (v == 0) {
        sqlite3_bind_null(version, 3);
      } else {
        sqlite3_bind_text(version, 3, "add a snare on the offbeat", -1, SQLITE_STATIC);
      }
      sqlite3_bind_text(version, 4, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(version, 5, t0 + v);
      sqlite3_bind_text(version, 6, R"({"lines":[{"lineNumber":2,"type":"modified"}]})", -1, SQLITE_STATIC);
      check(db, sqlite3_step(version));
      sqlite3_reset(version);
    }
  }
  sqlite3_finalize(song);
  sqlite3_finalize(version);
  check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  sqlite3_close(db);
}

// Runs a command as the application does, answer serialised included.
std::string run(host::App& app, const char* name, const Json& args) {
  const commands::Entry* e = commands::find(name);
  auto r = commands::run_body(*e, app, args);
  if (!r) {
    std::cerr << name << " failed: " << r.error() << "\n";
    std::exit(1);
  }
  return base::to_text(*r);
}

// Median of `repeats` runs after one warm-up run.
double measure(int repeats, const std::function<void()>& fn) {
  fn();
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The processor time one run of fn takes on this thread, in ms: what the
// search's budget counts, whatever else the machine runs.
double thread_cpu_ms(const std::function<void()>& fn) {
  auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
  };
  const double t0 = now();
  fn();
  return now() - t0;
}

struct Shell {
  double ms = 0;
  long peak_kib = 0;  // the shell process's peak resident size
};

// One run of `sqlite3 -batch FILE` reading `script`. GNU time starts it and
// reports its peak, the shell's own.
Shell run_shell(const fs::path& file, const fs::path& script, const fs::path& peak_file,
                const fs::path& output = "/dev/null") {
  // Spawned, not forked: a fork would leave this process's pages
  // copy-on-write, and the command timed next would pay for that.
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&io, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string peak_path = peak_file.string(), db_path = file.string();
  char* const argv[] = {const_cast<char*>("time"), const_cast<char*>("-f"), const_cast<char*>("%M"),
                        const_cast<char*>("-o"), const_cast<char*>(peak_path.c_str()), const_cast<char*>("sqlite3"),
                        const_cast<char*>("-batch"), const_cast<char*>(db_path.c_str()), nullptr};
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/usr/bin/time", &io, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&io);
  if (spawned != 0) {
    std::cerr << "cannot start /usr/bin/time: " << std::strerror(spawned) << " (is the time package installed?)\n";
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "sqlite3 failed on " << script << " (are the sqlite3 and time packages installed?)\n";
    std::exit(1);
  }
  long peak = 0;
  std::ifstream(peak_file) >> peak;
  return {ms, peak};
}

// The shell's time for `sql`, run `times` times in one session, per run:
// the median over `repeats` sessions, less that of a session running nothing.
Shell shell(const fs::path& file, const fs::path& dir, const std::string& setup, const std::string& sql, int times,
            int repeats) {
  const fs::path script = dir / "bench.sql", empty = dir / "empty.sql";
  {
    std::ofstream out(script);
    out << setup;
    for (int i = 0; i < times; ++i) out << sql << ";\n";
    std::ofstream(empty) << "";
  }
  std::vector<double> idle, busy;
  long peak = 0;
  for (int i = 0; i < repeats + 1; ++i) {
    idle.push_back(run_shell(file, empty, dir / "peak").ms);
    const Shell s = run_shell(file, script, dir / "peak");
    if (i == 0) continue;  // warm-up
    busy.push_back(s.ms);
    peak = std::max(peak, s.peak_kib);
  }
  std::sort(idle.begin(), idle.end());
  std::sort(busy.begin(), busy.end());
  return {std::max(0.0, busy[busy.size() / 2] - idle[idle.size() / 2]) / times, peak};
}

// A command and the shell's run of the same statements, in turns: each of
// `repeats` rounds times the command once and one shell session running
// the statements `times` times (and one running nothing), so a change in
// the machine's load falls on both. Medians; one warm-up round.
struct Pair {
  double mirlo = 0, shell = 0;
};
Pair beside(const fs::path& file, const fs::path& dir, const std::function<void()>& fn, const std::string& sql,
            int times, int repeats) {
  const fs::path script = dir / "bench.sql", empty = dir / "empty.sql";
  {
    std::ofstream out(script);
    for (int i = 0; i < times; ++i) out << sql << ";\n";
    std::ofstream(empty) << "";
  }
  std::vector<double> ms, idle, busy;
  for (int i = 0; i < repeats + 1; ++i) {
    const auto t0 = Clock::now();
    fn();
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double none = run_shell(file, empty, dir / "peak").ms;
    const double some = run_shell(file, script, dir / "peak").ms;
    if (i == 0) continue;  // warm-up
    ms.push_back(took);
    idle.push_back(none);
    busy.push_back(some);
  }
  for (auto* v : {&ms, &idle, &busy}) std::sort(v->begin(), v->end());
  const size_t m = ms.size() / 2;
  return {ms[m], std::max(0.0, busy[m] - idle[m]) / times};
}

void print_row(const std::string& label, double mirlo, double ref, const char* unit = "ms") {
  char line[200];
  snprintf(line, sizeof line, "%-36s %10.2f %-3s %10.2f %-3s %7.2fx", label.c_str(), mirlo, unit, ref, unit,
           ref > 0 ? mirlo / ref : 0.0);
  std::cout << line << "\n";
}

// The process's peak resident size since the last reset, in KiB.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The statements a command runs on the store's connection, in order, each
// with its bound values written in: what the shell runs as its reference.
std::string statements_of(host::App& app, const char* name, const Json& args) {
  std::vector<std::string> seen;
  auto trace = [](unsigned, void* ctx, void* stmt, void* sql) -> int {
    if (std::strncmp(static_cast<const char*>(sql), "--", 2) == 0) return 0;  // a trigger's program
    char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    static_cast<std::vector<std::string>*>(ctx)->push_back(text ? text : "");
    sqlite3_free(text);
    return 0;
  };
  (void)database::with_db([&](sqlite3* db) { return sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace, &seen); });
  run(app, name, args);
  (void)database::with_db([&](sqlite3* db) { return sqlite3_trace_v2(db, 0, nullptr, nullptr); });
  std::string script;
  for (const auto& sql : seen) {
    if (sql.empty()) {
      std::cerr << name << ": a statement's text could not be written out with its values\n";
      std::exit(1);
    }
    script += (script.empty() ? "" : ";\n") + sql;
  }
  return script;
}

// The shell's answer to `sql` (one value), to check that it agrees.
std::string shell_value(const fs::path& file, const fs::path& dir, const std::string& sql) {
  const fs::path script = dir / "value.sql", out = dir / "value.txt";
  std::ofstream(script) << sql << ";\n";
  run_shell(file, script, dir / "peak", out);
  std::string value;
  std::ifstream(out) >> value;
  return value;
}

void print_plan(const std::string& label, const std::string& sql) {
  std::cout << label << ":\n";
  auto r = database::with_db([&](sqlite3* db) {
    database::Statement st(db, "EXPLAIN QUERY PLAN " + sql);
    while (st.step()) std::cout << "    " << st.get_text(3) << "\n";
    return 0;
  });
  if (!r) std::cout << "    (" << r.error() << ")\n";
}


// ---- what a hostile page can make the store spend ----

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A command as the application runs it, its error answered as text.
std::string try_run(host::App& app, const char* name, const Json& args) {
  const commands::Entry* e = commands::find(name);
  auto r = commands::run_body(*e, app, args);
  return r ? "ok" : r.error();
}

void hostile_page(const fs::path& dir) {
  const fs::path data = dir / "page";
  host::HeadlessApp app;
  app.set_data_dir(data);
  std::cout.setstate(std::ios::failbit);
  auto opened = database::init_database(app);
  std::cout.clear();
  if (!opened) {
    std::cerr << "init: " << opened.error() << "\n";
    std::exit(1);
  }
  const std::string seven(7u << 20, 'a');
  std::cout << "\nwhat a hostile page can make the store spend\n";

  // 60 songs of 7 MiB code.
  std::string answer;
  const Json song = {{"input", {{"title", "t"}, {"code", seven}}}};
  auto t0 = Clock::now();
  std::cout.setstate(std::ios::failbit);  // the store's log lines
  for (int i = 0; i < 60; ++i) answer = try_run(app, "create_song", song);
  std::cout.clear();
  const double store_ms = ms_since(t0);
  const double file_mib = static_cast<double>(fs::file_size(data / "pipit.db")) / (1024 * 1024);
  t0 = Clock::now();
  const std::string list = try_run(app, "get_songs", Json::object());
  const double list_ms = ms_since(t0);
  char line[300];
  snprintf(line, sizeof line, "%-52s %10.0f ms\n    the last answered: %s\n%-52s %10.1f MiB\n%-52s %10.0f ms",
           "60 create_song of 7 MiB code", store_ms, answer.substr(0, 120).c_str(), "  database file after",
           file_mib, "  song list after", list_ms);
  std::cout << line << "\n";
  table_row("storing 60 songs of 7 MiB code", "refused at once (<= 1000 ms)", 1000, store_ms, "ms");
  table_row("database after 60 songs of 7 MiB code", "<= 1 MiB", 1, file_mib, "MiB");

  // Three texts of 7 MiB, stored as an earlier store (or another program)
  // could have, and the pattern that makes each match slow.
  (void)database::with_db([&](sqlite3* db) {
    for (int i = 0; i < 3; ++i) {
      database::Statement st(db, "INSERT INTO transcriptions (id, text, created_at, is_favorite) VALUES (?1, ?2, ?3, 0)");
      st.bind(1, "big" + std::to_string(i)).bind(2, seven).bind(3, int64_t{i});
      st.run();
    }
    return 0;
  });
  std::string pattern;
  for (int i = 0; i < 248; ++i) pattern += "a_";
  pattern += "ab";
  const Json search = {{"query", pattern}};

  // One search, and a song list sent while it runs.
  // The song list goes 100 ms after the search has set off: that is the
  // case measured, and the figure counts from the search's start.
  std::string searched;
  double search_ms = 0;
  std::latch set_off(1);
  Clock::time_point search_sent;
  std::thread s([&] {
    search_sent = Clock::now();
    set_off.count_down();
    searched = try_run(app, "get_transcriptions", search);
    search_ms = ms_since(search_sent);
  });
  set_off.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (void)try_run(app, "get_songs", Json::object());
  const double waited_ms = ms_since(search_sent);
  s.join();
  snprintf(line, sizeof line, "%-52s %10.0f ms\n    answered: %s\n%-52s %10.0f ms",
           "search, 3 texts of 7 MiB, 498-character pattern", search_ms, searched.substr(0, 120).c_str(),
           "  song list sent 100 ms into it, answered after", waited_ms);
  std::cout << line << "\n";

  // Three such searches at once, as a page sends them again and again.
  std::vector<std::thread> storm;
  std::latch all_off(3);
  t0 = Clock::now();
  for (int i = 0; i < 3; ++i) {
    storm.emplace_back([&] {
      all_off.count_down();
      (void)try_run(app, "get_transcriptions", search);
    });
  }
  all_off.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (void)try_run(app, "get_songs", Json::object());
  const double storm_ms = ms_since(t0);
  for (auto& t : storm) t.join();
  const double storm_all_ms = ms_since(t0);
  snprintf(line, sizeof line, "%-52s %10.0f ms\n%-52s %10.0f ms", "  song list behind 3 such searches sent at once",
           storm_ms, "  the three searches all answered after", storm_all_ms);
  std::cout << line << "\n";
  table_row("search of 3 texts of 7 MiB, 498-character pattern", "<= search budget + 0.1 s (2100 ms)", 2100, search_ms,
            "ms");
  table_row("song list sent during that search", "<= search budget + 0.1 s (2100 ms)", 2100, waited_ms, "ms");
  table_row("song list behind 3 such searches", "<= search budget + 0.1 s (2100 ms)", 2100, storm_ms, "ms");
  database::reset_for_tests();
}

}  // namespace

int main(int argc, char** argv) {
  Params p;
  if (argc > 1 && std::string(argv[1]) == "page") {
    std::string tmpl = (fs::temp_directory_path() / "mirlo-store-bench-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    hostile_page(dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
  }
  if (argc > 1) {
    p.rows = std::atoll(argv[1]);
    if (p.rows < 1) {
      std::cerr << "usage: store_bench [ROWS | page]\n";
      return 2;
    }
  }
  std::string tmpl = (fs::temp_directory_path() / "mirlo-store-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const fs::path data = dir / "data";

  host::HeadlessApp app;
  app.set_data_dir(data);
  std::cout.setstate(std::ios::failbit);  // the store's log lines
  if (auto r = database::init_database(app); !r) {
    std::cerr << "init: " << r.error() << "\n";
    return 1;
  }
  database::reset_for_tests();
  std::cout.clear();

  std::cout << "store_bench: " << p.rows << " transcriptions, " << p.songs << " songs x " << p.versions
            << " versions, in " << dir << "\n";
  auto t0 = Clock::now();
  generate(data / "pipit.db", p);
  std::cout << "generated in " << std::chrono::duration<double>(Clock::now() - t0).count() << " s, file "
            << fs::file_size(data / "pipit.db") / (1024 * 1024) << " MiB\n\n";

  // Reopened as at start-up: SQLite's default settings.
  std::cout.setstate(std::ios::failbit);
  if (auto r = database::init_database(app); !r) {
    std::cout.clear();
    std::cerr << "init: " << r.error() << "\n";
    return 1;
  }
  std::cout.clear();

  const int64_t deep = std::min<int64_t>(100000, p.rows / 2);
  const Json first_page = Json::object();
  const Json deep_page = {{"offset", deep}};
  const Json search = {{"query", p.search}};
  const fs::path csv = dir / "export.csv";
  app.set_save_answer(csv);
  const Json song = {{"songId", p.songs / 2}};

  std::string answer;
  auto quiet = [&](const std::function<void()>& fn) {
    return [&, fn] {
      std::cout.setstate(std::ios::failbit);
      fn();
      std::cout.clear();
    };
  };
  const fs::path file = data / "pipit.db";
  std::cout << "median of each; the shell's figure is per statement run\n";
  std::cout << "                                          mirlo          sqlite3 shell     ratio\n";
  auto get = [&](const Json& args) { return [&, args] { answer = run(app, "get_transcriptions", args); }; };
  auto row = [&](const std::string& label, const Json& args, int times, int repeats) {
    const Pair r = beside(file, dir, get(args), statements_of(app, "get_transcriptions", args), times, repeats);
    print_row(label, r.mirlo, r.shell);
    return r;
  };
  row("first page (100 newest)", first_page, 20, 15);
  row("page at offset " + std::to_string(deep), deep_page, 5, 10);
  // A search runs the total, then the page unless it lies past the last match.
  const std::string search_sql = statements_of(app, "get_transcriptions", search);
  const Pair searched = row("search \"" + p.search + "\" (page + count)", search, 3, 9);
  const auto total = Json::parse(answer)["total"].get<int64_t>();
  std::string indented = search_sql;
  for (size_t at = 0; (at = indented.find('\n', at)) != std::string::npos; at += 5) indented.replace(at, 1, "\n    ");
  std::cout << "    matching rows: " << total << "; the statements both run:\n    " << indented << "\n";
  // The shell's LIKE is SQLite's own, not the store's: the two must agree.
  const std::string shell_total = shell_value(file, dir, search_sql.substr(0, search_sql.find(";\n")));
  if (shell_total != std::to_string(total)) {
    std::cerr << "the shell counts " << shell_total << " matching rows, the store " << total << "\n";
    return 1;
  }
  const Json absent = {{"query", p.absent}};
  row("search \"" + p.absent + "\" (found nowhere)", absent, 1, 5);
  // A "_" takes the general matcher, which keeps to the search's budget:
  // a real search over far more rows than anyone keeps stays well inside it.
  std::string wildcard = p.search;
  wildcard[3] = '_';
  const Json general = {{"query", wildcard}};
  row("search \"" + wildcard + "\" (general matcher)", general, 1, 5);
  // The budget counts processor time, which a busy machine does not
  // lengthen: what these two searches spend of it.
  const double search_cpu = thread_cpu_ms(get(search));
  const double general_cpu = thread_cpu_ms(get(general));
  char spent[200];
  snprintf(spent, sizeof spent, "    processor time: %.0f ms (\"%s\"), %.0f ms (\"%s\"), of a budget of %lld ms", search_cpu,
           p.search.c_str(), general_cpu, wildcard.c_str(), static_cast<long long>(database::kSearchBudget.count()));
  std::cout << spent << "\n";
  // The shell runs the three totals as three statements, the plain SQL way.
  print_row("statistics", measure(10, [&] { answer = run(app, "get_transcription_stats", Json::object()); }),
            shell(file, dir, "",
                  "SELECT COUNT(*) FROM transcriptions;\n"
                  "SELECT COALESCE(SUM(audio_duration), 0) FROM transcriptions;\n"
                  "SELECT COALESCE(SUM(LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) + 1), 0) FROM transcriptions "
                  "WHERE text != ''",
                  3, 5).ms);
  std::cout << "    " << answer << "\n";

  // The export: every row to CSV, the shell formatting the same fields.
  const fs::path shell_csv = dir / "shell.csv";
  const std::string shell_export =
      "SELECT id, text, strftime('%Y-%m-%d %H:%M:%S', created_at / 1000, 'unixepoch'),"
      " printf('%.2f', audio_duration), model, source, language, printf('%.2f', confidence),"
      " CASE is_favorite WHEN 1 THEN 'Yes' ELSE 'No' END FROM transcriptions ORDER BY created_at DESC, rowid DESC";
  // Memory first, before the timed runs leave freed memory behind.
  malloc_trim(0);
  reset_peak_rss();
  const long before_kib = peak_rss_kib();
  quiet([&] { answer = run(app, "export_transcriptions_csv", Json::object()); })();
  const long export_peak_kib = peak_rss_kib();
  const double export_ms =
      measure(3, quiet([&] { answer = run(app, "export_transcriptions_csv", Json::object()); }));
  const Shell ref = shell(file, dir, ".mode csv\n.headers on\n.output " + shell_csv.string() + "\n", shell_export, 1, 3);
  print_row("CSV export of every row", export_ms, ref.ms);
  const double csv_mib = static_cast<double>(fs::file_size(csv)) / (1024 * 1024);
  print_row("  peak resident memory", export_peak_kib / 1024.0, ref.peak_kib / 1024.0, "MiB");
  char line[200];
  snprintf(line, sizeof line,
           "    %s, file %.0f MiB; resident before the export %.0f MiB, growth %.0f MiB (goal: <= file + 64 MiB)",
           answer.c_str(), csv_mib, before_kib / 1024.0, (export_peak_kib - before_kib) / 1024.0);
  std::cout << line << "\n";
  const std::string rows = std::to_string(p.rows);
  char goal[80];
  std::snprintf(goal, sizeof goal, "sqlite3 shell (%.0f ms)", searched.shell);
  table_row(("search of " + rows + " transcriptions (page + count)").c_str(), goal, searched.shell, searched.mirlo, "ms");
  const double quarter = static_cast<double>(database::kSearchBudget.count()) / 4;
  std::snprintf(goal, sizeof goal, "<= a quarter of the search budget (%.0f ms)", quarter);
  table_row(("processor time of that search (" + rows + " rows)").c_str(), goal, quarter, search_cpu, "ms");
  table_row(("processor time of a search with \"_\" (" + rows + " rows)").c_str(), goal, quarter, general_cpu, "ms");
  std::snprintf(goal, sizeof goal, "sqlite3 shell (%.0f ms)", ref.ms);
  table_row(("CSV export of " + rows + " transcriptions").c_str(), goal, ref.ms, export_ms, "ms");
  std::snprintf(goal, sizeof goal, "<= file + 64 MiB (%.0f MiB)", csv_mib + 64);
  table_row("CSV export, memory growth", goal, csv_mib + 64, (export_peak_kib - before_kib) / 1024.0, "MiB");
  char tail[160];
  snprintf(tail, sizeof tail, "%-36s %10.2f ms", "song history (20 versions)",
           measure(50, [&] { answer = run(app, "get_song_history", song); }));
  std::cout << tail << "\n";
  snprintf(tail, sizeof tail, "%-36s %10.2f ms", "song list (every song)",
           measure(20, [&] { answer = run(app, "get_songs", Json::object()); }));
  std::cout << tail << "\n";

  std::cout << "\nquery plans\n";
  database::TranscriptionQuery q;
  print_plan("first page", database::transcriptions_page_sql(q));
  print_plan("total", database::transcriptions_count_sql(q));
  q.query = p.search;
  print_plan("search page", database::transcriptions_page_sql(q));
  print_plan("search total", database::transcriptions_count_sql(q));
  database::TranscriptionQuery fav;
  fav.favorite = true;
  print_plan("favourites page", database::transcriptions_page_sql(fav));
  print_plan("statistics", database::kStatsSql);
  print_plan("export", database::kExportSql);
  print_plan("song history", database::kSongHistorySql);
  print_plan("song list", database::kSongsListSql);

  database::reset_for_tests();
  hostile_page(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
