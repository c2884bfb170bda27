// paint_bench: from start to a painted page, and the memory then, of the
// application against the smallest WebKitGTK program showing a static page
// (ref_page), in one run.
//
//   paint_bench [RUNS]     (default 5; needs an X display, e.g. Xvfb)
//
// Each program is started in turn; the X server's damage events on its
// window tell when something was drawn, and the page counts as painted at
// the first damage after which the window is no longer one plain
// colour (the empty window and the page's bare background are). Memory is
// the proportional set size (PSS) of the program and every process it
// started (the web process, the network process), read 1.5 s after the
// paint. The reference runs with WEBKIT_DISABLE_DMABUF_RENDERER=1; the
// application runs without it and chooses its renderer itself, as it does
// for a user (with a fresh data folder). Figures are printed, never
// judged.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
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
  int runs = 5;
  fs::path app;  // build/mirlo
  fs::path ref;  // build/bench/ref_page
  int settle_ms = 1500;
  int timeout_ms = 30000;
};

struct Figures {
  double paint_ms = -1;  // -1: never painted within the time-out
  double pss_mib = 0;
};

double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Whether the window shows more than one colour (every other pixel looked
// at: thin text still shows).
bool shows_content(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.width < 8 || a.height < 8) return false;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  const unsigned long first = XGetPixel(img, 0, 0);
  bool varied = false;
  for (int y = 0; y < img->height && !varied; y += 2) {
    for (int x = 0; x < img->width && !varied; x += 2) varied = XGetPixel(img, x, y) != first;
  }
  XDestroyImage(img);
  return varied;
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

double pss_mib(int root) {
  long kib = 0;
  for (int pid : family(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Pss:", 0) == 0) kib += std::atol(line.c_str() + 4);
    }
  }
  return kib / 1024.0;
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

void stop(int pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      kill(-pid, SIGKILL);  // helpers that outlived it
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

Figures measure(Display* dpy, int damage_event, const Params& p, const std::vector<std::string>& argv,
                const std::vector<std::string>& env) {
  Figures f;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, True);  // drop what earlier runs left
  const auto t0 = Clock::now();
  const int pid = start(argv, env);
  std::set<Window> watched;
  while (f.paint_ms < 0 && since(t0) < p.timeout_ms) {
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
      if (shows_content(dpy, w)) f.paint_ms = since(t0);
    } else if (ev.type == damage_event + XDamageNotify) {
      const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
      const double at = since(t0);
      XDamageSubtract(dpy, d->damage, None, None);
      if (watched.count(d->drawable) && shows_content(dpy, d->drawable)) f.paint_ms = at;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(p.settle_ms));
  f.pss_mib = pss_mib(pid);
  stop(pid);
  return f;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs.empty() ? 0 : xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Params p;
  if (argc > 1) p.runs = std::max(1, std::atoi(argv[1]));
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  p.app = here.parent_path() / "mirlo";
  p.ref = here / "ref_page";

  Display* dpy = XOpenDisplay(nullptr);
  int damage_event = 0, damage_error = 0;
  if (!dpy || !XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    std::cerr << "paint_bench: needs an X display with the DAMAGE extension (run under xvfb-run)\n";
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "mirlo-paint-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());

  std::vector<double> app_paint, ref_paint, app_pss, ref_pss;
  int unpainted = 0;
  for (int i = 0; i < p.runs; ++i) {
    const std::string data = "XDG_DATA_HOME=" + (dir / ("data" + std::to_string(i))).string();
    const Figures a = measure(dpy, damage_event, p, {p.app.string()}, {data});
    const Figures r = measure(dpy, damage_event, p, {p.ref.string()}, {"WEBKIT_DISABLE_DMABUF_RENDERER=1"});
    for (const auto& [f, paint, pss] : {std::tuple{a, &app_paint, &app_pss}, std::tuple{r, &ref_paint, &ref_pss}}) {
      if (f.paint_ms < 0) {
        ++unpainted;
        continue;
      }
      paint->push_back(f.paint_ms);
      pss->push_back(f.pss_mib);
    }
  }
  XCloseDisplay(dpy);
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::printf("paint_bench: start to painted page, and memory then (median of %d runs each, taken in turns)\n",
              p.runs);
  if (unpainted) std::printf("  (%d start(s) painted nothing within %d ms and are left out)\n", unpainted, p.timeout_ms);
  const double ap = median(app_paint), rp = median(ref_paint), am = median(app_pss), rm = median(ref_pss);
  std::printf("  %-30s %10s %10s %8s\n", "", "mirlo", "reference", "ratio");
  std::printf("  %-30s %7.0f ms %7.0f ms %7.2fx\n", "start to painted page", ap, rp, rp > 0 ? ap / rp : 0);
  std::printf("  %-30s %6.0f MiB %6.0f MiB %7.2fx\n", "PSS, all its processes", am, rm, rm > 0 ? am / rm : 0);
  char goal[80];
  std::snprintf(goal, sizeof goal, "<= 1.15 x plain WebKitGTK (%.0f ms)", rp);
  table_row("start to painted page", goal, 1.15 * rp, ap, "ms");
  std::snprintf(goal, sizeof goal, "plain WebKitGTK (%.0f MiB)", rm);
  table_row("memory (PSS) at first paint", goal, rm, am, "MiB");
  return 0;
}
