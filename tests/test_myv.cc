// The My Videos view in a real window on Xvfb: two real loop-mounted memories
// in a private mount namespace (card insertion and removal are real mount
// events, free space is real), small real video files, the menu's commands
// through the real store, and the MIME opener handing files to a registered
// handler script that records what it was asked to open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app_config.h"
#include "card_mounts.h"
#include "contrast_check.h"
#include "cases.h"
#include "harness.h"
#include "main_view.h"
#include "main_window_util.h"
#include "media.h"
#include "mmc.h"
#include "myv.h"
#include "myv_menu.h"
#include "myvideos_manager.h"
#include "talvik.h"
#include "test_env.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_test_util.h"

namespace {

using cnrtest::lines_of;
using cnrtest::pump;
using cnrtest::pump_until;
using cnrtest::when_dialog;

// Gives the text in the language in use, or the id itself when there is no translation, so a
// comparison with it holds in both cases. The result belongs to gettext and is not freed.
const char* T(const char* id) { return dgettext("cinerra", id); }

// Both folders lie on the loop-mounted memories, and SetUp hands them to the configuration as the
// download folders. Device videos are registered under identity 0, card videos under card_id_.
const std::string kDeviceVideos = "/media/mmc2/cinerra/videos";
const std::string kCardVideos = "/media/mmc1/cinerra/videos";

// Ten small frames without sound keep the files tiny, since the mounted memories are small too.
// The same bytes go into each file that add_video() writes, and their length is the size it
// registers.
const std::string& video_bytes() {
  cnrtest::MediaFormat format;
  format.frames = 10;
  format.width = 64;
  format.height = 48;
  format.sound = false;
  return cnrtest::media_bytes(format);
}

// The first widget of that type under w, depth first.
GtkWidget* find_widget(GtkWidget* w, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  // The list is new and has to be freed, but the widgets in it stay owned by their container.
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  // The loop stops at the first hit, so later siblings are not searched.
  for (GList* l = kids; l != nullptr && found == nullptr; l = l->next)
    found = find_widget(GTK_WIDGET(l->data), type);
  g_list_free(kids);
  return found;
}

// Collects matches in the same depth-first order as find_widget(), and goes on below a match. The
// order matters to callers: MyvSort takes the first combo box as the sort key and the second as
// the direction.
std::vector<GtkWidget*> find_all(GtkWidget* w, GType type) {
  std::vector<GtkWidget*> out;
  if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) out.push_back(w);
  if (GTK_IS_CONTAINER(w)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = kids; l != nullptr; l = l->next) {
      auto more = find_all(GTK_WIDGET(l->data), type);
      out.insert(out.end(), more.begin(), more.end());
    }
    g_list_free(kids);
  }
  return out;
}

class MyvView : public testing::Test {
 protected:
  // The order of the steps counts. The memories are mounted before the monitor starts, the monitor
  // runs before the card's identity is asked for, and the store is up before downloads and the
  // globals of the user interface are set. The window is left to open_window(), so that a test can
  // add videos first.
  void SetUp() override {
    CARDS_OR_SKIP();
    ASSERT_TRUE(cnrtest::ui_init());
    device_ = std::make_unique<cards::Card>(16);
    ASSERT_TRUE(device_->ok() && card_.ok());
    ASSERT_TRUE(device_->mount_at(cards::kInternal));
    ASSERT_TRUE(card_.mount_at(cards::kRemovable));
    ASSERT_TRUE(cnr_mmc_initialize());
    log_ = home_.file("messages.log");
    opened_ = home_.file("opened.log");
    // Messages shown to the user end up as lines in this file, which said() and logged() search.
    g_setenv("TALVIK_MESSAGE_LOG", log_.c_str(), TRUE);
    std::string bin = home_.file("bin");
    // The script writes one line per argument, so three videos give three lines whether they are
    // opened by one call or by three.
    ASSERT_TRUE(cnrtest::write_file(
        bin + "/opener", "#!/bin/sh\nfor a in \"$@\"; do printf 'opened [%s]\\n' \"$a\" >> " +
                             opened_ + "; done\n"));
    chmod((bin + "/opener").c_str(), 0755);
    chmod(home_.path().c_str(), 0755);
    ASSERT_TRUE(cnrtest::write_file(
        std::string(g_get_home_dir()) + "/.local/share/applications/cnr-myv-opener.desktop",
        "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + bin +
            "/opener %F\nMimeType=video/webm;\n"));
    // Makes the script the default for video/webm. Nothing is registered here for other types,
    // which the play test uses for a file that cannot be opened.
    ASSERT_TRUE(cnrtest::write_file(std::string(g_get_home_dir()) + "/.config/mimeapps.list",
                                    "[Default Applications]\nvideo/webm=cnr-myv-opener.desktop\n"));
    // The strings are separate heap copies because TearDown hands the whole structure to
    // iptv_free_config().
    config_ = g_new0(iptv_application_config_t, 1);
    config_->mmc_path = g_strdup(cards::kRemovable);
    config_->internal_mmc_path = g_strdup(cards::kInternal);
    config_->local_db_name = g_strdup(home_.file("cinerra/myvideos.db").c_str());
    config_->mmc_db_name = g_strdup("/media/mmc1/cinerra/myvideos.db");
    config_->local_download_path = g_strdup(kDeviceVideos.c_str());
    config_->mmc_download_path = g_strdup(kCardVideos.c_str());
    config_->player_cmd = g_strdup("");
    config_->memory_type = 1;
    config_->player_type = 0;
    ASSERT_EQ(mv_initialize(config_), MYVIDEOS_MANAGER_OK);
    // Set only once the store has started. A failed ASSERT above leaves SetUp early, and TearDown
    // then must not shut down the store or the downloads.
    started_ = true;
    // Card videos are registered under this identity, so it is read while the card is mounted and
    // the monitor is running.
    card_id_ = cnr_mmc_get_id();
    cnr_download_initialize();
    cnr_download_set_memory_paths(config_->mmc_path, config_->internal_mmc_path);
    // These globals point at config_ without owning it; TearDown clears them before the structure
    // is freed.
    uiconfig = config_;
    appdata.config = config_;
    appdata.program = talvik_program_get_instance();
    talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
  }

  // The window comes after the videos so that the pane starts filled.
  void open_window() {
    cnrtest::open_main_window(&window_, &mainview_, &mv_);
    ASSERT_TRUE(main_view_add_myvideos(mv_));
    // The page just added is the last one in the list. w_ belongs to that page, so a test that
    // destroys the window must call open_window() again before using w_.
    page_ = static_cast<FullviewPage*>(g_list_last(mv_->fullview_list)->data);
    w_ = static_cast<myv_widgets_t*>(page_->user_data);
    gtk_widget_show_all(window_);
    pump(150);
  }

  // Goes backwards through SetUp: the window is destroyed while the store, the monitor and the
  // configuration still exist, and pump() lets pending work of the widgets finish before those go.
  // gtest also calls this after a skip, hence the checks of window_ and started_.
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump();
    appdata.window = nullptr;
    appdata.config = nullptr;
    uiconfig = nullptr;
    if (started_) {
      cnr_download_deinitialize();
      mv_deinitialize();
    }
    cnr_mmc_deinitialize();
    iptv_free_config(config_);
    g_unsetenv("TALVIK_MESSAGE_LOG");
  }

  // Writes a real file and registers it in the store, returning the store's id for it. The
  // parameter finished is a small offset that sets the age order: 1000 becomes 1797501000 and is
  // older than 2000.
  gint add_video(guint32 mmc_id, const std::string& folder, const std::string& filename,
                 const std::string& title, time_t finished, gboolean played = FALSE) {
    finished += 1797500000;  // mid-December 2026, for dates that read right in the pictures
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(cnrtest::write_file(folder + "/" + filename, video_bytes()));
    // The strings are borrowed from the arguments for the length of the call, so this item must
    // not be given to mv_item_free().
    mv_item_t item{};
    item.mmc_id = static_cast<gint>(mmc_id);
    item.title = const_cast<gchar*>(title.c_str());
    item.description = const_cast<gchar*>("About it");
    item.path = const_cast<gchar*>(folder.c_str());
    item.filename = const_cast<gchar*>(filename.c_str());
    item.video_url = const_cast<gchar*>("http://example.org/v.webm");
    item.size = static_cast<gint>(video_bytes().size());
    item.downloaded = TRUE;
    item.played = played;
    item.time_added = finished - 10;
    item.time_finished = finished;
    item.program_id = -1;
    return mv_add_video_item(mmc_id, &item);
  }

  void open_full() {
    ASSERT_TRUE(main_view_open_view(mv_, MYVIDEOS_VIEW_ID));
    pump(150);
  }

  // Pumps after the selection so that the video list has been refilled by the time titles() is
  // read. Needs open_window() first, like the other helpers that use w_.
  bool select_folder(const std::string& path) {
    bool ok = myv_select_folder(path.c_str(), nullptr, w_);
    pump();
    return ok;
  }

  // Reads one text column of a single level, the top one when parent is null, in the order shown.
  // A level without rows gives an empty vector, and a row without text gives an empty string.
  std::vector<std::string> column(GtkTreeModel* model, int col, GtkTreeIter* parent = nullptr) {
    std::vector<std::string> out;
    GtkTreeIter it;
    if (!gtk_tree_model_iter_children(model, &it, parent)) return out;
    do {
      gchar* s = nullptr;
      gtk_tree_model_get(model, &it, col, &s, -1);
      out.push_back(s != nullptr ? s : "");
      // gtk_tree_model_get() hands out a copy of the string.
      g_free(s);
    } while (gtk_tree_model_iter_next(model, &it));
    return out;
  }
  std::vector<std::string> titles() {
    return column(GTK_TREE_MODEL(w_->videoModel), MYV_VIDEO_TITLE);
  }
  // Only the top level is read, so subfolders do not appear: the result has one name per memory
  // now shown.
  std::vector<std::string> roots() {
    return column(GTK_TREE_MODEL(w_->folderModel), MYV_FOLDER_NAME);
  }

  // Selects the video rows with these titles and gives the list the focus.
  void select_videos(const std::vector<std::string>& want) {
    // The old selection is dropped first, so an empty list of titles leaves nothing selected.
    // Focus and active_view are both set because the commands act on the folder instead when the
    // folder tree is the active view.
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(w_->videos));
    gtk_tree_selection_unselect_all(sel);
    GtkTreeModel* model = GTK_TREE_MODEL(w_->videoModel);
    GtkTreeIter it;
    // An empty model has no first row, so the loop body must not run even once.
    if (gtk_tree_model_get_iter_first(model, &it)) do {
        gchar* t = nullptr;
        gtk_tree_model_get(model, &it, MYV_VIDEO_TITLE, &t, -1);
        if (std::find(want.begin(), want.end(), std::string(t)) != want.end())
          gtk_tree_selection_select_iter(sel, &it);
        g_free(t);
      } while (gtk_tree_model_iter_next(model, &it));
    gtk_widget_grab_focus(w_->videos);
    w_->active_view = w_->videos;
    pump();
  }

  // The counterpart of select_videos(): Rename, Delete and Moveto now apply to the selected
  // folder. Tests call it again before each folder command.
  void focus_folders() {
    gtk_widget_grab_focus(w_->folders);
    w_->active_view = w_->folders;
  }

  // As from the menu: opening it sets the sensitivities first.
  void run(const char* action) {
    myvideo_menu_file_activated(nullptr, w_);
    // GTK ignores the activation of an insensitive action, so a wrongly disabled command does
    // nothing here and shows up as a missing effect. For a command with a dialog, when_dialog()
    // has to be called before run(), because the answer is needed while the command is still going
    // on.
    gtk_action_activate(gtk_action_group_get_action(w_->actionGroup, action));
    pump();
  }

  // Reports the state as it stands. The sensitivities that opening the menu sets are current only
  // after run() or myvideo_menu_file_activated().
  bool sensitive(const char* action) {
    return gtk_action_get_sensitive(gtk_action_group_get_action(w_->actionGroup, action));
  }

  // With an image name it tells whether the row carries that picture; with nullptr it tells
  // whether the row has no mark at all. A title that is not listed gives false in both cases.
  bool mark_of(const std::string& title, const char* image) {
    GtkTreeModel* model = GTK_TREE_MODEL(w_->videoModel);
    GtkTreeIter it;
    if (gtk_tree_model_get_iter_first(model, &it)) do {
        gchar* t = nullptr;
        GdkPixbuf* mark = nullptr;
        gtk_tree_model_get(model, &it, MYV_VIDEO_TITLE, &t, MYV_VIDEO_MARK, &mark, -1);
        bool same = title == t;
        g_free(t);
        if (same) {
          bool has = mark != nullptr;
          bool match = false;
          if (has && image != nullptr) {
            GdkPixbuf* want = ui_graphics_cache_get_pixbuf(image);
            // Comparing pointers is enough because the model and the cache share one pixbuf per
            // image name. Both lookups return a reference, and both are dropped here.
            match = want == mark;
            g_object_unref(want);
          }
          if (mark != nullptr) g_object_unref(mark);
          return image == nullptr ? !has : match;
        }
      } while (gtk_tree_model_iter_next(model, &it));
    return false;
  }

  // Looks for the whole banner line anywhere in the log, so it shows that the text appeared at
  // some time since SetUp, not that it was the latest message.
  bool said(const std::string& text) {
    auto m = lines_of(log_);
    return std::find(m.begin(), m.end(), "banner: " + text) != m.end();
  }
  // Takes the line with its own prefix, for messages that are not banners, such as "note: Moving
  // video 1 of 3".
  bool logged(const std::string& line) {
    auto m = lines_of(log_);
    return std::find(m.begin(), m.end(), line) != m.end();
  }

  std::string shot(const std::string& name) {
    // Outside the program's own temporary folder, which goes at exit.
    const char* chosen = g_getenv("CNR_SCREENSHOT_DIR");
    std::string dir = chosen != nullptr ? chosen : "/tmp/cinerra-screenshots";
    g_mkdir_with_parents(dir.c_str(), 0777);
    std::string path = dir + "/" + name;
    // The screenshot shows window_, including when this is called from inside a dialog's callback.
    EXPECT_TRUE(cnrtest::save_screenshot(window_, path));
    return path;
  }

  // Declared first and so destroyed last: the log, the opener script and the device database stay
  // in place until the other members are gone.
  cnrtest::TempDir home_{"cnrmyvhome"};
  std::unique_ptr<cards::Card> device_;
  cards::Card card_{8};
  iptv_application_config_t* config_ = nullptr;
  bool started_ = false;
  guint32 card_id_ = 0;
  std::string log_, opened_;
  GtkWidget* window_ = nullptr;
  GtkWidget* mainview_ = nullptr;
  MainView* mv_ = nullptr;
  FullviewPage* page_ = nullptr;
  myv_widgets_t* w_ = nullptr;
};

// len counts bytes, and lines is the number of breaks, not of lines: with 2 the text gets at most
// three lines, and the third takes whatever is left.
struct WrapCase {
  const char* what;
  std::string in;
  guint len, lines;
  std::string out;
};

class MyvWrap : public testing::TestWithParam<WrapCase> {};

// Checks validity as well as the text, because a cut inside a character would leave bytes that are
// not UTF-8.
TEST_P(MyvWrap, BreaksOnCharacterBoundaries) {
  const WrapCase& c = GetParam();
  gchar* got = _wrap_text(c.in.c_str(), c.len, c.lines);
  EXPECT_EQ(std::string(got), c.out);
  EXPECT_TRUE(g_utf8_validate(got, -1, nullptr));
  g_free(got);
}

// In the é case the first three bytes would be a, b and half of é, so the line ends after "ab".
// The second line takes é, which is two bytes, and c, and d is the rest. The eighty characters
// split into 35, 35 and 10.
INSTANTIATE_TEST_SUITE_P(
    MyvText, MyvWrap,
    testing::Values(WrapCase{"two whole lines", "abcdefgh", 3, 2, "abc\ndef\ngh"},
                    WrapCase{"the rest on the last line", "abcdefghijk", 3, 2, "abc\ndef\nghijk"},
                    WrapCase{"short", "abc", 3, 2, "abc"},
                    // é would be split after byte 3
                    WrapCase{"a letter of two bytes",
                             "ab\xc3\xa9"
                             "cd",
                             3, 2,
                             "ab\n\xc3\xa9"
                             "c\nd"},
                    WrapCase{"eighty characters", std::string(80, 'x'), 35, 2,
                             std::string(35, 'x') + "\n" + std::string(35, 'x') + "\n" +
                                 std::string(10, 'x')}),
    cnrtest::ByWhat());

// Sizes are in bytes.
struct SizeCase {
  const char* what;
  guint size;
  const char* text;  // nullptr: the translated "n/a"
};

class MyvSize : public testing::TestWithParam<SizeCase> {};

TEST_P(MyvSize, UsesWholeUnits) {
  ASSERT_TRUE(cnrtest::ui_init());
  gchar* t = myv_get_size(GetParam().size);
  EXPECT_STREQ(t, GetParam().text != nullptr ? GetParam().text : T("qtn_cinerra_size_n_a"));
  g_free(t);
}

// Units are cut, not rounded: 1048575 / 1024 is just under 1024 and gives "1023 kB", while one
// byte more is exactly 1 MB. Anything under 1024 bytes has no whole kilobyte and gets the "n/a"
// text.
INSTANTIATE_TEST_SUITE_P(MyvText, MyvSize,
                         testing::Values(SizeCase{"nothing", 0, "n/a"},
                                         SizeCase{"under a kilobyte", 1023, nullptr},
                                         SizeCase{"under a megabyte", 1048575, "1023 kB"},
                                         SizeCase{"a megabyte", 1048576, "1 MB"},
                                         SizeCase{"a gigabyte", 1073741824u, "1 GB"}),
                         cnrtest::ByWhat());

TEST_F(MyvView, PaneShowsTheFourNewestOfBothMemoriesAndPlaysOnTheSecondTap) {
  open_window();
  // With no videos the pane holds the notice as its child; once there are some, preview_list takes
  // that place.
  EXPECT_EQ(gtk_widget_get_parent(w_->no_videos), w_->preview);
  shot("myv-pane-empty.png");
  gtk_widget_destroy(window_);
  // Cleared so that TearDown does not destroy the window a second time; open_window() sets it
  // again below.
  window_ = nullptr;
  pump();

  add_video(0, kDeviceVideos, "one.webm", "Oldest on the device", 1000);
  add_video(card_id_, kCardVideos, "two.webm", "Second on the card", 2000, TRUE);
  add_video(0, kDeviceVideos, "three.webm", "Third on the device", 3000);
  add_video(card_id_, kCardVideos, "four.webm", "A title long enough to need a break in the pane",
            4000);
  add_video(0, kDeviceVideos, "five.webm", "Newest", 5000);
  open_window();
  // The newest comes first: finishing offsets 5000, 4000, 3000 and 2000 fill the four rows, and
  // 1000 drops out. A video already played still counts, as the last row shows.
  auto pane = column(GTK_TREE_MODEL(w_->previewModel), MYV_PANE_TITLE);
  ASSERT_EQ(pane.size(), 4u);
  EXPECT_EQ(pane[0], "Newest");
  // The break falls after 35 characters, which here is the end of the word "break"; the space
  // after it therefore starts the second line.
  EXPECT_EQ(pane[1], "A title long enough to need a break\n in the pane");
  EXPECT_EQ(pane[3], "Second on the card");
  EXPECT_EQ(gtk_widget_get_parent(w_->preview_list), w_->preview);
  shot("myv-pane.png");

  GtkTreePath* first = gtk_tree_path_new_from_string("0");
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(w_->preview_list), first, nullptr, FALSE);
  // The opener runs as a separate process, so an unwanted start needs some time before it would
  // show up in the log.
  pump(300);
  EXPECT_TRUE(lines_of(opened_).empty()) << "the first tap only selects";
  // A tap elsewhere and back is again a first tap of that row.
  GtkTreePath* second = gtk_tree_path_new_from_string("1");
  // Row 1 takes the cursor, then row 0 gets it back, which counts as a first tap again. The signal
  // emitted next, with the cursor unmoved, is the second tap and starts the video.
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(w_->preview_list), second, nullptr, FALSE);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(w_->preview_list), first, nullptr, FALSE);
  g_signal_emit_by_name(w_->preview_list, "cursor-changed");
  ASSERT_TRUE(cnrtest::pump_until([&] { return !lines_of(opened_).empty(); }, 5000));
  EXPECT_EQ(lines_of(opened_).back(), "opened [" + kDeviceVideos + "/five.webm]");
  gtk_tree_path_free(first);
  gtk_tree_path_free(second);
}

TEST_F(MyvView, FullViewListsFoldersAndVideosWithMarksAndTheFreeMemoryOfTheFolder) {
  add_video(0, kDeviceVideos, "a.webm", "Alpha", 1000);
  add_video(0, kDeviceVideos, "b.webm", "Beta", 2000);
  add_video(card_id_, kCardVideos, "c.webm", "Gamma on card", 3000);
  // A file whose name starts with a dot, as an unfinished download has; it is not registered in
  // the store.
  ASSERT_TRUE(cnrtest::write_file(kDeviceVideos + "/.partial.webm", "x"));
  ASSERT_EQ(mv_create_folder(0, kDeviceVideos.c_str(), "Films"), MYVIDEOS_MANAGER_OK);
  ASSERT_EQ(mv_set_video_protected(const_cast<gchar*>((kDeviceVideos + "/b.webm").c_str()), TRUE),
            MYVIDEOS_MANAGER_OK);
  open_window();
  open_full();
  EXPECT_EQ(roots(), (std::vector<std::string>{"Device memory", "Memory card"}));
  EXPECT_TRUE(select_folder(kDeviceVideos));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha", "Beta"}))
      << "hidden downloads stay hidden";
  EXPECT_TRUE(mark_of("Alpha", "qgn_deletion_warning")) << "below 50 MiB free: the next to go";
  // Protection takes Beta out of the videos that may be deleted, so its mark is the lock and not
  // the warning.
  EXPECT_TRUE(mark_of("Beta", "qgn_list_restricted_access"));
  // The text is built for the memory of the selected folder and is a new string. The expected
  // percentage is asked for right after it, so both see the same free space.
  gchar* text = myv_free_memory_text(w_);
  gchar* want = g_strdup_printf(T("qtn_cinerra_free_memory"),
                                mv_get_free_space_percentage(MYVIDEOS_MEMORY_DEVICE, FALSE));
  EXPECT_STREQ(text, want);
  g_free(text);
  g_free(want);
  shot("myv-full.png");
  // The folder column keeps its width whatever the list beside it shows
  // and however many folders are open.
  const gint folder_width = w_->scroller2->allocation.width;

  EXPECT_TRUE(select_folder(kDeviceVideos + "/Films"));
  EXPECT_TRUE(titles().empty());
  // The slot holds a single child, so finding the notice there also means that the video list is
  // out of it.
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(w_->video_slot)), w_->no_files);
  EXPECT_FALSE(sensitive("Sort"));
  gtk_tree_view_collapse_all(GTK_TREE_VIEW(w_->folders));
  pump();
  // Collapsing and expanding the tree changes the width its names need; the column has to keep the
  // width measured above all the same.
  EXPECT_EQ(w_->scroller2->allocation.width, folder_width);
  gtk_tree_view_expand_all(GTK_TREE_VIEW(w_->folders));
  pump();
  EXPECT_EQ(w_->scroller2->allocation.width, folder_width);

  EXPECT_TRUE(select_folder(kCardVideos));
  EXPECT_EQ(w_->scroller2->allocation.width, folder_width);
  // The same view now describes the card: mmcActive follows the selected folder, and the free
  // memory below is that of the card.
  EXPECT_TRUE(w_->mmcActive);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Gamma on card"}));
  text = myv_free_memory_text(w_);
  want = g_strdup_printf(T("qtn_cinerra_free_memory"),
                         mv_get_free_space_percentage(MYVIDEOS_MEMORY_MMC, FALSE));
  EXPECT_STREQ(text, want);
  g_free(text);
  g_free(want);

  // The folder-tree keys: Right into the list, Left back.
  focus_folders();
  EXPECT_TRUE(myv_hardkey_cb(GDK_Right, w_));
  EXPECT_EQ(w_->active_view, w_->videos);
  EXPECT_TRUE(myv_hardkey_cb(GDK_Left, w_));
  EXPECT_EQ(w_->active_view, w_->folders);
  // Escape closes the full view; -1 is the answer when none is open.
  cnrtest::press_key(window_, GDK_Escape);
  EXPECT_EQ(main_view_get_current_view_id(mv_), -1);
}

TEST_F(MyvView, CardRemovalAndInsertionFollowTheMounts) {
  add_video(card_id_, kCardVideos, "c.webm", "On the card", 3000);
  open_window();
  open_full();
  ASSERT_TRUE(select_folder(kCardVideos));
  ASSERT_EQ(roots().size(), 2u);
  // A lazy unmount detaches the card at once, even while something still uses it, much like
  // pulling it out. released() becomes true later, when the last user has let go.
  ASSERT_TRUE(card_.unmount_lazily());
  ASSERT_TRUE(cnrtest::pump_until([&] { return roots().size() == 1; }, 5000));
  // An open file or database on the card would keep it in use, so this fails when the view or the
  // store does not close what it had there.
  ASSERT_TRUE(cnrtest::pump_until([&] { return card_.released(); }, 5000))
      << "nothing of the view holds the card";
  EXPECT_EQ(roots(), (std::vector<std::string>{"Device memory"}));
  EXPECT_EQ(column(GTK_TREE_MODEL(w_->previewModel), MYV_PANE_TITLE).size(), 0u);
  EXPECT_NE(w_->last_active_folder, nullptr) << "the device folder is selected instead";
  EXPECT_FALSE(w_->mmcActive);
  // The same card comes back with its files and identity, so its video is listed again without
  // being added a second time.
  ASSERT_TRUE(card_.mount_at(cards::kRemovable));
  ASSERT_TRUE(cnrtest::pump_until([&] { return roots().size() == 2; }, 5000));
  EXPECT_TRUE(select_folder(kCardVideos));
  EXPECT_EQ(titles(), (std::vector<std::string>{"On the card"}));

  // Pulled out while the rename dialog waits: the rename fails with the
  // card's banner and the view carries on without the card.
  select_videos({"On the card"});
  // Runs while Rename waits for its answer. The card goes first, and the callback waits until the
  // monitor has noticed, so the OK is given when the card is known to be absent.
  when_dialog([this](GtkDialog* d) {
    EXPECT_TRUE(card_.unmount_lazily());
    EXPECT_TRUE(cnrtest::pump_until([] { return !cnr_mmc_is_present(1); }, 5000));
    gtk_entry_set_text(GTK_ENTRY(find_widget(GTK_WIDGET(d), GTK_TYPE_ENTRY)), "Renamed");
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  run("Rename");
  EXPECT_TRUE(said(T("qtn_cinerra_info_memory_card_not_present")));
  EXPECT_EQ(roots(), (std::vector<std::string>{"Device memory"}));
  EXPECT_TRUE(titles().empty());
}

TEST_F(MyvView, ANewCardShowsItsRootAndGetsItsFolderOnFirstUse) {
  open_window();
  open_full();
  ASSERT_TRUE(card_.unmount_lazily());
  ASSERT_TRUE(cnrtest::pump_until([&] { return roots().size() == 1; }, 5000));
  cards::Card fresh(8);
  ASSERT_TRUE(fresh.ok() && fresh.mount_at(cards::kRemovable));
  // Checked straight after mounting, before the main loop runs again, so the program has had no
  // chance to create the folder yet. That makes the check for the folder further down meaningful.
  ASSERT_FALSE(cnrtest::file_exists(kCardVideos));
  ASSERT_TRUE(cnrtest::pump_until([&] { return roots().size() == 2; }, 5000));
  EXPECT_TRUE(g_file_test(kCardVideos.c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_TRUE(select_folder(kCardVideos));
  // This card is a local object and goes before TearDown runs, so it is unmounted here and the
  // view is given time to drop it.
  ASSERT_TRUE(fresh.unmount_lazily());
  ASSERT_TRUE(cnrtest::pump_until([&] { return roots().size() == 1; }, 5000));
}

TEST_F(MyvView, AFileCopiedIntoTheShownFolderAppearsWithItsName) {
  open_window();
  open_full();
  ASSERT_TRUE(select_folder(kDeviceVideos));
  ASSERT_TRUE(titles().empty());
  // Written straight into the folder and not registered, so there is no title and the file name is
  // shown instead. Nothing asks the view to reload: it has to notice the file by itself.
  ASSERT_TRUE(cnrtest::write_file(kDeviceVideos + "/copied.webm", video_bytes()));
  ASSERT_TRUE(cnrtest::pump_until([&] { return !titles().empty(); }, 5000));
  EXPECT_EQ(titles(), (std::vector<std::string>{"copied.webm"}));
}

TEST_F(MyvView, ProtectUnprotectDeleteAndTheLowSpaceLoopSparesProtectedVideos) {
  add_video(0, kDeviceVideos, "a.webm", "Alpha", 1000);
  add_video(0, kDeviceVideos, "b.webm", "Beta", 2000);
  add_video(0, kDeviceVideos, "c.webm", "Gamma", 3000);
  open_window();
  open_full();
  ASSERT_TRUE(select_folder(kDeviceVideos));

  // Details with nothing selected must answer with a banner; no dialog is expected, so none is
  // prepared for.
  select_videos({});
  run("Details");
  EXPECT_TRUE(said("No video selected"));
  // Space is low on the small device memory: the oldest unprotected video
  // carries the deletion warning, which counts as a mark.
  EXPECT_TRUE(mark_of("Alpha", "qgn_deletion_warning"));
  // Just one video carries the warning: Beta is unprotected as well, but newer than Alpha.
  EXPECT_TRUE(mark_of("Beta", nullptr));
  select_videos({"Beta"});
  myvideo_menu_file_activated(nullptr, w_);
  EXPECT_TRUE(sensitive("Protect"));
  EXPECT_FALSE(sensitive("Unprotect"));
  // New folders belong to the folder tree, so the command is off while the video list is active.
  EXPECT_FALSE(sensitive("NewFolder"));
  run("Protect");
  EXPECT_TRUE(said("Video protected"));
  EXPECT_TRUE(mark_of("Beta", "qgn_list_restricted_access"));
  // Beta is protected already; selecting it together with Gamma still gives the message for
  // several videos.
  select_videos({"Gamma", "Beta"});
  run("Protect");
  EXPECT_TRUE(said(T("qtn_cinerra_multiple_videos_protected")));
  select_videos({"Alpha"});
  run("Protect");
  EXPECT_TRUE(mark_of("Alpha", "qgn_list_restricted_access"));
  EXPECT_TRUE(mark_of("Gamma", "qgn_list_restricted_access"));
  // Gamma is the newest of the three, but with Alpha and Beta protected it is the one that may go,
  // so the warning moves to it.
  select_videos({"Gamma"});
  run("Unprotect");
  EXPECT_TRUE(said("Protection removed"));
  EXPECT_TRUE(mark_of("Gamma", "qgn_deletion_warning")) << "the next to go is now Gamma";

  // The low-space loop deletes the oldest unprotected video only.
  cnr_download_call_back(0, CNR_DISK_SPACE_WARNING);
  pump();
  EXPECT_TRUE(cnrtest::file_exists(kDeviceVideos + "/a.webm"));
  EXPECT_TRUE(cnrtest::file_exists(kDeviceVideos + "/b.webm"));
  EXPECT_FALSE(cnrtest::file_exists(kDeviceVideos + "/c.webm"));
  ASSERT_TRUE(cnrtest::pump_until([&] { return titles().size() == 2; }, 5000));

  // Two videos, both protected: the protected question, then both go.
  select_videos({"Alpha", "Beta"});
  std::string asked;
  // The question is noted before it is answered, since the dialog is gone once run() returns.
  when_dialog([&](GtkDialog* d) {
    asked = talvik_note_get_description(TALVIK_NOTE(d));
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  run("Delete");
  EXPECT_EQ(asked, T("qtn_cinerra_my_videos_delete_protected_files"));
  EXPECT_FALSE(cnrtest::file_exists(kDeviceVideos + "/a.webm"));
  EXPECT_FALSE(cnrtest::file_exists(kDeviceVideos + "/b.webm"));
  EXPECT_TRUE(titles().empty());
}

TEST_F(MyvView, PlayOpensAllSelectedFilesAndMarksThemPlayed) {
  // The id is kept to ask the store afterwards whether the video counts as played.
  gint a = add_video(0, kDeviceVideos, "a.webm", "Alpha", 1000);
  add_video(0, kDeviceVideos, "b.webm", "Beta", 2000);
  add_video(0, kDeviceVideos, "c.webm", "Gamma", 3000);
  open_window();
  open_full();
  ASSERT_TRUE(select_folder(kDeviceVideos));
  select_videos({"Alpha", "Beta", "Gamma"});
  run("Play");
  ASSERT_TRUE(cnrtest::pump_until([&] { return lines_of(opened_).size() >= 3; }, 5000));
  auto opened = lines_of(opened_);
  // The opener may be started more than once, and the order in which its lines arrive is not
  // fixed.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"opened [" + kDeviceVideos + "/a.webm]",
                                              "opened [" + kDeviceVideos + "/b.webm]",
                                              "opened [" + kDeviceVideos + "/c.webm]"}));
  mv_item_t* item = nullptr;
  ASSERT_EQ(mv_get_video_details(0, a, &item), MYVIDEOS_MANAGER_OK);
  EXPECT_TRUE(item->played);
  // mv_get_video_details() hands over an item of its own, which is freed here before the pointer
  // is used again below.
  mv_item_free(item);

  // Only the file goes and the store is not told, so Play has to find out for itself that there is
  // nothing to open.
  unlink((kDeviceVideos + "/a.webm").c_str());
  select_videos({"Alpha"});
  run("Play");
  EXPECT_TRUE(said("Video file not found"));

  // No application takes the file's type: the user is told, and the video
  // stays unwatched.
  gint odd = add_video(0, kDeviceVideos, "odd.cnrunknown", "Odd", 4000);
  // Replaces the real video that add_video() wrote with four bytes, so that the contents do not
  // give the type away either. The length is passed explicitly because the last byte is a zero.
  ASSERT_TRUE(
      cnrtest::write_file(kDeviceVideos + "/odd.cnrunknown", std::string("\x01\x02\x03\x00", 4)));
  // The video was added directly to the store while the list was on screen, so the list is
  // reloaded before its row is selected.
  myv_reload(w_);
  pump();
  select_videos({"Odd"});
  run("Play");
  EXPECT_TRUE(said(T("qtn_cinerra_info_problem_playing_video")));
  ASSERT_EQ(mv_get_video_details(0, odd, &item), MYVIDEOS_MANAGER_OK);
  EXPECT_FALSE(item->played);
  mv_item_free(item);
}

struct SortCase {
  const char* what;
  // Both are positions in the dialog's two combo boxes; for order, 0 is ascending and 1
  // descending.
  int key, order;  // order -1: the one the dialog preselects for the key
  int preset;      // the order preselected, -1: not checked
  std::vector<std::string> rows;
};

class MyvSort : public MyvView, public testing::WithParamInterface<SortCase> {
 protected:
  // Three videos whose sizes differ by name: the store keeps the size given.
  void add_three() {
    // Added out of order on purpose. By name the rows are Alpha, beta, gamma; by date they are
    // Alpha, gamma, beta, from the offsets 1000, 2000 and 3000.
    add_video(0, kDeviceVideos, "b.webm", "beta.ogv", 3000);
    add_video(0, kDeviceVideos, "a.webm", "Alpha.webm", 1000);
    add_video(0, kDeviceVideos, "c.webm", "gamma", 2000);
  }
};

TEST_P(MyvSort, ByEachKeyAndOrder) {
  const SortCase& c = GetParam();
  add_three();
  open_window();
  open_full();
  ASSERT_TRUE(select_folder(kDeviceVideos));
  // Before any sorting the list is ordered by name, ascending.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha.webm", "beta.ogv", "gamma"}));
  int preset = -1;
  when_dialog([&](GtkDialog* d) {
    shot("myv-sort-dialog-" + cnrtest::case_name(c.what) + ".png");
    auto combos = find_all(GTK_WIDGET(d), GTK_TYPE_COMBO_BOX);
    ASSERT_EQ(combos.size(), 2u);
    // Choosing the key makes the dialog preselect a direction, so that is read after this step and
    // before the case puts its own direction in.
    gtk_combo_box_set_active(GTK_COMBO_BOX(combos[0]), c.key);
    preset = gtk_combo_box_get_active(GTK_COMBO_BOX(combos[1]));
    if (c.order >= 0) gtk_combo_box_set_active(GTK_COMBO_BOX(combos[1]), c.order);
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  run("Sort");
  // The callback has run by now, because run() comes back after the dialog has been answered;
  // preset would still be -1 otherwise.
  if (c.preset >= 0) {
    EXPECT_EQ(preset, c.preset);
  }
  EXPECT_EQ(titles(), c.rows);
}

// With date chosen the preselected order is descending, so the offsets 3000, 2000, 1000 give beta,
// gamma, Alpha. By type gamma comes first because its title has no ending.
INSTANTIATE_TEST_SUITE_P(
    Keys, MyvSort,
    testing::Values(
        SortCase{"date preselects descending", 0, -1, 1, {"beta.ogv", "gamma", "Alpha.webm"}},
        SortCase{"date ascending", 0, 0, -1, {"Alpha.webm", "gamma", "beta.ogv"}},
        SortCase{"name descending", 1, 1, -1, {"gamma", "beta.ogv", "Alpha.webm"}},
        // no ending first, then .ogv, .webm
        SortCase{"type preselects ascending", 3, -1, 0, {"gamma", "beta.ogv", "Alpha.webm"}}),
    cnrtest::ByWhat());

TEST_F(MyvView, TheDetailsDialogShowsTitleSizeAndDescription) {
  add_video(0, kDeviceVideos, "c.webm", "gamma", 2000);
  open_window();
  open_full();
  ASSERT_TRUE(select_folder(kDeviceVideos));
  select_videos({"gamma"});
  std::vector<std::string> labels;
  when_dialog([&](GtkDialog* d) {
    shot("myv-details-dialog.png");
    // The texts are copied while the dialog is open, as its labels go with it.
    for (GtkWidget* l : find_all(GTK_WIDGET(d), GTK_TYPE_LABEL))
      labels.push_back(gtk_label_get_text(GTK_LABEL(l)));
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  run("Details");
  // The expected size is formatted by the view's own function from the length that add_video()
  // registered.
  gchar* size = myv_get_size(static_cast<guint>(video_bytes().size()));
  for (const std::string& want : {std::string("gamma"), std::string(size), std::string("About it")})
    EXPECT_NE(std::find(labels.begin(), labels.end(), want), labels.end()) << want;
  g_free(size);
}

TEST_F(MyvView, FolderCommandsAndRenamingAVideo) {
  add_video(0, kDeviceVideos, "a.webm", "Alpha", 1000);
  open_window();
  open_full();
  ASSERT_TRUE(select_folder(kDeviceVideos));
  focus_folders();
  myvideo_menu_file_activated(nullptr, w_);
  // The folder selected here is the memory's own video folder. It has to stay, so the commands
  // that would change it are off and only a subfolder can be made.
  for (const char* a : {"Rename", "Delete", "Details", "Moveto"}) EXPECT_FALSE(sensitive(a)) << a;
  EXPECT_TRUE(sensitive("NewFolder"));

  when_dialog([](GtkDialog* d) {
    gtk_entry_set_text(GTK_ENTRY(find_widget(GTK_WIDGET(d), GTK_TYPE_ENTRY)), "Holidays");
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  run("NewFolder");
  EXPECT_TRUE(g_file_test((kDeviceVideos + "/Holidays").c_str(), G_FILE_TEST_IS_DIR));
  // The new folder becomes the selected one, which is why Rename and Delete below act on it
  // without another select_folder().
  EXPECT_STREQ(w_->last_active_folder, (kDeviceVideos + "/Holidays").c_str());

  focus_folders();
  when_dialog([](GtkDialog* d) {
    gtk_entry_set_text(GTK_ENTRY(find_widget(GTK_WIDGET(d), GTK_TYPE_ENTRY)), "Trips");
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  run("Rename");
  EXPECT_TRUE(g_file_test((kDeviceVideos + "/Trips").c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_STREQ(w_->last_active_folder, (kDeviceVideos + "/Trips").c_str());

  focus_folders();
  when_dialog([](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_OK); });
  run("Delete");
  EXPECT_FALSE(g_file_test((kDeviceVideos + "/Trips").c_str(), G_FILE_TEST_EXISTS));
  // The selection falls back to the parent folder when the selected one is deleted.
  EXPECT_STREQ(w_->last_active_folder, kDeviceVideos.c_str());

  // Selecting a video makes the list active again, so the same Rename command now changes a title
  // and not a folder.
  select_videos({"Alpha"});
  when_dialog([](GtkDialog* d) {
    gtk_entry_set_text(GTK_ENTRY(find_widget(GTK_WIDGET(d), GTK_TYPE_ENTRY)), "Renamed");
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  run("Rename");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Renamed"}));
  EXPECT_TRUE(cnrtest::file_exists(kDeviceVideos + "/a.webm"))
      << "a registered video keeps its file";
}

// The pane, the full view and every dialog of the view in each theme: every
// text reads at least 4.5 : 1 against what it is drawn on, and a picture of
// each is left to look at.
class MyvLook : public MyvView, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    MyvView::SetUp();
    // A failed ASSERT or a skip in the base SetUp returns from that function only, so it has to be
    // checked here before going on.
    if (HasFatalFailure() || IsSkipped()) return;
    // The theme setting is read through the configuration service.
    own_config_ = !cnr_config_is_initialized(nullptr);
    // Remembered in own_config_, so that TearDown stops the service only if it was started here.
    if (own_config_) cnr_config_initialize(nullptr);
    // Chosen before the test body opens the window, so the widgets are built in this theme from
    // the start.
    cnrlook::choose_theme(GetParam());
  }
  // The window is destroyed by the base class before the theme is given back, so it is never
  // redrawn in another one. This also runs after a skip, when own_config_ is still false.
  void TearDown() override {
    MyvView::TearDown();
    cnrlook::choose_theme(nullptr);
    if (own_config_) cnr_config_deinitialize();
  }
  void shot_of(GtkWidget* window, const std::string& name) {
    std::string path = cnrlook::shot_dir() + "/" + GetParam() + "-myv-" + name + ".png";
    EXPECT_TRUE(cnrtest::save_screenshot(window, path));
  }
  // Runs the menu command, then checks and pictures the dialog it shows and
  // answers it.
  void look_at_dialog_of(const char* action, const std::string& name, gint answer) {
    bool seen = false;
    // The callback takes the name and the answer as copies, and seen by reference so that the wait
    // below learns that the dialog was there.
    when_dialog([this, name, answer, &seen](GtkDialog* d) {
      seen = true;
      cnrlook::expect_readable_dialog(d, name,
                                      [&](const std::string& n) { shot_of(GTK_WIDGET(d), n); });
      gtk_dialog_response(d, answer);
    });
    run(action);
    // The command may return before its dialog comes up, so the loop is pumped until the callback
    // has run.
    ASSERT_TRUE(pump_until([&] { return seen; })) << action << " shows its dialog";
  }
  bool own_config_ = false;
};

TEST_P(MyvLook, PaneFullViewAndDialogsReadInTheTheme) {
  add_video(0, kDeviceVideos, "a.webm", "Alpha", 1000);
  add_video(0, kDeviceVideos, "b.webm", "Beta", 2000, TRUE);
  add_video(card_id_, kCardVideos, "c.webm", "Gamma on card", 3000);
  ASSERT_EQ(mv_create_folder(0, kDeviceVideos.c_str(), "Films"), MYVIDEOS_MANAGER_OK);
  ASSERT_EQ(mv_set_video_protected(const_cast<gchar*>((kDeviceVideos + "/b.webm").c_str()), TRUE),
            MYVIDEOS_MANAGER_OK);
  open_window();
  // Makes sure that the chosen theme is really in use; otherwise the checks below would pass or
  // fail for a different one.
  EXPECT_TRUE(
      g_str_has_suffix(ui_graphics_cache_get_theme_dir(), (std::string("/") + GetParam()).c_str()))
      << ui_graphics_cache_get_theme_dir();
  // Compared with an empty list and not just tested for emptiness, so that a failure prints the
  // texts concerned.
  EXPECT_EQ(cnrlook::unreadable_texts(w_->preview_widget), std::vector<std::string>{});
  shot_of(window_, "pane");

  open_full();
  gtk_tree_view_expand_all(GTK_TREE_VIEW(w_->folders));
  ASSERT_TRUE(select_folder(kDeviceVideos));
  select_videos({"Beta"});
  EXPECT_EQ(cnrlook::unreadable_texts(w_->fixed_full), std::vector<std::string>{});
  shot_of(window_, "full-view");
  // An empty folder shows the notice in place of the list, a text the folder before did not have
  // on screen.
  ASSERT_TRUE(select_folder(kDeviceVideos + "/Films"));
  EXPECT_EQ(cnrlook::unreadable_texts(w_->fixed_full), std::vector<std::string>{});
  shot_of(window_, "empty-folder");

  ASSERT_TRUE(select_folder(kDeviceVideos));
  select_videos({"Alpha"});
  look_at_dialog_of("Details", "details", GTK_RESPONSE_OK);
  select_videos({"Alpha"});
  // From here on the dialogs are cancelled, so Alpha keeps its title, its folder and its file for
  // the next one. The video is selected anew each time to make the list active again.
  look_at_dialog_of("Sort", "sort", GTK_RESPONSE_CANCEL);
  select_videos({"Alpha"});
  look_at_dialog_of("Rename", "rename", GTK_RESPONSE_CANCEL);
  select_videos({"Alpha"});
  look_at_dialog_of("Moveto", "move-to", GTK_RESPONSE_CANCEL);
  select_videos({"Alpha"});
  look_at_dialog_of("Delete", "delete-question", GTK_RESPONSE_CANCEL);
  focus_folders();
  look_at_dialog_of("NewFolder", "new-folder", GTK_RESPONSE_CANCEL);
}

// The theme names serve directly as test names, so they may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Themes, MyvLook, testing::ValuesIn(cnrlook::kThemes),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST_F(MyvView, MovingVideosAndAFolderTreeAcrossMemoriesWithTheProgressNote) {
  for (int i = 1; i <= 3; ++i)
    add_video(0, kDeviceVideos, "v" + std::to_string(i) + ".webm", "Video " + std::to_string(i),
              1000 * i);
  ASSERT_EQ(mv_create_folder(0, kDeviceVideos.c_str(), "Tree"), MYVIDEOS_MANAGER_OK);
  // The folder to be moved holds a protected video, so that both the tree and the protection can
  // be checked at the other end.
  add_video(0, kDeviceVideos + "/Tree", "t.webm", "In the tree", 5000);
  ASSERT_EQ(
      mv_set_video_protected(const_cast<gchar*>((kDeviceVideos + "/Tree/t.webm").c_str()), TRUE),
      MYVIDEOS_MANAGER_OK);
  open_window();
  open_full();
  ASSERT_TRUE(select_folder(kDeviceVideos));
  select_videos({"Video 1", "Video 2", "Video 3"});
  when_dialog([this](GtkDialog* d) {
    shot("myv-move-to-dialog.png");
    GtkTreeView* tree = GTK_TREE_VIEW(find_widget(GTK_WIDGET(d), GTK_TYPE_TREE_VIEW));
    // Path "1" is the second top-level row, the memory card; row 0 is the device memory.
    GtkTreePath* card_root = gtk_tree_path_new_from_string("1");
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(tree), card_root);
    gtk_tree_path_free(card_root);
    (void)this;
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  run("Moveto");
  pump(200);
  // The progress note counts through the selection, so the log must hold "Moving video 1 of 3" up
  // to "3 of 3".
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(cnrtest::file_exists(kCardVideos + "/v" + std::to_string(i) + ".webm")) << i;
    EXPECT_TRUE(logged("note: Moving video " + std::to_string(i) + " of 3")) << i;
  }
  // The view follows the videos to the folder they were moved to.
  EXPECT_STREQ(w_->last_active_folder, kCardVideos.c_str());

  ASSERT_TRUE(select_folder(kDeviceVideos + "/Tree"));
  // With the folder tree active the same command moves the selected folder with its contents.
  focus_folders();
  when_dialog([](GtkDialog* d) {
    GtkTreeView* tree = GTK_TREE_VIEW(find_widget(GTK_WIDGET(d), GTK_TYPE_TREE_VIEW));
    GtkTreePath* card_root = gtk_tree_path_new_from_string("1");
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(tree), card_root);
    gtk_tree_path_free(card_root);
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  });
  run("Moveto");
  pump(200);
  EXPECT_TRUE(said("Folder moved"));
  std::string moved = kCardVideos + "/Tree/t.webm";
  // The file has to exist before its permission is checked, because access() also returns -1 for a
  // missing file.
  ASSERT_TRUE(cnrtest::file_exists(moved));
  EXPECT_FALSE(g_file_test((kDeviceVideos + "/Tree").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(access(moved.c_str(), W_OK), -1) << "protection travels with the file";
  EXPECT_STREQ(w_->last_active_folder, (kCardVideos + "/Tree").c_str());
  // The title comes from the store and not from the file name t.webm, so the entry has moved to
  // the card along with the file.
  EXPECT_EQ(titles(), (std::vector<std::string>{"In the tree"}));
}

}  // namespace
