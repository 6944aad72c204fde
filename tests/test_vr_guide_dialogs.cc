// The remote guide's small pieces on Xvfb with the installed theme and
// texts: the clock, the program details dialog's buttons by the program's
// times, and the scheduled programs dialog with its rows, marks and
// signals (under ASan a row item used after its row went fails the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "VideoRemote/epg_clock.h"
#include "VideoRemote/vr_dlg_scheduled.h"
#include "VideoRemote/vr_program_details.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui_test_util.h"

namespace {

using cnrtest::pixel_at;
using cnrtest::pump;
using cnrtest::screenshot_path;

// Builds the clock and the two dialogs for real, then checks widget state, model cells, emitted
// signals and pixels read back from the window. SetUp brings up the UI and hands over the image
// lookup before a test creates a widget; keep() collects the top-level windows and TearDown
// destroys them. The button tests run one body over a table of start and end offsets. The
// scheduled dialog tests append rows, press buttons by response id through click(), and read the
// outcome from a Clicks record filled by signal handlers.
class GuideDialogs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
  }
  void TearDown() override {
    for (GtkWidget* w : made_) gtk_widget_destroy(w);
    pump();
  }
  // Registers a top-level widget for TearDown, so it is destroyed even when an ASSERT leaves the
  // test early. A test must not destroy a kept widget itself.
  GtkWidget* keep(GtkWidget* w) {
    made_.push_back(w);
    return w;
  }
  std::vector<GtkWidget*> made_;
};

TEST_F(GuideDialogs, ClockShowsTheTimeBesideItsIconOverALine) {
  GtkWidget* window = keep(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GdkColor white = {0, 0xffff, 0xffff, 0xffff};
  gtk_widget_modify_bg(window, GTK_STATE_NORMAL, &white);
  GtkWidget* clock = epg_clock_new();
  GdkPixbuf* icon = ui_graphics_cache_get_pixbuf("qgn_cnr_icon_clockgrey");
  epg_clock_set_clock_icon(clock, icon);
  gtk_misc_set_alignment(GTK_MISC(clock), 0.08f, 0.3f);
  gtk_widget_set_size_request(clock, 200, 42);
  gtk_container_add(GTK_CONTAINER(window), clock);
  gtk_widget_show_all(window);
  pump(200);
  gchar* text = epg_clock_get_text(clock);
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  gchar expected[16];
  strftime(expected, sizeof expected, "%R", &tm);
  EXPECT_STREQ(text, expected);
  g_free(text);
  // The line runs across the whole width, 7 pixels above the foot.
  for (int x : {0, 100, 199}) EXPECT_EQ(pixel_at(window->window, x, 42 - 8), 0xBDC1C9u) << x;
  // Row 39 lies under the line at row 34 and must still show the white background, so a line drawn
  // too thick or too low fails here.
  EXPECT_EQ(pixel_at(window->window, 100, 42 - 3), 0xFFFFFFu);
  // The icon is at the left, placed by the alignment; the time follows it.
  int w = gdk_pixbuf_get_width(icon);
  // The pixels are copied once into a new pixbuf, which the test owns, and the search below reads
  // that copy instead of asking the X server for each pixel.
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, window->window, nullptr, 0, 0, 0, 0, 200,
                                                 42);
  int ink_left = 200;
  // Scans column by column for the leftmost ink. The break leaves the inner loop and the changed
  // ink_left ends the outer one. Rows stop at 30 because the line at row 34 starts in column 0 and
  // would be taken for the icon. With no ink at all the value stays 200 and fails the upper limit.
  for (int x = 0; x < 200 && ink_left == 200; ++x)
    for (int y = 0; y < 30; ++y) {
      const guchar* px = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                         x * gdk_pixbuf_get_n_channels(shot);
      if (px[0] < 200) {
        ink_left = x;
        break;
      }
    }
  g_object_unref(shot);
  EXPECT_GT(ink_left, 0);
  EXPECT_LT(ink_left, 40) << "icon width " << w;
  cnrtest::save_screenshot(window, screenshot_path("vr-clock.png"));
  g_object_unref(icon);
}

// ---- Details dialog ----

struct ButtonCase {
  const char* name;
  int start_in, end_in;  // seconds from now
  // The now field is left 0 in the table; the test fills it in when it runs.
  VrDetailsButtons flags;
  // Expected: -1 hidden, 0 dimmed, 1 sensitive; for watch, record, remind.
  int watch, record, remind;
  // Ids under which the record and remind buttons are looked up. They are 4 and 2 in the rows
  // whose fourth and fifth flags are FALSE, and 5 and 3 where both are TRUE.
  gint record_response, remind_response;
};

class DetailsButtons : public GuideDialogs, public testing::WithParamInterface<ButtonCase> {};

// Folds a missing button and a hidden one into the same -1. The macros read the button's own flags
// and not those of its parents, so this works on a dialog that was never shown.
int state_of(GtkWidget* button) {
  if (button == nullptr || !GTK_WIDGET_VISIBLE(button)) return -1;
  return GTK_WIDGET_SENSITIVE(button) ? 1 : 0;
}

TEST_P(DetailsButtons, FollowTheProgramsTimes) {
  const ButtonCase& c = GetParam();
  // Read once and used for the start, the end and b.now, so a slow run cannot move a case across
  // one of the time limits.
  time_t now = time(nullptr);
  program_data_t p = {};
  p.programID = 5;
  p.title = const_cast<gchar*>("Tom & Jerry <i>");
  p.description = const_cast<gchar*>("(NULL)");
  p.startTime = now + c.start_in;
  p.endTime = now + c.end_in;
  GtkWidget* dialog = keep(vr_program_details_new(nullptr, "Details", &p));
  // A copy, because the parameter is const and its now field has to be set.
  VrDetailsButtons b = c.flags;
  b.now = now;
  vr_program_details_add_buttons(VR_PROGRAM_DETAILS(dialog), &b);
  auto* d = VR_PROGRAM_DETAILS(dialog);
  EXPECT_EQ(state_of(vr_program_details_get_button(d, VR_DETAILS_RESPONSE_WATCH)), c.watch);
  EXPECT_EQ(state_of(vr_program_details_get_button(d, c.record_response)), c.record);
  EXPECT_EQ(state_of(vr_program_details_get_button(d, c.remind_response)), c.remind);
  EXPECT_NE(vr_program_details_get_button(d, GTK_RESPONSE_CLOSE), nullptr);
  EXPECT_NE(vr_program_details_get_program(d), &p) << "the dialog keeps its own copy";
}

// Short names that keep each table row on one line.
constexpr VrButtonFlag E = VR_BUTTON_ENABLED, H = VR_BUTTON_FORCE_HIDDEN,
                       F = VR_BUTTON_FORCE_ENABLED, D = VR_BUTTON_FORCE_DIMMED;

// The flags go watch, remind, record, but the expected states go watch, record, remind: in Forced,
// F, H, D gives 1 for watch, 0 for record and -1 for remind. A reminder is possible 360 seconds
// before the start but not 240. Recording may still start while the program runs, yet in
// CancelWhileOn both cancel buttons are dimmed. Forcing beats the times, as Forced enables watch
// an hour early, but the FALSE sixth flag in Offline dims even a forced button.
INSTANTIATE_TEST_SUITE_P(
    Times, DetailsButtons,
    testing::Values(
        ButtonCase{"RunningNow", -600, 600, {E, E, E, FALSE, FALSE, TRUE, 0}, 1, 1, 0, 4, 2},
        ButtonCase{"InSixMinutes", 360, 3600, {E, E, E, FALSE, FALSE, TRUE, 0}, 0, 1, 1, 4, 2},
        ButtonCase{"InFourMinutes", 240, 3600, {E, E, E, FALSE, FALSE, TRUE, 0}, 0, 1, 0, 4, 2},
        ButtonCase{"Ended", -3600, -60, {E, E, E, FALSE, FALSE, TRUE, 0}, 0, 0, 0, 4, 2},
        ButtonCase{"CancelBeforeStart", 3600, 7200, {E, E, E, TRUE, TRUE, TRUE, 0}, 0, 1, 1, 5, 3},
        ButtonCase{"CancelWhileOn", -60, 3600, {E, E, E, TRUE, TRUE, TRUE, 0}, 1, 0, 0, 5, 3},
        ButtonCase{"Forced", 3600, 7200, {F, H, D, FALSE, FALSE, TRUE, 0}, 1, 0, -1, 4, 2},
        ButtonCase{"Offline", -60, 3600, {F, E, E, FALSE, FALSE, FALSE, 0}, 0, 0, 0, 4, 2}),
    [](const testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

TEST_F(GuideDialogs, DetailsShowTheProgramAsText) {
  time_t now = time(nullptr);
  program_data_t p = {};
  p.title = const_cast<gchar*>("Tom & Jerry <i>");
  p.description = const_cast<gchar*>("Cat & mouse");
  p.startTime = now + 3600;
  p.endTime = now + 7200;
  GtkWidget* dialog = keep(vr_program_details_new(nullptr, "Details", &p));
  VrDetailsButtons b = {E, E, E, FALSE, FALSE, TRUE, now};
  vr_program_details_add_buttons(VR_PROGRAM_DETAILS(dialog), &b);
  gtk_widget_show(dialog);
  pump(200);
  std::vector<std::string> texts;
  // A std::function, because the lambda has to call itself by name. The child list belongs to the
  // caller and is freed, while the children in it are not.
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) texts.push_back(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_CONTAINER(w)) {
      GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* l = kids; l != nullptr; l = l->next) walk(GTK_WIDGET(l->data));
      g_list_free(kids);
    }
  };
  // gtk_label_get_text returns the text without markup, so the title comes back whole only if its
  // & and <i> were never parsed as markup.
  walk(GTK_DIALOG(dialog)->vbox);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Tom & Jerry <i>"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Cat & mouse"), texts.end());
  cnrtest::save_screenshot(dialog, screenshot_path("vr-program-details.png"));
}

// ---- Scheduled programs dialog ----

ScheduleItem item(gint id, ScheduleType type, gint recurring, time_t start, const char* title) {
  // Fields not set here stay zero. The strings are borrowed literals, cast because the fields are
  // not const; nobody may free or change them.
  ScheduleItem s = {};
  s.schedule_id = id;
  s.type = type;
  s.recurring_id = recurring;
  s.start_time = start;
  s.title = const_cast<gchar*>(title);
  s.channel_name = const_cast<gchar*>("Channel & Co");
  return s;
}

std::string cell(GtkTreeModel* m, VRDlgScheduledItem* it, int column) {
  gchar* s = nullptr;
  // Reads through a copy of the row's iter, which leaves the item itself untouched.
  GtkTreeIter iter = *it;
  // The model returns a newly allocated string, freed below; a null cell becomes an empty string.
  gtk_tree_model_get(m, &iter, column, &s, -1);
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

// What the dialog's signals delivered. The item pointers are kept as they came, so they may be
// compared but not followed once their row is removed.
struct Clicks {
  int closed = 0;
  std::vector<VRDlgScheduledItem*> details, removes;
};

void connect_clicks(GtkWidget* dialog, Clicks* c) {
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
  // swapped connection passes the Clicks pointer first, so the handler needs no dialog parameter.
  g_signal_connect_swapped(dialog, "closed", G_CALLBACK(+[](Clicks* c) { ++c->closed; }), c);
  g_signal_connect(dialog, "details-clicked",
                   G_CALLBACK(+[](VRDlgScheduled*, VRDlgScheduledItem* i, Clicks* c) {
                     c->details.push_back(i);
                   }),
                   c);
  g_signal_connect(dialog, "remove-clicked",
                   G_CALLBACK(+[](VRDlgScheduled*, VRDlgScheduledItem* i, Clicks* c) {
                     c->removes.push_back(i);
                   }),
                   c);
}

// Clicks a button of the dialog by its response, as a tap would.
void click(GtkWidget* dialog, gint response) {
  // Looks the button up by response id, so neither its label nor its position matters. The clicked
  // signal is emitted directly, without pointer events. An id that no button has does nothing.
  GList* kids = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(dialog)->action_area));
  for (GList* l = kids; l != nullptr; l = l->next)
    if (gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), GTK_WIDGET(l->data)) == response)
      gtk_button_clicked(GTK_BUTTON(l->data));
  g_list_free(kids);
  pump();
}

TEST_F(GuideDialogs, ScheduledRowsShowMarkTimeAndDate) {
  GtkWidget* dialog = keep(vr_dlg_scheduled_new());
  auto* d = VR_DLG_SCHEDULED(dialog);
  struct tm t = {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 3 February 2009, 09:05 local time. With
  // tm_isdst at -1 mktime works out summer time itself, and the expected cells hold in any time
  // zone.
  t.tm_year = 2009 - 1900;
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_isdst = -1;
  time_t start = mktime(&t);
  ScheduleItem series = item(7, SCM_TYPE_ALARM, 3, start, "News & more");
  ScheduleItem once = item(8, SCM_TYPE_RECORD, 0, start + 3600, "Film");
  VRDlgScheduledItem* a = vr_dlg_scheduled_append(d, &series);
  VRDlgScheduledItem* b = vr_dlg_scheduled_append(d, &once);
  ASSERT_NE(a, nullptr);
  GtkTreeModel* m = vr_dlg_scheduled_get_model(d);
  EXPECT_EQ(cell(m, a, VR_DLG_SCHEDULED_COL_TIME), "09:05");
  // The month comes first: 3 February reads 02/03.
  EXPECT_EQ(cell(m, a, VR_DLG_SCHEDULED_COL_DATE), "02/03/2009");
  EXPECT_EQ(cell(m, a, VR_DLG_SCHEDULED_COL_TITLE), "News & more");
  EXPECT_EQ(cell(m, a, VR_DLG_SCHEDULED_COL_CHANNEL), "Channel & Co");
  // The recurring id picks the image: the reminder with id 3 gets the mark for all occurrences,
  // the recording with id 0 the plain one.
  struct Mark {
    VRDlgScheduledItem* row;
    const char* image;
  } marks[] = {{a, "qgn_ind_cnr_remind_all_occ"}, {b, "qgn_ind_cnr_rec"}};
  for (const Mark& mk : marks) {
    GdkPixbuf* shown = nullptr;
    GtkTreeIter iter = *mk.row;
    // Reading an object column adds a reference, so shown is released below as well as wanted.
    gtk_tree_model_get(m, &iter, VR_DLG_SCHEDULED_COL_MARK, &shown, -1);
    GdkPixbuf* wanted = ui_graphics_cache_get_pixbuf(mk.image);
    EXPECT_EQ(shown, wanted) << mk.image;  // the graphics cache hands out one image per name
    g_object_unref(wanted);
    if (shown != nullptr) g_object_unref(shown);
  }

  Clicks clicks;
  connect_clicks(dialog, &clicks);
  gtk_widget_show(dialog);
  // Selects the row appended second, so a dialog that merely reported its first row would fail.
  vr_dlg_scheduled_select(d, b);
  EXPECT_EQ(vr_dlg_scheduled_get_selected(d), b);
  cnrtest::save_screenshot(dialog, screenshot_path("vr-scheduled.png"));
  click(dialog, VR_DLG_SCHEDULED_DETAILS);
  click(dialog, VR_DLG_SCHEDULED_REMOVE);
  // An ASSERT, since the next line indexes the vector. Being checked after both clicks, the count
  // also shows that Remove did not emit details-clicked.
  ASSERT_EQ(clicks.details.size(), 1u);
  EXPECT_EQ(clicks.details[0], b);
  ASSERT_EQ(clicks.removes.size(), 1u);
  // The caller takes the row out after the signal. From here b and the pointer in clicks.removes
  // belong to a row that is gone and must not be used.
  vr_dlg_scheduled_remove_item(d, b);
  EXPECT_EQ(gtk_tree_model_iter_n_children(m, nullptr), 1);
  click(dialog, VR_DLG_SCHEDULED_CLOSE);
  EXPECT_EQ(clicks.closed, 1);
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(dialog)) << "Close only hides the dialog";
}

// Depth-first search that returns the first tree view, or null if there is none. The view is
// tested before its children because it is a container too. The loop stops at a hit but still
// reaches the g_list_free.
GtkTreeView* find_tree(GtkWidget* w) {
  if (GTK_IS_TREE_VIEW(w)) return GTK_TREE_VIEW(w);
  GtkTreeView* found = nullptr;
  if (GTK_IS_CONTAINER(w)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = kids; l != nullptr && found == nullptr; l = l->next)
      found = find_tree(GTK_WIDGET(l->data));
    g_list_free(kids);
  }
  return found;
}

TEST_F(GuideDialogs, PlaceholderRowGivesNoItem) {
  GtkWidget* dialog = keep(vr_dlg_scheduled_new());
  auto* d = VR_DLG_SCHEDULED(dialog);
  // Schedule id -1 asks for the placeholder row. The append returns null although a row is added,
  // and the title given here is replaced by the translated "no data" text.
  ScheduleItem none = item(-1, SCM_TYPE_ALARM, 0, 0, "ignored");
  EXPECT_EQ(vr_dlg_scheduled_append(d, &none), nullptr);
  GtkTreeModel* m = vr_dlg_scheduled_get_model(d);
  GtkTreeIter iter;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(m, &iter));
  gchar* title = nullptr;
  gtk_tree_model_get(m, &iter, VR_DLG_SCHEDULED_COL_TITLE, &title, -1);
  EXPECT_STREQ(title, gettext("qtn_cinerra_no_data"));
  g_free(title);
  Clicks clicks;
  connect_clicks(dialog, &clicks);
  gint responses = 0;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gint* n) { ++*n; }),
                   &responses);
  gtk_widget_show(dialog);
  // With no item to pass to vr_dlg_scheduled_select, the row is selected through the tree view
  // itself. The dialog must then report no selected item, although a row is highlighted.
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(find_tree(dialog)), &iter);
  EXPECT_EQ(vr_dlg_scheduled_get_selected(d), nullptr);
  click(dialog, VR_DLG_SCHEDULED_DETAILS);
  click(dialog, VR_DLG_SCHEDULED_REMOVE);
  EXPECT_EQ(responses, 2) << "the buttons still answer";
  EXPECT_TRUE(clicks.details.empty());
  EXPECT_TRUE(clicks.removes.empty());

  // Rows added after it are released with the dialog (cleared, then gone).
  ScheduleItem s = item(3, SCM_TYPE_RECORD, 0, time(nullptr), "x");
  vr_dlg_scheduled_append(d, &s);
  vr_dlg_scheduled_clear(d);
  EXPECT_EQ(gtk_tree_model_iter_n_children(m, nullptr), 0);
  // Left in place on purpose, so that destroying the dialog in TearDown has a row to release.
  vr_dlg_scheduled_append(d, &s);
}

}  // namespace
