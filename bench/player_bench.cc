// The embedded player beside GStreamer's own player (gst-play-1.0) on the
// same 640x480 WebM, from a local file and over HTTP from nginx, on one Xvfb
// in the same run: open to first frame on the screen, open to playing, and
// the CPU time used while playing. Prints the medians and the ratios.
//
//   build/bench/bench_player [runs]      (default 5 runs per player and source)
//
// First frame: the moment the colour bars of the test pattern show on the
// screen, found the same way for both (the root window sampled every few
// milliseconds). Playing: the pipeline's change to PLAYING (ours: the
// "buffering" 100 it reports then; gst-play: GStreamer's own state log).
// Open: just before cnr_player_open; for gst-play, when it says "Now
// playing" (its start-up before that is not counted).
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cnr_player.h"
#include "harness.h"
#include "media.h"

namespace {

constexpr int kCpuWindowMs = 4000;

double now_ms() { return g_get_monotonic_time() / 1000.0; }

// Whether the screen shows the pattern's yellow, cyan and blue somewhere.
bool bars_on_screen() {
  GdkWindow* root = gdk_get_default_root_window();
  gint w, h;
  gdk_drawable_get_size(root, &w, &h);
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, root, nullptr, 0, 0, 0, 0, w, h);
  if (shot == nullptr) return false;
  int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  bool yellow = false, cyan = false, blue = false;
  for (int y = 0; y < h; y += 8)
    for (int x = 0; x < w; x += 8) {
      const guchar* p = px + y * stride + x * n;
      yellow |= p[0] > 150 && p[1] > 150 && p[2] < 80;
      cyan |= p[0] < 80 && p[1] > 150 && p[2] > 150;
      blue |= p[0] < 80 && p[1] < 80 && p[2] > 150;
    }
  g_object_unref(shot);
  return yellow && cyan && blue;
}

// The main loop, without the GDK lock as gtk_main runs it (GDK's event
// source and the player's bus watch take the lock themselves).
void iterate() {
  gdk_threads_leave();
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  gdk_threads_enter();
}

// When our pipeline ("pipe") completed its change to PLAYING, read from
// GStreamer's own state log as for gst-play-1.0; any thread.
std::atomic<double> our_playing_at{-1};

void on_gst_log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                GObject* object, GstDebugMessage* message, gpointer) {
  if (object == nullptr || !GST_IS_ELEMENT(object) ||
      g_strcmp0(gst_debug_category_get_name(category), "GST_STATES") != 0)
    return;
  if (g_strcmp0(GST_OBJECT_NAME(object), "pipe") != 0) return;
  const gchar* text = gst_debug_message_get(message);
  if (text != nullptr && strstr(text, "completed state change to PLAYING") != nullptr &&
      our_playing_at.load() < 0)
    our_playing_at.store(now_ms());
}

struct Run {
  double first_frame = -1, playing = -1, cpu_ratio_base = -1;  // ms, ms, CPU ms per wall s
};

double process_cpu_ms() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
         (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

double child_cpu_ms(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

Run run_ours(GtkWidget* area, const std::string& uri) {
  Run r;
  CnrPlayer* player = cnr_player_get_instance();
  cnr_player_set_output_xid(player, GDK_WINDOW_XID(area->window));
  our_playing_at.store(-1);
  double t0 = now_ms();
  if (!cnr_player_open(player, uri.c_str()) || !cnr_player_play(player)) {
    fprintf(stderr, "our player did not start %s\n", uri.c_str());
  }
  while (now_ms() - t0 < 10000 && (r.first_frame < 0 || r.playing < 0)) {
    iterate();
    if (r.playing < 0 && our_playing_at.load() >= 0) r.playing = our_playing_at.load() - t0;
    if (r.first_frame < 0 && bars_on_screen()) r.first_frame = now_ms() - t0;
    g_usleep(2000);
  }
  double c0 = process_cpu_ms(), w0 = now_ms();
  while (now_ms() - w0 < kCpuWindowMs) {
    iterate();
    g_usleep(20000);
  }
  r.cpu_ratio_base = (process_cpu_ms() - c0) / ((now_ms() - w0) / 1000.0);
  cnr_player_close(player);
  cnr_player_set_output_xid(player, 0);
  g_object_unref(player);
  iterate();
  return r;
}

Run run_gst_play(const std::string& uri) {
  Run r;
  const gchar* argv[] = {"stdbuf",    "-oL",  "gst-play-1.0", "--videosink=ximagesink",
                         uri.c_str(), nullptr};
  gchar** envp = g_get_environ();
  envp = g_environ_setenv(envp, "GST_DEBUG", "GST_STATES:4", TRUE);
  envp = g_environ_setenv(envp, "GST_DEBUG_NO_COLOR", "1", TRUE);
  GPid pid = 0;
  gint out = -1, err = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<gchar**>(argv), envp,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
          nullptr, &pid, nullptr, &out, &err, &error)) {
    fprintf(stderr, "gst-play-1.0: %s\n", error->message);
    g_error_free(error);
    g_strfreev(envp);
    return r;
  }
  g_strfreev(envp);
  fcntl(out, F_SETFL, O_NONBLOCK);
  fcntl(err, F_SETFL, O_NONBLOCK);
  std::string out_text, err_text;
  double t0 = -1, start = now_ms();
  char buf[65536];
  while (now_ms() - start < 10000 && (r.first_frame < 0 || r.playing < 0)) {
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) out_text.append(buf, static_cast<size_t>(n));
    while ((n = read(err, buf, sizeof buf)) > 0) err_text.append(buf, static_cast<size_t>(n));
    if (t0 < 0 && out_text.find("Now playing") != std::string::npos) t0 = now_ms();
    if (t0 >= 0) {
      if (r.playing < 0 &&
          err_text.find("<playbin> completed state change to PLAYING") != std::string::npos)
        r.playing = now_ms() - t0;
      if (r.first_frame < 0 && bars_on_screen()) r.first_frame = now_ms() - t0;
    }
    err_text.erase(0, err_text.size() > 4096 ? err_text.size() - 4096 : 0);
    g_usleep(2000);
  }
  double c0 = child_cpu_ms(pid), w0 = now_ms();
  while (now_ms() - w0 < kCpuWindowMs) {
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) {
    }
    while ((n = read(err, buf, sizeof buf)) > 0) {
    }
    g_usleep(20000);
  }
  r.cpu_ratio_base = (child_cpu_ms(pid) - c0) / ((now_ms() - w0) / 1000.0);
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  close(out);
  close(err);
  return r;
}

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  cnrtest::XServer x;
  if (!x.start()) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", x.display().c_str(), 1);
  // A bus of its own, so that nothing the players look up (proxy settings)
  // reaches the desktop's.
  cnrtest::TempDir home("cnrbenchhome");
  setenv("HOME", home.path().c_str(), 1);
  cnrtest::SessionBus bus;
  if (!bus.start(home.path())) {
    fprintf(stderr, "no session bus\n");
    return 1;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  gst_init(&argc, &argv);
  gst_debug_set_threshold_for_name("GST_STATES", GST_LEVEL_INFO);
  // gst-play-1.0 formats and writes the same state log to our pipe; ours
  // does the same work into /dev/null, so neither pays for it alone.
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(gst_debug_log_default, fopen("/dev/null", "w"), nullptr);
  gst_debug_add_log_function(on_gst_log, nullptr, nullptr);
  gdk_threads_init();
  gdk_threads_enter();
  gtk_init(&argc, &argv);

  cnrtest::MediaFormat media_format;
  media_format.width = 640;
  media_format.height = 480;
  media_format.seconds = 12;
  auto media = cnrtest::shared_media(media_format);
  if (!media) {
    fprintf(stderr, "could not make the test media\n");
    return 1;
  }
  cnrtest::TempDir www("cnrbenchwww");
  chmod(www.path().c_str(), 0755);
  auto bytes = cnrtest::read_file(*media);
  cnrtest::write_file(www.file("film.webm"), *bytes);
  chmod(www.file("film.webm").c_str(), 0644);
  cnrtest::HttpServer http;
  if (!http.start(www.path())) {
    fprintf(stderr, "nginx did not start\n");
    return 1;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 640, 480);
  GdkColor black = {0, 0, 0, 0};
  gtk_widget_modify_bg(area, GTK_STATE_NORMAL, &black);
  gtk_container_add(GTK_CONTAINER(window), area);

  struct Source {
    const char* name;
    std::string uri;
  } sources[] = {{"local WebM", "file://" + *media}, {"HTTP WebM", http.url("/film.webm")}};

  printf("640x480 VP8+Vorbis, %d runs each, medians (ours / gst-play-1.0)\n", runs);
  printf("%-11s %-22s %10s %12s %8s\n", "source", "measure", "cinerra", "gst-play-1.0", "ratio");
  for (const Source& s : sources) {
    std::vector<double> of, op, oc, gf, gp, gc;
    // Warm the caches once for both before counting.
    gtk_widget_show_all(window);
    iterate();
    run_ours(area, s.uri);
    gtk_widget_hide(window);
    iterate();
    run_gst_play(s.uri);
    for (int i = 0; i < runs; ++i) {
      gtk_widget_show_all(window);
      gdk_flush();
      iterate();
      Run o = run_ours(area, s.uri);
      gtk_widget_hide(window);
      gdk_flush();
      iterate();
      g_usleep(100000);
      Run g = run_gst_play(s.uri);
      of.push_back(o.first_frame);
      op.push_back(o.playing);
      oc.push_back(o.cpu_ratio_base);
      gf.push_back(g.first_frame);
      gp.push_back(g.playing);
      gc.push_back(g.cpu_ratio_base);
      g_usleep(100000);
    }
    auto row = [&](const char* what, const char* unit, double ours, double theirs) {
      printf("%-11s %-22s %8.1f%-2s %10.1f%-2s %8.2f\n", s.name, what, ours, unit, theirs, unit,
             theirs > 0 ? ours / theirs : -1.0);
    };
    row("open -> first frame", "ms", median(of), median(gf));
    row("open -> playing", "ms", median(op), median(gp));
    row("CPU while playing", "", median(oc), median(gc));
  }
  printf("(CPU in ms of CPU time per second of playing; goal: every ratio <= 1.2)\n");
  gtk_widget_destroy(window);
  gdk_threads_leave();
  if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_object_unref(shared);
  }
  return 0;
}
