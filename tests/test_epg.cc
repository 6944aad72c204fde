// The program guide view in a real window on Xvfb over the real engine: an
// XMLTV guide served by nginx on loopback around the real time, real taps
// and key presses, and the real cnrsd and alarm service started by the
// test's private bus, whose reminder note shows on the same display.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "card_mounts.h"
#include "contrast_check.h"
#include "cnrsd_fixture.h"
#include "db.h"
#include "engine_if.h"
#include "epg.h"
#include "harness.h"
#include "main_view.h"
#include "main_window_util.h"
#include "metadata_internal.h"
#include "netvo.h"
#include "network.h"
#include "talvik.h"
#include "test_env.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_engine_fixture.h"
#include "ui_test_util.h"

namespace {

using cnrtest::lines_of;
using cnrtest::pump;
using cnrtest::when_dialog;

// Runs the main loop in slices of 20 ms until done() holds or the time is up. done() is asked once
// more at the end, so a condition met in the last slice still counts. It is therefore called
// repeatedly, and must give the same answer when asked twice in the same state.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 15000) {
  // The monotonic clock counts microseconds and is unmoved by changes to the wall clock. The cast
  // comes before the multiplication because an int product would overflow above 2,147,483 ms,
  // about 35 minutes.
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  while (!done() && g_get_monotonic_time() < end) pump(20);
  return done();
}

// Gives a local wall-clock hour some days from today. mktime() normalises the fields, so days may
// run past the end of the month: on 30 April, days = 3 makes day 33, which becomes 3 May.
time_t local_day_at(int days, int hour) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_mday += days;
  t.tm_hour = hour;
  t.tm_min = t.tm_sec = 0;
  // With -1 mktime() works out daylight saving for the target day itself. Keeping today's flag
  // would shift the hour by one when the clocks change between today and that day.
  t.tm_isdst = -1;
  return mktime(&t);
}

// One entry of the generated guide. channel must equal the id of a channel passed to xmltv()
// alongside it, and the times are absolute, not local.
struct Programme {
  std::string channel, title;
  time_t start, stop;
};

// The titles and names here hold apostrophes, as in "Two's" and "Tom's Diner", which
// g_markup_escape_text() turns into character references. The view must show them as plain text
// again. The returned buffer belongs to the caller, so it is copied and freed.
std::string xml_escape(const std::string& s) {
  gchar* e = g_markup_escape_text(s.c_str(), -1);
  std::string out = e;
  g_free(e);
  return out;
}

// Builds the XMLTV text from tuples of channel id, display name and web address. Names, titles and
// addresses are escaped, but the ids go in as they are, so they must stay plain like "c1".
std::string xmltv(const std::vector<std::tuple<std::string, std::string, std::string>>& channels,
                  const std::vector<Programme>& programmes) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
  for (const auto& [id, name, url] : channels) {
    s += "<channel id=\"" + id + "\"><display-name>" + xml_escape(name) + "</display-name>";
    // An empty address leaves the element out altogether, which makes a channel without a web
    // address.
    if (!url.empty()) s += "<url>" + xml_escape(url) + "</url>";
    s += "</channel>\n";
  }
  for (const auto& p : programmes) {
    char a[32], b[32];
    // gmtime() and the +0000 offset belong together: the file states UTC whatever the local zone
    // is. gmtime() reuses one static buffer, so each result is formatted before the next call. The
    // text is 20 characters long and fits the 32-byte buffers.
    strftime(a, sizeof a, "%Y%m%d%H%M%S +0000", gmtime(&p.start));
    strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", gmtime(&p.stop));
    s += std::string("<programme start=\"") + a + "\" stop=\"" + b + "\" channel=\"" + p.channel +
         "\"><title>" + xml_escape(p.title) + "</title><desc>About " + xml_escape(p.title) +
         " &amp; more</desc></programme>\n";
  }
  return s + "</tv>\n";
}

// A real button press and release at the middle of a widget.
void tap(GtkWidget* widget) {
  // A failed ASSERT returns from this helper but not from the calling test, which carries on with
  // the failure recorded. A null widget, such as a button that dialog_button() did not find, thus
  // ends here.
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(GTK_WIDGET_MAPPED(widget));
  GtkAllocation a = widget->allocation;
  GdkWindow* win = widget->window;
  gint x = a.width / 2, y = a.height / 2;
  // The click needs coordinates relative to the window that receives it. A widget without its own
  // window, such as a GTK 2 button, sits in its parent's window, so its allocation offset is
  // added. For a 100 x 40 button at 200, 10 the click goes to 250, 30. An event box with a visible
  // window has its own origin and needs no offset.
  if (GTK_WIDGET_NO_WINDOW(widget) || GTK_IS_EVENT_BOX(widget)) {
    if (GTK_IS_EVENT_BOX(widget) && !gtk_event_box_get_visible_window(GTK_EVENT_BOX(widget))) {
      win = gtk_widget_get_parent_window(widget);
      x += a.x;
      y += a.y;
    } else if (GTK_WIDGET_NO_WINDOW(widget)) {
      x += a.x;
      y += a.y;
    }
  }
  gdk_test_simulate_button(win, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
  gdk_test_simulate_button(win, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
  // The simulated events travel through the X server, so the widget's handlers run when the loop
  // is pumped, not inside the calls above.
  pump(100);
}

// A real tap on one row of a program list.
void tap_row(GtkWidget* list, gint row) {
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  // The row may lie outside the visible part of the list. Scrolling first, and pumping so that it
  // takes effect, makes the rectangle read below the row's final place.
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(list), path, nullptr, FALSE, 0, 0);
  pump(60);
  GdkRectangle r;
  // The rectangle is in bin window coordinates, which leave out the header, so the click must go
  // to that window too. Without a column GTK sets x to 0, and the tap lands 60 pixels from the
  // left edge, halfway down the row.
  gtk_tree_view_get_background_area(GTK_TREE_VIEW(list), path, nullptr, &r);
  gtk_tree_path_free(path);
  GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(list));
  gdk_test_simulate_button(bin, r.x + 60, r.y + r.height / 2, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_PRESS);
  gdk_test_simulate_button(bin, r.x + 60, r.y + r.height / 2, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_RELEASE);
  pump(100);
}

// Reads the titles from the model in row order. A message such as "No program data" is a row like
// the others and so appears in the result.
std::vector<std::string> titles_of(GtkWidget* list) {
  std::vector<std::string> out;
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(list));
  GtkTreeIter it;
  for (gboolean more = gtk_tree_model_get_iter_first(m, &it); more;
       more = gtk_tree_model_iter_next(m, &it)) {
    gchar* t = nullptr;
    gtk_tree_model_get(m, &it, EPG_COL_TITLE, &t, -1);
    out.push_back(t != nullptr ? t : "");
    // gtk_tree_model_get() hands out a copy of the string, which has to be freed for each row.
    // g_free() accepts null.
    g_free(t);
  }
  return out;
}

// Returns the first row with exactly this title, counted from 0, or -1 if there is none. A title
// shown twice in one list gives the earlier row.
gint row_of_title(GtkWidget* list, const std::string& title) {
  auto titles = titles_of(list);
  for (size_t i = 0; i < titles.size(); ++i)
    if (titles[i] == title) return static_cast<gint>(i);
  return -1;
}

// Reads an integer column such as the program id or the reminder mark. A row beyond the end gives
// 0, which looks the same as an unset mark, so check that the row exists where the difference
// matters.
gint column_at(GtkWidget* list, gint row, gint column) {
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(list));
  GtkTreeIter it;
  gint v = 0;
  if (gtk_tree_model_iter_nth_child(m, &it, nullptr, row))
    gtk_tree_model_get(m, &it, column, &v, -1);
  return v;
}

// Gives the row the keyboard cursor is on, or -1 when the list has no cursor. GTK returns a new
// path here, which the caller has to free.
gint cursor_row(GtkWidget* list) {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(list), &path, nullptr);
  if (path == nullptr) return -1;
  gint row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return row;
}

// Returns the text as displayed, with any markup already resolved, so an escaping mistake in a
// title would show up in the comparison.
std::string label_text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

// A button of a dialog by its label.
GtkWidget* dialog_button(GtkDialog* d, const std::string& label) {
  // Stays null when no button has the label. If two buttons shared it, the later one in the action
  // area would be returned.
  GtkWidget* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(d->action_area));
  for (GList* l = kids; l != nullptr; l = l->next) {
    if (!GTK_IS_BUTTON(l->data)) continue;
    // GTK returns a null label for a button that was built around a child widget. In that case the
    // text comes from the child, provided it is a label.
    const gchar* text = gtk_button_get_label(GTK_BUTTON(l->data));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (text == nullptr && child != nullptr && GTK_IS_LABEL(child))
      text = gtk_label_get_text(GTK_LABEL(child));
    if (text != nullptr && label == text) found = GTK_WIDGET(l->data);
  }
  g_list_free(kids);
  return found;
}

// Depth-first search for a widget of a type inside a container.
GtkWidget* find_widget(GtkWidget* root, GType type, const char* name = nullptr) {
  // The root itself can be the match. Without a name the type alone decides, so the result is the
  // first such widget in child order; pass a name where a dialog holds several.
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type) &&
      (name == nullptr || g_strcmp0(gtk_widget_get_name(root), name) == 0))
    return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  // The search stops at the first hit, so later siblings are not visited once something is found.
  for (GList* l = kids; l != nullptr && found == nullptr; l = l->next)
    found = find_widget(GTK_WIDGET(l->data), type, name);
  g_list_free(kids);
  return found;
}

// Triggers a menu action of the view directly by name. GTK ignores the activation of an
// insensitive action, so the row that the action applies to has to be selected first.
void activate(epg_widgets_t* w, const char* action) {
  gtk_action_activate(gtk_action_group_get_action(w->actionGroup, action));
  pump(100);
}

// Answers the next modal dialog with this title.
void when_titled(const std::string& title, std::function<void(GtkDialog*)> act) {
  struct Wait {
    std::string title;
    std::function<void(GtkDialog*)> act;
  };
  // The timeout outlives this call, so the title and the callback live on the heap. The timeout
  // owns them and frees them after its one answer.
  auto* wait = new Wait{title, std::move(act)};
  gdk_threads_add_timeout(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        GList* tops = gtk_window_list_toplevels();
        GtkDialog* found = nullptr;
        // Being mapped matters, because a dialog that is not on screen yet cannot take a tap. The
        // title tells stacked dialogs apart, such as the sort dialog opened from the favourites
        // dialog.
        for (GList* l = tops; l != nullptr; l = l->next)
          if (GTK_IS_DIALOG(l->data) && GTK_WIDGET_MAPPED(GTK_WIDGET(l->data)) &&
              g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), w->title.c_str()) == 0)
            found = GTK_DIALOG(l->data);
        g_list_free(tops);
        // TRUE keeps the timeout, which looks again 50 ms later. The wait can therefore be
        // registered before the dialog exists.
        if (found == nullptr) return TRUE;
        // The callback usually taps and so pumps the loop from in here. GLib does not dispatch a
        // source again while it is still being dispatched, so this wait cannot answer twice. The
        // data is deleted after the callback returns.
        w->act(found);
        delete w;
        return FALSE;
      },
      wait);
}

std::string shot_dir() {
  std::string dir = "/tmp/cinerra-screenshots";  // outlives the test's own temporary folder
  g_mkdir_with_parents(dir.c_str(), 0777);
  return dir;
}

// Sets up two guides in the engine, a current one and an outdated one, and the main window that
// shows them. The order in SetUp() matters: the files are served before the guides are added, and
// the guides exist before the window is filled. Tests reach a guide's view through open_guide()
// and check it through the widgets, the message log, the schedule and the database.
class Epg : public cnrtest::UiEngineFixture {
 protected:
  static void SetUpTestSuite() {
    EngineFixture::SetUpTestSuite();
    if (!cards::ns().ready || HasFatalFailure()) return;
    // put_guide() places programmes from 20 minutes before now to 3 hours after it. A guide day
    // starts at 6:00, so near noon they fall within one day; close to 6:00 they would be split
    // over two days and the expected lists would differ.
    cnrtest::put_local_time_near_noon();
    cnrsdtest::prepare_services();
  }

  void SetUp() override {
    CARDS_OR_SKIP();
    ASSERT_NO_FATAL_FAILURE(start_ui("messages.log"));
    // The log starts out absent, so the number of its lines is the number of addresses opened in
    // this test.
    opened_ = home_ + "/opened.log";
    unlink(opened_.c_str());
    // The channel's web address goes to a recording opener.
    std::string bin = home_ + "/bin";
    // The script appends one line per call with its argument in brackets. A second or an altered
    // address would therefore be visible to the test.
    ASSERT_TRUE(cnrtest::write_file(
        bin + "/opener", "#!/bin/sh\nprintf 'opened [%s]\\n' \"$1\" >> " + opened_ + "\n"));
    // The desktop entry below runs the script directly, which needs the execute bit.
    chmod((bin + "/opener").c_str(), 0755);
    // %u is replaced by a single address. The entry claims http and https, and the list written
    // next makes it the default for both.
    ASSERT_TRUE(
        cnrtest::write_file(home_ + "/.local/share/applications/cnr-test-opener.desktop",
                            "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + bin +
                                "/opener %u\n"
                                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"));
    ASSERT_TRUE(cnrtest::write_file(
        home_ + "/.config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/http=cnr-test-opener.desktop\n"
        "x-scheme-handler/https=cnr-test-opener.desktop\n"));

    cnrtest::RunOptions o;
    // Reminders left from an earlier test would upset the counts, so the schedule file is removed
    // before the engine starts. The command does not run as the test user.
    o.as_test_user = false;
    o.env = {{"PATH", "/usr/bin:/bin"}};
    cnrtest::run({"rm", "-rf", cnrsdtest::schedule_file()}, o);
    start_engine();
    // An ASSERT that fails inside start_engine() returns from that function alone, so SetUp() has
    // to check for it before it goes on.
    if (HasFatalFailure()) return;
    cnrtest::give_to_test_user(home_ + "/cinerra");

    // Other users need to read and enter the folder, since a web server's worker may run under a
    // different account.
    chmod(www_.path().c_str(), 0755);
    ASSERT_TRUE(nginx_.start(www_.path()));
    // Both files must exist before add_guide(), because the engine fetches the address when the
    // guide is added.
    put_guide();
    put_old_guide();
    guide_ = add_guide("/guide.xml", "Loopback TV");
    old_ = add_guide("/old.xml", "Old TV");
    ASSERT_GT(guide_, 0);
    ASSERT_GT(old_, 0);

    // appdata is shared by the whole user interface, so it is filled before the window is built.
    // TearDown() clears the config and window pointers again for the next test.
    appdata.config = config_;
    appdata.kesto_context = kesto_;
    cnrtest::open_main_window(&window_, &mainview_, &mv_);
    ASSERT_TRUE(ui_main_add_services(mainview_));
    gtk_widget_show_all(window_);
    pump(300);
  }

  void TearDown() override {
    // The window goes first and the loop runs once more, so the views are taken down while the
    // engine still works. Then the engine stops, and the daemons are reset last. window_ is null
    // if SetUp() ended early.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump();
    stop_engine();
    cnrsdtest::reset_daemons();
    appdata.config = nullptr;
    appdata.window = nullptr;
    g_unsetenv("TALVIK_MESSAGE_LOG");
  }

  // The guide: 35 channels (12 groups), four guide days, programmes around
  // the real now; `soon` starts a little more than five minutes from now.
  void put_guide(const std::string& suffix = "") {
    // A refresh keeps the programmes' times, as a real guide's update does.
    if (guide_now_ == 0) guide_now_ = time(nullptr);
    const time_t now = guide_now_;
    // The reminder is due 300 seconds before the start, so 318 leaves 18 seconds to open the view
    // and set it. A larger value makes the reminder test wait longer, a smaller one risks missing
    // the moment.
    soon_ = now + 318;
    // Three cases for the title: a web address, no address with an apostrophe in the name, and an
    // address that is not for the web. With the 32 channels added below there are 35. At three
    // lists to a group that makes 12 groups, the last with two channels.
    std::vector<std::tuple<std::string, std::string, std::string>> channels = {
        {"c1", "One", nginx_.url("/one")},
        {"c2", "Two's", ""},
        {"c3", "Three", "ftp://example.org/3"}};
    for (int i = 4; i <= 35; ++i)
      channels.emplace_back("c" + std::to_string(i), "Channel " + std::to_string(i), "");
    // "Before" ends when "Soon Show" starts, so one of them is on air without a gap. These two
    // titles carry the suffix and change in a refresh, while the rest stay the same. "News" runs
    // on three channels, which the search test counts on.
    std::vector<Programme> p = {
        {"c1", "Before" + suffix, now - 1200, soon_},
        {"c1", "Soon Show" + suffix, soon_, soon_ + 1800},
        {"c1", "News", now + 7200, now + 9000},
        {"c1", "Tom's Diner", now + 9000, now + 10800},
        {"c2", "Talk", now - 600, now + 3000},
        {"c2", "News", now + 7200, now + 9000},
        {"c3", "Docs", now - 600, now + 5000},
        {"c3", "News", now + 7200, now + 9000},
    };
    // Tomorrow and the two days after it, not today: three showings, so a reminder for the whole
    // series makes three entries.
    for (int d = 1; d <= 3; ++d)
      p.push_back({"c2", "Quiz", local_day_at(d, 12), local_day_at(d, 13)});
    // A programme at noon on today and the next three days gives the day selector its four
    // entries.
    for (int i = 4; i <= 35; ++i)
      for (int d = 0; d <= 3; ++d)
        p.push_back({"c" + std::to_string(i), "Noon " + std::to_string(i), local_day_at(d, 12),
                     local_day_at(d, 13)});
    ASSERT_TRUE(cnrtest::write_file(www_.file("guide.xml"), xmltv(channels, p)));
  }

  // Its one programme ended almost four days ago, so nothing in the guide is current and opening
  // it brings up the question about refreshing.
  void put_old_guide() {
    time_t long_ago = time(nullptr) - 4 * 86400;
    ASSERT_TRUE(cnrtest::write_file(
        www_.file("old.xml"),
        xmltv({{"o1", "Old one", ""}}, {{"o1", "Gone", long_ago, long_ago + 3600}})));
  }

  // A static function, as the engine's C interface takes a plain function pointer; the fixture
  // travels in the user pointer. The counter is raised after the values are stored, since
  // add_guide() waits for the counter.
  static void on_result(gint s, UIC_service_status_t st, gpointer self) {
    auto* me = static_cast<Epg*>(self);
    me->result_service_ = s;
    me->result_ = st;
    me->results_ += 1;
  }

  // Adds a guide and waits for the engine's answer. Comparing the counter with its earlier value,
  // rather than using a flag, lets a second guide be added the same way. Returns the new service
  // id, or -1 on a timeout or an error.
  gint add_guide(const std::string& path, const char* title) {
    int before = results_;
    EXPECT_TRUE(UIC_add_service_from_file(SERVICE_TYPE_PROGRAM_GUIDE, nginx_.url(path).c_str(),
                                          nullptr, nullptr, on_result, this,
                                          const_cast<char*>(title), nullptr));
    EXPECT_TRUE(pump_until([&] { return results_ > before; }));
    EXPECT_EQ(result_, UIC_SERVICE_OK) << path;
    return results_ > before && result_ == UIC_SERVICE_OK ? result_service_ : -1;
  }

  // Finds the page by service id, or returns null if the main view has none. A null result is also
  // how a test sees that a guide was removed.
  FullviewPage* page_of(gint service) {
    for (GList* l = mv_->fullview_list; l != nullptr; l = l->next)
      if (static_cast<FullviewPage*>(l->data)->service_id == static_cast<guint>(service))
        return static_cast<FullviewPage*>(l->data);
    return nullptr;
  }

  // Opens the guide's full view by tapping its pane's title bar.
  epg_widgets_t* open_guide(gint service) {
    FullviewPage* page = page_of(service);
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return nullptr;
    tap(GTK_WIDGET(PREVIEW_PANE(page->paneview)->header));
    pump(200);
    // The page keeps the view's data in user_data, so opening the same guide again gives access to
    // its remembered group and day.
    auto* w = static_cast<epg_widgets_t*>(page->user_data);
    EXPECT_TRUE(w->activated);
    return w;
  }

  std::string shot(const std::string& name) {
    std::string path = shot_dir() + "/epg-" + name + ".png";
    EXPECT_TRUE(cnrtest::save_screenshot(window_, path));
    return path;
  }

  std::vector<std::string> messages() { return lines_of(log_); }
  // Searches the whole log for a part of a line, so a message from earlier in the test matches as
  // well. Use texts that occur once.
  bool said(const std::string& text) {
    for (const auto& l : messages())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  // Freeing the list does not free its items. They pass to the caller, who releases each one with
  // scm_free_schedule_item().
  std::vector<ScheduleItem*> reminders() {
    std::vector<ScheduleItem*> out;
    GList* all = scm_get_items_atfer(0);
    for (GList* l = all; l != nullptr; l = l->next)
      out.push_back(static_cast<ScheduleItem*>(l->data));
    g_list_free(all);
    return out;
  }
  size_t reminder_count() {
    auto all = reminders();
    // The items are released but the vector still holds their pointers, so its size remains valid.
    for (auto* i : all) scm_free_schedule_item(i);
    return all.size();
  }

  std::string opened_;
  // Members are destroyed in reverse order, so the server declared after the folder goes before
  // the folder it serves from.
  cnrtest::TempDir www_{"cnrwww"};
  cnrtest::HttpServer nginx_;
  int results_ = 0;
  gint result_service_ = 0;
  // Starts as an error, so a missing answer cannot pass for success.
  UIC_service_status_t result_ = UIC_SERVICE_OTHER_ERROR;
  gint guide_ = 0, old_ = 0;
  // guide_now_ is 0 until the first guide is written. Later calls of put_guide() keep the first
  // time.
  time_t soon_ = 0, guide_now_ = 0;
  GtkWidget* window_ = nullptr;
  GtkWidget* mainview_ = nullptr;
  MainView* mv_ = nullptr;
};

TEST_F(Epg, GroupsDaysAndTheProgramOnAir) {
  shot("pane");
  epg_widgets_t* w = open_guide(guide_);
  ASSERT_NE(w, nullptr);
  // 35 channels divided by three lists, rounded up, give 12 groups. Groups are counted from 1,
  // while the button and list arrays start at 0.
  EXPECT_EQ(w->ch_buttons_to_draw, 12);
  EXPECT_EQ(w->ch_last_active_button, 1);
  // Titles: the web address makes One green and tappable; ftp is not a web address.
  EXPECT_EQ(label_text(w->ch_title[0]), "One");
  EXPECT_EQ(label_text(w->ch_title[1]), "Two's");
  // GObject handler ids are above 0, so 0 means that no tap handler is connected to the title.
  EXPECT_NE(w->ch_title_handler[0], 0u);
  EXPECT_EQ(w->ch_title_handler[2], 0u);
  // The ftp title is tapped first. If it opened anything, its line would be in the log as well and
  // the exact comparison below would fail.
  tap(w->ch_title_box[2]);
  tap(w->ch_title_box[0]);
  EXPECT_TRUE(pump_until([&] { return lines_of(opened_).size() == 1; }, 5000));
  EXPECT_EQ(lines_of(opened_), std::vector<std::string>{"opened [" + nginx_.url("/one") + "]"});

  // Lists in start order, the cursor on the program on air; in the last
  // list the last program runs now and is on air too.
  EXPECT_EQ(titles_of(w->list_view[0]),
            (std::vector<std::string>{"Before", "Soon Show", "News", "Tom's Diner"}));
  EXPECT_EQ(cursor_row(w->list_view[0]), 0);
  EXPECT_EQ(titles_of(w->list_view[2]), (std::vector<std::string>{"Docs", "News"}));
  EXPECT_EQ(cursor_row(w->list_view[2]), 0);

  // Everything tappable is at least 40 x 40.
  for (GtkWidget* t :
       {w->ch_selector_buttons[0], w->ch_next_button, w->header_combox, w->ch_title_box[0]}) {
    EXPECT_GE(t->allocation.width, 40);
    EXPECT_GE(t->allocation.height, 40);
  }
  // The first page has ten group buttons, for groups 1 to 10, so there is a next page but no
  // previous one.
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(w->ch_next_button));
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(w->ch_prev_button));
  shot("full-view");

  // Paging: the next page holds groups 11 and 12 and selects 11.
  tap(w->ch_next_button);
  EXPECT_EQ(w->ch_last_active_button, 11);
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(w->ch_selector_buttons[1]));
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(w->ch_selector_buttons[2]));
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(w->ch_next_button));
  // Group 11 starts after 10 x 3 = 30 channels, so its first list shows channel 31.
  EXPECT_EQ(label_text(w->ch_title[0]), "Channel 31");
  // Group 12 has channels 34 and 35 and a list without a channel.
  tap(w->ch_selector_buttons[1]);
  EXPECT_EQ(w->ch_last_active_button, 12);
  EXPECT_EQ(titles_of(w->list_view[2]), std::vector<std::string>{"No program data"});
  // Left from the left list of group 11 pages back to group 10.
  tap(w->ch_selector_buttons[0]);
  // The key goes to the focused widget, and paging left requires starting from the left list.
  gtk_widget_grab_focus(w->list_view[0]);
  pump();
  cnrtest::press_key(window_, GDK_Left);
  EXPECT_EQ(w->ch_last_active_button, 10);
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(w->ch_next_button));
  EXPECT_EQ(w->activeView, w->list_view[0]);
  // Right through the centre and right lists, then on to the next page.
  cnrtest::press_key(window_, GDK_Right);
  EXPECT_EQ(w->activeView, w->list_view[1]);
  cnrtest::press_key(window_, GDK_Right);
  // The view is now on the centre list. One press moves to the right list and the next leaves
  // group 10 for group 11, which lies on the next page.
  cnrtest::press_key(window_, GDK_Right);
  EXPECT_EQ(w->ch_last_active_button, 11);
  tap(w->ch_prev_button);
  // Paging back selects the last group of the previous page, not its first.
  EXPECT_EQ(w->ch_last_active_button, 10);

  // The last day the guide holds; then back to today.
  GtkComboBox* days = GTK_COMBO_BOX(w->header_combox);
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(days), nullptr), 4);
  // Quiz is on channel two, in group 1, so that group is chosen before the day changes.
  tap(w->ch_selector_buttons[0]);
  gtk_combo_box_set_active(days, 2);
  pump();
  EXPECT_EQ(titles_of(w->list_view[1]), std::vector<std::string>{"Quiz"});
  // A guide day begins at 6:00 local time, so entry 2 starts fetching at 6:00 the day after
  // tomorrow.
  EXPECT_EQ(w->fetch_start_time, local_day_at(2, 6));
  gtk_combo_box_set_active(days, 0);
  pump();

  // Escape closes the full view; reopening returns to the group and day.
  cnrtest::press_key(window_, GDK_Escape);
  // Closing removes the widgets of the full view but keeps w itself, which is why it can still be
  // read here.
  EXPECT_FALSE(w->activated);
  EXPECT_EQ(w->fixed_full, nullptr);
  w = open_guide(guide_);
  EXPECT_EQ(w->ch_last_active_button, 1);
}

// The note comes from cnrsd on the same display; while it waits for it the
// test keeps its own loop running, since cnrsd calls cinerra (this process).
std::string wait_for_note_pumping(int timeout_ms) {
  std::string note;
  // The condition stores what it finds, so note holds the window once the wait ends, or is empty
  // after a timeout.
  pump_until([&] { return !(note = cnrsdtest::note_window()).empty(); }, timeout_ms);
  return note;
}

// Runs against the real clock. The guide was written in SetUp(), so the steps before the
// activation share the 18 seconds that put_guide() allows.
TEST_F(Epg, RemindThisFiresTheNoteWithItsSoundFiveMinutesAhead) {
  epg_widgets_t* w = open_guide(guide_);
  ASSERT_NE(w, nullptr);
  GtkWidget* one = w->list_view[0];
  // A program that has begun cannot get a reminder.
  tap_row(one, 0);
  EXPECT_FALSE(gtk_action_get_sensitive(gtk_action_group_get_action(w->actionGroup, "RemindThis")));
  EXPECT_TRUE(gtk_action_get_sensitive(gtk_action_group_get_action(w->actionGroup, "RemindAll")));

  tap_row(one, 1);
  // Tapping a row records its program id in a global. Checking it first shows that the tap
  // selected "Soon Show" before the reminder is set.
  ASSERT_EQ(epg_last_active_program_id, column_at(one, 1, EPG_COL_PROGRAM_ID));
  const time_t set_at = time(nullptr);
  // Guards the timing: if a slow machine used up the margin, the test stops here with a clear
  // reason instead of waiting for a note.
  ASSERT_GT(soon_ - set_at, 300) << "the reminder must be more than five minutes ahead";
  activate(w, "RemindThis");
  EXPECT_TRUE(said("Reminder set for Soon Show")) << testing::PrintToString(messages());
  EXPECT_EQ(column_at(one, 1, EPG_COL_ALARM), 1);
  EXPECT_FALSE(gtk_action_get_sensitive(gtk_action_group_get_action(w->actionGroup, "RemindThis")));
  EXPECT_TRUE(
      gtk_action_get_sensitive(gtk_action_group_get_action(w->actionGroup, "RemoveReminder")));
  shot("full-view-marks");
  ASSERT_EQ(reminder_count(), 1u);

  // The alarm fires at the start minus five minutes, and cnrsd's note with it.
  std::string note = wait_for_note_pumping(static_cast<int>((soon_ - 300 - time(nullptr)) * 1000) +
                                           15000);
  ASSERT_FALSE(note.empty()) << "no note; daemon log:\n"
                             << cnrtest::read_file(cnrsdtest::cnrsd_log()).value_or("");
  // time() counts whole seconds, so one second of tolerance is allowed on the early side.
  EXPECT_GE(time(nullptr), soon_ - 301) << "the note came early";
  EXPECT_NE(
      cnrtest::read_file(cnrsdtest::cnrsd_log()).value_or("").find("Reminder note for Soon Show"),
      std::string::npos);
  EXPECT_TRUE(pump_until(
      [] {
        struct stat st;
        return stat(cnrsdtest::sound_file().c_str(), &st) == 0 && st.st_size > 44;
      },
      10000))
      << "the alarm sound is written through the configured sink";
  pump(300);
  EXPECT_TRUE(cnrsdtest::screenshot(note, shot_dir() + "/epg-reminder-note.png"));
  cnrsdtest::press_keys(note, {"Return"});  // Close: a guide's note offers no Watch
  EXPECT_TRUE(pump_until([] { return cnrsdtest::note_window().empty(); }, 10000));
  // Shown once: the daemon removes the row on its next pass.
  EXPECT_TRUE(pump_until([&] { return reminder_count() == 0; }, 15000));
}

TEST_F(Epg, RemindAllOccurrencesThenRemoveThemAll) {
  epg_widgets_t* w = open_guide(guide_);
  ASSERT_NE(w, nullptr);
  // Quiz is not on today, so the series is set from tomorrow's list.
  gtk_combo_box_set_active(GTK_COMBO_BOX(w->header_combox), 1);
  pump();
  GtkWidget* two = w->list_view[1];
  ASSERT_EQ(titles_of(two), std::vector<std::string>{"Quiz"});
  tap_row(two, 0);
  activate(w, "RemindAll");
  EXPECT_TRUE(said("Reminder set for every showing of Quiz")) << testing::PrintToString(messages());
  EXPECT_EQ(reminder_count(), 3u);
  // A value other than 0 tells a reminder for the series from a single one.
  EXPECT_EQ(column_at(w->list_view[1], 0, EPG_COL_ALARM_TYPE) != 0, true);
  // The other days show the mark of the series too.
  gtk_combo_box_set_active(GTK_COMBO_BOX(w->header_combox), 3);
  pump();
  EXPECT_EQ(column_at(w->list_view[1], 0, EPG_COL_ALARM), 1);
  tap_row(w->list_view[1], 0);
  EXPECT_FALSE(gtk_action_get_sensitive(gtk_action_group_get_action(w->actionGroup, "RemindAll")))
      << "every occurrence has its reminder already";
  EXPECT_TRUE(
      gtk_action_get_sensitive(gtk_action_group_get_action(w->actionGroup, "RemoveReminder")));

  // Registered before the action, so that it can answer the dialog while activate() is still
  // running.
  when_dialog([&](GtkDialog* d) {
    shot("remove-reminder-dialog");
    GtkWidget* radio = nullptr;
    // Any radio button leads to its whole group, from which the wanted one is picked by its label.
    GSList* group = gtk_radio_button_get_group(
        GTK_RADIO_BUTTON(find_widget(GTK_WIDGET(d), GTK_TYPE_RADIO_BUTTON)));
    for (GSList* l = group; l != nullptr; l = l->next)
      if (g_strcmp0(gtk_button_get_label(GTK_BUTTON(l->data)), "All showings") == 0)
        radio = GTK_WIDGET(l->data);
    ASSERT_NE(radio, nullptr);
    tap(radio);
    tap(dialog_button(d, "OK"));
  });
  activate(w, "RemoveReminder");
  EXPECT_TRUE(said("3 reminders removed")) << testing::PrintToString(messages());
  EXPECT_EQ(reminder_count(), 0u);
  // Read without changing the day or group, so the list on screen must have updated itself.
  EXPECT_EQ(column_at(w->list_view[1], 0, EPG_COL_ALARM), 0);
}

TEST_F(Epg, FavouritesChosenOrderedShownAndKeptOverARefreshThatMovesReminders) {
  epg_widgets_t* w = open_guide(guide_);
  ASSERT_NE(w, nullptr);
  // Choosing Favourites with none asks first; Cancel goes back to all channels.
  when_dialog([&](GtkDialog* d) { tap(dialog_button(d, "Cancel")); });
  gtk_toggle_action_set_active(
      GTK_TOGGLE_ACTION(gtk_action_group_get_action(w->actionGroup, "Favorites")), TRUE);
  pump();
  EXPECT_TRUE(gtk_toggle_action_get_active(
      GTK_TOGGLE_ACTION(gtk_action_group_get_action(w->actionGroup, "AllChannels"))));

  // Tick One, Two's and Three; sort them to Three, One, Two's.
  when_dialog([&](GtkDialog* d) {
    GtkWidget* list = find_widget(GTK_WIDGET(d), GTK_TYPE_TREE_VIEW, "cinerra_favourites");
    ASSERT_NE(list, nullptr);
    GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(list));
    for (int row = 0; row < 3; ++row) {
      // This time a column is given, so the rectangle has that column's position and width and the
      // click lands in the middle of the tick box column. The rows follow the order of the guide:
      // One, Two's, Three.
      GdkRectangle r;
      GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
      gtk_tree_view_get_background_area(GTK_TREE_VIEW(list), path,
                                        gtk_tree_view_get_column(GTK_TREE_VIEW(list), 0), &r);
      gtk_tree_path_free(path);
      gdk_test_simulate_button(bin, r.x + r.width / 2, r.y + r.height / 2, 1,
                               static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
      gdk_test_simulate_button(bin, r.x + r.width / 2, r.y + r.height / 2, 1,
                               static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
      pump(60);
    }
    shot("favourites-dialog");
    // Registered before Order is tapped at the end of this callback, since the sort dialog opens
    // during that tap.
    when_titled(gettext("qtn_cinerra_sort_favorite_channels"), [&](GtkDialog* sort) {
      GtkWidget* sorted = find_widget(GTK_WIDGET(sort), GTK_TYPE_TREE_VIEW,
                                      "cinerra_favourites_sort");
      ASSERT_NE(sorted, nullptr);
      EXPECT_EQ(
          gtk_tree_model_iter_n_children(gtk_tree_view_get_model(GTK_TREE_VIEW(sorted)), nullptr),
          3);
      // Moving the last row up twice turns One, Two's, Three into One, Three, Two's and then into
      // Three, One, Two's.
      GtkTreePath* last = gtk_tree_path_new_from_indices(2, -1);
      gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(sorted)), last);
      gtk_tree_path_free(last);
      GtkWidget* up = find_widget(GTK_WIDGET(sort), GTK_TYPE_BUTTON, "cinerra_sort_up");
      tap(up);
      tap(up);
      shot("sort-dialog");
      tap(dialog_button(sort, "OK"));
      // Leaving the sort dialog returns to the favourites, which need an answer of their own.
      when_titled(gettext("qtn_cinerra_favorite_channels"), [&](GtkDialog* again) {
        shot("favourites-sorted");
        tap(dialog_button(again, "OK"));
      });
    });
    tap(dialog_button(d, "Order"));
  });
  activate(w, "SetFavorites");
  std::string s = std::to_string(guide_);
  // Reads the stored order directly from the database. The first row of the result table holds the
  // column name, so the data starts at index cols. A status of 0 means not a favourite.
  auto ranks = [&] {
    std::vector<std::string> out;
    char** table = nullptr;
    int rows = 0, cols = 0;
    get_results_db(vod_db,
                   "SELECT title||'='||status FROM channel WHERE serviceRef=%d AND status>0 "
                   "ORDER BY status DESC",
                   &table, &rows, &cols, guide_);
    for (int r = 1; r <= rows; ++r) out.push_back(table[r * cols]);
    free_results_db(table);
    return out;
  };
  // The first favourite gets 1000000 and each following one gets one less, so sorting by status in
  // descending order restores the chosen order.
  EXPECT_EQ(ranks(), (std::vector<std::string>{"Three=1000000", "One=999999", "Two's=999998"}));

  gtk_toggle_action_set_active(
      GTK_TOGGLE_ACTION(gtk_action_group_get_action(w->actionGroup, "Favorites")), TRUE);
  pump(200);
  EXPECT_TRUE(w->favorites);
  // Three favourites fit in a single group.
  EXPECT_EQ(w->ch_buttons_to_draw, 1);
  EXPECT_EQ(label_text(w->ch_title[0]), "Three");
  EXPECT_EQ(label_text(w->ch_title[1]), "One");
  EXPECT_EQ(label_text(w->ch_title[2]), "Two's");
  shot("favourites-shown");

  // A reminder, then a refresh in which other programmes change (News does
  // not, and keeps its row).
  gint news = row_of_title(w->list_view[1], "News");
  tap_row(w->list_view[1], news);
  activate(w, "RemindThis");
  ASSERT_EQ(reminder_count(), 1u);
  gint old_program = column_at(w->list_view[1], news, EPG_COL_PROGRAM_ID);
  // The times stay as they were and two titles get the suffix. News is unchanged, so its row and
  // the reminder on it should survive.
  put_guide(" again");
  // Called directly and not through activate(), which would pump the loop and might let the
  // refresh finish before updating is checked.
  gtk_action_activate(gtk_action_group_get_action(w->actionGroup, "Refresh"));
  EXPECT_TRUE(w->updating);
  EXPECT_EQ(label_text(w->ch_title[1]), "One");
  ASSERT_TRUE(pump_until([&] { return !w->updating; }, 20000));
  pump(200);
  EXPECT_EQ(ranks(), (std::vector<std::string>{"Three=1000000", "One=999999", "Two's=999998"}));
  EXPECT_EQ(label_text(w->ch_title[1]), "One");
  news = row_of_title(w->list_view[1], "News");
  ASSERT_GE(news, 0);
  // The new title in row 1 proves that the list shows the refreshed guide and not the old content.
  EXPECT_EQ(row_of_title(w->list_view[1], "Soon Show again"), 1);
  auto items = reminders();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->program_id, column_at(w->list_view[1], news, EPG_COL_PROGRAM_ID));
  // The same program id as before the refresh: the unchanged programme kept its row in the
  // database.
  EXPECT_EQ(items[0]->program_id, old_program);
  for (auto* i : items) scm_free_schedule_item(i);
  EXPECT_EQ(column_at(w->list_view[1], news, EPG_COL_ALARM), 1)
      << "the mark moved with the reminder";
}

TEST_F(Epg, SearchFindsProgramsOnSeveralChannelsAndRemindsFromTheResults) {
  epg_widgets_t* w = open_guide(guide_);
  ASSERT_NE(w, nullptr);
  std::vector<std::string> channels;
  when_dialog([&](GtkDialog* d) {
    GtkWidget* entry = find_widget(GTK_WIDGET(d), GTK_TYPE_ENTRY);
    GtkWidget* results = find_widget(GTK_WIDGET(d), GTK_TYPE_TREE_VIEW, "cinerra_search_results");
    ASSERT_NE(entry, nullptr);
    // The first button next to the entry is the search button. Searching from the entry's parent
    // avoids the buttons in the action area.
    GtkWidget* search = find_widget(gtk_widget_get_parent(entry), GTK_TYPE_BUTTON);
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(search)) << "nothing to search for yet";
    gtk_widget_grab_focus(entry);
    // Typed as key presses, because the button has to become sensitive through the entry's own
    // change handling.
    for (char c : std::string("News")) cnrtest::press_key(GTK_WIDGET(d), gdk_unicode_to_keyval(c));
    EXPECT_TRUE(GTK_WIDGET_SENSITIVE(search));
    tap(search);
    pump(200);
    GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(results));
    GtkTreeIter it;
    for (gboolean more = gtk_tree_model_get_iter_first(m, &it); more;
         more = gtk_tree_model_iter_next(m, &it)) {
      gchar* ch = nullptr;
      // Column 4 of the results holds the channel name.
      gtk_tree_model_get(m, &it, 4, &ch, -1);
      channels.push_back(ch != nullptr ? ch : "");
      g_free(ch);
    }
    // Remind from the first result.
    GtkTreePath* first = gtk_tree_path_new_from_indices(0, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(results), first, nullptr, FALSE);
    gtk_tree_path_free(first);
    pump();
    GtkWidget* remind = dialog_button(d, "Remind me");
    EXPECT_TRUE(GTK_WIDGET_SENSITIVE(remind));
    tap(remind);
    // The selected program has its reminder now, so the button must not offer another.
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(remind));
    shot("search-dialog");
    // No matches: one message row and nothing to act on.
    gtk_entry_set_text(GTK_ENTRY(entry), "no such title");
    tap(search);
    // The model fetched earlier is still the one shown, so the dialog has to refill it rather than
    // replace it.
    EXPECT_EQ(gtk_tree_model_iter_n_children(m, nullptr), 1);
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(dialog_button(d, "Details")));
    tap(dialog_button(d, "Close"));
  });
  activate(w, "Search");
  // Sorted because the programs start at the same time and their order is not what is being
  // checked.
  std::sort(channels.begin(), channels.end());
  EXPECT_EQ(channels, (std::vector<std::string>{"One", "Three", "Two's"}));
  EXPECT_EQ(reminder_count(), 1u);
  // Back in the view, the new mark shows.
  gint news = row_of_title(w->list_view[0], "News");
  // The reminder belongs to whichever channel came first in the results, so the marks of the three
  // lists are added up and must come to one.
  gint marked = 0;
  for (gint i = 0; i < EPG_LISTS; ++i)
    marked += column_at(w->list_view[i], row_of_title(w->list_view[i], "News"), EPG_COL_ALARM);
  EXPECT_GE(news, 0);
  EXPECT_EQ(marked, 1);
}

TEST_F(Epg, DetailsEscapeTheTitleAndAnOutdatedGuideAsksToRefresh) {
  epg_widgets_t* w = open_guide(guide_);
  ASSERT_NE(w, nullptr);
  GtkWidget* one = w->list_view[0];
  gint diner = row_of_title(one, "Tom's Diner");
  std::string shown;
  when_dialog([&](GtkDialog* d) {
    // The depth-first search returns the dialog's first label, which is the title.
    GtkWidget* label = find_widget(GTK_WIDGET(d), GTK_TYPE_LABEL);
    shown = label != nullptr ? label_text(label) : "";
    shot("details-dialog");
    tap(dialog_button(d, "Close"));
  });
  tap_row(one, diner);
  cnrtest::press_key(window_, GDK_Return);  // the second selection of the program opens its details
  EXPECT_EQ(shown, "Tom's Diner");
  // Closes the full view, so that the pane of the old guide can be tapped in the main window.
  cnrtest::press_key(window_, GDK_Escape);

  std::string question;
  // The question can appear while open_guide() is still pumping, so the answer is prepared first.
  when_dialog([&](GtkDialog* d) {
    question = talvik_note_get_description(TALVIK_NOTE(d));
    shot("outdated-question");
    tap(dialog_button(d, "Not now"));
  });
  epg_widgets_t* old = open_guide(old_);
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(pump_until([&] { return !question.empty(); }, 5000));
  EXPECT_EQ(question, "The programme guide is out of date. Refresh it now?");
  EXPECT_FALSE(old->updating);
}

// The pane, the full view and every dialog of the guide in each theme:
// every text reads at least 4.5 : 1 against what it is drawn on, and a
// picture of each is left to look at.
class EpgLook : public cnrlook::InTheme<Epg> {
 protected:
  // The theme's name starts the file name, so runs for different themes do not overwrite each
  // other's pictures.
  void shot_of(GtkWidget* window, const std::string& name) {
    std::string path = cnrlook::shot_dir() + "/" + GetParam() + "-epg-" + name + ".png";
    EXPECT_TRUE(cnrtest::save_screenshot(window, path));
  }
  // The check and picture of a dialog; then `then` answers it.
  void look(GtkDialog* d, const std::string& name) {
    cnrlook::expect_readable_dialog(d, name,
                                    [&](const std::string& n) { shot_of(GTK_WIDGET(d), n); });
  }
  // Opens a dialog with open(), looks at it and leaves it with the button.
  void look_at_dialog(const std::function<void()>& open, const std::string& name,
                      const std::string& button) {
    bool seen = false;
    // The strings are copied into the callback, while seen is shared so that the wait below
    // notices the dialog.
    when_dialog([this, name, button, &seen](GtkDialog* d) {
      seen = true;
      look(d, name);
      GtkWidget* leave = dialog_button(d, button);
      if (leave != nullptr) {
        tap(leave);
      } else {
        ADD_FAILURE() << name << " has no button " << button;
        // Without the expected button the dialog would stay open and hold up the rest of the test,
        // so it is destroyed after the failure is recorded.
        gtk_widget_destroy(GTK_WIDGET(d));
      }
    });
    open();
    ASSERT_TRUE(pump_until([&] { return seen; }, 5000)) << name << " shows";
  }
};

TEST_P(EpgLook, PaneFullViewAndDialogsReadInTheTheme) {
  // Confirms that the theme under test is the one loaded; otherwise the checks would pass or fail
  // for the wrong colours.
  EXPECT_TRUE(
      g_str_has_suffix(ui_graphics_cache_get_theme_dir(), (std::string("/") + GetParam()).c_str()))
      << ui_graphics_cache_get_theme_dir();
  FullviewPage* page = page_of(guide_);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(cnrlook::unreadable_texts(page->paneview), std::vector<std::string>{});
  shot_of(window_, "pane");
  epg_widgets_t* w = open_guide(guide_);
  ASSERT_NE(w, nullptr);
  GtkWidget* one = w->list_view[0];
  tap_row(one, row_of_title(one, "News"));
  // Puts reminder marks on News so that they are part of the check. Soon Show is selected next,
  // and its details are what Return opens below.
  activate(w, "RemindAll");
  tap_row(one, row_of_title(one, "Soon Show"));
  EXPECT_EQ(cnrlook::unreadable_texts(w->fixed_full), std::vector<std::string>{});
  shot_of(window_, "full-view");

  look_at_dialog([&] { cnrtest::press_key(window_, GDK_Return); }, "details", "Close");
  look_at_dialog(
      [&] {
        // News has a reminder from the step above, which the remove action needs to be sensitive.
        tap_row(one, row_of_title(one, "News"));
        activate(w, "RemoveReminder");
      },
      "remove-reminder", "Close");
  // The favourites, and their order with one channel ticked.
  bool sorted = false;
  when_dialog([&](GtkDialog* d) {
    look(d, "favourites");
    GtkWidget* list = find_widget(GTK_WIDGET(d), GTK_TYPE_TREE_VIEW, "cinerra_favourites");
    ASSERT_NE(list, nullptr);
    GdkRectangle r;
    GtkTreePath* first = gtk_tree_path_new_from_indices(0, -1);
    gtk_tree_view_get_background_area(GTK_TREE_VIEW(list), first,
                                      gtk_tree_view_get_column(GTK_TREE_VIEW(list), 0), &r);
    gtk_tree_path_free(first);
    GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(list));
    gdk_test_simulate_button(bin, r.x + r.width / 2, r.y + r.height / 2, 1,
                             static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
    gdk_test_simulate_button(bin, r.x + r.width / 2, r.y + r.height / 2, 1,
                             static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
    pump(60);
    when_titled(gettext("qtn_cinerra_sort_favorite_channels"), [&](GtkDialog* sort) {
      look(sort, "sort-favourites");
      sorted = true;
      tap(dialog_button(sort, "OK"));
      when_titled(gettext("qtn_cinerra_favorite_channels"),
                  [&](GtkDialog* again) { tap(dialog_button(again, "Cancel")); });
    });
    tap(dialog_button(d, "Order"));
  });
  activate(w, "SetFavorites");
  EXPECT_TRUE(pump_until([&] { return sorted; }, 5000));
  bool searched = false;
  when_dialog([&](GtkDialog* d) {
    GtkWidget* entry = find_widget(GTK_WIDGET(d), GTK_TYPE_ENTRY);
    ASSERT_NE(entry, nullptr);
    // Typing is covered by the search test, so the text is set directly here.
    gtk_entry_set_text(GTK_ENTRY(entry), "News");
    tap(find_widget(gtk_widget_get_parent(entry), GTK_TYPE_BUTTON));
    pump(200);
    look(d, "search");
    searched = true;
    tap(dialog_button(d, "Close"));
  });
  activate(w, "Search");
  EXPECT_TRUE(pump_until([&] { return searched; }, 5000));
  // The main window must be back before the other guide's pane can be tapped.
  cnrtest::press_key(window_, GDK_Escape);

  look_at_dialog([&] { open_guide(old_); }, "outdated-question", "Not now");
}

INSTANTIATE_TEST_SUITE_P(Themes, EpgLook, testing::ValuesIn(cnrlook::kThemes),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The theme becomes part of the test's name, so it may contain letters,
                           // digits and underscores but nothing else.
                           return std::string(info.param);
                         });

// A refresh whose view is removed before the engine answers: the answer
// finds no view (the sanitizer build sees any use of the freed one).
TEST_F(Epg, ARefreshAnsweredAfterItsViewWentReachesNothing) {
  epg_widgets_t* w = open_guide(guide_);
  ASSERT_NE(w, nullptr);
  put_guide(" later");
  // Started without pumping, so the engine's answer cannot be handled before the view is removed.
  gtk_action_activate(gtk_action_group_get_action(w->actionGroup, "Refresh"));
  EXPECT_TRUE(w->updating);
  ASSERT_TRUE(
      main_view_remove_service(mv_, static_cast<guint>(guide_), SERVICE_TYPE_PROGRAM_GUIDE));
  // Removing the view cancels the refresh; it may still end, or report the
  // cancel: either way its answer comes while the test runs the loop.
  pump_until(
      [&] {
        char** table = nullptr;
        int rows = 0, cols = 0;
        get_results_db(vod_db, "SELECT count(*) FROM program WHERE title='Soon Show later'", &table,
                       &rows, &cols);
        // count(*) yields one row. table[0] is the column name and table[1] the number as text.
        bool done = rows == 1 && table[1] != nullptr && std::string(table[1]) == "1";
        free_results_db(table);
        return done;
      },
      5000);
  // Gives an answer that is still queued time to arrive, after the database already has the new
  // guide.
  pump(500);
  EXPECT_EQ(epg, nullptr) << "the removed view is forgotten";
  EXPECT_EQ(page_of(guide_), nullptr);
}

}  // namespace
