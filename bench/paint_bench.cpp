// paint_bench: from start to the music page on screen, and the memory a
// few seconds after start, of the application against the smallest
// WebKitGTK program showing a static page (ref_page) in a window of the same
// size, in one run.
//
//   paint_bench [RUNS]     (default 12; needs an X display, e.g. Xvfb)
//
// The two programs are started in turns, each first in every other pair, and
// each only once the other has wholly gone; the X server's damage events on
// their window tell when something was drawn. Two moments are taken:
// - first paint: the first damage after which the window is no longer one
//   plain colour (the empty window and the page's bare background are);
//   for the application that is the frame (the rail) at the least;
// - page painted: for the reference, its first paint (its page is static);
//   for the application, the first damage after which the music page's
//   controls are on screen, told by the volume knob of the play bar: a
//   solid square of the default theme's primary colour right of the rail
//   (the rail's own mark is smaller and left of it; text never makes one).
//   The page draws its header, record panel, play bar and panels in the same
//   frame as the knob.
// Memory is the proportional set size (PSS) of the program and every process
// it started (the web process, the network process), read 5 s after start.
// The reference runs with WEBKIT_DISABLE_DMABUF_RENDERER=1; the application
// runs without it and chooses its renderer itself, as it does for a user
// (with a fresh data folder, so the default theme). Figures are printed,
// never judged.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "table.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Params {
  int runs = 12;
  fs::path app;  // build/mirlo
  fs::path ref;  // build/bench/ref_page
  int memory_at_ms = 5000;
  int timeout_ms = 30000;
};

// The application's window at start (its configuration) and the reference's.
constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 600;

// What the music page shows: the frame's rail is this wide; the volume knob
// is a 12-pixel disc of the default theme's primary colour, whose middle
// holds a solid square of at least kKnobCore pixels.
constexpr int kRailWidth = 56;
constexpr int kKnobCore = 6;
constexpr unsigned kPrimary[3] = {0x00, 0xff, 0xd5};

// Memory of a program and every process it started, from smaps_rollup.
struct Memory {
  double pss_mib = 0;   // proportional: shared pages split among their users
  double rss_mib = 0;   // resident, shared pages counted in full
  double anon_mib = 0;  // anonymous: heaps, script engine, buffers
};

struct Figures {
  double first_paint_ms = -1;  // -1: never within the time-out
  double page_ms = -1;
  Memory memory;
};

// What one look at the window found.
struct Look {
  bool varied = false;
  bool page = false;
};

// Reads a pixel's channel through the visual's mask (any depth, any order).
unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  unsigned long v = (pixel & mask) >> shift;
  const unsigned long max = mask >> shift;
  return static_cast<unsigned>(v * 255 / max);
}

double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Whether the window shows more than one colour (every other pixel looked
// at: thin text still shows), and, when asked, whether it shows the music
// page's volume knob: a kKnobCore-square of the primary colour right of the
// rail.
Look look_at(Display* dpy, Window w, bool want_page) {
  Look look;
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.width < 8 || a.height < 8) return look;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return look;
  const unsigned long first = XGetPixel(img, 0, 0);
  for (int y = 0; y < img->height && !look.varied; y += 2) {
    for (int x = 0; x < img->width && !look.varied; x += 2) look.varied = XGetPixel(img, x, y) != first;
  }
  if (want_page && look.varied && img->width > kRailWidth) {
    const unsigned long rm = a.visual->red_mask, gm = a.visual->green_mask, bm = a.visual->blue_mask;
    // column[x]: how many rows up to this one end in a primary pixel at x.
    std::vector<int> column(img->width, 0);
    for (int y = 0; y < img->height && !look.page; ++y) {
      int run = 0;
      for (int x = kRailWidth; x < img->width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        const bool primary =
            channel(p, rm) == kPrimary[0] && channel(p, gm) == kPrimary[1] && channel(p, bm) == kPrimary[2];
        column[x] = primary ? column[x] + 1 : 0;
        run = column[x] >= kKnobCore ? run + 1 : 0;
        if (run >= kKnobCore) {
          look.page = true;
          break;
        }
      }
    }
  }
  XDestroyImage(img);
  return look;
}

// The pid and everything below it, from /proc.
std::vector<int> family(int root) {
  std::vector<std::pair<int, int>> links;  // (pid, parent)
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(in)), {});
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      int parent = 0;
      rest >> state >> parent;
      links.push_back({pid, parent});
    }
    closedir(d);
  }
  std::vector<int> out = {root};
  for (size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, parent] : links) {
      if (parent == out[i]) out.push_back(pid);
    }
  }
  return out;
}

Memory memory_of(int root) {
  long pss = 0, rss = 0, anon = 0;
  for (int pid : family(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Pss:", 0) == 0) pss += std::atol(line.c_str() + 4);
      if (line.rfind("Rss:", 0) == 0) rss += std::atol(line.c_str() + 4);
      if (line.rfind("Anonymous:", 0) == 0) anon += std::atol(line.c_str() + 10);
    }
  }
  return {pss / 1024.0, rss / 1024.0, anon / 1024.0};
}

// Starts argv in a process group of its own, so that it and its helpers can
// be stopped together.
int start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::cout.flush();  // or the child repeats what is still buffered
  std::fflush(stdout);
  const int pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Stops the program and its helpers, and waits until every one of them has
// gone: a program still tearing down would slow the next one's start.
void stop(int pid) {
  kill(-pid, SIGTERM);
  bool reaped = false;
  for (int i = 0; i < 200 && !reaped; ++i) {
    reaped = waitpid(pid, nullptr, WNOHANG) == pid;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);  // helpers that outlived it
  if (!reaped) waitpid(pid, nullptr, 0);
  // The helpers were handed to this process when the program ended (it is
  // their subreaper): reap them until none of the group is left.
  for (int i = 0; i < 500 && kill(-pid, 0) == 0; ++i) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Starts one program and times its paints; `music_page` says whether to
// wait for the music page's controls (the application) or only for the
// first paint (the reference's static page).
Figures measure(Display* dpy, int damage_event, const Params& p, const std::vector<std::string>& argv,
                const std::vector<std::string>& env, bool music_page) {
  Figures f;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, True);  // drop what earlier runs left
  const auto t0 = Clock::now();
  const int pid = start(argv, env);
  std::set<Window> watched;
  auto seen = [&](Window w, double at) {
    const Look look = look_at(dpy, w, music_page);
    if (look.varied && f.first_paint_ms < 0) f.first_paint_ms = at;
    if (music_page ? look.page : look.varied) f.page_ms = at;
  };
  while (f.page_ms < 0 && since(t0) < p.timeout_ms) {
    if (!XPending(dpy)) {
      pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
      poll(&pfd, 1, 50);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && !ev.xmap.override_redirect) {
      const Window w = ev.xmap.window;
      watched.insert(w);
      XDamageCreate(dpy, w, XDamageReportNonEmpty);
      seen(w, since(t0));
    } else if (ev.type == damage_event + XDamageNotify) {
      const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
      const double at = since(t0);
      XDamageSubtract(dpy, d->damage, None, None);
      if (watched.count(d->drawable)) seen(d->drawable, at);
    }
  }
  const double left = p.memory_at_ms - since(t0);
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(left));
  f.memory = memory_of(pid);
  stop(pid);
  return f;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  if (xs.empty()) return 0;
  const size_t n = xs.size();
  return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  Params p;
  if (argc > 1) p.runs = std::max(1, std::atoi(argv[1]));
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  p.app = here.parent_path() / "mirlo";
  p.ref = here / "ref_page";

  prctl(PR_SET_CHILD_SUBREAPER, 1);
  Display* dpy = XOpenDisplay(nullptr);
  int damage_event = 0, damage_error = 0;
  if (!dpy || !XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    std::cerr << "paint_bench: needs an X display with the DAMAGE extension (run under xvfb-run)\n";
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "mirlo-paint-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());

  std::vector<double> app_first, ref_first, app_page, ref_page, app_pss, ref_pss, app_rss, ref_rss, app_anon, ref_anon;
  int unpainted = 0;
  const std::string size[2] = {std::to_string(kWindowWidth), std::to_string(kWindowHeight)};
  for (int i = 0; i < p.runs; ++i) {
    const std::string data = "XDG_DATA_HOME=" + (dir / ("data" + std::to_string(i))).string();
    // Each program goes first in every other pair.
    Figures a, r;
    auto app = [&] { a = measure(dpy, damage_event, p, {p.app.string()}, {data}, true); };
    auto ref = [&] {
      r = measure(dpy, damage_event, p, {p.ref.string(), size[0], size[1]}, {"WEBKIT_DISABLE_DMABUF_RENDERER=1"},
                  false);
    };
    if (i % 2 == 0) {
      app();
      ref();
    } else {
      ref();
      app();
    }
    for (const auto& [f, first, page, pss, rss, anon] :
         {std::tuple{a, &app_first, &app_page, &app_pss, &app_rss, &app_anon},
          std::tuple{r, &ref_first, &ref_page, &ref_pss, &ref_rss, &ref_anon}}) {
      if (f.page_ms < 0) {
        ++unpainted;
        continue;
      }
      first->push_back(f.first_paint_ms);
      page->push_back(f.page_ms);
      pss->push_back(f.memory.pss_mib);
      rss->push_back(f.memory.rss_mib);
      anon->push_back(f.memory.anon_mib);
    }
  }
  XCloseDisplay(dpy);
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::printf(
      "paint_bench: start to painted page, and memory %.0f s after start (%dx%d window, median of %d runs each, "
      "taken in turns)\n",
      p.memory_at_ms / 1000.0, kWindowWidth, kWindowHeight, p.runs);
  if (unpainted) std::printf("  (%d start(s) did not paint within %d ms and are left out)\n", unpainted, p.timeout_ms);
  const double af = median(app_first), rf = median(ref_first);
  const double ap = median(app_page), rp = median(ref_page), am = median(app_pss), rm = median(ref_pss);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  std::printf("  %-34s %10s %10s %8s\n", "", "mirlo", "reference", "ratio");
  std::printf("  %-34s %7.0f ms %7.0f ms %7.2fx\n", "start to first paint", af, rf, ratio(af, rf));
  std::printf("  %-34s %7.0f ms %7.0f ms %7.2fx\n", "start to music page painted", ap, rp, ratio(ap, rp));
  std::printf("  %-34s %6.0f MiB %6.0f MiB %7.2fx\n", "PSS, all its processes, at 5 s", am, rm, ratio(am, rm));
  const double ar = median(app_rss), rr = median(ref_rss), aa = median(app_anon), ra = median(ref_anon);
  std::printf("  %-34s %6.0f MiB %6.0f MiB %7.2fx\n", "  RSS", ar, rr, ratio(ar, rr));
  std::printf("  %-34s %6.0f MiB %6.0f MiB %7.2fx\n", "  anonymous", aa, ra, ratio(aa, ra));
  std::printf("  (the reference's page is static: its first paint is its page painted; PSS splits\n"
              "   the libraries' pages with every other process mapping them, RSS and anonymous\n"
              "   memory do not depend on what else runs)\n");
  char goal[80];
  std::snprintf(goal, sizeof goal, "<= 1.15 x plain WebKitGTK (%.0f ms)", rp);
  table_row("start to music page painted", goal, 1.15 * rp, ap, "ms");
  std::snprintf(goal, sizeof goal, "<= 1.25 x plain WebKitGTK (%.0f MiB)", rm);
  table_row("memory (PSS) 5 s after start", goal, 1.25 * rm, am, "MiB");
  return 0;
}
