// Start-up at library scale: cinerra with an empty library and with a library
// of generated feeds (default 100 x 200, built by the engine's own catalogue
// import from feeds served by nginx on loopback), and gPodder on the same
// feeds when it is installed, in the same run. Each program is started with
// --close-after-startup under Xvfb as the test user; the window's pixels are
// read while it starts, and the first complete frame is the first sample
// that equals the window as it finally stood. Prints medians of several runs
// (BENCH_RUNS, default 5) and the ratios.
//
//   bench_startup        (BENCH_FEEDS, BENCH_ITEMS, BENCH_RUNS)
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "library.h"

// Last: Xlib's macros would otherwise rename GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct Launch {
  double first_frame = -1;  // s from launch to the first complete frame
  double exit = -1;         // s from launch to the end (idle main loop, then quit)
  long peak_kb = 0;
  int status = -1;
};

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool has_name(Display* dpy, Window w, const std::string& name) {
  char* title = nullptr;
  if (XFetchName(dpy, w, &title) == 0 || title == nullptr) return false;
  std::string t = title;
  XFree(title);
  std::transform(t.begin(), t.end(), t.begin(), ::tolower);
  return t.find(name) != std::string::npos;
}

// The viewable top-level window whose title holds name, or 0.
Window find_window(Display* dpy, const std::string& name) {
  Window root_ret, parent, *kids = nullptr;
  unsigned n = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &kids, &n) == 0) return 0;
  Window found = 0;
  for (unsigned i = n; i-- > 0 && found == 0;) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, kids[i], &a) != 0 && a.map_state == IsViewable &&
        has_name(dpy, kids[i], name))
      found = kids[i];
  }
  if (kids != nullptr) XFree(kids);
  return found;
}

// A hash of the window's pixels, 0 when they cannot be read.
guint64 frame_hash(Display* dpy, Window w) {
  XWindowAttributes a;
  if (XGetWindowAttributes(dpy, w, &a) == 0 || a.map_state != IsViewable) return 0;
  // Only the part on the screen can be read.
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  int width = std::min(a.width, DisplayWidth(dpy, DefaultScreen(dpy)) - x);
  int height = std::min(a.height, DisplayHeight(dpy, DefaultScreen(dpy)) - y);
  if (width <= 0 || height <= 0 || x < 0 || y < 0) return 0;
  XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          AllPlanes, ZPixmap);
  if (img == nullptr) return 0;
  guint64 h = 1469598103934665603ull;
  size_t bytes = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height);
  for (size_t i = 0; i < bytes; ++i)
    h = (h ^ static_cast<unsigned char>(img->data[i])) * 1099511628211ull;
  XDestroyImage(img);
  return h == 0 ? 1 : h;
}

// With settle_s > 0 the program is not expected to end by itself: it is
// stopped once its window has not changed for settle_s.
Launch launch(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& display, const std::string& window_name, double settle_s = 0) {
  Launch out;
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return out;
  XSetErrorHandler(ignore_x_error);
  bench::Child child;
  if (!child.start(argv, env)) return out;
  guint64 last = 0;
  double last_change = -1;
  Window w = 0;
  double deadline = child.started + 60;
  int status = 0;
  long peak = 0;
  bool stopping = false;
  while (!child.ended(&status, &peak)) {
    if (bench::now_s() > deadline) {
      child.kill_all();
      waitpid(child.pid, &status, 0);
      XCloseDisplay(dpy);
      return out;
    }
    if (w == 0) w = find_window(dpy, window_name);
    if (w != 0) {
      guint64 h = frame_hash(dpy, w);
      if (h != 0 && h != last) {
        last = h;
        last_change = bench::now_s() - child.started;
      }
    }
    if (settle_s > 0 && last_change >= 0 &&
        bench::now_s() - child.started - last_change > settle_s && !stopping) {
      ::kill(-child.pid, SIGTERM);
      stopping = true;
    }
    g_usleep(1000);
  }
  if (stopping) status = 0;
  out.exit = bench::now_s() - child.started;
  out.first_frame = last_change;
  out.peak_kb = peak;
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  XCloseDisplay(dpy);
  return out;
}

struct Series {
  std::vector<double> frame, exit, rss_mb;
  int failures = 0;
  void add(const Launch& l) {
    if (l.status != 0 || l.first_frame < 0) {
      fprintf(stderr, "run failed: status %d, first frame %.3f s, end %.3f s\n", l.status,
              l.first_frame, l.exit);
      failures++;
      return;
    }
    frame.push_back(l.first_frame);
    exit.push_back(l.exit);
    rss_mb.push_back(static_cast<double>(l.peak_kb) / 1024.0);
  }
  double f() const { return bench::median(frame); }
  double e() const { return bench::median(exit); }
  double r() const { return bench::median(rss_mb); }
};

void print_row(const char* what, const Series& s) {
  printf("%-24s first frame %7.3f s   start-up done %7.3f s   peak RSS %7.1f MiB", what, s.f(),
         s.e(), s.r());
  if (s.failures > 0) printf("   (%d failed runs)", s.failures);
  printf("\n");
}

void copy_tree(const std::string& from, const std::string& to) {
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  cnrtest::run({"mkdir", "-p", to}, o);
  cnrtest::run({"cp", "-a", from + "/.", to}, o);
}

bool have_gpodder() {
  return access("/usr/bin/gpodder", X_OK) == 0 && access("/usr/bin/gpo", X_OK) == 0;
}

std::map<std::string, std::string> gpodder_env(const std::string& home,
                                               const std::string& display) {
  auto env = cnrtest::program_env(home, cnrtest::env().bus(), display);
  env["GPODDER_HOME"] = home + "/gPodder";
  env["GPODDER_DOWNLOAD_DIR"] = home + "/gPodder/Downloads";
  return env;
}

TEST(Bench, Startup) {
  const int feeds = bench::env_int("BENCH_FEEDS", 100), items = bench::env_int("BENCH_ITEMS", 200);
  const int runs = bench::env_int("BENCH_RUNS", 5);
  const std::string display = cnrtest::env().display();
  ASSERT_FALSE(display.empty());

  bench::FeedServer server(feeds, items);
  ASSERT_TRUE(server.start());
  double built;
  {
    bench::InProcessEngine engine;
    built = bench::build_library(server, engine);
  }
  ASSERT_GT(built, 0) << "library not built";
  printf(
      "library: %d feeds x %d items imported through the catalogue in %.2f s, %zu icons cached\n",
      feeds, items, built, bench::files_in(bench::cache_dir()));

  cnrtest::TempDir empty_home("cnrbenchempty"), full_home("cnrbenchfull");
  copy_tree(std::string(g_get_home_dir()) + "/cinerra", full_home.file("cinerra"));
  cnrtest::give_to_test_user(empty_home.path());
  cnrtest::give_to_test_user(full_home.path());
  std::vector<std::string> cinerra = {cnrtest::staged("bin/cinerra"), "--close-after-startup"};
  // BENCH_WRAP puts a command before cinerra (a profiler, say), split at spaces.
  if (const char* wrap = getenv("BENCH_WRAP")) {
    gchar** words = g_strsplit(wrap, " ", -1);
    std::vector<std::string> prefix;
    for (gchar** w = words; *w != nullptr; ++w)
      if (**w != '\0') prefix.push_back(*w);
    g_strfreev(words);
    cinerra.insert(cinerra.begin(), prefix.begin(), prefix.end());
  }

  Series c_empty, c_full, g_empty, g_full;
  auto c_env = [&](const cnrtest::TempDir& h) {
    return cnrtest::program_env(h.path(), cnrtest::env().bus(), display);
  };
  // One run of each first, so that every measured run finds its files made.
  launch(cinerra, c_env(empty_home), display, "cinerra");
  launch(cinerra, c_env(full_home), display, "cinerra");

  // gPodder's --close-after-startup ends before its main loop has drawn
  // anything, so its frame is taken from a normal start, stopped once the
  // window has stood still for 2 s; its end is the option's exit.
  auto gpodder_run = [&](const std::string& home) {
    Launch shown = launch({"/usr/bin/gpodder"}, gpodder_env(home, display), display, "gpodder",
                          2.0);
    Launch ended = launch({"/usr/bin/gpodder", "--close-after-startup"}, gpodder_env(home, display),
                          display, "gpodder");
    shown.exit = ended.status == 0 ? ended.exit : -1;
    return shown;
  };
  bool gpodder = have_gpodder();
  cnrtest::TempDir gp_empty("cnrbenchgpe"), gp_full("cnrbenchgpf");
  if (gpodder) {
    cnrtest::give_to_test_user(gp_empty.path());
    cnrtest::give_to_test_user(gp_full.path());
    cnrtest::RunOptions o;
    o.env = gpodder_env(gp_full.path(), "");
    o.timeout_ms = 600000;
    double t0 = bench::now_s();
    cnrtest::RunResult r = cnrtest::run({"/usr/bin/gpo", "import", server.catalogue_file()}, o);
    printf("gPodder: gpo import of the catalogue %.2f s (status %d)\n", bench::now_s() - t0,
           r.status);
    gpodder_run(gp_empty.path());
    gpodder_run(gp_full.path());
  }
  for (int i = 0; i < runs; ++i) {
    c_empty.add(launch(cinerra, c_env(empty_home), display, "cinerra"));
    c_full.add(launch(cinerra, c_env(full_home), display, "cinerra"));
    if (gpodder) {
      g_empty.add(gpodder_run(gp_empty.path()));
      g_full.add(gpodder_run(gp_full.path()));
    }
  }
  printf("\nmedians of %d runs\n", runs);
  print_row("cinerra, empty library", c_empty);
  print_row("cinerra, full library", c_full);
  if (gpodder) {
    print_row("gPodder, empty library", g_empty);
    print_row("gPodder, full library", g_full);
  } else {
    printf("gPodder is not installed: its columns are skipped (apt-get install gpodder)\n");
  }
  printf("\nfull / empty first frame (cinerra):   %.2f   goal <= 1.30\n", c_full.f() / c_empty.f());
  if (gpodder) {
    printf("cinerra / gPodder first frame, empty: %.2f\n", c_empty.f() / g_empty.f());
    printf("cinerra / gPodder first frame, full:  %.2f   goal <= 0.20\n", c_full.f() / g_full.f());
    printf("cinerra / gPodder start-up done, full: %.2f\n", c_full.e() / g_full.e());
    printf("cinerra / gPodder peak RSS, full:     %.2f   goal <= 0.40\n", c_full.r() / g_full.r());
  }
}

}  // namespace
