// The application's D-Bus methods called by a peer on the test's private
// bus: the engine, the window and the player run in this process, served
// through kesto as cinerra serves them; catalogues come from nginx.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "card_mounts.h"
#include "cnr_player.h"
#include "dbus.h"
#include "dbus_private.h"
#include "engine_if.h"
#include "harness.h"
#include "iptv_config.h"
#include "kesto.h"
#include "main_view.h"
#include "preview_pane.h"
#include "media.h"
#include "netvo.h"
#include "network.h"
#include "player_test_util.h"
#include "talvik.h"
#include "test_env.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_engine_fixture.h"
#include "ui_test_util.h"

namespace {

using cnrtest::pump;
using cnrtest::pump_until;

std::string rss(const std::string& title) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>"
         "<title>" +
         title +
         "</title><link>http://127.0.0.1/</link><description>d</description>"
         "<item><title>one</title><guid>" +
         title +
         "-1</guid>"
         "<pubDate>Tue, 15 Dec 2026 20:00:00 +0000</pubDate></item></channel></rss>\n";
}

std::string opml(const std::vector<std::string>& feed_urls) {
  std::string s =
      "<?xml version=\"1.0\"?><opml version=\"2.0\" xmlns:cnr=\"urn:x-cinerra:catalogue:1\">"
      "<head><title>c</title></head><body>";
  int n = 0;
  for (const auto& u : feed_urls)
    s += "<outline type=\"rss\" text=\"Feed " + std::to_string(++n) + "\" xmlUrl=\"" + u +
         "\" cnr:serviceType=\"vod\"/>";
  return s + "</body></opml>";
}

// The visible modal note, if any.
GtkWidget* shown_note() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next)
    if (TALVIK_IS_NOTE(l->data) && GTK_WIDGET_MAPPED(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(tops);
  return found;
}

class DBusMethods : public cnrtest::UiEngineFixture {
 protected:
  void SetUp() override {
    CARDS_OR_SKIP();
    ASSERT_NO_FATAL_FAILURE(start_ui("messages.log"));

    if (kesto_ == nullptr) {
      kesto_ = kesto_initialize("cinerra", "1.0", FALSE, g_main_context_default());
      ASSERT_NE(kesto_, nullptr);
      ASSERT_EQ(kesto_rpc_set_default_cb_f(kesto_, dbus_callback, kesto_), 0);
    }
    start_engine();
    if (HasFatalFailure()) return;

    appdata.program = talvik_program_get_instance();
    appdata.config = config_;
    appdata.kesto_context = kesto_;
    talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
    window_ = talvik_window_new();
    gtk_window_set_title(GTK_WINDOW(window_), "cinerra");
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 480);
    appdata.window = TALVIK_WINDOW(window_);
    mainview = main_view_new();
    g_object_add_weak_pointer(G_OBJECT(mainview), reinterpret_cast<gpointer*>(&mainview));
    gtk_container_add(GTK_CONTAINER(window_), mainview);
    gtk_widget_show_all(window_);
    pump(100);

    GError* e = nullptr;
    peer_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    ASSERT_NE(peer_, nullptr) << (e ? e->message : "");
  }

  void TearDown() override {
    if (peer_ != nullptr) g_object_unref(peer_);
    if (GtkWidget* note = shown_note()) gtk_dialog_response(GTK_DIALOG(note), GTK_RESPONSE_CANCEL);
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump(50);
    stop_engine();
    appdata.config = nullptr;
    appdata.window = nullptr;
    dbus_set_catalogue_wait(120000);
    g_unsetenv("TALVIK_MESSAGE_LOG");
  }

  // Calls method on cinerra from the peer and runs the main loop (where the
  // call is served) until the answer came.
  bool call(const std::string& method, GVariant* params = nullptr,
            const std::string& iface = CNR_DBUS_INTERFACE) {
    struct Done {
      bool done = false, ok = false;
    } d;
    g_dbus_connection_call(
        peer_, "com.corvane.cinerra", "/com/corvane/cinerra", iface.c_str(), method.c_str(), params,
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* dd = static_cast<Done*>(data);
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          dd->ok = r != nullptr;
          if (r != nullptr) g_variant_unref(r);
          dd->done = true;
        },
        &d);
    pump_until([&] { return d.done; }, 6000);
    return d.ok;
  }

  std::vector<std::string> banners() {
    std::vector<std::string> out;
    for (auto& l : cnrtest::lines_of(log_))
      if (l.rfind("banner: ", 0) == 0) out.push_back(l.substr(8));
    return out;
  }

  int services_with(const std::string& url) {
    GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
    UIC_get_service_ids(SERVICE_TYPE_VODCAST, ids, nullptr);
    int n = 0;
    for (guint i = 0; i < ids->len; ++i) {
      service_data_t* s = nullptr;
      service_details_t* det = nullptr;
      if (UIC_get_service_details(g_array_index(ids, gint, i), &s, &det, nullptr) && s != nullptr &&
          url == (s->serviceURI ? s->serviceURI : ""))
        ++n;
      UIC_free_service(s, det);
      g_free(s);
      g_free(det);
    }
    g_array_free(ids, TRUE);
    return n;
  }

  void serve(const std::string& extra = "") {
    chmod(www_.path().c_str(), 0755);
    ASSERT_TRUE(nginx_.start(www_.path(), extra));
  }
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(cnrtest::write_file(www_.file(name), text));
    chmod(www_.file(name).c_str(), 0644);
  }

  GtkWidget* window_ = nullptr;
  GDBusConnection* peer_ = nullptr;
  cnrtest::TempDir www_{"cnrdbuswww"};
  cnrtest::HttpServer nginx_;
};

// A reminder note over a playing stream: the player lets go of it before
// the note and continues after it.
TEST_F(DBusMethods, AlarmPreAndPostActionSuspendAndResumeThePlayer) {
  cnrtest::MediaFormat media_format;
  media_format.seconds = 12;
  auto media = cnrtest::shared_media(media_format);
  ASSERT_TRUE(media);
  GtkWidget* video = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_size_request(video, 320, 240);
  gtk_widget_show_all(video);
  pump(50);
  CnrPlayer* player = cnr_player_get_instance();
  cnr_player_set_output_xid(player, GDK_WINDOW_XID(video->window));
  ASSERT_TRUE(cnr_player_open(player, ("file://" + *media).c_str()));
  ASSERT_TRUE(cnr_player_play(player));
  ASSERT_TRUE(pump_until([&] { return cnr_player_get_time(player) >= 2; }));

  ASSERT_TRUE(call("alarm_pre_action"));
  long at = cnr_player_get_time(player);
  EXPECT_FALSE(cnr_player_close(player)) << "suspended";
  pump(1200);
  EXPECT_EQ(cnr_player_get_time(player), at);
  EXPECT_EQ(cnr_player_get_state(player), CNR_PLAYER_STATE_PLAYING);

  ASSERT_TRUE(call("alarm_post_action"));
  EXPECT_TRUE(pump_until([&] { return cnr_player_get_time(player) > at; }));
  EXPECT_LE(cnr_player_get_time(player), at + 3);
  EXPECT_TRUE(cnr_player_close(player));
  g_object_unref(player);
  gtk_widget_destroy(video);
}

// A catalogue handed over by the file opener: the note shows while it is
// added, every service gets its banner, the note goes with the first
// result, and a second catalogue meanwhile only brings the window to front.
TEST_F(DBusMethods, MimeOpenAddsTheCatalogueWithItsNoteAndBanners) {
  // The first catalogue comes slowly, so it is still being added when the
  // second arrives.
  put("a.rss", rss("A"));
  put("c.rss", rss("C"));
  serve("location = /first.opml { limit_rate 16k; }\n");
  put("first.opml", opml({nginx_.url("/a.rss"), nginx_.url("/missing.rss")}) + "<!--" +
                        std::string(24 * 1024, 'x') + "-->\n");
  put("second.opml", opml({nginx_.url("/c.rss")}));
  // The second is also on disk: the opener may hand over a local file.
  ASSERT_TRUE(cnrtest::write_file(home_ + "/second.opml", opml({nginx_.url("/c.rss")})));

  ASSERT_TRUE(call("mime_open", g_variant_new("(s)", nginx_.url("/first.opml").c_str())));
  GtkWidget* note = shown_note();
  ASSERT_NE(note, nullptr) << "the progress note shows while the catalogue is added";
  EXPECT_STREQ(talvik_note_get_description(TALVIK_NOTE(note)), "Adding new service....");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(note)));
  ASSERT_TRUE(call("mime_open", g_variant_new("(s)", (home_ + "/second.opml").c_str())));

  ASSERT_TRUE(pump_until([&] { return banners().size() >= 2; }, 15000));
  EXPECT_EQ(shown_note(), nullptr) << "the first result ends the note";
  auto seen = banners();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Service added", "Service could not be added"}));
  EXPECT_EQ(services_with(nginx_.url("/a.rss")), 1);
  EXPECT_EQ(services_with(nginx_.url("/c.rss")), 0)
      << "the second catalogue was not taken meanwhile";

  // Afterwards a catalogue is taken again, from a local file too.
  ASSERT_TRUE(call("mime_open", g_variant_new("(s)", (home_ + "/second.opml").c_str())));
  ASSERT_TRUE(pump_until([&] { return services_with(nginx_.url("/c.rss")) == 1; }, 15000));
  EXPECT_TRUE(pump_until([&] { return shown_note() == nullptr; }));
  EXPECT_EQ(banners().size(), 3u);
}

// The note also ends on Cancel and when no result ever comes (a catalogue
// whose services are all stored already); either way the next catalogue
// is served.
TEST_F(DBusMethods, MimeOpenNoteEndsOnCancelAndAfterItsWait) {
  put("b.rss", rss("B"));
  serve();
  put("known.opml", opml({nginx_.url("/b.rss")}));
  std::string known = nginx_.url("/known.opml");
  ASSERT_TRUE(call("mime_open", g_variant_new("(s)", known.c_str())));
  ASSERT_TRUE(pump_until(
      [&] { return services_with(nginx_.url("/b.rss")) == 1 && shown_note() == nullptr; }));

  // Nothing new in it: no result; the note goes after its wait.
  dbus_set_catalogue_wait(700);
  ASSERT_TRUE(call("mime_open", g_variant_new("(s)", known.c_str())));
  ASSERT_NE(shown_note(), nullptr);
  EXPECT_TRUE(pump_until([&] { return shown_note() == nullptr; }, 5000));

  // The user cancels with the note's own key.
  dbus_set_catalogue_wait(120000);
  ASSERT_TRUE(call("mime_open", g_variant_new("(s)", known.c_str())));
  GtkWidget* note = shown_note();
  ASSERT_NE(note, nullptr) << "served again after the wait ran out";
  gdk_test_simulate_key(note->window, -1, -1, GDK_Escape, static_cast<GdkModifierType>(0),
                        GDK_KEY_PRESS);
  gdk_test_simulate_key(note->window, -1, -1, GDK_Escape, static_cast<GdkModifierType>(0),
                        GDK_KEY_RELEASE);
  EXPECT_TRUE(pump_until([&] { return shown_note() == nullptr; }, 5000));
  ASSERT_TRUE(call("mime_open", g_variant_new("(s)", known.c_str())));
  EXPECT_NE(shown_note(), nullptr) << "served again after a cancel";
  EXPECT_EQ(banners().size(), 1u);
}

struct BadCall {
  const char* name;
  const char* method;
  const char* params;  // GVariant text, "" for none
  const char* iface;
};

class DBusMalformed : public DBusMethods, public testing::WithParamInterface<BadCall> {};

// A call that does not match its method's arguments, or that names a
// catalogue we do not fetch, changes nothing and the process goes on.
TEST_P(DBusMalformed, IsIgnored) {
  const BadCall& c = GetParam();
  // A view of the test's own to see that nothing opens it.
  FullviewPage* page = g_new0(FullviewPage, 1);
  page->service_id = 7;
  page->service_type = SERVICE_TYPE_BROWSER;
  page->fullview = gtk_label_new("full view 7");
  page->paneview = preview_pane_new();
  main_view_add_fullview_page(MAIN_VIEW(mainview), page);
  gtk_widget_show_all(window_);
  pump(50);

  GVariant* params = *c.params ? g_variant_parse(nullptr, c.params, nullptr, nullptr, nullptr)
                               : nullptr;
  ASSERT_TRUE(*c.params == '\0' || params != nullptr) << c.params;
  EXPECT_TRUE(call(c.method, params, c.iface)) << "answered all the same";
  pump(100);
  EXPECT_EQ(shown_note(), nullptr);
  EXPECT_EQ(main_view_get_current_view_id(MAIN_VIEW(mainview)), -1);
  // Still served afterwards.
  EXPECT_TRUE(call("alarm_action", g_variant_new("(iiiiiss)", 2, 1, 5, 7, 6, "t", "d")));
  EXPECT_EQ(main_view_get_current_view_id(MAIN_VIEW(mainview)), 7);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DBusMalformed,
    testing::Values(
        BadCall{"mime_open_without_argument", "mime_open", "", CNR_DBUS_INTERFACE},
        BadCall{"mime_open_with_an_int", "mime_open", "(42,)", CNR_DBUS_INTERFACE},
        BadCall{"mime_open_with_two", "mime_open", "('http://127.0.0.1:1/c.opml', 'x')",
                CNR_DBUS_INTERFACE},
        BadCall{"mime_open_of_another_scheme", "mime_open", "('ftp://127.0.0.1/c.opml',)",
                CNR_DBUS_INTERFACE},
        BadCall{"mime_open_of_a_relative_name", "mime_open", "('c.opml',)", CNR_DBUS_INTERFACE},
        BadCall{"mime_open_of_a_folder", "mime_open", "('/tmp',)", CNR_DBUS_INTERFACE},
        BadCall{"alarm_action_short", "alarm_action", "(2, 1)", CNR_DBUS_INTERFACE},
        BadCall{"alarm_action_with_strings", "alarm_action", "('2', '1', '5', '7')",
                CNR_DBUS_INTERFACE},
        BadCall{"alarm_action_too_long", "alarm_action", "(2, 1, 5, 7, 6, 't', 'd', 9)",
                CNR_DBUS_INTERFACE},
        BadCall{"alarm_action_not_watch", "alarm_action", "(1, 1, 5, 7, 6, 't', 'd')",
                CNR_DBUS_INTERFACE},
        BadCall{"alarm_action_other_interface", "alarm_action", "(2, 1, 5, 7, 6, 't', 'd')",
                "org.example.Other"},
        BadCall{"pre_action_with_arguments", "alarm_pre_action", "(1,)", CNR_DBUS_INTERFACE},
        BadCall{"unknown_method", "format_disk", "('now',)", CNR_DBUS_INTERFACE}),
    [](const testing::TestParamInfo<BadCall>& i) { return std::string(i.param.name); });

struct WatchCase {
  const char* name;
  service_type type;
  bool tuner;           // a live TV page installed its tuner
  bool expect_warning;  // "no live TV view" logged
};

class DBusWatch : public DBusMethods, public testing::WithParamInterface<WatchCase> {};

gint tuned_channel = -1;
gboolean tune(FullviewPage* page, gint channel_id) {
  tuned_channel = page->service_id == 9 ? channel_id : -2;
  return TRUE;
}

// Watch on a reminder: the service's view opens (closing the one open) and
// its live TV page is tuned; without one the warning is logged.
TEST_P(DBusWatch, AlarmActionOpensTheViewAndTunesItsLiveTvPage) {
  const WatchCase& c = GetParam();
  for (guint id : {8u, 9u}) {
    FullviewPage* page = g_new0(FullviewPage, 1);
    page->service_id = id;
    page->service_type = id == 9 ? c.type : SERVICE_TYPE_PROGRAM_GUIDE;
    page->fullview = gtk_label_new("full view");
    page->paneview = preview_pane_new();
    main_view_add_fullview_page(MAIN_VIEW(mainview), page);
  }
  gtk_widget_show_all(window_);
  main_view_open_view(MAIN_VIEW(mainview), 8);
  pump(50);
  tuned_channel = -1;
  dbus_set_live_tv_tuner(c.tuner ? tune : nullptr);
  static std::vector<std::string> warnings;
  warnings.clear();
  guint handler = g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const gchar*, GLogLevelFlags, const gchar* m, gpointer) { warnings.push_back(m); },
      nullptr);
  EXPECT_TRUE(call("alarm_action", g_variant_new("(iiiiiss)", 2, 11, 5, 9, 1, "News", "")));
  g_log_remove_handler(nullptr, handler);
  dbus_set_live_tv_tuner(nullptr);
  EXPECT_EQ(main_view_get_current_view_id(MAIN_VIEW(mainview)), 9);
  if (c.expect_warning) {
    EXPECT_EQ(warnings,
              std::vector<std::string>{"VideoRemote View is NULL. Could not find Livetv view"});
    EXPECT_EQ(tuned_channel, -1);
  } else {
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(tuned_channel, 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Views, DBusWatch,
    testing::Values(WatchCase{"guide_view", SERVICE_TYPE_PROGRAM_GUIDE, true, true},
                    WatchCase{"media_server_without_live_tv", SERVICE_TYPE_VIDEOREMOTE, false,
                              true},
                    WatchCase{"media_server_with_live_tv", SERVICE_TYPE_VIDEOREMOTE, true, false}),
    [](const testing::TestParamInfo<WatchCase>& i) { return std::string(i.param.name); });

}  // namespace
