// The Internet videos view in a real window on Xvfb over the real engine:
// two vodcast feeds served by nginx on loopback (one behind HTTP auth), real
// downloads into a loop-mounted device memory, real taps on the rows, and
// recording scripts in place of the player, the browser and the mail composer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gconf/gconf-client.h>

#include "card_mounts.h"
#include "contrast_check.h"
#include "db.h"
#include "engine_if.h"
#include "utils.h"
#include "gtkcellrendererpprogress.h"
#include "harness.h"
#include "iptv_app_private.h"
#include "iptv_details.h"
#include "main_view.h"
#include "main_window_util.h"
#include "media.h"
#include "metadata_internal.h"
#include "myv.h"
#include "myvideos_manager.h"
#include "netvo.h"
#include "preview_pane.h"
#include "network.h"
#include "talvik.h"
#include "tarn_button.h"
#include "test_env.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_engine_fixture.h"
#include "ui_test_util.h"
#include "vod_private.h"

namespace {

using cnrtest::lines_of;
using cnrtest::pump;
using cnrtest::pump_until;
using cnrtest::when_dialog;

// Fifty silent frames of 160 by 120. The same bytes are served for a, b, c, d and p, so a finished
// download can be compared with this result.
const std::string& video_bytes() {
  cnrtest::MediaFormat format;
  format.frames = 50;
  format.width = 160;
  format.height = 120;
  format.sound = false;
  return cnrtest::media_bytes(format);
}

// One video of a feed. The name serves as title, guid and file name in one, while link is the
// video's web page and not the address of the file.
struct Item {
  std::string name;
  std::string date;  // RFC 822
  std::string link;
};

std::string rss(const std::string& base, const std::string& title, const std::string& dir,
                const std::vector<Item>& items) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\"><channel>\n"
      "<title>" +
      title + "</title><link>" + base + "/" + dir +
      "/</link>"
      "<description>" +
      title +
      " on loopback</description>"
      "<image><url>" +
      base + "/logo.png</url><title>t</title><link>" + base + "/</link></image>\n";
  // The length is a fixed 1 for each video, so the feed tells nothing about the real file size.
  for (const auto& it : items)
    s += "<item><title>" + it.name + "</title><guid>" + it.name +
         "</guid>"
         "<link>" +
         it.link + "</link><description>About " + it.name +
         "</description>"
         "<pubDate>" +
         it.date +
         "</pubDate>"
         "<media:thumbnail url=\"" +
         base +
         "/logo.png\"/>"
         "<enclosure url=\"" +
         base + "/" + dir + "/" + it.name +
         ".webm\" length=\"1\" type=\"video/webm\"/>"
         "</item>\n";
  return s + "</channel></rss>\n";
}

// Answers the dialog's runs one after the other (a dialog that refuses an
// input runs again), one step per run.
void when_dialog_runs(std::vector<std::function<void(GtkDialog*)>> steps) {
  // Ends the chain: with no steps left no further handler is set.
  if (steps.empty()) return;
  auto first = steps.front();
  steps.erase(steps.begin());
  // The handler for the next run is set before this one answers, because the answer may make the
  // dialog run again at once. Both captures are copies, since this function has returned by the
  // time a dialog appears.
  when_dialog([first, steps](GtkDialog* d) {
    when_dialog_runs(steps);
    first(d);
  });
}

// Builds the whole scene for each test: recording scripts, the engine, the served files, two feeds
// and the window, in that order. Tests act through taps, actions and keys, and check the rows, the
// stored status and the two logs, messages and played.
class Vod : public cnrtest::UiEngineFixture {
 protected:
  void SetUp() override {
    CARDS_OR_SKIP();
    ASSERT_NO_FATAL_FAILURE(start_ui("messages.log"));
    // The scripts append to this file, so lines left by an earlier test have to go first.
    played_ = home_ + "/played.log";
    unlink(played_.c_str());
    // The recording player, browser and mail composer.
    std::string bin = home_ + "/bin";
    // Writes one line per call with each argument in its own brackets, as in "player
    // [--fullscreen] [address]". An address split in two or joined to an option would therefore
    // show.
    ASSERT_TRUE(
        cnrtest::write_file(bin + "/player", "#!/bin/sh\nprintf 'player' >> " + played_ +
                                                 "\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> " +
                                                 played_ + "; done\necho >> " + played_ + "\n"));
    // Records the first argument only, as the desktop entry below passes a single address.
    ASSERT_TRUE(cnrtest::write_file(
        bin + "/opener", "#!/bin/sh\nprintf 'opened [%s]\\n' \"$1\" >> " + played_ + "\n"));
    ASSERT_TRUE(cnrtest::write_file(
        bin + "/xdg-email", "#!/bin/sh\nprintf 'email' >> " + played_ +
                                "\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> " + played_ +
                                "; done\necho >> " + played_ + "\n"));
    // The shell scripts need the execute bit to be started by name.
    for (const char* f : {"player", "opener", "xdg-email"}) chmod((bin + "/" + f).c_str(), 0755);
    // The script folder comes first, so our xdg-email is found before an installed one.
    g_setenv("PATH", (bin + ":/usr/sbin:/usr/bin:/sbin:/bin").c_str(), TRUE);
    // Offers the opener as an application for videos, web pages and http links. The %u hands it
    // one address per call.
    ASSERT_TRUE(cnrtest::write_file(
        home_ + "/.local/share/applications/cnr-test-opener.desktop",
        "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + bin +
            "/opener %u\n"
            "MimeType=video/webm;text/html;x-scheme-handler/http;x-scheme-handler/https;\n"));
    // Makes the opener the default for those types, so opening a file or a link ends in played.log
    // and not in an installed program.
    ASSERT_TRUE(cnrtest::write_file(
        home_ + "/.config/mimeapps.list",
        "[Default Applications]\nvideo/webm=cnr-test-opener.desktop\ntext/html=cnr-test-opener.desktop\n"
        "x-scheme-handler/http=cnr-test-opener.desktop\nx-scheme-handler/https=cnr-test-opener.desktop\n"));

    start_engine();
    // A fatal check inside start_engine() returns from that function alone, so the set-up has to
    // stop here by itself.
    if (HasFatalFailure()) return;

    const std::string& v = video_bytes();
    // One MiB of filler, not a playable video. The tests need only its size and the time it takes
    // to download.
    std::string big(1024 * 1024, 'b');
    for (const auto& [name, text] :
         std::vector<std::pair<std::string, std::string>>{{"public/a.webm", v},
                                                          {"public/b.webm", v},
                                                          {"public/c.webm", v},
                                                          {"public/d.webm", v},
                                                          {"public/slow.webm", big},
                                                          {"private/p.webm", v},
                                                          {"logo.png", logo()},
                                                          {"htpasswd", "viewer:{PLAIN}secret\n"}})
      ASSERT_TRUE(cnrtest::write_file(www_.file(name), text));
    // Puts the feeds in place before the server runs, with a placeholder address because the port
    // is not known yet. add_feed() writes them again with the real one.
    put_feeds(false);
    // Lets other accounts enter the folder, such as the one the web server's workers may run
    // under.
    chmod(www_.path().c_str(), 0755);
    // At 256 KiB a second the 1 MiB file takes about 4 seconds, long enough to see progress,
    // cancel and interrupt. The private folder asks for the user name and password written above.
    ASSERT_TRUE(nginx_.start(www_.path(),
                             "location /private/ { auth_basic \"films\"; auth_basic_user_file " +
                                 www_.file("htpasswd") +
                                 "; }\n"
                                 "location = /public/slow.webm { limit_rate 256k; }\n"));
    // The public feed must come first: adding it rewrites both feed files with the server's real
    // port, which the private feed needs as well.
    public_ = add_feed("/public/feed.rss", nullptr, nullptr);
    private_ = add_feed("/private/feed.rss", "viewer", "secret");
    // add_feed() returns -1 on failure, so a feed that could not be added ends the set-up here.
    ASSERT_GT(public_, 0);
    ASSERT_GT(private_, 0);

    // These are globals that the window code shares, so they are filled before the window is built
    // and cleared again in TearDown().
    appdata.program = talvik_program_get_instance();
    appdata.config = config_;
    appdata.kesto_context = kesto_;
    // The stream test switches this to 1 for its own player command.
    config_->player_type = 0;
    cnrtest::open_main_window(&window_, &mainview_, &mv_);
    ASSERT_TRUE(main_view_add_internetvideos(mv_));
    // Comes after the view was added, as the feeds already known to the engine need a view to
    // appear in.
    ASSERT_TRUE(ui_main_add_services(mainview_));
    gtk_widget_show_all(window_);
    pump(200);
  }

  void TearDown() override {
    // Still null when the set-up was skipped or failed early, and TearDown() runs in these cases
    // too. The window goes before the engine, with a turn of the main loop in between for what the
    // destruction left pending.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump();
    stop_engine();
    // The global outlives the test, so it must not keep pointers to a stopped engine's settings or
    // a destroyed window.
    appdata.config = nullptr;
    appdata.window = nullptr;
    g_unsetenv("TALVIK_MESSAGE_LOG");
  }

  // A 64 by 64 picture of one colour, made in memory so that the test needs no image file. The
  // bytes are copied into the string before the buffer is freed.
  static std::string logo() {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
    gdk_pixbuf_fill(p, 0xd04020ff);
    gchar* buf = nullptr;
    gsize len = 0;
    gdk_pixbuf_save_to_buffer(p, &buf, &len, "png", nullptr, nullptr);
    std::string out(buf, len);
    g_free(buf);
    g_object_unref(p);
    return out;
  }

  // The items are deliberately not in date order: by date, newest first, they read c, b, a, slow,
  // with d in front after a change. The links differ in scheme because the test of Open link
  // depends on it.
  void put_feeds(bool changed) {
    std::vector<Item> items = {
        {"a", "Tue, 15 Dec 2026 20:00:00 +0000", "HTTP://example.org/a"},
        {"b", "Wed, 16 Dec 2026 20:00:00 +0000", "ftp://example.org/b"},
        {"c", "Thu, 17 Dec 2026 20:00:00 +0000", "https://example.org/c"},
        {"slow", "Mon, 14 Dec 2026 20:00:00 +0000", "https://example.org/s"}};
    // Dated after all the others, so the new video must appear at the top of the pane.
    if (changed) items.push_back({"d", "Fri, 18 Dec 2026 08:00:00 +0000", "https://example.org/d"});
    feed_text_public_ = items;
    write_feed("public/feed.rss", "Public films", "public", items);
    write_feed("private/feed.rss", "members' films", "private",
               {{"p", "Sat, 12 Dec 2026 20:00:00 +0000", "https://example.org/p"}});
  }

  // Writes one feed file for the server's present address, so files written before a port change
  // hold old addresses until this runs again.
  void write_feed(const std::string& name, const std::string& title, const std::string& dir,
                  const std::vector<Item>& items) {
    // The server's address is known only once it runs: write the feeds again then.
    std::string base = nginx_.port() ? nginx_.url("") : std::string("http://127.0.0.1:1");
    // rss() puts its own slash after the base, so a trailing one would be doubled.
    if (!base.empty() && base.back() == '/') base.pop_back();
    ASSERT_TRUE(cnrtest::write_file(www_.file(name), rss(base, title, dir, items)));
    // Gives each write a later file time than the one before: 11 seconds ahead for the first, at
    // least 12 for the second. HTTP dates count whole seconds, so two writes within one second
    // could otherwise pass for an unchanged feed.
    static time_t bump = 0;
    struct timespec t[2] = {{0, UTIME_NOW}, {time(nullptr) + 10 + ++bump, 0}};
    utimensat(AT_FDCWD, www_.file(name).c_str(), t, 0);
  }

  // The engine's C callback, so the fixture comes in through self. The counter lets add_feed()
  // tell a new answer from the previous one.
  static void on_result(gint s, UIC_service_status_t st, gpointer self) {
    auto* me = static_cast<Vod*>(self);
    me->result_service_ = s;
    me->result_ = st;
    me->results_ += 1;
  }

  // Adds a feed and runs the main loop until the engine has answered. Returns the service id, or
  // -1 if no answer came or it was not OK.
  gint add_feed(const std::string& path, const char* user, const char* pass) {
    if (path == "/public/feed.rss") put_feeds(false);
    // Taken before the call, so an answer that arrives during it is counted too.
    int before = results_;
    // The engine holds a pointer to this fixture until it calls back, so the wait below has to
    // follow before the fixture can go away.
    EXPECT_TRUE(UIC_add_service_from_file(SERVICE_TYPE_VODCAST, nginx_.url(path).c_str(), user,
                                          pass, on_result, this, const_cast<char*>("Films"),
                                          nullptr));
    EXPECT_TRUE(pump_until([&] { return results_ > before; }));
    EXPECT_EQ(result_, UIC_SERVICE_OK) << path;
    return results_ > before && result_ == UIC_SERVICE_OK ? result_service_ : -1;
  }

  // Rows of the full view: "title|button" for videos, "title" for feeds.
  std::vector<std::string> tree_rows() {
    // Videos are indented by two spaces below their feed, as in "  c|-3", where -3 is the button
    // of a video not downloaded yet.
    std::vector<std::string> out;
    GtkTreeModel* m = vodcast->treeModel;
    // Separate iterators: the inner loop needs feed unchanged as the parent and as the place to go
    // on from.
    GtkTreeIter feed, child;
    for (gboolean f = gtk_tree_model_get_iter_first(m, &feed); f;
         f = gtk_tree_model_iter_next(m, &feed)) {
      gchar* t = nullptr;
      gtk_tree_model_get(m, &feed, VOD_COL_SHOWN_TITLE, &t, -1);
      out.push_back(t);
      g_free(t);
      for (gboolean c = gtk_tree_model_iter_children(m, &child, &feed); c;
           c = gtk_tree_model_iter_next(m, &child)) {
        gint button = 0;
        gtk_tree_model_get(m, &child, VOD_COL_SHOWN_TITLE, &t, VOD_COL_BUTTON, &button, -1);
        out.push_back(std::string("  ") + t + "|" + std::to_string(button));
        g_free(t);
      }
    }
    return out;
  }

  // The pane is a flat list over the feeds, so its rows carry no feed title and no indent.
  std::vector<std::string> pane_rows() {
    std::vector<std::string> out;
    GtkTreeModel* m = vodcast->listModel;
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
         ok = gtk_tree_model_iter_next(m, &it)) {
      gchar* t = nullptr;
      gint button = 0;
      gtk_tree_model_get(m, &it, VOD_LIST_TITLE, &t, VOD_LIST_BUTTON, &button, -1);
      out.push_back(std::string(t) + "|" + std::to_string(button));
      g_free(t);
    }
    return out;
  }

  // The text the description cell shows for a row.
  std::string description_of(GtkTreeIter* it, gint* weight = nullptr) {
    // Text and weight are not read from the model. The column is made to prepare its cell for this
    // row, as it does for drawing, and the first cell's properties are then read back.
    GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(vodcast->treeView), 2);
    gtk_tree_view_column_cell_set_cell_data(col, vodcast->treeModel, it, FALSE, FALSE);
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
    gchar* text = nullptr;
    gint w = 0;
    g_object_get(cells->data, "text", &text, "weight", &w, nullptr);
    // Frees the list alone, as the cells belong to the column.
    g_list_free(cells);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    if (weight != nullptr) *weight = w;
    return out;
  }

  // Finds a video by its title in whichever feed comes first, so the tests' titles must be unique
  // across feeds. The caller frees the path, and null means there is no such row.
  GtkTreePath* path_of_program(const std::string& title) {
    GtkTreeModel* m = vodcast->treeModel;
    GtkTreeIter feed, child;
    for (gboolean f = gtk_tree_model_get_iter_first(m, &feed); f;
         f = gtk_tree_model_iter_next(m, &feed))
      for (gboolean c = gtk_tree_model_iter_children(m, &child, &feed); c;
           c = gtk_tree_model_iter_next(m, &child)) {
        gchar* t = nullptr;
        // The plain title column, not the shown title that tree_rows() reads.
        gtk_tree_model_get(m, &child, VOD_COL_TITLE, &t, -1);
        bool match = title == t;
        g_free(t);
        if (match) return gtk_tree_model_get_path(m, &child);
      }
    return nullptr;
  }

  // Returns the metadata id of the video, or -1 if it has no row.
  gint program_id(const std::string& title) {
    GtkTreePath* p = path_of_program(title);
    if (p == nullptr) return -1;
    GtkTreeIter it;
    gtk_tree_model_get_iter(vodcast->treeModel, &it, p);
    gtk_tree_path_free(p);
    gint id = -1;
    gtk_tree_model_get(vodcast->treeModel, &it, VOD_COL_PROGRAM, &id, -1);
    return id;
  }

  gint button_of(const std::string& title) {
    GtkTreePath* p = path_of_program(title);
    // A value apart from the 0 to 100 of a running download and from the button faces the tests
    // compare with, so a missing row cannot pass for either.
    if (p == nullptr) return -100;
    GtkTreeIter it;
    gtk_tree_model_get_iter(vodcast->treeModel, &it, p);
    gtk_tree_path_free(p);
    gint b = 0;
    gtk_tree_model_get(vodcast->treeModel, &it, VOD_COL_BUTTON, &b, -1);
    return b;
  }

  // A real button press and release on a cell of a tree view.
  void tap(GtkWidget* view, GtkTreePath* path, GtkTreeViewColumn* column) {
    // A row outside the visible part cannot be hit, so it is scrolled in and the layout given time
    // before its place is read.
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, column, FALSE, 0, 0);
    pump(100);
    GdkRectangle r;
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(view), path, column, &r);
    // GTK reports the cell area in the coordinates of this inner window, so the click must be sent
    // to it and not to the widget's own window.
    GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view));
    // Aims at the middle of the cell: with x 100 and width 40 the click lands at 120.
    gdk_test_simulate_button(bin, r.x + r.width / 2, r.y + r.height / 2, 1,
                             static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
    gdk_test_simulate_button(bin, r.x + r.width / 2, r.y + r.height / 2, 1,
                             static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
    // The simulated clicks arrive as X events, so nothing has happened before the main loop runs.
    pump(150);
  }

  void tap_video(const std::string& title, GtkTreeViewColumn* column) {
    GtkTreePath* p = path_of_program(title);
    ASSERT_NE(p, nullptr) << title;
    // A row inside a folded feed has no place on the screen, so the feed is opened first.
    gtk_tree_view_expand_to_path(GTK_TREE_VIEW(vodcast->treeView), p);
    tap(vodcast->treeView, p, column);
    gtk_tree_path_free(p);
  }

  // Moves the cursor without a click, so that it does not count as a tap on the title.
  void select_video(const std::string& title) {
    GtkTreePath* p = path_of_program(title);
    ASSERT_NE(p, nullptr) << title;
    gtk_tree_view_expand_to_path(GTK_TREE_VIEW(vodcast->treeView), p);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(vodcast->treeView), p, nullptr, FALSE);
    gtk_tree_path_free(p);
    pump();
  }

  // Takes a service id, as in public_ and private_, not the channel id kept in the tree.
  void select_feed(gint service) {
    GtkTreeIter it;
    ASSERT_TRUE(vod_find_iter_for_channel(service, &it));
    GtkTreePath* p = gtk_tree_model_get_path(vodcast->treeModel, &it);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(vodcast->treeView), p, nullptr, FALSE);
    gtk_tree_path_free(p);
    pump();
  }

  // The handler runs inside this call. If it opens a dialog, the call returns after the dialog is
  // answered, so when_dialog() must be set beforehand.
  void activate(const char* action) {
    gtk_action_activate(gtk_action_group_get_action(vodcast->actionGroup, action));
    pump();
  }

  void open_full_view() {
    // The full view opens through a tap on the pane's header, as for a user, and the view id tells
    // when it is there.
    GtkWidget* header = PREVIEW_PANE(vodcast->preview_widget)->header;
    gdk_test_simulate_button(header->window, 30, 10, 1, static_cast<GdkModifierType>(0),
                             GDK_BUTTON_PRESS);
    gdk_test_simulate_button(header->window, 30, 10, 1, static_cast<GdkModifierType>(0),
                             GDK_BUTTON_RELEASE);
    ASSERT_TRUE(pump_until(
        [&] { return main_view_get_current_view_id(mv_) == INTERNETVIDEOS_VIEW_ID; }, 3000));
    pump(200);
  }

  // Reads the status from the metadata store, not from the row, so a test can tell a change that
  // was saved from one that is merely shown.
  guint stored_status(gint id) {
    auto* p = g_new0(program_data_t, 1);
    // The id is the key the store looks the record up by; the remaining fields start at zero and
    // are filled in.
    p->programID = static_cast<guint>(id);
    EXPECT_EQ(mm_get_program_details(p), METADATA_MANAGER_OK);
    guint status = p->status;
    mm_free_program_data(p);
    return status;
  }

  // Reads the log again at each call, so new lines are seen at once.
  std::vector<std::string> messages() { return lines_of(log_); }
  // Compares whole lines of the log since the test began. A banner from an earlier step still
  // counts, so a repeated one has to be counted as in the e-mail test.
  bool said(const std::string& text) {
    auto m = messages();
    return std::find(m.begin(), m.end(), "banner: " + text) != m.end();
  }
  std::vector<std::string> played() { return lines_of(played_); }

  std::string label() { return gtk_label_get_text(GTK_LABEL(vodcast->refresh_label)); }

  std::string shot(const std::string& name) {
    // The test user cannot write the build tree: the pictures go to a
    // shared folder in /tmp.
    const char* chosen = g_getenv("CNR_SCREENSHOT_DIR");
    std::string dir = chosen != nullptr ? chosen : "/tmp/cinerra-screenshots";
    g_mkdir_with_parents(dir.c_str(), 0777);
    std::string path = dir + "/" + name;
    EXPECT_TRUE(cnrtest::save_screenshot(window_, path));
    return path;
  }

  // The log the three recording scripts write.
  std::string played_;
  // The server's document root, holding the videos, the feeds and the password file.
  cnrtest::TempDir www_{"cnrwww"};
  cnrtest::HttpServer nginx_;
  std::vector<Item> feed_text_public_;
  // Number of answers received from the engine; the two fields below keep the latest one.
  int results_ = 0;
  gint result_service_ = 0;
  UIC_service_status_t result_ = UIC_SERVICE_OTHER_ERROR;
  // Service ids of the two feeds. The store's calls for a feed take a channel id, which is read
  // from the tree.
  gint public_ = 0, private_ = 0;
  // Null until the set-up gets as far as the window, which TearDown() relies on.
  GtkWidget* window_ = nullptr;
  GtkWidget* mainview_ = nullptr;
  MainView* mv_ = nullptr;
};

TEST_F(Vod, PaneAndFullViewShowTheFeedsAndFollowARefresh) {
  // The pane mixes the feeds and sorts by date, newest first: 17, 16, 15, 14 December and then p
  // of the 12th from the other feed.
  EXPECT_EQ(pane_rows(), (std::vector<std::string>{"c|-3", "b|-3", "a|-3", "slow|-3", "p|-3"}));
  EXPECT_EQ(label(), "Not updated yet");
  shot("vod-pane.png");

  open_full_view();
  EXPECT_EQ(GTK_WIDGET(talvik_window_get_menu(appdata.window)), vodcast->menu)
      << "the view's own menu";
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_)), "Internet videos");
  // Here the feeds are ordered by title without regard to case, as a plain byte comparison would
  // put the capital P before the small m. Within a feed the newest video comes first.
  EXPECT_EQ(tree_rows(), (std::vector<std::string>{"members' films", "  p|-3", "Public films",
                                                   "  c|-3", "  b|-3", "  a|-3", "  slow|-3"}));
  GtkTreeIter feed;
  ASSERT_TRUE(vod_find_iter_for_channel(public_, &feed));
  gint weight = 0;
  // The second line counts the feed's videos that are not watched yet, which are all four in a
  // fresh store. Bold goes with a count above zero.
  EXPECT_EQ(description_of(&feed, &weight), "Public films\n4 unwatched videos");
  EXPECT_EQ(weight, PANGO_WEIGHT_BOLD);
  gtk_tree_view_expand_all(GTK_TREE_VIEW(vodcast->treeView));
  shot("vod-fullview.png");

  // The pane's refresh button, tapped for real: the label and button follow
  // the cycle and the changed feed shows its new video.
  main_view_close_view(mv_, INTERNETVIDEOS_VIEW_ID);
  // The button can be tapped only once it is on the screen again after the full view closes.
  ASSERT_TRUE(pump_until([&] { return GTK_WIDGET_MAPPED(vodcast->refresh_button); }, 3000));
  EXPECT_EQ(talvik_window_get_menu(appdata.window), nullptr) << "the common menu again";
  pump(200);
  // Written before the tap, so the refresh finds five videos where the store has four.
  put_feeds(true);
  std::vector<std::string> labels, faces;
  GdkPixbuf* stop = ui_graphics_cache_get_pixbuf("qgn_vodcast_stop_refresh");
  // The handler is a lambda without captures, as a C callback must be, so what it needs travels
  // through this struct. It lives on the stack, hence the disconnect further down.
  struct Seen {
    std::vector<std::string>* labels;
    std::vector<std::string>* faces;
    GdkPixbuf* stop;
  } seen{&labels, &faces, stop};
  // Notes the label at each change. Looking at it from time to time could miss "Updating...",
  // which may last a moment only.
  gulong hook = g_signal_connect(
      vodcast->refresh_label, "notify::label", G_CALLBACK(+[](GObject* l, GParamSpec*, gpointer d) {
        auto* s = static_cast<Seen*>(d);
        s->labels->push_back(gtk_label_get_text(GTK_LABEL(l)));
        GdkPixbuf* face = tarn_button_get_current_icon(TARN_BUTTON(vodcast->refresh_button));
        GdkPixbuf* ref = s->stop;
        // Compares the pixels with the stop picture. The last row is left out because a pixbuf
        // need not store it to the full row stride, and reading that far could pass the end of its
        // buffer.
        bool same = face != nullptr && gdk_pixbuf_get_width(face) == gdk_pixbuf_get_width(ref) &&
                    memcmp(gdk_pixbuf_get_pixels(face), gdk_pixbuf_get_pixels(ref),
                           gdk_pixbuf_get_rowstride(ref) * (gdk_pixbuf_get_height(ref) - 1)) == 0;
        s->faces->push_back(same ? "stop" : "normal");
      }),
      &seen);
  // A button without a window of its own uses its parent's, where it starts at the allocation's x
  // and y. With its own window the coordinates start at 0.
  GdkWindow* bw = vodcast->refresh_button->window;
  GtkAllocation a = vodcast->refresh_button->allocation;
  gint bx = GTK_WIDGET_NO_WINDOW(vodcast->refresh_button) ? a.x : 0;
  gint by = GTK_WIDGET_NO_WINDOW(vodcast->refresh_button) ? a.y : 0;
  gdk_test_simulate_button(bw, bx + a.width / 2, by + a.height / 2, 1,
                           static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
  gdk_test_simulate_button(bw, bx + a.width / 2, by + a.height / 2, 1,
                           static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
  // Two changes are the least for a full cycle, one when the refresh starts and one when it ends.
  // The flag must be down as well, so that no feed is still being fetched.
  ASSERT_TRUE(pump_until([&] { return labels.size() >= 2 && update_ongoing == 0; }));
  EXPECT_EQ(labels.front(), "Updating...");
  EXPECT_EQ(faces.front(), "stop") << "the button shows the stop faces while the refresh runs";
  EXPECT_EQ(faces.back(), "normal");
  // A match at position 0 means that the text starts with this; the time after it varies.
  EXPECT_EQ(label().rfind("Updated ", 0), 0u) << label();
  EXPECT_EQ(std::string(PANE_HEADER(PREVIEW_PANE(vodcast->preview_widget)->header)->title),
            "Internet videos");
  g_signal_handler_disconnect(vodcast->refresh_label, hook);
  g_object_unref(stop);
  // The video dated 18 December is newer than the rest, so it leads the pane.
  EXPECT_EQ(pane_rows().front(), "d|-3");
  ASSERT_TRUE(vod_find_iter_for_channel(public_, &feed));
  EXPECT_EQ(description_of(&feed), "Public films\n5 unwatched videos");
  EXPECT_GT(vodcast->timeUpdated, 0);
}

TEST_F(Vod, DownloadFromTheRowThenPlayTheFileAndLoseIt) {
  open_full_view();
  // The progress column is one button with changing meaning: the first tap downloads, and the tap
  // after the download has finished plays.
  tap_video("a", vodcast->progress_column);
  ASSERT_TRUE(pump_until([&] { return button_of("a") == PPROGRESS_PLAY; }));
  ASSERT_TRUE(cnrtest::file_exists(videos_ + "/a.webm"));
  // Checks the content too, since a row could show Play over a broken file.
  EXPECT_EQ(cnrtest::read_file(videos_ + "/a.webm").value_or(""), video_bytes());

  // Play opens the local file with the MIME opener.
  tap_video("a", vodcast->progress_column);
  ASSERT_TRUE(pump_until([&] { return !played().empty(); }, 5000));
  EXPECT_EQ(played().back(), "opened [" + videos_ + "/a.webm]");

  // The file goes behind the view's back: Play says so and forgets the download.
  unlink((videos_ + "/a.webm").c_str());
  select_video("a");
  activate("Play");
  EXPECT_TRUE(said("Video file not found")) << testing::PrintToString(messages());
  // Each of the three flags must be gone. With one left over, the video would still count as
  // stored or under way.
  EXPECT_EQ(stored_status(program_id("a")) & (ITEM_DOWNLOADED | ITEM_PROGRESS | ITEM_RESUMED), 0u);

  // A download deleted in My Videos returns its rows to the download face.
  select_video("b");
  activate("Download");
  ASSERT_TRUE(pump_until([&] { return button_of("b") == PPROGRESS_PLAY; }));
  auto* p = g_new0(program_data_t, 1);
  p->programID = program_id("b");
  ASSERT_EQ(mm_get_program_details(p), METADATA_MANAGER_OK);
  // Deletes through the My Videos manager, which knows the file by memory card id and video id.
  // Both are taken from the program's stored record.
  ASSERT_EQ(mv_remove_video(p->mmcID, static_cast<gint>(p->videoID), nullptr, TRUE),
            MYVIDEOS_MANAGER_OK);
  mm_free_program_data(p);
  // The row changes through a notification, so the main loop has to run for it.
  EXPECT_TRUE(pump_until([&] { return button_of("b") == PPROGRESS_DOWNLOAD; }, 3000));
  EXPECT_FALSE(stored_status(program_id("b")) & ITEM_DOWNLOADED);
  EXPECT_FALSE(cnrtest::file_exists(videos_ + "/b.webm"));
}

// The engine only reports a missing memory; the view says it.
TEST_F(Vod, DownloadToAMissingCardIsRefusedWithABanner) {
  open_full_view();
  config_->memory_type = 0;  // the removable card, which is not there
  select_video("a");
  activate("Download");
  // Put back at once, so the checks and the tear-down run with the device memory again.
  config_->memory_type = 1;
  EXPECT_TRUE(said("Memory card not inserted. Insert it or choose device memory in Settings."))
      << testing::PrintToString(messages());
  // The refusal must leave the row and the stored status as if Download had not been chosen.
  EXPECT_EQ(button_of("a"), PPROGRESS_DOWNLOAD);
  EXPECT_EQ(stored_status(program_id("a")) & (ITEM_DOWNLOADED | ITEM_PROGRESS | ITEM_RESUMED), 0u);
}

TEST_F(Vod, StreamHandsTheRemoteAddressToTheConfiguredPlayer) {
  open_full_view();
  std::string bin = home_ + "/bin";
  // Selects the configured command, in which %s stands for the address.
  config_->player_type = 1;
  // The settings own this string as GLib memory, so the old one is freed and the new one made with
  // g_strdup.
  g_free(config_->player_cmd);
  config_->player_cmd = g_strdup((bin + "/player --fullscreen %s").c_str());

  // A feed with user name and password set is not streamed.
  tap_video("p", vodcast->stream_column);
  EXPECT_TRUE(said("Unable to stream password protected video"));
  // The banner alone would not prove that the player stayed out, so its log is checked as well.
  EXPECT_TRUE(played().empty());

  // The public feed's video: the URI is one argument after the command's own.
  tap_video("c", vodcast->stream_column);
  EXPECT_TRUE(said("Starting external player..."));
  ASSERT_TRUE(pump_until([&] { return !played().empty(); }, 5000));
  // The brackets show that the address arrived as one argument of its own, after the option of the
  // command.
  EXPECT_EQ(played().back(), "player [--fullscreen] [" + nginx_.url("/public/c.webm") + "]");
  EXPECT_TRUE(stored_status(program_id("c")) & ITEM_PLAYED)
      << "handed to a player counts as watched";

  // A command whose program is missing names it.
  g_free(config_->player_cmd);
  // The banner must show the program without its argument, so the name is taken from the front of
  // the command.
  config_->player_cmd = g_strdup("/nowhere/player %s");
  tap_video("b", vodcast->stream_column);
  EXPECT_TRUE(said("Player program /nowhere/player not found"));

  // Addresses whose scheme no player streams, or that would read as an
  // option, never reach the player.
  g_free(config_->player_cmd);
  config_->player_cmd = g_strdup((bin + "/player %s").c_str());
  // The log already has lines from the streams above, so the check is that its length stays the
  // same.
  size_t before = played().size();
  for (const char* uri : {"-oProxyCommand=evil", "javascript:alert(1)", "ftp://example.org/v.webm"})
    EXPECT_FALSE(vod_play_uri(uri)) << uri;
  // A player started by mistake would need a moment to write its line, so it is given that time
  // before the count.
  pump(300);
  EXPECT_EQ(played().size(), before);
}

TEST_F(Vod, CancelAndResumeADownloadFromItsRow) {
  open_full_view();
  tap_video("slow", vodcast->progress_column);
  EXPECT_EQ(button_of("slow"), 0) << "the download shows 0 % at once";
  // Waits for a value strictly between 0 and 100, which proves that data is coming in and that the
  // download is not over.
  ASSERT_TRUE(pump_until([&] { return button_of("slow") > 0 && button_of("slow") < 100; }));
  GtkTreeIter it;
  gboolean in_list = FALSE, in_tree = FALSE;
  // Only the two flags matter here, so one iterator takes both positions and is not used
  // afterwards.
  vod_find_iters_for_program(program_id("slow"), &it, &it, &in_list, &in_tree);
  EXPECT_TRUE(in_list && in_tree);
  // The pane has its own model. Its row must show a value other than the 0 of the start and the -3
  // of a video not downloaded.
  ASSERT_TRUE(pump_until([&] {
    auto rows = pane_rows();
    return std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
             return r.rfind("slow|", 0) == 0 && r != "slow|0" && r != "slow|-3";
           }) != rows.end();
  })) << "the pane follows the progress too: "
      << testing::PrintToString(pane_rows());

  // Answering No leaves the download running; Yes stops it.
  when_dialog([this](GtkDialog* d) {
    shot("vod-cancel-question.png");
    gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
  });
  tap_video("slow", vodcast->progress_column);
  // The flag in the store shows that the download survived the question.
  EXPECT_TRUE(stored_status(program_id("slow")) & ITEM_PROGRESS);
  when_dialog([](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_OK); });
  tap_video("slow", vodcast->progress_column);
  EXPECT_TRUE(said("Download cancelled"));
  ASSERT_TRUE(pump_until([&] { return button_of("slow") == PPROGRESS_DOWNLOAD; }));
  EXPECT_EQ(stored_status(program_id("slow")) & (ITEM_PROGRESS | ITEM_DOWNLOADED), 0u);
  // Half a second for anything still in flight, so that a file written after the cancel would be
  // noticed.
  pump(500);
  EXPECT_FALSE(cnrtest::file_exists(videos_ + "/slow.webm"));

  // An interrupted download shows Resume, and resumes to the end.
  tap_video("slow", vodcast->progress_column);
  ASSERT_TRUE(pump_until([&] { return button_of("slow") > 0 && button_of("slow") < 100; }));
  // Stopping the server in the middle of the transfer makes the interruption a real network
  // failure.
  nginx_.stop();
  ASSERT_TRUE(pump_until([&] { return button_of("slow") == PPROGRESS_RESUME; }, 20000))
      << button_of("slow");
  EXPECT_TRUE(stored_status(program_id("slow")) & ITEM_RESUMED);
  // Started without the extra rules, so the rest comes without the speed limit.
  ASSERT_TRUE(nginx_.start(www_.path(), ""));
  // The server came back on another port: point the video at it.
  ASSERT_TRUE(query_db(vod_db, "UPDATE program SET programURI = '%q' WHERE programID = %d",
                       nginx_.url("/public/slow.webm").c_str(), program_id("slow")));
  select_video("slow");
  activate("Resume");
  EXPECT_GE(button_of("slow"), 0);
  ASSERT_TRUE(pump_until([&] { return button_of("slow") == PPROGRESS_PLAY; }, 20000))
      << button_of("slow");
  // The exact size matters: a download begun anew behind the kept part would be longer than
  // 1048576 bytes, and one that broke off again shorter.
  EXPECT_EQ(cnrtest::read_file(videos_ + "/slow.webm").value_or("").size(), 1024u * 1024u);
}

TEST_F(Vod, MarkAsWatchedSendAndOpenLink) {
  open_full_view();
  GtkTreeIter feed;
  select_video("a");
  activate("MarkAsRead");
  EXPECT_TRUE(stored_status(program_id("a")) & ITEM_PLAYED);
  ASSERT_TRUE(vod_find_iter_for_channel(public_, &feed));
  // One of the four is watched now, and the count in the feed's row follows without a refresh.
  EXPECT_EQ(description_of(&feed), "Public films\n3 unwatched videos");
  select_feed(public_);
  // On a feed row the same action covers all its videos. The private feed's p must stay as it was.
  activate("MarkAsRead");
  gint weight = 0;
  EXPECT_EQ(description_of(&feed, &weight), "Public films\n0 unwatched videos");
  // With nothing left to watch the title loses its bold face.
  EXPECT_EQ(weight, PANGO_WEIGHT_NORMAL);
  for (const char* t : {"a", "b", "c", "slow"})
    EXPECT_TRUE(stored_status(program_id(t)) & ITEM_PLAYED) << t;
  EXPECT_FALSE(stored_status(program_id("p")) & ITEM_PLAYED);

  // Send: the escaped address, two new lines and the title.
  select_video("c");
  activate("Send");
  EXPECT_TRUE(pump_until([&] { return said("Opening e-mail application..."); }, 5000));
  ASSERT_TRUE(pump_until([&] { return !played().empty(); }, 5000));
  // The message body contains line breaks, so it spreads over several lines of the log. The file
  // is therefore searched as one text and not line by line.
  EXPECT_NE(cnrtest::read_file(played_).value_or("").find("email [--utf8] [--body] [" +
                                                          nginx_.url("/public/c.webm") + "\n\nc]"),
            std::string::npos);

  // A composer that fails is not reported as opening.
  ASSERT_TRUE(cnrtest::write_file(home_ + "/bin/xdg-email", "#!/bin/sh\nexit 3\n"));
  chmod((home_ + "/bin/xdg-email").c_str(), 0755);
  activate("Send");
  EXPECT_TRUE(pump_until([&] { return said("Sending feed details via e-mail failed"); }, 5000));
  auto said_so_far = messages();
  // The one banner is from the first Send. A second would mean that the failed one was announced
  // as well.
  EXPECT_EQ(
      std::count(said_so_far.begin(), said_so_far.end(), "banner: Opening e-mail application..."),
      1);

  // Open link: an upper-case scheme opens, an ftp link does not.
  select_video("a");
  activate("OpenInBrowser");
  // The log already holds the e-mail lines, so waiting for it to be non-empty would end too early.
  // The wait is for a last line from the opener.
  ASSERT_TRUE(pump_until([&] { return played().back().rfind("opened", 0) == 0; }, 5000));
  EXPECT_EQ(played().back(), "opened [HTTP://example.org/a]");
  select_video("b");
  activate("OpenInBrowser");
  EXPECT_TRUE(said("Video doesn't have a link"));

  // The File menu's rules on a feed row and on a downloaded-free video.
  select_feed(public_);
  // Opening the menu is what sets the items' sensitivity for the selected row, so it has to be
  // activated after the selection and before the checks.
  activate("FileMenu");
  auto sensitive = [&](const char* name) {
    return gtk_action_get_sensitive(gtk_action_group_get_action(vodcast->actionGroup, name)) !=
           FALSE;
  };
  EXPECT_TRUE(sensitive("Details") && sensitive("Send") && sensitive("Refresh"));
  EXPECT_FALSE(sensitive("Stream") || sensitive("Play") || sensitive("Download"));
  select_video("p");
  activate("FileMenu");
  // Stream stays available for a video behind a password; the refusal comes as a banner when it is
  // chosen.
  EXPECT_TRUE(sensitive("Stream") && sensitive("Download") && sensitive("MarkAsRead"));
  EXPECT_FALSE(sensitive("Play") || sensitive("Resume") || sensitive("Cancel"));
}

// Gives the service id for a channel id, which the engine's refresh call needs. Returns 0 if the
// channel cannot be read, and frees the record before returning.
guint cd_service(gint channel) {
  channel_data_t* cd = nullptr;
  if (mm_get_channel_details(channel, &cd) != METADATA_MANAGER_OK) return 0;
  guint service = cd->serviceRef;
  mm_free_channel_data(cd);
  return service;
}

TEST_F(Vod, FeedDetailsSaveNameCredentialsAndInterval) {
  open_full_view();
  select_feed(public_);
  // Refused inputs keep the dialog open: an empty name, then 24:01.
  auto get = [](GtkDialog* d, const char* k) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), k));
  };
  // One step per run of the same dialog: an empty name, 24:01, 0:00, and at last 1:30, which is
  // accepted. The steps must match the refusals one to one, or the dialog waits for an answer that
  // does not come.
  when_dialog_runs({
      [&](GtkDialog* d) {
        gtk_entry_set_text(GTK_ENTRY(get(d, "name")), "");
        gtk_dialog_response(d, GTK_RESPONSE_OK);
      },
      [&](GtkDialog* d) {
        gtk_entry_set_text(GTK_ENTRY(get(d, "name")), "Renamed films");
        gtk_entry_set_text(GTK_ENTRY(get(d, "username")), "someone");
        gtk_entry_set_text(GTK_ENTRY(get(d, "password")), "hidden");
        EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(get(d, "password"))));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(get(d, "automatic")), TRUE);
        EXPECT_TRUE(GTK_WIDGET_SENSITIVE(get(d, "editor")));
        // 24 hours and 1 minute are 1441 minutes, one over the limit, and the next step reads back
        // 1440.
        talvik_time_editor_set_time(get(d, "editor"), 24, 1, 0);
        gtk_dialog_response(d, GTK_RESPONSE_OK);
      },
      [&](GtkDialog* d) {
        // The editor keeps its value between runs, so each step can check what the refusal before
        // it left there.
        guint h = 0, m = 0, sec = 0;
        talvik_time_editor_get_time(get(d, "editor"), &h, &m, &sec);
        EXPECT_EQ(h * 60 + m, 1440u) << "put back to 24:00";
        talvik_time_editor_set_time(get(d, "editor"), 0, 0, 0);
        gtk_dialog_response(d, GTK_RESPONSE_OK);
      },
      [&](GtkDialog* d) {
        guint h = 0, m = 0, sec = 0;
        talvik_time_editor_get_time(get(d, "editor"), &h, &m, &sec);
        EXPECT_EQ(h * 60 + m, 15u) << "put back to 0:15";
        // The accepted value: 1:30 is 90 minutes, which the checks after the dialog look for.
        talvik_time_editor_set_time(get(d, "editor"), 1, 30, 0);
        // The last run: a picture here lets no later step in early.
        shot("vod-feed-details.png");
        gtk_dialog_response(d, GTK_RESPONSE_OK);
      },
  });
  // The four runs take place inside this call, so the banners and the stored values can be checked
  // right after it.
  activate("Details");
  EXPECT_TRUE(said("Enter a name for the feed"));
  EXPECT_TRUE(said("The longest interval is 24 hours"));
  EXPECT_TRUE(said("The shortest interval is 1 minute"));
  GtkTreeIter feed;
  ASSERT_TRUE(vod_find_iter_for_channel(public_, &feed));
  // The tree row was found by service id and yields the channel id, which the store uses.
  gint channel = 0;
  gtk_tree_model_get(vodcast->treeModel, &feed, VOD_COL_CHANNEL, &channel, -1);
  channel_data_t* cd = nullptr;
  ASSERT_EQ(mm_get_channel_details(channel, &cd), METADATA_MANAGER_OK);
  EXPECT_STREQ(cd->title, "Renamed films");
  EXPECT_STREQ(cd->username, "someone");
  EXPECT_STREQ(cd->password, "hidden");
  // The interval is stored in minutes.
  EXPECT_EQ(cd->ttl, 90u);
  mm_free_channel_data(cd);
  // The timer is in milliseconds: 90 minutes give 5400000.
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 90u * 60u * 1000u)
      << "the automatic refresh takes the interval";

  // Opened again: 1:30:00 with the automatic button; clearing the password
  // and choosing manual refresh stores no password and no interval; Cancel
  // stores nothing.
  // The refresh page says when the next automatic refresh is due.
  gint due = static_cast<gint>(UIC_get_next_refresh_time(static_cast<gint>(cd_service(channel))));
  // Zero or less would mean that no automatic refresh is planned, and there would be no date to
  // compare.
  ASSERT_GT(due, 0);
  // Formatted with the program's own function, so the comparison does not depend on the date
  // format.
  gchar* when = secs_to_dates(&due, 1);
  std::string expected = std::string("Next refresh: ") + when;
  g_free(when);
  // This handler only compares the label and cancels, so the dialog opened after it still starts
  // from the saved values.
  when_dialog([&](GtkDialog* d) {
    auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "next-refresh"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(label))), expected);
    gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
  });
  activate("Details");
  when_dialog([](GtkDialog* d) {
    auto get = [d](const char* k) {
      return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), k));
    };
    guint h = 0, m = 0, s = 0;
    // Shows that the stored 90 minutes come back as hours and minutes.
    talvik_time_editor_get_time(get("editor"), &h, &m, &s);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(m, 30u);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(get("automatic"))));
    // An emptied password must be stored as none at all, which the null check below tells apart
    // from an empty text.
    gtk_entry_set_text(GTK_ENTRY(get("password")), "");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(get("manual")), TRUE);
    // Manual refresh needs no interval, so the editor is switched off with it and the stored
    // interval becomes 0.
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(get("editor")));
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  activate("Details");
  cd = nullptr;
  ASSERT_EQ(mm_get_channel_details(channel, &cd), METADATA_MANAGER_OK);
  EXPECT_EQ(cd->password, nullptr);
  EXPECT_EQ(cd->ttl, 0u);
  mm_free_channel_data(cd);
}

// The pane, the full view and every dialog of the view in each theme: every
// text reads at least 4.5 : 1 against what it is drawn on, and a picture of
// each is left to look at.
class VodLook : public cnrlook::InTheme<Vod> {
 protected:
  // The theme's name leads the file name, so the pictures of one theme do not overwrite those of
  // another.
  std::string shot_of(GtkWidget* window, const std::string& name) {
    std::string path = cnrlook::shot_dir() + "/" + GetParam() + "-vod-" + name + ".png";
    EXPECT_TRUE(cnrtest::save_screenshot(window, path));
    return path;
  }
  // Checks and pictures the next dialog, then answers it.
  void look_at_next_dialog(const std::string& name, gint answer) {
    // Name and answer are captured as copies, because this function returns before the dialog
    // opens. The inner callback may use references, as it is handed to a call that runs while the
    // dialog is up.
    when_dialog([this, name, answer](GtkDialog* d) {
      cnrlook::expect_readable_dialog(d, name,
                                      [&](const std::string& n) { shot_of(GTK_WIDGET(d), n); });
      gtk_dialog_response(d, answer);
    });
  }
};

TEST_P(VodLook, PaneFullViewAndDialogsReadInTheTheme) {
  // Makes sure that the theme under test is really the one loaded; otherwise the readings below
  // would be about another theme.
  EXPECT_TRUE(
      g_str_has_suffix(ui_graphics_cache_get_theme_dir(), (std::string("/") + GetParam()).c_str()))
      << ui_graphics_cache_get_theme_dir();
  ASSERT_TRUE(pump_until([&] { return !pane_rows().empty(); }));
  // Compared with an empty list and not merely counted, so a failure prints the texts that cannot
  // be read.
  EXPECT_EQ(cnrlook::unreadable_texts(vodcast->preview_widget), std::vector<std::string>{});
  shot_of(window_, "pane");

  open_full_view();
  gtk_tree_view_expand_all(GTK_TREE_VIEW(vodcast->treeView));
  // A selected row has colours of its own, so one is selected before the texts are measured.
  select_video("b");
  pump(200);
  EXPECT_EQ(cnrlook::unreadable_texts(vodcast->fixed_full), std::vector<std::string>{});
  shot_of(window_, "full-view");

  select_feed(public_);
  look_at_next_dialog("feed-details", GTK_RESPONSE_CANCEL);
  activate("Details");
  select_video("a");
  // Set before the action, since the dialog opens and is answered inside it.
  look_at_next_dialog("video-details", GTK_RESPONSE_OK);
  activate("Details");

  // The question appears only for a running download, and the slow file runs long enough for it.
  tap_video("slow", vodcast->progress_column);
  ASSERT_TRUE(pump_until([&] { return button_of("slow") > 0 && button_of("slow") < 100; }));
  look_at_next_dialog("cancel-question", GTK_RESPONSE_OK);
  tap_video("slow", vodcast->progress_column);
  // Waits until the cancelled download has ended, so the window is not taken down with a transfer
  // still running.
  ASSERT_TRUE(pump_until([&] { return button_of("slow") == PPROGRESS_DOWNLOAD; }));
}

// One run of the test per theme, with the theme's name as the end of the test name.
INSTANTIATE_TEST_SUITE_P(Themes, VodLook, testing::ValuesIn(cnrlook::kThemes),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST_F(Vod, VideoDetailsOpenTheLinkOnATap) {
  open_full_view();
  // A second tap on a video's title opens its details; a tap on another
  // video in between starts over.
  int shown = 0;
  auto count = [&shown](GtkDialog* d) {
    ++shown;
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  };
  // Set before the first tap, so that a dialog opened too early would be answered and counted and
  // not block the test.
  when_dialog(count);
  GtkTreeViewColumn* title = gtk_tree_view_get_column(GTK_TREE_VIEW(vodcast->treeView), 2);
  // The sequence a, b, a has two taps on a, but not in a row, so nothing may open. The fourth tap
  // is the second in a row on a and does.
  tap_video("a", title);
  tap_video("b", title);
  tap_video("a", title);
  EXPECT_EQ(shown, 0);
  tap_video("a", title);
  ASSERT_TRUE(pump_until([&] { return shown == 1; }, 3000));

  // The select key on a video opens the details; on a feed it folds the feed.
  select_feed(public_);
  GtkTreeIter feed;
  ASSERT_TRUE(vod_find_iter_for_channel(public_, &feed));
  GtkTreePath* feed_path = gtk_tree_model_get_path(vodcast->treeModel, &feed);
  // Key presses go to the widget with the focus, so the tree must have it for the select key to
  // reach the row.
  gtk_widget_grab_focus(vodcast->treeView);
  cnrtest::press_key(window_, GDK_Return);
  // The feed was opened by the taps on its videos above, so the first key press folds it and the
  // second opens it again.
  EXPECT_FALSE(gtk_tree_view_row_expanded(GTK_TREE_VIEW(vodcast->treeView), feed_path));
  cnrtest::press_key(window_, GDK_Return);
  EXPECT_TRUE(gtk_tree_view_row_expanded(GTK_TREE_VIEW(vodcast->treeView), feed_path));
  gtk_tree_path_free(feed_path);
  select_video("c");
  when_dialog([this](GtkDialog* d) {
    auto* name = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "name"));
    auto* desc = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "description"));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(name)), "c");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(desc)), "About c");
    shot("vod-video-details.png");
    auto* link = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "link"));
    // The link is tapped in its own window while the dialog still runs. The main loop then gets
    // time to deliver the tap before the dialog is closed.
    gdk_test_simulate_button(link->window, 20, 5, 1, static_cast<GdkModifierType>(0),
                             GDK_BUTTON_PRESS);
    gdk_test_simulate_button(link->window, 20, 5, 1, static_cast<GdkModifierType>(0),
                             GDK_BUTTON_RELEASE);
    pump(200);
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  cnrtest::press_key(window_, GDK_Return);
  ASSERT_TRUE(pump_until([&] { return !played().empty(); }, 5000));
  EXPECT_EQ(played().back(), "opened [https://example.org/c]");

  // Escape (the back key) closes the full view, and the window's title is
  // the program's again.
  EXPECT_STRNE(gtk_window_get_title(GTK_WINDOW(window_)), "");
  cnrtest::press_key(window_, GDK_Escape);
  // -1 means that no full view is open.
  EXPECT_EQ(main_view_get_current_view_id(mv_), -1);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_)), "");
}

// A device memory with less free space than the deletion band asks for
// (between 35 and 50 MiB) and the My Videos page in the window, as in the
// program: the low-space report of a download started by a tap reaches My
// Videos, whose listener takes the GDK lock the tap holds.
class VodBetweenBands : public Vod {
 protected:
  // Replaces the parent's suite set-up to mount a nearly full card. This must happen before the
  // engine starts in SetUp(), which then finds this memory in place.
  static void SetUpTestSuite() {
    // Without a namespace to mount in nothing is prepared, and the tests are left to the skip
    // check in SetUp().
    if (!cards::ns().ready) return;
    device_ = new cards::Card(64);
    ASSERT_TRUE(device_->ok() && device_->mount_at(cards::kInternal));
    // 42 MiB lies between the two limits of 35 and 50, so a download may start but the low space
    // is reported.
    ASSERT_TRUE(device_->fill_to(42 * 1024 * 1024));
  }
};

TEST_F(VodBetweenBands, ADownloadTappedWithMyVideosShownFinishesAndAppearsThere) {
  // Added here, as the common set-up builds the window with the Internet videos view alone.
  ASSERT_TRUE(main_view_add_myvideos(mv_));
  // The view added last is at the end of the list, so nothing may be added between the call above
  // and this line. Its user data leads to the widgets whose model is read at the end.
  auto* page = static_cast<FullviewPage*>(g_list_last(mv_->fullview_list)->data);
  auto* myv = static_cast<myv_widgets_t*>(page->user_data);
  gtk_widget_show_all(window_);
  pump(150);
  open_full_view();
  // The free-space timer of the feed downloads ends at its first tick with
  // nothing running (5 s after they began); after that the tapped download
  // checks the space at once.
  pump(5200);
  tap_video("a", vodcast->progress_column);
  // If the listener waited for a lock that the tap holds, the download would not get to the Play
  // button and this wait would fail.
  ASSERT_TRUE(pump_until([&] { return button_of("a") == PPROGRESS_PLAY; }));
  EXPECT_EQ(cnrtest::read_file(videos_ + "/a.webm").value_or(""), video_bytes());
  // My Videos heard of the low space and of the new video on the main loop.
  EXPECT_TRUE(pump_until(
      [&] {
        // Looks through the pane's rows again on each turn of the wait, as the row is added from
        // the main loop at some later time.
        GtkTreeModel* m = GTK_TREE_MODEL(myv->previewModel);
        GtkTreeIter it;
        for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
             ok = gtk_tree_model_iter_next(m, &it)) {
          gchar* t = nullptr;
          gtk_tree_model_get(m, &it, MYV_PANE_TITLE, &t, -1);
          bool found = g_strcmp0(t, "a") == 0;
          g_free(t);
          if (found) return true;
        }
        return false;
      },
      5000));
}

// A first start with -c as the demo makes it: the demo's content on
// loopback, its first-start catalogue, and the device memory a plain
// writable folder (no mount), with the window built as the program builds
// it. The feeds show with their videos, and a tapped download finishes.
class FirstStart : public Vod {
 protected:
  // Hides the inherited set-up, so no device memory is mounted and the plain folder stays in use.
  static void SetUpTestSuite() {}

  // Replaces the parent's set-up entirely instead of extending it: the feeds are to come from the
  // catalogue, not from add_feed().
  void SetUp() override {
    CARDS_OR_SKIP();
    ASSERT_TRUE(cnrtest::ui_init());
    home_ = g_get_home_dir();
    log_ = home_ + "/messages.log";
    unlink(log_.c_str());
    g_setenv("TALVIK_MESSAGE_LOG", log_.c_str(), TRUE);
    chmod(www_.path().c_str(), 0755);
    // The server starts on an empty folder, because the content script needs the address with its
    // port to write into the feeds.
    ASSERT_TRUE(nginx_.start(www_.path()));
    std::string base = nginx_.url("");
    if (base.back() == '/') base.pop_back();
    cnrtest::RunOptions o;
    o.as_test_user = false;
    o.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home_}};
    o.timeout_ms = 60000;
    // The script fills the served folder and must end with status 0. It gets 60 seconds, as it has
    // videos to make.
    ASSERT_EQ(cnrtest::run({"bash", std::string(CNR_TEST_SOURCE_DIR) + "/scripts/demo-content.sh",
                            www_.path(), base},
                           o)
                  .status,
              0);
    // A first start: no stores yet.
    cnrtest::run({"rm", "-rf", home_ + "/cinerra/primary.db", home_ + "/cinerra/schedule.db",
                  home_ + "/cinerra/myvideos.db", device_folder_},
                 o);
    g_mkdir_with_parents(device_folder_.c_str(), 0700);
    g_mkdir_with_parents((home_ + "/cinerra/cache").c_str(), 0700);
    // These keys must be set before the settings are read below, or the engine would start with
    // other paths and without the catalogue.
    GConfClient* gconf = gconf_client_get_default();
    gconf_client_set_string(gconf, "/apps/cinerra/internal_mmc_path", device_folder_.c_str(),
                            nullptr);
    gconf_client_set_string(gconf, "/apps/cinerra/first_start_catalogue",
                            www_.file("service.xml").c_str(), nullptr);
    g_object_unref(gconf);

    // An instance kept from an earlier test is used again, so the program is not registered twice
    // in one process.
    if (kesto_ == nullptr)
      kesto_ = kesto_initialize("cinerra", "1.0", FALSE, g_main_context_default());
    config_ = iptv_get_application_config(kesto_);
    ASSERT_NE(config_, nullptr);
    // Set before the engine starts, so the first fetch of the catalogue does not depend on the
    // machine's real network state.
    netvo_force_state(NETVO_FORCE_ONLINE);
    appdata.program = talvik_program_get_instance();
    appdata.config = config_;
    appdata.kesto_context = kesto_;
    uiconfig = config_;
    GError* error = nullptr;
    ASSERT_TRUE(UIC_init_engine(config_, kesto_, TRUE, &error)) << (error ? error->message : "");
    // Set only after the engine started successfully, so the flag does not claim an engine that
    // failed to start.
    started_ = true;
    network_connect();

    cnrtest::open_main_window(&window_, &mainview_, &mv_);
    ASSERT_TRUE(main_view_add_myvideos(mv_));
    ASSERT_TRUE(main_view_add_internetvideos(mv_));
    ASSERT_TRUE(ui_main_add_services(mainview_));
    gtk_widget_show_all(window_);
    pump(200);
  }

  void TearDown() override {
    // The engine stops first, while its settings are still in place. The GConf keys outlive the
    // process, so they are removed for whatever runs next.
    Vod::TearDown();
    uiconfig = nullptr;
    GConfClient* gconf = gconf_client_get_default();
    gconf_client_unset(gconf, "/apps/cinerra/internal_mmc_path", nullptr);
    gconf_client_unset(gconf, "/apps/cinerra/first_start_catalogue", nullptr);
    g_object_unref(gconf);
  }

  // Feeds of the full view with the number of their videos.
  std::vector<std::string> feeds() {
    // Gives title and number of videos as one text, such as "Colour bars 3". Sorted, so the result
    // does not depend on the order in which the feeds arrive.
    std::vector<std::string> out;
    GtkTreeModel* m = vodcast->treeModel;
    GtkTreeIter feed;
    for (gboolean f = gtk_tree_model_get_iter_first(m, &feed); f;
         f = gtk_tree_model_iter_next(m, &feed)) {
      gchar* t = nullptr;
      gtk_tree_model_get(m, &feed, VOD_COL_TITLE, &t, -1);
      out.push_back(std::string(t != nullptr ? t : "") + " " +
                    std::to_string(gtk_tree_model_iter_n_children(m, &feed)));
      g_free(t);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A folder in the test user's home that stands for the device memory; SetUp() empties it and
  // makes it again.
  std::string device_folder_ = std::string(g_get_home_dir()) + "/device-memory";
};

TEST_F(FirstStart, ShowsTheCataloguesFeedsAndDownloadsFromTheWindow) {
  // The numbers are the videos per feed; their sum, 5, is the row count expected in the pane.
  const std::vector<std::string> want = {"Bouncing ball 2", "Colour bars 3"};
  // The feeds are fetched in the background after the start, so the full list is awaited and not
  // read once.
  ASSERT_TRUE(pump_until([&] { return feeds() == want; }, 20000))
      << testing::PrintToString(feeds());
  ASSERT_TRUE(pump_until([&] { return pane_rows().size() == 5; }, 5000))
      << testing::PrintToString(pane_rows());
  shot("first-start-pane.png");
  open_full_view();
  shot("first-start-full-view.png");
  // The content sits in the theme's frame, not against the window's edges.
  PaneContent* frame = nullptr;
  GList* parts = gtk_container_get_children(GTK_CONTAINER(vodcast->fixed_full));
  // The frame has no name to look it up by, so it is found by its type among the view's children.
  for (GList* l = parts; l != nullptr; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, pane_content_get_type()))
      frame = static_cast<PaneContent*>(l->data);
  g_list_free(parts);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->left != nullptr && frame->right != nullptr && frame->top != nullptr &&
              frame->bottom != nullptr);
  EXPECT_GT(frame->left_area->allocation.width, 0);
  // A tap on a feed's row (not only on the tree's small arrow) opens it and
  // a second one folds it; the rows are a finger high.
  GtkTreePath* first = gtk_tree_path_new_first();
  GtkTreeViewColumn* text_column = gtk_tree_view_get_column(GTK_TREE_VIEW(vodcast->treeView), 2);
  GdkRectangle cell;
  // The background area covers the full height of the row, spacing included, and so the whole area
  // a finger can hit.
  gtk_tree_view_get_background_area(GTK_TREE_VIEW(vodcast->treeView), first, text_column, &cell);
  EXPECT_GE(cell.height, 40);
  // The feed must be folded at first, or the tap would close it and the next check would fail.
  ASSERT_FALSE(gtk_tree_view_row_expanded(GTK_TREE_VIEW(vodcast->treeView), first));
  tap(vodcast->treeView, first, text_column);
  EXPECT_TRUE(gtk_tree_view_row_expanded(GTK_TREE_VIEW(vodcast->treeView), first));
  shot("first-start-feed-open.png");
  // The widest size the column may show fits it, in the cell's bold face.
  {
    GtkTreeViewColumn* size_column = gtk_tree_view_get_column(GTK_TREE_VIEW(vodcast->treeView), 3);
    // The text comes from the function that fills the column, so a change of its format is
    // measured here as well.
    gchar* widest = vod_size_text(1023u * 1024u);
    PangoLayout* layout = gtk_widget_create_pango_layout(vodcast->treeView, widest);
    PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_12);
    // Bold letters are wider than normal ones, so the column is measured against the wider case.
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    gint tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    // Example: a text 60 pixels wide needs a column of at least 68.
    EXPECT_LE(tw + 8, gtk_tree_view_column_get_width(size_column))
        << widest << ": the cell's padding and a gap before the date";
    pango_font_description_free(font);
    g_object_unref(layout);
    g_free(widest);
  }
  tap(vodcast->treeView, first, text_column);
  EXPECT_FALSE(gtk_tree_view_row_expanded(GTK_TREE_VIEW(vodcast->treeView), first));
  gtk_tree_path_free(first);
  tap_video("Colour bars, part 1", vodcast->progress_column);
  ASSERT_TRUE(pump_until([&] { return button_of("Colour bars, part 1") == PPROGRESS_PLAY; }))
      << testing::PrintToString(messages());
  // The name under which the file is stored is not assumed. The folder is listed instead, and it
  // must hold exactly one file.
  std::vector<std::string> stored;
  if (GDir* d = g_dir_open((device_folder_ + "/cinerra/videos").c_str(), 0, nullptr)) {
    while (const gchar* n = g_dir_read_name(d)) stored.push_back(n);
    g_dir_close(d);
  }
  ASSERT_EQ(stored.size(), 1u) << testing::PrintToString(stored);
  // Compares the stored file with the one the server offers, byte for byte.
  EXPECT_TRUE(cnrtest::read_file(device_folder_ + "/cinerra/videos/" + stored[0]) ==
              cnrtest::read_file(www_.file("videos/bars-1.ogv")));
}

}  // namespace
