// The place and file lists of the media-server content page, shown on the
// test's X server and driven with real pointer events (xdotool).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "test_env.h"
#include "ui_test_util.h"
#include "vr_file_list_view.h"
#include "vr_place_list_view.h"

namespace {

using cnrtest::pump;
using cnrtest::pump_until;

// Success means exit status 0 within five seconds. The environment is given in full, so the events
// go to the test's own display.
bool xdotool(const std::vector<std::string>& args) {
  cnrtest::RunOptions o;
  o.env = {{"DISPLAY", cnrtest::env().display()}, {"PATH", "/usr/bin:/bin"}};
  o.as_test_user = false;
  o.timeout_ms = 5000;
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return cnrtest::run(argv, o).status == 0;
}

// Clicks (count times) at the middle of a cell of the tree view, as a user
// does: the pointer moves there and the button goes down and up.
void click_cell(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column, int count = 1) {
  pump();  // the rows are laid out
  GdkRectangle r;
  gtk_tree_view_get_cell_area(view, path, column, &r);
  // The cell area counts from the bin window, and the pointer moves in root coordinates; adding
  // the window's origin turns one into the other.
  gint ox = 0, oy = 0;
  gdk_window_get_origin(gtk_tree_view_get_bin_window(view), &ox, &oy);
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(ox + r.x + r.width / 2),
                       std::to_string(oy + r.y + r.height / 2), "sleep", "0.1", "click", "--repeat",
                       std::to_string(count), "--delay", "60", "1"}));
  // Time for the click's events to arrive and for the signal handlers to fill Heard.
  pump(150);
}

// What the lists' signals reported, in order of arrival. Files are kept as ids and places as
// locations, so nothing here depends on a handle staying valid after its signal.
struct Heard {
  std::vector<gint> actived, action, selected;
  std::vector<std::string> places;
};

// Shared by the three file signals; the member pointer chooses the vector to add to. The handle is
// only read here and not freed, as it belongs to the emitter.
void heard_file(VRFileListView*, gpointer file, gpointer data, std::vector<gint> Heard::*which) {
  (static_cast<Heard*>(data)->*which)
      .push_back(vr_file_list_view_get_file_id(static_cast<VRFile*>(file)));
}

// Shows both lists side by side in one window, with every signal recorded in heard. The signals
// are connected before a test adds rows, so nothing that a test causes is missed.
class Lists : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    GtkWidget* box = gtk_hbox_new(FALSE, 4);
    places = VR_PLACE_LIST_VIEW(vr_place_list_view_new());
    files = VR_FILE_LIST_VIEW(vr_file_list_view_new());
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(places), FALSE, TRUE, 4);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(files), TRUE, TRUE, 4);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(files, "file-actived",
                     G_CALLBACK(+[](VRFileListView* v, gpointer f, gpointer d) {
                       // The plus sign turns the lambda into a plain function pointer, which
                       // G_CALLBACK can cast; this works only because it captures nothing.
                       heard_file(v, f, d, &Heard::actived);
                     }),
                     &heard);
    g_signal_connect(files, "file-action",
                     G_CALLBACK(+[](VRFileListView* v, gpointer f, gpointer d) {
                       heard_file(v, f, d, &Heard::action);
                     }),
                     &heard);
    g_signal_connect(files, "file-selected",
                     G_CALLBACK(+[](VRFileListView* v, gpointer f, gpointer d) {
                       heard_file(v, f, d, &Heard::selected);
                     }),
                     &heard);
    g_signal_connect(places, "place-selected",
                     G_CALLBACK(+[](VRPlaceListView* v, gpointer place, gpointer d) {
                       gchar* uri = vr_place_list_view_get_uri(v, static_cast<VRPlace*>(place));
                       // A place without a location is recorded as an empty string, since a
                       // std::string cannot be made from null.
                       static_cast<Heard*>(d)->places.push_back(uri ? uri : "");
                       g_free(uri);
                     }),
                     &heard);
    gtk_widget_show_all(window);
    pump();
  }
  void TearDown() override {
    // A test that destroys the window itself has to set it to null, or it would be destroyed
    // twice.
    if (window != nullptr) gtk_widget_destroy(window);
    pump();
  }

  // Appends a video row; returns its file id.
  gint add(const char* title, gint64 size, gint64 date, gint type = 1, gint progress = 101) {
    // The location is made from the title, "dir/a" for "a", so it differs between rows with
    // different titles. The default progress of 101 is the value of a row without a running
    // download.
    VRFile* f = vr_file_list_view_append(files, nullptr, title, "0:01 (1 kB)", progress, TRUE,
                                         (std::string("dir/") + title).c_str(), 1, size, date,
                                         type);
    gint id = vr_file_list_view_get_file_id(f);
    // Frees the handle only; the row stays in the list.
    vr_file_list_view_file_free(f);
    return id;
  }
  // The titles in the order the list shows them.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    // Reads the model the tree view itself uses, so the order is the sorted one and not that of
    // adding.
    GtkTreeModel* m = gtk_tree_view_get_model(vr_file_list_view_get_tree_view(files));
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
         ok = gtk_tree_model_iter_next(m, &it)) {
      gchar* t = nullptr;
      gtk_tree_model_get(m, &it, VR_FILE_COLUMN_TITLE, &t, -1);
      out.push_back(t);
      g_free(t);
    }
    return out;
  }

  GtkWidget* window = nullptr;
  VRPlaceListView* places = nullptr;
  VRFileListView* files = nullptr;
  Heard heard;
};

TEST_F(Lists, FileIdsCountFromOneAfterEveryClearAndHandlesOfClearedRowsAreInert) {
  // With no row selected the result is null, not a handle to an empty row.
  EXPECT_EQ(vr_file_list_view_get_selected(files), nullptr);
  EXPECT_EQ(add("a", 1, 1), 1);
  EXPECT_EQ(add("b", 1, 2), 2);
  VRFile* kept = vr_file_list_view_get_file_by_id(files, 2);
  ASSERT_NE(kept, nullptr);
  gchar* name = vr_file_list_view_get_file_name(kept);
  EXPECT_STREQ(name, "b");
  g_free(name);
  vr_file_list_view_clear(files);
  // Counting starts again at 1, so an id names a row only until the next clear.
  EXPECT_EQ(add("c", 1, 3), 1);
  // The handle of a row that went reads as empty and writes nothing,
  // although a new row took its place in the store.
  EXPECT_FALSE(vr_file_list_view_file_is_valid(kept));
  EXPECT_EQ(vr_file_list_view_get_file_uri(kept), nullptr);
  // Must have no effect. That the new row still has 101 further down shows that the write did not
  // go to the row that took the old one's place.
  vr_file_list_view_set_file_progress(kept, 50);
  EXPECT_EQ(shown(), std::vector<std::string>{"c"});
  VRFile* c = vr_file_list_view_get_file_by_id(files, 1);
  EXPECT_EQ(vr_file_list_view_get_file_progress(c), 101);
  vr_file_list_view_file_free(c);
  // A handle outlives its list safely.
  gtk_widget_destroy(window);
  // Keeps TearDown from destroying the window again.
  window = nullptr;
  pump();
  EXPECT_FALSE(vr_file_list_view_file_is_valid(kept));
  vr_file_list_view_file_free(kept);
}

TEST_F(Lists, DetailsRebuildTheTwoLineText) {
  add("old", 1, 1);
  VRFile* f = vr_file_list_view_get_file_by_id(files, 1);
  // A null title means that the title stays as it is; only the second line changes.
  vr_file_list_view_set_file_details(f, nullptr, "0:02 (2 MB)");
  gchar *title = nullptr, *subtitle = nullptr, *text = nullptr;
  vr_file_list_view_get_file_details(f, &title, &subtitle);
  EXPECT_STREQ(title, "old");
  EXPECT_STREQ(subtitle, "0:02 (2 MB)");
  GtkTreeModel* m = gtk_tree_view_get_model(vr_file_list_view_get_tree_view(files));
  // The column that is drawn holds both lines joined by a line break, and has to be rebuilt
  // whenever either part changes.
  gtk_tree_model_get(m, &f->iter, VR_FILE_COLUMN_TEXT, &text, -1);
  EXPECT_STREQ(text, "old\n0:02 (2 MB)");
  g_free(title);
  g_free(subtitle);
  g_free(text);
  vr_file_list_view_file_free(f);
}

// One way of sorting and the titles it should give. The text in what becomes part of the test's
// name, so it may hold only letters, digits and underscores.
struct SortCase {
  const char* what;
  bool set;  // false: the order of a new list
  VRFileListViewSortItem item;
  GtkSortType order;
  std::vector<std::string> expected;
};

class Sorting : public Lists, public testing::WithParamInterface<SortCase> {};

// The three rows are chosen so that the keys disagree: by rising date they run B9, b10, a2, by
// size a2, B9, b10, and by type a2, b10, B9. A sort by the wrong key would therefore show in most
// cases.
TEST_P(Sorting, RowsFollowTheKeyAndOrder) {
  // title, size, date, type
  add("b10", 300, 20, 1);
  add("a2", 100, 30, 0);
  add("B9", 200, 10, 4);
  if (GetParam().set) vr_file_list_view_sort(files, GetParam().item, GetParam().order);
  EXPECT_EQ(shown(), GetParam().expected);
  // A list that was never sorted by a call must report the date as its key.
  EXPECT_EQ(vr_file_list_view_get_sort_item(files),
            GetParam().set ? GetParam().item : VR_FILE_LIST_VIEW_SORT_FILE_DATE);
}

// The name case compares as a reader would: capitals do not count and digits compare as numbers,
// so B9 comes before b10. Comparing plain characters would put B9 first and a2 after it.
INSTANTIATE_TEST_SUITE_P(Keys, Sorting,
                         testing::Values(SortCase{"new_list_newest_first",
                                                  false,
                                                  VR_FILE_LIST_VIEW_SORT_FILE_DATE,
                                                  GTK_SORT_DESCENDING,
                                                  {"a2", "b10", "B9"}},
                                         SortCase{"date_up",
                                                  true,
                                                  VR_FILE_LIST_VIEW_SORT_FILE_DATE,
                                                  GTK_SORT_ASCENDING,
                                                  {"B9", "b10", "a2"}},
                                         SortCase{"name_as_read",
                                                  true,
                                                  VR_FILE_LIST_VIEW_SORT_FILE_NAME,
                                                  GTK_SORT_ASCENDING,
                                                  {"a2", "B9", "b10"}},
                                         SortCase{"size_down",
                                                  true,
                                                  VR_FILE_LIST_VIEW_SORT_FILE_SIZE,
                                                  GTK_SORT_DESCENDING,
                                                  {"b10", "B9", "a2"}},
                                         SortCase{"type_up",
                                                  true,
                                                  VR_FILE_LIST_VIEW_SORT_FILE_TYPE,
                                                  GTK_SORT_ASCENDING,
                                                  {"a2", "b10", "B9"}}),
                         [](const testing::TestParamInfo<SortCase>& i) {
                           return std::string(i.param.what);
                         });

TEST_F(Lists, ButtonColumnTakesActionsAndTheTextColumnActivates) {
  // A new list shows the newest first, so "first", dated 2, is row 0 and "second", dated 1, is row
  // 1 with file id 2.
  add("first", 1, 2);
  add("second", 1, 1);
  GtkTreeView* view = vr_file_list_view_get_tree_view(files);
  GtkTreeViewColumn* text = gtk_tree_view_get_column(view, 1);
  GtkTreeViewColumn* button = vr_file_list_view_get_progress_column(files);
  GtkTreePath* second = gtk_tree_path_new_from_indices(1, -1);
  click_cell(view, second, button);
  // One click on the button gives one action, and it selects the row as well.
  EXPECT_EQ(heard.action, std::vector<gint>{2});
  EXPECT_EQ(heard.selected.back(), 2);
  click_cell(view, second, button, 2);
  EXPECT_TRUE(heard.actived.empty()) << "a double click on the button is no activation";
  click_cell(view, second, text, 2);
  EXPECT_EQ(heard.actived, std::vector<gint>{2});
  // One single and one double click on the button make three actions; the double click on the text
  // must add none.
  EXPECT_EQ(heard.action.size(), 3u) << "the text column takes no actions";
  VRFile* selected = vr_file_list_view_get_selected(files);
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(vr_file_list_view_get_file_id(selected), 2);
  vr_file_list_view_file_free(selected);
  gtk_tree_path_free(second);
}

TEST_F(Lists, PlacesShowASeparatorRowAndReportTheirLocationWhenActivated) {
  // Appending returns a handle that the caller frees; the row itself stays.
  vr_place_free(vr_place_list_view_append(places, FALSE, "Videos", "64"));
  vr_place_free(vr_place_list_view_append(places, FALSE, VR_PLACE_SEPARATOR, ""));
  vr_place_free(vr_place_list_view_append(places, TRUE, "Music", "1"));
  GtkTreeView* view = vr_place_list_view_get_tree_view(places);
  GtkTreeModel* m = gtk_tree_view_get_model(view);
  // Takes the function the view really uses, so the check below covers what is drawn and not just
  // the stored text.
  GtkTreeViewRowSeparatorFunc separator = gtk_tree_view_get_row_separator_func(view);
  ASSERT_NE(separator, nullptr);
  GtkTreeIter it;
  std::vector<bool> lines;
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
       ok = gtk_tree_model_iter_next(m, &it))
    lines.push_back(separator(m, &it, nullptr));
  EXPECT_EQ(lines, (std::vector<bool>{false, true, false}));
  // The separator counts as a row, so "Music" has index 2.
  GtkTreePath* music = gtk_tree_path_new_from_indices(2, -1);
  click_cell(view, music, gtk_tree_view_get_column(view, 0), 2);
  // A double click must report the place just once, by its location and not its name.
  EXPECT_EQ(heard.places, std::vector<std::string>{"1"});
  gtk_tree_path_free(music);
  EXPECT_TRUE(cnrtest::save_screenshot(window, cnrtest::screenshot_path("vr-content-lists.png")));
}

}  // namespace
