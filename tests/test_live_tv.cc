// The media-server view and its live TV page in a real window on Xvfb over
// the real engine: the IPTV plug-in with a channel list and an XMLTV guide
// from nginx and live streams from the harness's loopback servers, the real
// player, real taps and key presses, and for reminders the real cnrsd and
// alarm service started by the test's private bus, whose note is answered
// with a real key press.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ci_fixture.h"
#include "cnr_channel_slider.h"
#include "cnr_player.h"
#include "cnrsd_fixture.h"
#include "dbus.h"
#include "engine_fixture.h"
#include "iptv_fixture.h"
#include "main_view.h"
#include "main_window_util.h"
#include "netvo.h"
#include "network.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_test_util.h"
#include "video_remote_view.h"
#include "vr_livetv.h"
#include "vr_livetv_private.h"

namespace {

using cnrtest::pump;
using cnrtest::pump_until;

constexpr int kSlotSeconds = 180;  // channel two's programmes
constexpr int kSlots = 40;
constexpr int kRowHeight = 44;  // the channel slider's rows

struct Suite {
  cnrtest::TempDir root{"cnrlivetv"};
  cnrtest::HttpServer http;
  std::unique_ptr<cnrtest::LiveStream> ts, hls;
  time_t made = 0;  // when the guide was written
};
Suite* suite = nullptr;

// One: HTTP MPEG-TS with a title that needs escaping on now; Two & Co: HLS
// with short programmes, one of them always about to start; Gone: a stream
// address nobody serves.
std::string playlist() {
  int gone = cnrtest::free_loopback_port();
  return "#EXTM3U\n" +
         iptvtest::entry("tvg-id=\"one.test\" tvg-logo=\"logos/one.png\"", "One",
                         suite->ts->url()) +
         iptvtest::entry("tvg-id=\"two.test\"", "Two & Co", suite->hls->url()) +
         iptvtest::entry("tvg-id=\"gone.test\"", "Gone",
                         "http://127.0.0.1:" + std::to_string(gone) + "/gone.ts");
}

std::string guide(time_t now) {
  std::string g =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
      "<channel id=\"one.test\"><display-name>One</display-name></channel>\n"
      "<channel id=\"two.test\"><display-name>Two &amp; Co</display-name></channel>\n"
      "<channel id=\"gone.test\"><display-name>Gone</display-name></channel>\n";
  g += iptvtest::programme("one.test", now - 600, now + 7200, "Tom &amp; Jerry");
  time_t from = now - kSlotSeconds / 2; /* no slot starts as the test does */
  for (int i = 0; i < kSlots; ++i)
    g += iptvtest::programme("two.test", from + i * kSlotSeconds, from + (i + 1) * kSlotSeconds,
                             "Slot " + std::to_string(i));
  return g + "</tv>\n";
}

// The test signal's bars, not black nor the theme: some 64 x 64 block of
// the picture is mostly of strong colour with red, green and blue leading
// somewhere in it.
struct Colours {
  double strong = 0;
  bool red = false, green = false, blue = false;
};
Colours colours_in(GdkPixbuf* p, int x0, int y0, int size) {
  Colours c;
  int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  const guchar* px = gdk_pixbuf_get_pixels(p);
  long strong = 0;
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) {
      const guchar* q = px + y * stride + x * n;
      int hi = std::max({q[0], q[1], q[2]}), lo = std::min({q[0], q[1], q[2]});
      if (hi - lo < 100) continue;
      ++strong;
      if (hi == q[0]) c.red = true;
      if (hi == q[1]) c.green = true;
      if (hi == q[2]) c.blue = true;
    }
  c.strong = static_cast<double>(strong) / (size * size);
  return c;
}

bool shows_test_signal(GdkPixbuf* p) {
  constexpr int kBlock = 64;
  if (p == nullptr) return false;
  int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
  for (int y = 0; y + kBlock <= h; y += kBlock / 2)
    for (int x = 0; x + kBlock <= w; x += kBlock / 2) {
      Colours c = colours_in(p, x, y, kBlock);
      if (c.strong > 0.3 && c.red && c.green && c.blue) return true;
    }
  return false;
}

// What the screen shows over a widget now.
GdkPixbuf* grab(GtkWidget* widget) {
  gdk_flush();
  gint x, y, w, h;
  gdk_window_get_origin(widget->window, &x, &y);
  gdk_drawable_get_size(widget->window, &w, &h);
  return gdk_pixbuf_get_from_drawable(nullptr, gdk_get_default_root_window(), nullptr, x, y, 0, 0,
                                      w, h);
}

class LiveTv : public cnrtest::EngineFixture {
 protected:
  static void SetUpTestSuite() {
    EngineFixture::SetUpTestSuite();
    if (suite != nullptr) return;
    gst_init(nullptr, nullptr);
    cnrsdtest::prepare_services();
    suite = new Suite();
    suite->ts = std::make_unique<cnrtest::LiveStream>(cnrtest::LiveKind::kHttpTs);
    suite->hls = std::make_unique<cnrtest::LiveStream>(cnrtest::LiveKind::kHls);
    ASSERT_TRUE(suite->ts->start());
    ASSERT_TRUE(suite->hls->start());
    const std::string& r = suite->root.path();
    ASSERT_TRUE(cnrtest::write_file(r + "/logos/.keep", ""));
    ASSERT_TRUE(iptvtest::write_logo(r + "/logos/one.png", 0xff0000ff));
    suite->made = time(nullptr);
    ASSERT_TRUE(cnrtest::write_file(r + "/guide.xml", guide(suite->made)));
    ASSERT_TRUE(suite->http.start(r));
    ASSERT_TRUE(cnrtest::write_file(r + "/list.m3u", playlist()));
    // Watch on a note starts the real program when none runs.
    ASSERT_TRUE(cnrtest::env().bus().add_service(
        "com.corvane.cinerra", cnrsdtest::service_exec(cnrtest::staged("bin/cinerra"),
                                                       cnrsdtest::home_file("cinerra-run.log"))));
    cnrtest::write_file(cnrsdtest::home_file("cinerra-run.log"), "");
    cnrtest::give_to_test_user(cnrsdtest::home_file("cinerra-run.log"));
  }
  static void TearDownTestSuite() {
    delete suite;
    suite = nullptr;
    EngineFixture::TearDownTestSuite();
  }

  void SetUp() override {
    CARDS_OR_SKIP();
    ASSERT_TRUE(cnrtest::ui_init());
    log_ = std::string(g_get_home_dir()) + "/messages.log";
    unlink(log_.c_str());
    g_setenv("TALVIK_MESSAGE_LOG", log_.c_str(), TRUE);
    ASSERT_TRUE(citest::use_installed_description("iptv.gconf.xml"));
    cnrtest::run({"rm", "-f", cnrsdtest::schedule_file()}, root_run());
    start_engine();
    cnrtest::give_to_test_user(std::string(g_get_home_dir()) + "/cinerra");
    ASSERT_TRUE(uic_vr_init());
    service_ = add_service();
    ASSERT_GT(service_, 0);

    appdata.config = config_;
    appdata.kesto_context = kesto_;
    cnrtest::open_main_window(&window_, &mainview, &mv_);
    appdata.fullscreen = FALSE;
    ASSERT_TRUE(ui_main_add_services(mainview));
    gtk_widget_show_all(window_);
    pump(300);
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    window_ = nullptr;
    mainview = nullptr;
    pump();
    uic_vr_shutdown();
    stop_engine();
    cnrsdtest::reset_daemons();
    appdata.config = nullptr;
    appdata.window = nullptr;
    g_unsetenv("TALVIK_MESSAGE_LOG");
  }

  bool wait_until(const std::function<bool()>& done, int timeout_ms) override {
    return pump_until(done, timeout_ms);
  }

  static cnrtest::RunOptions root_run() {
    cnrtest::RunOptions o;
    o.as_test_user = false;
    o.env = {{"PATH", "/usr/bin:/bin"}};
    return o;
  }

  static void on_added(gint id, UIC_service_status_t status, gpointer self) {
    auto* me = static_cast<LiveTv*>(self);
    me->added_id_ = id;
    me->added_status_ = status;
    me->added_ = true;
  }
  static LiveTv*& current() {
    static LiveTv* t = nullptr;
    return t;
  }
  static void added_cb(gint id, UIC_service_status_t status, gpointer) {
    on_added(id, status, current());
  }

  // The IPTV service through the controller; its guide comes in with it.
  gint add_service() {
    current() = this;
    added_ = false;
    GList* p = citest::params(
        {{"playlist_url", suite->http.url("/list.m3u"), SERVICE_PARAMETER_STRING, true},
         {"guide_url", suite->http.url("/guide.xml"), SERVICE_PARAMETER_STRING, false}});
    EXPECT_EQ(uic_vr_add_service("Loopback IPTV", "IPTV", p, added_cb), UI_CONTROLLER_OK);
    service_parameter_list_free(p);
    EXPECT_TRUE(pump_until([this] { return added_; }, 30000));
    EXPECT_EQ(added_status_, UIC_SERVICE_OK);
    return added_ && added_status_ == UIC_SERVICE_OK ? added_id_ : -1;
  }

  FullviewPage* page() {
    for (GList* l = mv_->fullview_list; l != nullptr; l = l->next)
      if (static_cast<FullviewPage*>(l->data)->service_id == static_cast<guint>(service_))
        return static_cast<FullviewPage*>(l->data);
    return nullptr;
  }
  VideoRemoteView* view() { return video_remote_view_of_page(page()); }
  VrLiveTV* live() {
    LiveTVPage* p = view() != nullptr ? video_remote_view_get_livetv_page(view()) : nullptr;
    return p != nullptr ? VR_LIVETV(p->contents) : nullptr;
  }
  VrLiveTVState state() {
    VrLiveTVState s{};
    vr_livetv_get_state(live(), &s);
    return s;
  }

  // The engine's channel id of a channel by its title.
  gint channel(const std::string& title) {
    GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
    UIC_get_channel_ids(service_, FALSE, ids, nullptr);
    gint found = -1;
    for (guint i = 0; i < ids->len && found < 0; ++i) {
      channel_data_t* c = nullptr;
      UIC_get_channel_details(service_, g_array_index(ids, gint, i), &c, nullptr);
      if (c != nullptr && g_strcmp0(c->title, title.c_str()) == 0) found = c->channelID;
      UIC_free_channel_data(c);
    }
    g_array_free(ids, TRUE);
    return found;
  }

  // A real tap on a widget, at its middle or at (x, y) of its window.
  static void tap_at(GdkWindow* window, int x, int y) {
    gdk_test_simulate_button(window, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
    gdk_test_simulate_button(window, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
    pump(100);
  }
  static void tap(GtkWidget* widget) {
    ASSERT_TRUE(GTK_WIDGET_MAPPED(widget));
    GtkAllocation a = widget->allocation;
    int x = a.width / 2, y = a.height / 2;
    if (GTK_WIDGET_NO_WINDOW(widget)) {
      x += a.x;
      y += a.y;
    }
    tap_at(widget->window, x, y);
  }
  void tap_channel_row(int row) {
    GtkWidget* s = state().slider;
    tap_at(s->window, s->allocation.width / 2, row * kRowHeight + kRowHeight / 2);
  }

  void open_view() {
    ASSERT_NE(page(), nullptr);
    tap(GTK_WIDGET(PREVIEW_PANE(page()->paneview)->header));
    pump(200);
    ASSERT_EQ(main_view_get_current_view_id(mv_), service_);
  }

  // Playing with the first picture on the screen.
  bool playing_channel(gint id, int timeout_ms = 30000) {
    return pump_until(
        [&] {
          VrLiveTVState s = state();
          if (!s.playing || s.playing_channel != id || s.buffering) return false;
          GdkPixbuf* shot = grab(s.video_window);
          bool ok = shows_test_signal(shot);
          if (shot != nullptr) g_object_unref(shot);
          return ok;
        },
        timeout_ms);
  }

  std::vector<std::string> messages() { return cnrtest::lines_of(log_); }
  std::string why() {
    VrLiveTVState s = state();
    CnrPlayer* player = cnr_player_get_instance();
    std::string out = "playing " + std::to_string(s.playing) + " channel " +
                      std::to_string(s.playing_channel) + " buffering " +
                      std::to_string(s.buffering) + " player state " +
                      std::to_string(cnr_player_get_state(player)) + "; " +
                      testing::PrintToString(messages());
    g_object_unref(player);
    shot("why");
    return out;
  }
  bool said(const std::string& fragment) {
    for (const auto& m : messages())
      if (m.find(fragment) != std::string::npos) return true;
    return false;
  }

  std::string shot(const std::string& name) {
    const char* env_dir = g_getenv("CNR_SCREENSHOT_DIR");
    std::string dir = env_dir != nullptr ? env_dir : "/tmp/cinerra-screenshots";
    g_mkdir_with_parents(dir.c_str(), 0777);
    std::string path = dir + "/livetv-" + name + ".png";
    EXPECT_TRUE(cnrtest::save_screenshot(window_, path));
    return path;
  }

  GtkWidget* window_ = nullptr;
  MainView* mv_ = nullptr;
  gint service_ = -1;
  std::string log_;
  bool added_ = false;
  gint added_id_ = -1;
  UIC_service_status_t added_status_ = UIC_SERVICE_OTHER_ERROR;
};

// The pane lists every channel with what is on now; a title with markup
// characters reads as it is.
TEST_F(LiveTv, PaneListsTheChannelsWithWhatIsOnNow) {
  ASSERT_NE(live(), nullptr);
  VrLiveTVState s = state();
  ASSERT_NE(s.preview_list, nullptr) << "the pane shows its list";
  EXPECT_FALSE(s.preview_label_shown) << "and not the words for no channels";
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(s.preview_list));
  std::vector<std::string> rows;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok;
       ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar* markup = nullptr;
    gtk_tree_model_get(model, &iter, 2, &markup, -1);
    gchar* text = nullptr;
    ASSERT_TRUE(pango_parse_markup(markup, -1, 0, nullptr, &text, nullptr, nullptr)) << markup;
    rows.push_back(text);
    g_free(text);
    g_free(markup);
  }
  time_t since = time(nullptr) - (suite->made - kSlotSeconds / 2);
  std::string slot = "Slot " + std::to_string(since / kSlotSeconds);
  EXPECT_EQ(rows, (std::vector<std::string>{"Tom & Jerry\nOne", slot + "\nTwo & Co",
                                            "No programme information\nGone"}));
  shot("pane");
}

// A refresh of the service through the engine says so in the pane's title
// until the engine answers, and the channels are there after it.
TEST_F(LiveTv, RefreshShowsUpdatingUntilTheEngineAnswers) {
  VideoRemoteView* v = view();
  ASSERT_NE(v, nullptr);
  PaneHeader* header = PANE_HEADER(PREVIEW_PANE(page()->paneview)->header);
  video_remote_view_update_data(v);
  EXPECT_TRUE(v->updating);
  EXPECT_STREQ(header->title, "Updating...");
  EXPECT_TRUE(pump_until([&] { return !v->updating; }, 30000));
  EXPECT_STREQ(header->title, "Loopback IPTV");
  EXPECT_FALSE(said("could not be refreshed")) << testing::PrintToString(messages());
  EXPECT_NE(state().preview_list, nullptr);
}

// A live-TV service gets its live TV page and no content list; the view
// opens on live TV with the service's name, and Escape closes it.
TEST_F(LiveTv, ViewOpensOnLiveTvWithThePagesOfItsCapabilities) {
  open_view();
  VideoRemoteView* v = view();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(video_remote_view_get_content_list_page(v), nullptr);
  VideoRemotePage* live_page = video_remote_view_get_page(v, VIDEO_REMOTE_PAGE_LIVE_TV);
  ASSERT_NE(live_page, nullptr);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(v->notebook)), live_page->pagenumber);
  EXPECT_TRUE(live_page->page_is_active);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_)), "Loopback IPTV");
  GList* tabs = gtk_container_get_children(GTK_CONTAINER(v->tab_area));
  EXPECT_EQ(g_list_length(tabs), g_list_length(v->pages));
  g_list_free(tabs);
  EXPECT_NE(state().details, nullptr);
  shot("full-view");
  cnrtest::press_key(window_, GDK_Escape);
  EXPECT_EQ(main_view_get_current_view_id(mv_), -1);
  EXPECT_FALSE(live_page->page_is_active);
}

// A tap plays a channel, Down plays the next one; the video area shows the
// test signal; F7 and F8 move the volume; the play button stops.
TEST_F(LiveTv, TapAndKeysPlayChannelsWithVolumeAndStop) {
  open_view();
  gint one = channel("One"), two = channel("Two & Co");
  tap_channel_row(0);
  ASSERT_TRUE(playing_channel(one)) << why();
  shot("playing-one");
  cnrtest::press_key(window_, GDK_Down);
  ASSERT_TRUE(playing_channel(two)) << why();
  EXPECT_EQ(state().selected_channel, two);
  shot("playing-two");

  CnrPlayer* player = cnr_player_get_instance();
  EXPECT_TRUE(state().volume_sensitive);
  double level = state().volume_level;
  cnrtest::press_key(window_, GDK_F7);
  EXPECT_DOUBLE_EQ(state().volume_level, level + 5);
  EXPECT_DOUBLE_EQ(cnr_player_get_volume(player), (level + 5) / 100);
  cnrtest::press_key(window_, GDK_F8);
  cnrtest::press_key(window_, GDK_F8);
  EXPECT_DOUBLE_EQ(state().volume_level, level - 5);
  EXPECT_DOUBLE_EQ(cnr_player_get_volume(player), (level - 5) / 100);
  vr_livetv_set_mute(live(), TRUE);
  EXPECT_DOUBLE_EQ(cnr_player_get_volume(player), 0.0);
  vr_livetv_set_mute(live(), FALSE);
  EXPECT_DOUBLE_EQ(cnr_player_get_volume(player), (level - 5) / 100);

  // At the ends of the bar the keys change nothing.
  talvik_volumebar_set_level(TALVIK_VOLUMEBAR(state().volumebar), 100);
  cnrtest::press_key(window_, GDK_F7);
  EXPECT_DOUBLE_EQ(state().volume_level, 100);
  talvik_volumebar_set_level(TALVIK_VOLUMEBAR(state().volumebar), 0);
  cnrtest::press_key(window_, GDK_F8);
  EXPECT_DOUBLE_EQ(state().volume_level, 0);

  tap(state().play_button);
  EXPECT_TRUE(pump_until([&] { return !state().playing; }, 5000));
  EXPECT_FALSE(cnr_player_is_open(player));
  EXPECT_FALSE(state().volume_sensitive);
  g_object_unref(player);
}

// A checksum of what the screen shows over the video window.
size_t video_hash(GtkWidget* video) {
  GdkPixbuf* p = grab(video);
  if (p == nullptr) return 0;
  size_t h = std::hash<std::string>{}(
      std::string(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(p)),
                  static_cast<size_t>(gdk_pixbuf_get_rowstride(p)) * gdk_pixbuf_get_height(p)));
  g_object_unref(p);
  return h;
}

// While another window is in front the player lets go (the picture stands
// still); with ours in front again it goes on.
TEST_F(LiveTv, PlayerIsSuspendedWhileAnotherWindowIsInFront) {
  open_view();
  tap_channel_row(1);
  ASSERT_TRUE(playing_channel(channel("Two & Co"))) << why();
  GtkWidget* video = state().video_window;
  auto moving = [&] {
    size_t a = video_hash(video);
    pump(700);
    return a != video_hash(video);
  };
  EXPECT_TRUE(pump_until(moving, 10000));
  // A small window of another kind of program, over the channel list only.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(other), 120, 120);
  gtk_window_move(GTK_WINDOW(other), 660, 340);
  gtk_widget_show_all(other);
  pump(300);
  EXPECT_TRUE(pump_until([&] { return !moving(); }, 10000)) << "the picture stands still";
  EXPECT_TRUE(state().playing);
  gtk_widget_destroy(other);
  pump(300);
  EXPECT_TRUE(pump_until(moving, 20000)) << "and goes on with ours in front";
}

// Losing the network closes the stream; the page plays again once it is
// back.
TEST_F(LiveTv, NetworkLossClosesTheStream) {
  open_view();
  gint two = channel("Two & Co");
  tap_channel_row(1);
  ASSERT_TRUE(playing_channel(two)) << why();
  netvo_force_state(NETVO_FORCE_OFFLINE);
  EXPECT_TRUE(pump_until([&] { return !state().playing; }, 10000));
  CnrPlayer* player = cnr_player_get_instance();
  EXPECT_FALSE(cnr_player_is_open(player));
  g_object_unref(player);
  netvo_force_state(NETVO_FORCE_ONLINE);
  EXPECT_TRUE(pump_until([] { return network_connected() != FALSE; }, 10000));
  tap_channel_row(1);
  EXPECT_TRUE(playing_channel(two)) << why();
}

// The mapped button labelled text inside root, or NULL.
GtkWidget* button_labelled(GtkWidget* root, const std::string& text) {
  if (GTK_IS_BUTTON(root) && GTK_WIDGET_MAPPED(root)) {
    const gchar* label = gtk_button_get_label(GTK_BUTTON(root));
    if (label != nullptr && text == label) return root;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* l = kids; l != nullptr && found == nullptr; l = l->next)
    found = button_labelled(GTK_WIDGET(l->data), text);
  g_list_free(kids);
  return found;
}

// Favourites without any chosen ask first; Cancel keeps all the channels.
TEST_F(LiveTv, FavouritesWithoutAnyAskAndCancelKeepsAllChannels) {
  open_view();
  auto* page_widget = VR_PAGE_WIDGET(live());
  GtkWidget* all = _vr_page_widget_get_menu(page_widget, "MENU_VIEW_ALL");
  GtkWidget* favourites = _vr_page_widget_get_menu(page_widget, "MENU_VIEW_FAVORITES");
  bool asked = false;
  cnrtest::when_dialog([&](GtkDialog* note) {
    asked = true;
    GtkWidget* cancel = button_labelled(GTK_WIDGET(note), "Cancel");
    ASSERT_NE(cancel, nullptr);
    tap(cancel);
  });
  gtk_menu_item_activate(GTK_MENU_ITEM(favourites));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(said("No favourite channels chosen yet")) << testing::PrintToString(messages());
  EXPECT_FALSE(view()->favorite);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(all)));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(favourites)));
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(all));
  EXPECT_EQ(cnr_channel_slider_get_n_rows(CNR_CHANNEL_SLIDER(state().slider)), 3u);
  g_object_unref(all);
  g_object_unref(favourites);
}

// A stream nobody serves says so in a banner; the page goes on playing the
// next channel picked.
TEST_F(LiveTv, AFailingStreamShowsItsErrorAndThePageStaysUsable) {
  open_view();
  tap_channel_row(2);
  EXPECT_TRUE(pump_until([&] { return !state().playing && messages().size() > 0; }, 20000));
  shot("failed-stream");
  EXPECT_FALSE(state().playing);
  EXPECT_FALSE(messages().empty()) << "the player's error is shown";
  tap_channel_row(1);
  EXPECT_TRUE(playing_channel(channel("Two & Co"))) << testing::PrintToString(messages());
}

struct WatchCase {
  const char* name;
  bool running;  // cinerra runs when the note is answered; else the daemon starts it
};

class LiveTvWatch : public LiveTv, public testing::WithParamInterface<WatchCase> {
 protected:
  void TearDown() override {
    if (serving_) kesto_rpc_unset_default_cb_f(kesto_, dbus_callback, kesto_);
    serving_ = false;
    LiveTv::TearDown();
  }

  // A reminder through the engine for the next programme of the channel
  // that starts at least `ahead` seconds from now; its start.
  time_t remind_next(gint channel_id, int ahead) {
    GList* programs = nullptr;
    time_t now = time(nullptr);
    EXPECT_TRUE(UIC_get_program(service_, channel_id, -1, now, now + 3 * kSlotSeconds, 0, &programs,
                                nullptr));
    program_data_t* next = nullptr;
    for (GList* l = programs; l != nullptr; l = l->next) {
      auto* p = static_cast<program_data_t*>(l->data);
      if (p->startTime >= now + ahead && (next == nullptr || p->startTime < next->startTime))
        next = p;
    }
    time_t start = 0;
    if (next != nullptr) {
      GError* error = nullptr;
      EXPECT_TRUE(UIC_add_schedule_item(service_, static_cast<gint>(next->programID),
                                        SCM_TYPE_ALARM, FALSE, &error))
          << (error != nullptr ? error->message : "");
      g_clear_error(&error);
      start = next->startTime;
    }
    g_list_free_full(programs, reinterpret_cast<GDestroyNotify>(UIC_free_program_data));
    return start;
  }

  std::string wait_for_note_pumping(int timeout_ms) {
    std::string note;
    pump_until(
        [&] {
          note = cnrsdtest::note_window();
          return !note.empty();
        },
        timeout_ms);
    if (note.empty()) return note;
    // Keys sent while GTK is still mapping the note are lost.
    pump(500);
    return cnrsdtest::note_window();
  }

  bool serving_ = false;
};

// Watch on the note of a reminder set through the engine, answered with a
// real key press: the service's view opens on live TV playing the reminded
// channel, in the cinerra that runs or in the one the daemon starts.
TEST_P(LiveTvWatch, WatchOnAReminderOpensLiveTvPlayingItsChannel) {
  const WatchCase& c = GetParam();
  gint two = channel("Two & Co");
  ASSERT_GT(two, 0);
  if (c.running) {
    ASSERT_EQ(kesto_rpc_set_default_cb_f(kesto_, dbus_callback, kesto_), 0);
    serving_ = true;
  } else {
    // Our window goes: the program the daemon starts shows its own.
    gtk_widget_destroy(window_);
    window_ = nullptr;
    mainview = nullptr;
    appdata.window = nullptr;
    pump();
    cnrtest::give_to_test_user(std::string(g_get_home_dir()) + "/cinerra");
    ASSERT_FALSE(cnrsdtest::owned("com.corvane.cinerra"));
  }
  ASSERT_GT(remind_next(two, 20), 0);
  std::string note = wait_for_note_pumping(30000);
  ASSERT_FALSE(note.empty()) << "no note; daemon log:\n"
                             << cnrtest::read_file(cnrsdtest::cnrsd_log()).value_or("");
  cnrsdtest::press_keys(note, {"Tab", "Return"});  // the second button: Watch
  if (c.running) {
    ASSERT_TRUE(pump_until([&] { return main_view_get_current_view_id(mv_) == service_; }, 20000));
    EXPECT_TRUE(playing_channel(two)) << testing::PrintToString(messages());
    shot("watch-running");
    return;
  }
  // The started cinerra's window, titled by the view it opened.
  std::string started;
  EXPECT_TRUE(cnrsdtest::x_eventually(
      [&] {
        std::string out = cnrsdtest::x_run(
            {"xdotool", "search", "--onlyvisible", "--name", "^Loopback IPTV$"});
        started = out.substr(0, out.find('\n'));
        return !started.empty();
      },
      60000))
      << cnrtest::read_file(cnrsdtest::home_file("cinerra-run.log")).value_or("");
  ASSERT_FALSE(started.empty());
  EXPECT_TRUE(cnrsdtest::x_eventually(
      [&] {
        std::string file = std::string(g_get_home_dir()) + "/started.png";
        if (!cnrsdtest::screenshot(started, file)) return false;
        GdkPixbuf* p = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
        bool ok = shows_test_signal(p);
        if (p != nullptr) g_object_unref(p);
        return ok;
      },
      30000))
      << "the started cinerra plays the channel";
  cnrsdtest::screenshot(started, "/tmp/cinerra-screenshots/livetv-watch-started.png");
}

INSTANTIATE_TEST_SUITE_P(Cinerra, LiveTvWatch,
                         testing::Values(WatchCase{"running", true},
                                         WatchCase{"started_by_the_daemon", false}),
                         [](const testing::TestParamInfo<WatchCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
