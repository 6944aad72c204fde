// The remote program guide page in a real window on Xvfb over the real
// engine: an IPTV service whose channel list and XMLTV guide come from
// nginx on loopback (its channels stream from a live loopback server), real
// key presses and taps, and the real cnrsd and alarm service on the test's
// private bus, whose reminder note shows on the same display.
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "card_mounts.h"
#include "ci_fixture.h"
#include "contrast_check.h"
#include "cnr_channel_slider.h"
#include "cnr_epg_widget.h"
#include "cnr_epg_widget_private.h"
#include "cnrsd_fixture.h"
#include "engine_if.h"
#include "iptv_fixture.h"
#include "iptv_recorder_bus.h"
#include "main_view.h"
#include "main_window_util.h"
#include "plugin.h"
#include "preview_pane.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_theme_colours.h"
#include "ui_test_util.h"
#include "video_remote_view.h"
#include "vr_dlg_scheduled.h"
#include "vr_epg.h"
#include "vr_livetv_private.h"

namespace {

using cnrtest::lines_of;
using cnrtest::pump;
using cnrtest::pump_until;
using cnrtest::screenshot_path;

// The menu item of a page menu by its (translated) label, in any submenu.
GtkWidget* menu_item(GtkWidget* menu, const std::string& label) {
  GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* found = nullptr;
  for (GList* l = kids; l != nullptr && found == nullptr; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (child != nullptr && GTK_IS_LABEL(child) && label == gtk_label_get_text(GTK_LABEL(child)))
      found = item;
    else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
      found = menu_item(sub, label);
  }
  g_list_free(kids);
  return found;
}

// Activates a menu item, as a tap in the open menu does.
void choose(GtkWidget* menu, const char* label_id) {
  GtkWidget* item = menu_item(menu, gettext(label_id));
  ASSERT_NE(item, nullptr) << label_id;
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  pump();
}

// The same inside one submenu: "This time only" is an item of both the
// Record and the Remind me submenus when the plug-in records.
void choose(GtkWidget* menu, const char* submenu_id, const char* label_id) {
  GtkWidget* parent = menu_item(menu, gettext(submenu_id));
  ASSERT_NE(parent, nullptr) << submenu_id;
  GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(parent));
  ASSERT_NE(sub, nullptr) << submenu_id;
  choose(sub, label_id);
}

struct Suite {
  cnrtest::TempDir root{"cnrvrguide"};
  cnrtest::HttpServer http;
  std::unique_ptr<cnrtest::LiveStream> stream;
  cards::Card* device = nullptr;
  time_t soon = 0;  // a programme that starts a little more than five minutes ahead
};
Suite* suite = nullptr;

class Guide : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (suite != nullptr || !cards::ns().ready) return;
    cnrtest::put_local_time_near_noon();
    cnrsdtest::prepare_services();
    ASSERT_TRUE(cnrtest::env().bus().add_service(
        IPTV_RECORDER_NAME,
        cnrsdtest::service_exec(cnrtest::staged("bin/cnr-iptv-recorder"), cnrsdtest::cnrsd_log())));
    gst_init(nullptr, nullptr);
    suite = new Suite();
    suite->device = new cards::Card(32);
    ASSERT_TRUE(suite->device->ok() && suite->device->mount_at(cards::kInternal));
    suite->stream = std::make_unique<cnrtest::LiveStream>(cnrtest::LiveKind::kHttpTs);
    ASSERT_TRUE(suite->stream->start());
    const std::string& r = suite->root.path();
    ASSERT_TRUE(cnrtest::write_file(r + "/logos/.keep", ""));
    ASSERT_TRUE(iptvtest::write_logo(r + "/logos/news.png", 0x3366ccff));
    ASSERT_TRUE(suite->http.start(r));
    ASSERT_TRUE(cnrtest::write_file(
        r + "/list.m3u",
        "#EXTM3U\n" +
            iptvtest::entry("tvg-id=\"news.test\" tvg-logo=\"logos/news.png\"", "News & Co",
                            suite->stream->url()) +
            iptvtest::entry("tvg-id=\"film.test\"", "Films", suite->stream->url())));
    // Four days from yesterday: hourly films; on the news channel one long
    // programme until `soon`, the soon one, then hourly news.
    time_t now = time(nullptr);
    suite->soon = now + 318;
    time_t from = iptvtest::local_midnight() - 86400;
    std::string g = iptvtest::make_guide({{"film.test", "Films", "Film"}}, from, 96);
    std::string news = iptvtest::programme("news.test", from, suite->soon, "Before") +
                       iptvtest::programme("news.test", suite->soon, suite->soon + 1800,
                                           "Soon Show") +
                       iptvtest::programme("news.test", suite->soon + 1800, suite->soon + 5400,
                                           "Tom &amp; Jerry &lt;b&gt;");
    for (time_t t = suite->soon + 5400; t < from + 4 * 86400; t += 3600)
      news += iptvtest::programme("news.test", t, t + 3600, "News");
    g.insert(g.find("<programme"),
             "<channel id=\"news.test\"><display-name>News &amp; Co</display-name></channel>\n");
    g.insert(g.rfind("</tv>"), news);
    ASSERT_TRUE(cnrtest::write_file(r + "/guide.xml", g));
  }
  static void TearDownTestSuite() {
    if (suite == nullptr) return;
    delete suite->device;
    delete suite;
    suite = nullptr;
  }

  void SetUp() override {
    CARDS_OR_SKIP();
    ASSERT_NE(suite, nullptr);
    ASSERT_TRUE(cnrtest::ui_init());
    home_ = g_get_home_dir();
    log_ = home_ + "/messages.log";
    unlink(log_.c_str());
    g_setenv("TALVIK_MESSAGE_LOG", log_.c_str(), TRUE);
    ASSERT_TRUE(citest::use_installed_description("iptv.gconf.xml"));
    if (kesto_ == nullptr)
      kesto_ = kesto_initialize("cinerra", "1.0", FALSE, g_main_context_default());
    config_ = iptv_get_application_config(kesto_);
    ASSERT_NE(config_, nullptr);
    config_->memory_type = 1;
    g_free(config_->local_download_path);
    config_->local_download_path = g_strdup(videos_.c_str());
    cnrtest::RunOptions o;
    o.as_test_user = false;
    o.env = {{"PATH", "/usr/bin:/bin"}};
    gchar* settings = vr_services_loader_file_path();
    cnrtest::run(
        {"rm", "-rf", videos_, config_->local_db_name, cnrsdtest::schedule_file(), settings}, o);
    g_free(settings);
    g_mkdir_with_parents(videos_.c_str(), 0700);
    g_mkdir_with_parents((home_ + "/cinerra/cache").c_str(), 0700);
    netvo_force_state(NETVO_FORCE_ONLINE);
    GError* error = nullptr;
    ASSERT_TRUE(UIC_init_engine(config_, kesto_, TRUE, &error)) << (error ? error->message : "");
    started_ = true;
    ASSERT_TRUE(uic_vr_init());
    cnrtest::give_to_test_user(home_ + "/cinerra");
    network_connect();
    ASSERT_TRUE(pump_until([] { return network_connected() != FALSE; }, 5000));
    service_ = add_service();
    ASSERT_GT(service_, 0);

    appdata.config = config_;
    appdata.kesto_context = kesto_;
    cnrtest::open_main_window(&window_, &mainview_, &mv_);
    ASSERT_TRUE(ui_main_add_services(mainview_));
    gtk_widget_show_all(window_);
    pump(300);
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump();
    if (started_) {
      uic_vr_shutdown();
      UIC_shutdown_engine();
      netvo_force_state(NETVO_FORCE_NONE);
    }
    cnrsdtest::reset_daemons();
    appdata.config = nullptr;
    appdata.window = nullptr;
    iptv_free_config(config_);
    g_unsetenv("TALVIK_MESSAGE_LOG");
  }

  static void added(gint id, UIC_service_status_t status, gpointer) {
    added_id() = status == UIC_SERVICE_OK ? id : -static_cast<gint>(status) - 1;
    added_done() = true;
  }
  static gint& added_id() {
    static gint id = 0;
    return id;
  }
  static std::atomic<bool>& added_done() {
    static std::atomic<bool> d{false};
    return d;
  }
  gint add_service() {
    GList* p = citest::params(
        {{"playlist_url", suite->http.url("/list.m3u"), SERVICE_PARAMETER_STRING, true},
         {"guide_url", suite->http.url("/guide.xml")}});
    added_done() = false;
    EXPECT_EQ(uic_vr_add_service("Loopback IPTV", "IPTV", p, added), UI_CONTROLLER_OK);
    service_parameter_list_free(p);
    EXPECT_TRUE(pump_until([] { return added_done().load(); }, 30000));
    return added_id();
  }

  VideoRemoteView* view() {
    for (GList* l = mv_->fullview_list; l != nullptr; l = l->next) {
      auto* page = static_cast<FullviewPage*>(l->data);
      if (page->service_id == static_cast<guint>(service_)) return video_remote_view_of_page(page);
    }
    return nullptr;
  }

  // Opens the full view and its guide page; waits for the day to load.
  EpgPage* open_guide() {
    VideoRemoteView* v = view();
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return nullptr;
    video_remote_open_fullscreen(v);
    pump(200);
    EXPECT_TRUE(video_remote_view_switch_to_page(v, VIDEO_REMOTE_PAGE_PROGRAM_GUIDE));
    EpgPage* page = video_remote_view_get_epg_page(v);
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return nullptr;
    EXPECT_TRUE(pump_until([&] { return cnr_epg_widget_get_n_rows(grid(page)) == 2; }));
    pump(200);
    return page;
  }
  static CnrEpgWidget* grid(EpgPage* page) { return CNR_EPG_WIDGET(page->grid); }
  static std::string selected_title(EpgPage* page) {
    program_data_t* p = cnr_epg_widget_get_selected_program(grid(page));
    return p != nullptr && p->title != nullptr ? p->title : "";
  }
  // The program of that title on the news channel today.
  program_data_t* find(EpgPage* page, const std::string& title) {
    for (gint c : channels())
      for (time_t t = page->fetch_start; t < page->fetch_start + 86400; t += 600) {
        if (!cnr_epg_widget_set_selected_by_channel_and_time(grid(page), c, t, FALSE, TRUE))
          continue;
        if (selected_title(page) == title) return cnr_epg_widget_get_selected_program(grid(page));
      }
    return nullptr;
  }
  std::vector<gint> channels() {
    std::vector<gint> out;
    GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
    UIC_get_channel_ids(service_, FALSE, ids, nullptr);
    for (guint i = 0; i < ids->len; ++i) out.push_back(g_array_index(ids, gint, i));
    g_array_free(ids, TRUE);
    return out;
  }
  GtkWidget* page_menu() { return GTK_WIDGET(talvik_window_get_menu(appdata.window)); }

  std::string shot(const std::string& name) {
    std::string path = screenshot_path("vr-guide-" + name + ".png");
    EXPECT_TRUE(cnrtest::save_screenshot(window_, path));
    return path;
  }
  bool said(const std::string& text) {
    for (const auto& l : lines_of(log_))
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  static kesto_context_t* kesto_;
  iptv_application_config_t* config_ = nullptr;
  bool started_ = false;
  std::string home_, log_;
  std::string videos_ = std::string(cards::kInternal) + "/MyVideos";
  gint service_ = 0;
  GtkWidget* window_ = nullptr;
  GtkWidget* mainview_ = nullptr;
  MainView* mv_ = nullptr;
};

kesto_context_t* Guide::kesto_ = nullptr;

TEST_F(Guide, BrowseDaysByTheSelectorAndOverTheEdges) {
  EpgPage* page = open_guide();
  ASSERT_NE(page, nullptr);
  time_t today = vr_epg_make_time_start_at_midnight(time(nullptr));
  EXPECT_EQ(page->fetch_start, today);
  // The selector's days begin one day after the guide's first (yesterday).
  EXPECT_EQ(page->data_start, today);
  GtkTreeModel* days = gtk_combo_box_get_model(GTK_COMBO_BOX(page->day_combobox));
  EXPECT_GE(gtk_tree_model_iter_n_children(days, nullptr), 3);
  EXPECT_EQ(selected_title(page), "Before") << "the program on now is selected";
  shot("today");

  gtk_combo_box_set_active(GTK_COMBO_BOX(page->day_combobox), 1);
  ASSERT_TRUE(pump_until([&] { return page->fetch_start > today; }));
  pump(200);
  EXPECT_EQ(page->fetch_start, vr_epg_make_time_start_at_midnight(today + 86400 + 3600));
  time_t selected = cnr_epg_widget_get_selected_time(grid(page));
  EXPECT_GE(selected, page->fetch_start);
  EXPECT_LT(selected, page->fetch_start + 86400);
  shot("tomorrow");

  // Real Left presses walk back to the day's first program, then over the
  // edge into today, landing on its last second.
  time_t tomorrow = page->fetch_start;
  for (int i = 0; i < 40 && page->fetch_start == tomorrow; ++i)
    cnrtest::press_key(window_, GDK_Left);
  EXPECT_EQ(page->fetch_start, today);
  EXPECT_EQ(cnr_epg_widget_get_selected_time(grid(page)), tomorrow - 1);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(page->day_combobox)), 0);
  // Right over the edge goes forward again, to the first second plus one.
  for (int i = 0; i < 40 && page->fetch_start == today; ++i) cnrtest::press_key(window_, GDK_Right);
  EXPECT_EQ(page->fetch_start, tomorrow);
  EXPECT_EQ(cnr_epg_widget_get_selected_time(grid(page)), tomorrow + 1);
}

TEST_F(Guide, ASecondTapOpensTheDetails) {
  EpgPage* page = open_guide();
  ASSERT_NE(page, nullptr);
  program_data_t* p = find(page, "Tom & Jerry <b>");
  ASSERT_NE(p, nullptr);
  guint id = p->programID;
  cnr_epg_widget_set_selected_time(grid(page), p->startTime + 60, 0.3);
  pump();
  GdkRectangle area;
  GdkWindow* cells = nullptr;
  ASSERT_TRUE(cnr_epg_widget_get_cell_area(grid(page), id, &area, &cells));
  std::string seen;
  auto tap = [&] {
    for (GdkEventType t : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
      gdk_test_simulate_button(cells, area.x + area.width / 2, area.y + area.height / 2, 1,
                               static_cast<GdkModifierType>(0), t);
    pump();
  };
  tap();
  cnrtest::when_dialog([&](GtkDialog* d) {
    seen = gtk_window_get_title(GTK_WINDOW(d));
    cnrtest::save_screenshot(GTK_WIDGET(d), screenshot_path("vr-guide-details.png"));
    gtk_dialog_response(d, GTK_RESPONSE_CLOSE);
  });
  tap();
  EXPECT_TRUE(pump_until([&] { return !seen.empty(); }, 5000));
  EXPECT_EQ(seen, gettext("qtn_cinerra_program_details_dialog"));
}

TEST_F(Guide, AReminderSetInTheGridFiresItsNote) {
  EpgPage* page = open_guide();
  ASSERT_NE(page, nullptr);
  program_data_t* before = find(page, "Before");
  ASSERT_NE(before, nullptr);
  // A program that has begun cannot get a reminder: the banner says why.
  choose(page_menu(), "qtn_cinerra_menu_remind", "qtn_cinerra_menu_remind_this");
  EXPECT_TRUE(said(gettext("qtn_cinerra_info_starting_time_past")));

  program_data_t* soon = find(page, "Soon Show");
  ASSERT_NE(soon, nullptr);
  guint id = soon->programID;
  ASSERT_GT(suite->soon - time(nullptr), 300)
      << "the reminder must be more than five minutes ahead";
  choose(page_menu(), "qtn_cinerra_menu_remind", "qtn_cinerra_menu_remind_this");
  EXPECT_TRUE(cnr_epg_widget_has_reminder(grid(page), id));
  ScheduleItem* item = scm_get_item_by_program(service_, static_cast<gint>(id), SCM_TYPE_ALARM);
  ASSERT_NE(item, nullptr);
  scm_free_schedule_item(item);
  shot("reminder-mark");

  // The alarm fires at the start minus five minutes, and cnrsd's note with it.
  std::string note;
  pump_until([&] { return !(note = cnrsdtest::note_window()).empty(); },
             static_cast<int>((suite->soon - 300 - time(nullptr)) * 1000) + 15000);
  ASSERT_FALSE(note.empty()) << "no note; daemon log:\n"
                             << cnrtest::read_file(cnrsdtest::cnrsd_log()).value_or("");
  EXPECT_NE(
      cnrtest::read_file(cnrsdtest::cnrsd_log()).value_or("").find("Reminder note for Soon Show"),
      std::string::npos);
  pump(300);
  EXPECT_TRUE(cnrsdtest::screenshot(note, screenshot_path("vr-guide-reminder-note.png")));
  cnrsdtest::press_keys(note, {"Escape"});
  EXPECT_TRUE(pump_until([] { return cnrsdtest::note_window().empty(); }, 10000));
}

// What the scheduled programs list showed while a test removed its first row.
struct ScheduledRemoval {
  std::string first_title;
  gint rows_left = -1;
};

// Opens the page's scheduled programs list, saves its picture, removes the
// selected (first) row with the dialog's Remove and closes the list.
ScheduledRemoval remove_first_scheduled(EpgPage* page, const std::string& shot_name) {
  ScheduledRemoval seen;
  cnrtest::when_dialog([&](GtkDialog* d) {
    GtkTreeModel* m = vr_dlg_scheduled_get_model(VR_DLG_SCHEDULED(d));
    GtkTreeIter iter;
    if (gtk_tree_model_get_iter_first(m, &iter)) {
      gchar* title = nullptr;
      gtk_tree_model_get(m, &iter, VR_DLG_SCHEDULED_COL_TITLE, &title, -1);
      seen.first_title = title != nullptr ? title : "";
      g_free(title);
    }
    cnrtest::save_screenshot(GTK_WIDGET(d), screenshot_path(shot_name + ".png"));
    gtk_dialog_response(d, VR_DLG_SCHEDULED_REMOVE);
    cnrtest::when_dialog([&](GtkDialog* again) {
      seen.rows_left = gtk_tree_model_iter_n_children(
          vr_dlg_scheduled_get_model(VR_DLG_SCHEDULED(again)), nullptr);
      gtk_dialog_response(again, VR_DLG_SCHEDULED_CLOSE);
    });
  });
  vr_menu_epg_scheduled_programs(page);  // runs until closed
  return seen;
}

TEST_F(Guide, TheScheduledListShowsAndRemovesAReminder) {
  EpgPage* page = open_guide();
  ASSERT_NE(page, nullptr);
  program_data_t* later = find(page, "Tom & Jerry <b>");
  ASSERT_NE(later, nullptr);
  gint id = static_cast<gint>(later->programID);
  choose(page_menu(), "qtn_cinerra_menu_remind", "qtn_cinerra_menu_remind_this");
  ASSERT_TRUE(cnr_epg_widget_has_reminder(grid(page), static_cast<guint>(id)));
  ScheduledRemoval removal = remove_first_scheduled(page, "vr-guide-scheduled");
  EXPECT_EQ(removal.first_title, "Tom & Jerry <b>");
  EXPECT_EQ(removal.rows_left, 0);
  EXPECT_EQ(scm_get_item_by_program(service_, id, SCM_TYPE_ALARM), nullptr);
  EXPECT_FALSE(cnr_epg_widget_has_reminder(grid(page), static_cast<guint>(id)));
  EXPECT_TRUE(said(gettext("qtn_cinerra_reminder_removed")));
}

// The recordings the plug-in's recorder will make, by title.
std::vector<std::string> recorder_titles(gint service) {
  std::vector<std::string> titles;
  CIPlugin* plugin = uic_vr_get_plugin(service);
  if (plugin == nullptr) return titles;
  GList* schedules = nullptr;
  if (cap_schedule_browsing_get_schedules(CI_CAP_SCHEDULE_BROWSING(plugin), &schedules))
    for (GList* l = schedules; l != nullptr; l = l->next)
      titles.emplace_back(static_cast<CISchedule*>(l->data)->title);
  ci_schedule_list_free(schedules);
  g_object_unref(plugin);
  return titles;
}

// A recording set in the grid goes to the plug-in's recorder, is listed in the
// scheduled programs and, removed there, is gone from the recorder too.
TEST_F(Guide, ARecordingSetInTheGridIsListedAndRemoved) {
  EpgPage* page = open_guide();
  ASSERT_NE(page, nullptr);
  program_data_t* later = find(page, "Tom & Jerry <b>");
  ASSERT_NE(later, nullptr);
  gint id = static_cast<gint>(later->programID);
  choose(page_menu(), "qtn_cinerra_menu_record", "qtn_cinerra_menu_record_this");
  ASSERT_TRUE(cnr_epg_widget_has_recording(grid(page), static_cast<guint>(id)));
  ScheduleItem* item = scm_get_item_by_program(service_, id, SCM_TYPE_RECORD);
  ASSERT_NE(item, nullptr);
  scm_free_schedule_item(item);
  EXPECT_EQ(recorder_titles(service_), (std::vector<std::string>{"Tom & Jerry <b>"}));
  shot("recording-mark");
  ScheduledRemoval removal = remove_first_scheduled(page, "vr-guide-scheduled-recording");
  EXPECT_EQ(removal.first_title, "Tom & Jerry <b>");
  EXPECT_EQ(removal.rows_left, 0);
  EXPECT_EQ(scm_get_item_by_program(service_, id, SCM_TYPE_RECORD), nullptr);
  EXPECT_FALSE(cnr_epg_widget_has_recording(grid(page), static_cast<guint>(id)));
  EXPECT_TRUE(recorder_titles(service_).empty());
}

// A tap on a channel in the grid's channel column plays it on the live TV
// page, whose slider follows the grid's selection.
TEST_F(Guide, AChannelTappedInTheGridPlaysOnLiveTv) {
  EpgPage* page = open_guide();
  ASSERT_NE(page, nullptr);
  gint films = channels().back();
  GdkRectangle area;
  GdkWindow* column = nullptr;
  ASSERT_TRUE(
      cnr_epg_widget_get_channel_area(grid(page), static_cast<guint>(films), &area, &column));
  for (GdkEventType t : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
    gdk_test_simulate_button(column, area.x + area.width / 2, area.y + area.height / 2, 1,
                             static_cast<GdkModifierType>(0), t);
  LiveTVPage* tv = video_remote_view_get_livetv_page(view());
  ASSERT_NE(tv, nullptr);
  VrLiveTVState state = {};
  EXPECT_TRUE(pump_until([&] {
    vr_livetv_get_state(VR_LIVETV(tv->contents), &state);
    return state.playing_channel == films;
  }));
  EXPECT_EQ(state.selected_channel, films);
  EXPECT_STREQ(view()->selected_channel_name, "Films");
  shot("watch-from-grid");
}

// The guide and live TV pages in each theme: what the grid and the channel
// slider paint themselves reads at least 4.5 : 1 on the screen (a program
// cell as it is on now, chosen and plain, the channel column, the slider's
// rows), as do the pages' own texts, and a picture of each is left.
class GuideLook : public cnrlook::InTheme<Guide> {
 protected:
  // The contrast of a painted text that starts at (x, y), with the face
  // just left of it.
  static double text_at(GdkWindow* w, int x, int y, int height) {
    return cnrlook::painted_contrast(w, {x, y, 60, height}, x - 4, y + height / 2);
  }
  std::string look_name(const std::string& page) { return std::string(GetParam()) + "-" + page; }
  static guint32 theme_rgb(const char* name) {
    GdkColor c;
    ui_theme_colour_gdk(name, &c);
    return ((c.red >> 8) << 16) | ((c.green >> 8) << 8) | (c.blue >> 8);
  }
};

TEST_P(GuideLook, GridAndSliderReadInTheTheme) {
  EXPECT_TRUE(
      g_str_has_suffix(ui_graphics_cache_get_theme_dir(), (std::string("/") + GetParam()).c_str()));
  EpgPage* page = open_guide();
  ASSERT_NE(page, nullptr);
  program_data_t* before = find(page, "Before");
  ASSERT_NE(before, nullptr);
  guint on_now = before->programID;
  ASSERT_TRUE(cnr_epg_widget_set_selected_by_channel_and_time(
      grid(page), static_cast<guint>(channels().back()), time(nullptr) - 3600, FALSE, TRUE));
  guint plain = cnr_epg_widget_get_selected_program(grid(page))->programID;  // a film gone by
  program_data_t* soon = find(page, "Soon Show");
  ASSERT_NE(soon, nullptr);
  guint chosen = soon->programID;
  pump(200);

  std::vector<std::string> faint;
  auto need = [&](const std::string& what, double c) {
    if (c < 4.5) faint.push_back(what + " " + std::to_string(c).substr(0, 4) + " : 1");
  };
  for (auto [what, id] :
       {std::pair<const char*, guint>{"on now", on_now}, {"chosen", chosen}, {"plain", plain}}) {
    GdkRectangle a;
    GdkWindow* w = nullptr;
    ASSERT_TRUE(cnr_epg_widget_get_cell_area(grid(page), id, &a, &w)) << what;
    ASSERT_GE(a.width, 70) << what;
    need(std::string(what) + " title", text_at(w, a.x + 7, a.y + 6, 13));
    need(std::string(what) + " times", text_at(w, a.x + 7, a.y + 26, 10));
  }
  GdkWindow* column = nullptr;
  GdkRectangle a;
  for (gint c : channels()) {
    ASSERT_TRUE(cnr_epg_widget_get_channel_area(grid(page), static_cast<guint>(c), &a, &column));
    need("channel " + std::to_string(c), text_at(column, 62, a.y + 15, 16));
  }
  // Below the rows the grid shows the theme's pane face, as the pane around.
  EXPECT_EQ(cnrtest::pixel_at(column, 20, a.y + a.height + 20), theme_rgb("pane_bg"));
  // The page tabs, the chosen one and the other, paint their own words.
  int tabs = 0;
  cnrlook::each_widget(window_, [&](GtkWidget* w) {
    if (g_object_get_data(G_OBJECT(w), "vr-tab") == nullptr || !GTK_WIDGET_MAPPED(w)) return;
    ++tabs;
    need("tab " + std::to_string(tabs), text_at(w->window, 15, w->allocation.height / 2 - 7, 14));
  });
  EXPECT_EQ(tabs, 2);
  EXPECT_EQ(cnrlook::unreadable_texts(window_), std::vector<std::string>{});
  shot(look_name("grid"));

  ASSERT_TRUE(video_remote_view_switch_to_page(view(), VIDEO_REMOTE_PAGE_LIVE_TV));
  pump(300);
  GtkWidget* slider = nullptr;
  cnrlook::each_widget(window_, [&](GtkWidget* w) {
    if (CNR_IS_CHANNEL_SLIDER(w) && GTK_WIDGET_MAPPED(w)) slider = w;
  });
  ASSERT_NE(slider, nullptr);
  guint rows = cnr_channel_slider_get_n_rows(CNR_CHANNEL_SLIDER(slider));
  ASSERT_EQ(rows, 2u);
  cnr_channel_slider_select_row_by_index(CNR_CHANNEL_SLIDER(slider), 0);
  pump(100);
  for (guint r = 0; r < rows; ++r)
    need("slider row " + std::to_string(r), text_at(slider->window, 66, r * 44 + 13, 18));
  // The volume bar, not movable before a channel plays, shows its trough in
  // the theme's pressed face (GTK's own light grey stood out on the dark one).
  int ranges = 0;
  cnrlook::each_widget(window_, [&](GtkWidget* w) {
    if (!GTK_IS_SCALE(w) || !GTK_WIDGET_MAPPED(w)) return;
    ++ranges;
    EXPECT_EQ(cnrtest::pixel_at(w->window, w->allocation.x + 6,
                                w->allocation.y + w->allocation.height / 2),
              theme_rgb("pane_pressed_bg"));
  });
  EXPECT_EQ(ranges, 1);
  EXPECT_EQ(cnrlook::unreadable_texts(window_), std::vector<std::string>{});
  shot(look_name("live-tv"));
  EXPECT_EQ(faint, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Themes, GuideLook, testing::ValuesIn(cnrlook::kThemes),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
