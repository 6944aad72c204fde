// Channel change on the live TV page beside gst-play-1.0 on the same
// loopback HTTP MPEG-TS stream (ffmpeg -listen, from the test harness), in
// the same run on one Xvfb: from the change (ours: the call the slider, keys
// and Watch make; gst-play: its "Now playing") to the stream's first frame
// on the screen. Prints the medians and the ratio (goal: at most 1.2).
//
//   bench_livetv        (BENCH_RUNS, default 7)
//
// First frame: the first sample of the screen (every few milliseconds) that
// shows the test signal's bars where the video goes, found the same way for
// both. Each run starts from a black screen, with the server listening.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ci_fixture.h"
#include "iptv_fixture.h"
#include "main_view.h"
#include "plugin.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_test_util.h"
#include "video_remote_view.h"
#include "vr_livetv.h"
#include "vr_livetv_private.h"

namespace {

double now_ms() { return g_get_monotonic_time() / 1000.0; }

// The bars of the test signal: yellow, cyan and magenta somewhere in the
// rectangle of the root window.
bool bars_in(int x0, int y0, int w, int h) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, gdk_get_default_root_window(), nullptr,
                                                 x0, y0, 0, 0, w, h);
  if (shot == nullptr) return false;
  int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  bool yellow = false, cyan = false, magenta = false;
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; x += 4) {
      const guchar* p = px + y * stride + x * n;
      yellow |= p[0] > 180 && p[1] > 180 && p[2] < 80;
      cyan |= p[0] < 80 && p[1] > 180 && p[2] > 180;
      magenta |= p[0] > 180 && p[1] < 80 && p[2] > 180;
    }
  g_object_unref(shot);
  return yellow && cyan && magenta;
}

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class LiveTvBench : public citest::ControllerBase {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    gst_init(nullptr, nullptr);
    std::string description = std::string(CNR_CI_DESCDIR) + "/iptv.gconf.xml";
    citest::unload_descriptions();
    ASSERT_TRUE(citest::load_description_file(description));
    ASSERT_TRUE(init_plugins());
    // The engine's set-up runs the main loop as gtk_main does, without the
    // GDK lock that ui_init left held.
    gdk_threads_leave();
    struct Relock {
      ~Relock() { gdk_threads_enter(); }
    } relock;
    ControllerBase::SetUp();
    ASSERT_TRUE(uic_vr_init());
    ASSERT_TRUE(stream_.start());
    ASSERT_TRUE(cnrtest::write_file(
        root_.file("list.m3u"),
        "#EXTM3U\n" + iptvtest::entry("tvg-id=\"live\"", "Live", stream_.url())));
    ASSERT_TRUE(http_.start(root_.path()));
    GList* p = citest::params(
        {{"playlist_url", http_.url("/list.m3u"), SERVICE_PARAMETER_STRING, true}});
    auto added = add_service("Bench IPTV", "IPTV", p);
    service_parameter_list_free(p);
    ASSERT_EQ(added.status, UIC_SERVICE_OK);
    service_ = added.id;
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    cnrtest::pump();
    gdk_threads_leave();
    ControllerBase::TearDown();
    gdk_threads_enter();
  }

  void wait_for_server() {
    for (int i = 0; i < 500 && !cnrtest::loopback_listening(stream_.port()); ++i) g_usleep(10000);
  }

  cnrtest::TempDir root_{"cnrbenchtv"};
  cnrtest::HttpServer http_;
  cnrtest::LiveStream stream_{cnrtest::LiveKind::kHttpTs};
  gint service_ = -1;
  GtkWidget* window_ = nullptr;
};

double run_gst_play(const std::string& uri, int x, int y, int w, int h) {
  const gchar* argv[] = {"stdbuf",    "-oL",  "gst-play-1.0", "--videosink=ximagesink",
                         uri.c_str(), nullptr};
  GPid pid = 0;
  gint out = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<gchar**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &pid, nullptr, &out, nullptr, &error)) {
    fprintf(stderr, "gst-play-1.0: %s\n", error->message);
    g_error_free(error);
    return -1;
  }
  fcntl(out, F_SETFL, O_NONBLOCK);
  std::string text;
  char buf[4096];
  double t0 = -1, start = now_ms(), first = -1;
  while (now_ms() - start < 20000 && first < 0) {
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    if (t0 < 0 && text.find("Now playing") != std::string::npos) t0 = now_ms();
    if (t0 >= 0 && bars_in(x, y, w, h)) first = now_ms() - t0;
    g_usleep(2000);
  }
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  close(out);
  return first;
}

TEST_F(LiveTvBench, ChannelChangeToFirstFrame) {
  int runs = g_getenv("BENCH_RUNS") != nullptr ? std::max(1, atoi(g_getenv("BENCH_RUNS"))) : 7;
  appdata.program = talvik_program_get_instance();
  talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
  window_ = talvik_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 480);
  appdata.window = TALVIK_WINDOW(window_);
  mainview = main_view_new();
  gtk_container_add(GTK_CONTAINER(window_), mainview);
  service_data_t* service = nullptr;
  service_details_t* details = nullptr;
  ASSERT_TRUE(UIC_get_service_details(service_, &service, &details, nullptr));
  ASSERT_TRUE(main_view_add_service(MAIN_VIEW(mainview), service, details));
  mm_free_service_data(service);
  mm_free_service_details_data(details);
  gtk_widget_show_all(window_);
  cnrtest::pump(300);
  ASSERT_TRUE(main_view_open_view(MAIN_VIEW(mainview), static_cast<guint>(service_)));
  cnrtest::pump(300);
  FullviewPage* page = static_cast<FullviewPage*>(MAIN_VIEW(mainview)->fullview_list->data);
  LiveTVPage* live_page = video_remote_view_get_livetv_page(video_remote_view_of_page(page));
  ASSERT_NE(live_page, nullptr);
  VrLiveTV* live = VR_LIVETV(live_page->contents);
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  ASSERT_TRUE(UIC_get_channel_ids(service_, FALSE, ids, nullptr));
  ASSERT_GE(ids->len, 1u);
  gint channel = g_array_index(ids, gint, 0);
  g_array_free(ids, TRUE);

  VrLiveTVState s{};
  vr_livetv_get_state(live, &s);
  gint x, y, w, h;
  gdk_window_get_origin(s.video_window->window, &x, &y);
  gdk_drawable_get_size(s.video_window->window, &w, &h);

  std::vector<double> ours, theirs;
  for (int i = 0; i <= runs; ++i) {  // the first of each is a warm-up
    vr_livetv_close_stream(live);
    cnrtest::pump_until([&] { return !bars_in(x, y, w, h); }, 5000);
    wait_for_server();
    double t0 = now_ms(), first = -1;
    vr_livetv_change_to_channel_with_id(live, channel);
    while (now_ms() - t0 < 20000 && first < 0) {
      cnrtest::pump(2);
      if (bars_in(x, y, w, h)) first = now_ms() - t0;
    }
    vr_livetv_close_stream(live);
    gtk_widget_hide(window_);
    cnrtest::pump(200);
    wait_for_server();
    double g = run_gst_play(stream_.url(), 0, 0, 320, 240);
    gtk_widget_show(window_);
    cnrtest::pump(300);
    if (i == 0) continue;
    ours.push_back(first);
    theirs.push_back(g);
  }
  double o = median(ours), t = median(theirs);
  printf("HTTP MPEG-TS 320x240 live, %d runs, medians\n", runs);
  printf("%-34s %10s %14s %8s\n", "measure", "cinerra", "gst-play-1.0", "ratio");
  printf("%-34s %8.1fms %12.1fms %8.2f\n", "channel change -> first frame", o, t,
         t > 0 ? o / t : -1.0);
  printf("(goal: ratio <= 1.2)\n");
  EXPECT_GT(o, 0);
  EXPECT_GT(t, 0);
}

}  // namespace
