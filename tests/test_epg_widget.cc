// The program guide grid and the channel slider in a real window on Xvfb
// with the installed theme: hardware keys arrive as real key events through
// a key handler as the guide page has it, taps as real button events, and
// the records given to the widgets are freed by the store's free functions
// (under ASan a second free of one fails the test).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cnr_channel_slider.h"
#include "cnr_epg_widget.h"
#include "cnr_epg_widget_private.h"
#include "metadata_manager.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui_test_util.h"

namespace {

using cnrtest::pump;

std::string shot_dir() {
  std::string dir = "/tmp/cinerra-screenshots";  // outlives the test's own temporary folder
  g_mkdir_with_parents(dir.c_str(), 0777);
  return dir;
}

// The free callbacks are set on the widget classes, not on one widget, so their counts live at
// file scope. Every fixture installs them, but the ownership tests are the ones that reset and
// read the numbers.
int channel_frees = 0;
int program_frees = 0;
// Counts and then really frees with the store's own function, so a record freed twice shows in the
// count as well as under ASan.
void count_channel_free(channel_data_t* c) {
  ++channel_frees;
  mm_free_channel_data(c);
}
void count_program_free(program_data_t* p) {
  ++program_frees;
  mm_free_program_data(p);
}

// The title is duplicated, so a caller may free its own string right after the call. The record
// goes to whichever widget takes it, and two widgets need two records.
channel_data_t* channel(guint id, const char* title) {
  auto* c = g_new0(channel_data_t, 1);
  c->channelID = id;
  c->title = g_strdup(title);
  c->channelLocalID = g_strdup_printf("%u", id);
  return c;
}

// Start and end are absolute times in seconds. Nothing clips them to the day, so a program may
// begin before midnight or end after the next one.
program_data_t* program(guint id, guint channel_id, time_t start, time_t end, const char* title) {
  auto* p = g_new0(program_data_t, 1);
  p->programID = id;
  p->channelRef = channel_id;
  p->startTime = start;
  p->endTime = end;
  p->title = g_strdup(title);
  p->description = g_strdup("About it");
  return p;
}

// A local midnight away from daylight-saving changes.
time_t day_start() {
  // tm_year counts from 1900 and tm_mon from 0, so 5 is June. With tm_isdst at -1, mktime works
  // out by itself whether summer time applies on that date.
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 10;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Zero stands for any key that is not an arrow; the window's key handler relies on that to let
// such keys pass.
guint direction_of(guint keyval) {
  switch (keyval) {
    case GDK_Up:
      return CNR_EPG_KEY_UP;
    case GDK_Down:
      return CNR_EPG_KEY_DOWN;
    case GDK_Left:
      return CNR_EPG_KEY_LEFT;
    case GDK_Right:
      return CNR_EPG_KEY_RIGHT;
    default:
      return 0;
  }
}

// Taps the middle of an area of a window with real button events.
void tap(GdkWindow* window, const GdkRectangle& r) {
  // The coordinates are relative to the given window, so the area must come from that same window.
  // A press and its release land on one point, and the pump lets the handlers run before the
  // caller checks anything.
  gdk_test_simulate_button(window, r.x + r.width / 2, r.y + r.height / 2, 1,
                           static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
  gdk_test_simulate_button(window, r.x + r.width / 2, r.y + r.height / 2, 1,
                           static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
  pump();
}

// Keeps the id and not the record's pointer, so an entry can still be checked after the grid has
// freed the row it came from.
struct Emitted {
  std::string name;
  guint id;  // program or channel id, 0 for none
};

// Builds a fresh window and grid for each test, set to one day from d_, and notes the grid's
// signals in emitted_ in the order they come. Rows are added by the test itself, and show() must
// run before cell areas or pixels are asked for.
class GridTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
    cnr_epg_widget_class_set_ext_channel_data_free_callback(count_channel_free);
    cnr_epg_widget_class_set_ext_program_data_free_callback(count_program_free);
    d_ = day_start();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 420);
    box_ = gtk_hbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    grid_ = CNR_EPG_WIDGET(cnr_epg_widget_new(nullptr));
    // Packed at the end of the box and allowed to grow, which leaves the start free for the slider
    // that SliderTest adds.
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(grid_), TRUE, TRUE, 0);
    // The guide page's path: the window's key handler gives the arrows to
    // the grid as directions.
    g_signal_connect(window_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* ev, gpointer grid) -> gboolean {
                       guint d = direction_of(ev->keyval);
                       // For a key that is no arrow this gives FALSE, so the event goes on to the
                       // window's normal handling. For an arrow the grid's own answer decides.
                       return d != 0 && cnr_epg_widget_handle_hw_key(CNR_EPG_WIDGET(grid), d);
                     }),
                     grid_);
    // One handler serves three signals with the same arguments and asks for the name of the signal
    // while it is being emitted. The program may be null, as when a range signal comes from an
    // empty row; id 0 records that.
    for (const char* name : {"program-selected", "prev-range", "next-range"})
      g_signal_connect_data(
          grid_, name, G_CALLBACK(+[](CnrEpgWidget*, program_data_t* p, gpointer data) {
            auto* self = static_cast<GridTest*>(data);
            self->emitted_.push_back({self->current_signal(), p != nullptr ? p->programID : 0});
          }),
          this, nullptr, static_cast<GConnectFlags>(0));
    g_signal_connect(
        grid_, "channel-selected", G_CALLBACK(+[](CnrEpgWidget*, channel_data_t* c, gpointer data) {
          static_cast<GridTest*>(data)->emitted_.push_back({"channel-selected", c->channelID});
        }),
        this);
    cnr_epg_widget_set_timespan(grid_, d_, d_ + 86400);
    // 4500 seconds is a quarter past one, inside the day set on the line before.
    cnr_epg_widget_set_current_time(grid_, d_ + 4500, -1.0);
  }
  void TearDown() override {
    // Destroying the window also destroys the grid and whatever else was packed in the box, while
    // the fixture that the handlers point to still exists.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump();
  }

  // The name of the signal being emitted now.
  std::string current_signal() {
    // GLib gives the hint of the innermost emission on this object, and null when none is running,
    // so the name is right only inside a handler.
    GSignalInvocationHint* hint = g_signal_get_invocation_hint(grid_);
    return hint != nullptr ? g_signal_name(hint->signal_id) : "";
  }

  // Three rows: one with a gap and programs over both ends of the day, one
  // full, one empty.
  void fill_small() {
    time_t d = d_;
    GList* a = nullptr;
    // The list ends up as 103, 101, 102, 104, out of time order, while the key cases expect
    // neighbours by time. Row 11 then has 101 up to 3600, 102 from 3600 to 7200, a gap, 103 from
    // 10800 to 14400, another gap, and 104 from 82800 past the day's end at 86400.
    a = g_list_prepend(a, program(104, 11, d + 82800, d + 90000, "Late film"));
    a = g_list_prepend(a, program(102, 11, d + 3600, d + 7200, "Tom & Jerry <b>"));
    a = g_list_prepend(a, program(101, 11, d - 3600, d + 3600, "Night news"));
    a = g_list_prepend(a, program(103, 11, d + 10800, d + 14400, "Morning show"));
    cnr_epg_widget_add_programs(grid_, channel(11, "News & <i>Weather</i>"), a);
    GList* b = nullptr;
    // Here 201 ends at 5400, exactly where 202 starts, so a move between them crosses no gap.
    b = g_list_prepend(b, program(202, 12, d + 5400, d + 12600, "Sport"));
    b = g_list_prepend(b, program(201, 12, d, d + 5400, "Cartoons"));
    cnr_epg_widget_add_programs(grid_, channel(12, "Kids"), b);
    // A null list still makes a row, one that can be selected but has no program to offer.
    cnr_epg_widget_add_programs(grid_, channel(13, "Quiet"), nullptr);
  }

  void show() {
    gtk_widget_show_all(window_);
    pump(200);
  }

  // Returns 0 when no program is selected, as in a gap or an empty row. The test records use ids
  // above zero, so the two cannot be confused.
  guint selected_program_id() {
    program_data_t* p = cnr_epg_widget_get_selected_program(grid_);
    return p != nullptr ? p->programID : 0;
  }
  guint selected_channel_id() {
    channel_data_t* c = cnr_epg_widget_get_selected_channel(grid_);
    return c != nullptr ? c->channelID : 0;
  }

  std::string shot(const std::string& name) {
    // A screenshot that cannot be saved marks the test as failed but lets it run on.
    std::string path = shot_dir() + "/epg-widget-" + name + ".png";
    EXPECT_TRUE(cnrtest::save_screenshot(window_, path));
    return path;
  }

  time_t d_ = 0;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  CnrEpgWidget* grid_ = nullptr;
  std::vector<Emitted> emitted_;
};

// One walk over the rows of fill_small(): where the selection starts, which keys are pressed, and
// what must be selected and signalled at the end.
struct KeyCase {
  const char* name;
  guint channel;
  int offset;  // seconds into the day
  std::vector<guint> keys;
  guint program;  // selected afterwards, 0 none
  guint channel_after;
  const char* signal;  // range signal raised, or "" for none
  guint signal_program;
};

class GridKeyTest : public GridTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(GridKeyTest, KeysMoveTheSelection) {
  const KeyCase& c = GetParam();
  fill_small();
  show();
  // The call is expected to succeed even where no program covers the time, such as 8000 in row 11
  // or any time in row 13. It selects a row and a moment, not necessarily a program.
  ASSERT_TRUE(cnr_epg_widget_set_selected_by_channel_and_time(grid_, c.channel, d_ + c.offset,
                                                              FALSE, TRUE));
  EXPECT_TRUE(emitted_.empty()) << "a selection by call emits nothing";
  for (guint key : c.keys) cnrtest::press_key(window_, key);
  EXPECT_EQ(selected_program_id(), c.program);
  EXPECT_EQ(selected_channel_id(), c.channel_after);
  // The slider class holds the selected channel for both widgets, so the grid has to update it
  // even though no slider exists in this test.
  EXPECT_EQ(cnr_channel_slider_class_get_selected_channel_id(), static_cast<gint>(c.channel_after));
  std::vector<Emitted> ranges;
  // Only the name "program-selected" is dropped. A stray "channel-selected" is kept and would fail
  // the case just like an unwanted range signal.
  for (const Emitted& e : emitted_)
    if (e.name != "program-selected") ranges.push_back(e);
  if (*c.signal == '\0') {
    // The message is evaluated only when the check fails, and then there is at least one entry to
    // name.
    EXPECT_TRUE(ranges.empty()) << ranges[0].name;
  } else {
    // This has to be an ASSERT, because the lines after it read the first entry.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].name, c.signal);
    EXPECT_EQ(ranges[0].id, c.signal_program);
  }
  if (c.program != 0) {
    GdkRectangle area;
    GdkWindow* w = nullptr;
    EXPECT_TRUE(cnr_epg_widget_get_cell_area(grid_, c.program, &area, &w))
        << "the selected cell is scrolled into view";
  }
}

// In row 11, 8000 lies in the gap from 7200 to 10800, so Left finds 102 and Right finds 103.
// ThereAndBack starts on 201 and goes Right to 202, Up to row 11 and Down again. Down must land on
// 202 once more for Left to end on 201, so the time has to survive the change of rows. At either
// end of the day the selection stays where it is and the range signal carries that program.
INSTANTIATE_TEST_SUITE_P(
    Moves, GridKeyTest,
    testing::Values(
        KeyCase{"RightOverAGap", 11, 4000, {GDK_Right}, 103, 11, "", 0},
        KeyCase{"LeftToThePrevious", 11, 11000, {GDK_Left}, 102, 11, "", 0},
        KeyCase{"LeftFromAGap", 11, 8000, {GDK_Left}, 102, 11, "", 0},
        KeyCase{"RightFromAGap", 11, 8000, {GDK_Right}, 103, 11, "", 0},
        KeyCase{"LeftOffTheDay", 11, 100, {GDK_Left}, 101, 11, "prev-range", 101},
        KeyCase{"RightOffTheDay", 11, 85000, {GDK_Right}, 104, 11, "next-range", 104},
        KeyCase{"DownKeepsTheTime", 11, 4000, {GDK_Down}, 201, 12, "", 0},
        KeyCase{"UpAtTheTopStays", 11, 4000, {GDK_Up}, 102, 11, "", 0},
        KeyCase{"DownIntoAnEmptyRow", 12, 100, {GDK_Down}, 0, 13, "", 0},
        KeyCase{"RightInAnEmptyRow", 13, 100, {GDK_Right}, 0, 13, "next-range", 0},
        KeyCase{"DownAtTheBottomStays", 13, 100, {GDK_Down, GDK_Down}, 0, 13, "", 0},
        KeyCase{"ThereAndBack", 12, 100, {GDK_Right, GDK_Up, GDK_Down, GDK_Left}, 201, 12, "", 0}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The share of the pixels of a block that are strongly red.
double red_share(GdkPixbuf* shot, int x, int y, int size) {
  int red = 0;
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) {
      // Rows are stepped by the rowstride, since they may be padded, and columns by the channel
      // count, which differs with and without alpha. The block must lie inside the picture.
      const guchar* px = gdk_pixbuf_get_pixels(shot) + (y + j) * gdk_pixbuf_get_rowstride(shot) +
                         (x + i) * gdk_pixbuf_get_n_channels(shot);
      // For a block of 16 there are 256 pixels, so a share above 0.2 needs at least 52 red ones.
      if (px[0] > 150 && px[1] < 110 && px[2] < 110) ++red;
    }
  return static_cast<double>(red) / (size * size);
}

// The pixels of one block of a window, as a string to compare.
std::string block(GdkWindow* window, int x, int y, int size) {
  GdkPixbuf* p = gdk_pixbuf_get_from_drawable(nullptr, window, nullptr, x, y, 0, 0, size, size);
  // The last row of a pixbuf may lack its padding, so its length is counted in pixels and not by
  // the rowstride. Giving the length also keeps zero bytes from ending the string early.
  std::string s(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(p)),
                gdk_pixbuf_get_rowstride(p) * (size - 1) + size * gdk_pixbuf_get_n_channels(p));
  g_object_unref(p);
  return s;
}

TEST_F(GridTest, MarksShowAndGo) {
  fill_small();
  show();
  // This selects 102 in the row above, so the cell of 201, whose pixels are compared below, is not
  // the selected one.
  cnr_epg_widget_set_selected_by_channel_and_time(grid_, 11, d_ + 3600, FALSE, TRUE);
  pump();
  GdkRectangle area;
  GdkWindow* w = nullptr;
  ASSERT_TRUE(cnr_epg_widget_get_cell_area(grid_, 201, &area, &w));
  // Marks sit at the top right of the cell: the recording at the edge, the
  // reminder left of it.
  int rec_x = area.x + area.width - 5 - 16, rem_x = rec_x - 18, mark_y = area.y + 5;
  // The bare pixels are kept so that removing the marks can be checked exactly. In a cell at x 0
  // and 200 wide, the recording starts at 179 and the reminder at 161, leaving two pixels between
  // the 16 pixel marks.
  std::string bare_rec = block(w, rec_x, mark_y, 16), bare_rem = block(w, rem_x, mark_y, 16);

  // Shares its ids with the grid's record of 201 but neither the title nor the times, so the mark
  // has to be found by id. The grid is not given this record, and the test frees it below.
  program_data_t* sport = program(201, 12, 0, 0, "any copy");
  // One mark is set through a record and the other by id, and they are taken away the other way
  // round, so both forms of both calls are exercised.
  cnr_epg_widget_set_recording_for_program(grid_, sport, TRUE);
  cnr_epg_widget_set_reminder_for_program_by_id(grid_, 201, TRUE);
  pump();
  // The picture starts at the window's origin, so the window coordinates of the marks can be used
  // in it unchanged.
  GdkPixbuf* pic = gdk_pixbuf_get_from_drawable(nullptr, w, nullptr, 0, 0, 0, 0,
                                                area.x + area.width, area.y + area.height);
  EXPECT_GT(red_share(pic, rec_x, mark_y, 16), 0.2) << "the recording mark is the red dot";
  g_object_unref(pic);
  EXPECT_NE(block(w, rem_x, mark_y, 16), bare_rem) << "the reminder mark is drawn";
  EXPECT_TRUE(cnr_epg_widget_has_recording(grid_, 201));
  EXPECT_TRUE(cnr_epg_widget_has_reminder(grid_, 201));
  shot("marks");

  cnr_epg_widget_set_recording_for_program_by_id(grid_, 201, FALSE);
  cnr_epg_widget_set_reminder_for_program(grid_, sport, FALSE);
  pump();
  EXPECT_EQ(block(w, rec_x, mark_y, 16), bare_rec);
  EXPECT_EQ(block(w, rem_x, mark_y, 16), bare_rem);
  mm_free_program_data(sport);

  // A mark set before its program's row comes is shown once it does;
  // cleaning up the grid takes the marks with the rows.
  cnr_epg_widget_set_reminder_for_program_by_id(grid_, 999, TRUE);
  EXPECT_TRUE(cnr_epg_widget_has_reminder(grid_, 999));
  cnr_epg_widget_cleanup(grid_);
  EXPECT_FALSE(cnr_epg_widget_has_reminder(grid_, 999));
  EXPECT_EQ(cnr_epg_widget_get_n_rows(grid_), 0u);
  EXPECT_EQ(cnr_epg_widget_get_selected_program(grid_), nullptr);
}

TEST_F(GridTest, TapsSelectProgramsAndChannels) {
  // Both log handlers add to this one number: one for messages without a domain, one for Pango's,
  // which is where a failure to parse markup would be reported.
  guint warnings = 0;
  guint handler = g_log_set_handler(
      nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer n) { ++*static_cast<guint*>(n); },
      &warnings);
  guint pango = g_log_set_handler(
      "Pango", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer n) { ++*static_cast<guint*>(n); },
      &warnings);
  fill_small();
  GtkWidget* corner = gtk_label_new("Corner");
  cnr_epg_widget_set_user_content(grid_, corner);
  show();
  EXPECT_TRUE(GTK_WIDGET_MAPPED(corner)) << "the user content shows in the corner";
  cnr_epg_widget_set_selected_time(grid_, d_ + 3600, 0.0);
  pump();
  GdkRectangle area;
  GdkWindow* w = nullptr;
  ASSERT_TRUE(cnr_epg_widget_get_cell_area(grid_, 202, &area, &w));
  // The area was fetched once, so the second tap reaches 202 only if the first did not scroll the
  // view.
  tap(w, area);
  tap(w, area);
  ASSERT_EQ(emitted_.size(), 2u);
  EXPECT_EQ(emitted_[0].name, "program-selected");
  EXPECT_EQ(emitted_[1].id, 202u) << "a second tap on the same program selects it again";
  EXPECT_EQ(selected_program_id(), 202u);
  EXPECT_EQ(cnr_channel_slider_class_get_selected_channel_id(), 12);

  // Channel cells are asked for separately, and w is set again here because the tap must go to the
  // window that the new area belongs to.
  ASSERT_TRUE(cnr_epg_widget_get_channel_area(grid_, 11, &area, &w));
  tap(w, area);
  // One more entry and no other: tapping a channel raises no "program-selected".
  ASSERT_EQ(emitted_.size(), 3u);
  EXPECT_EQ(emitted_[2].name, "channel-selected");
  EXPECT_EQ(emitted_[2].id, 11u);
  EXPECT_EQ(selected_channel_id(), 11u);
  channel_data_t* shared = cnr_channel_slider_class_get_selected_channel_data();
  ASSERT_NE(shared, nullptr);
  EXPECT_STREQ(shared->title, "News & <i>Weather</i>");
  shot("small");
  // Titles with markup characters are drawn as text: no markup warning.
  EXPECT_EQ(warnings, 0u);
  g_log_remove_handler(nullptr, handler);
  g_log_remove_handler("Pango", pango);

  GtkWidget* other = gtk_label_new("Other");
  cnr_epg_widget_set_user_content(grid_, other);
  // A parent shows that the grid took in the second label after it already had one.
  EXPECT_EQ(gtk_widget_get_parent(other) != nullptr, true);
}

// A week of two-hour programs on a hundred channels: moving down through
// every row and right through every program of the last keeps the
// selection in view and ends the week with "next-range".
TEST_F(GridTest, HundredChannelsOverAWeek) {
  const int channels = 100, days = 7, length = 7200;
  // 7 * 86400 / 7200 gives 84 programs in a row.
  const int per_row = days * 86400 / length;
  cnr_epg_widget_set_timespan(grid_, d_, d_ + days * 86400);
  cnr_epg_widget_set_current_time(grid_, d_ + 3 * 86400 + 5000, -1.0);
  for (int c = 0; c < channels; ++c) {
    GList* list = nullptr;
    for (int i = 0; i < per_row; ++i) {
      // By c % 4 a row starts at -900, 0, 900 or 1800 seconds from midnight. The last row has c =
      // 99 and so starts at 1800.
      time_t start = d_ + i * length + (c % 4) * 900 - 900;  // rows not in step
      // Ids stay unique because i stays below 84 and each row has a thousand to itself. Program 5
      // of the row with c = 2 is 102005.
      list = g_list_prepend(list, program(100000 + c * 1000 + i, c + 1, start, start + length,
                                          ("Show " + std::to_string(i)).c_str()));
    }
    gchar* title = g_strdup_printf("Channel %d", c + 1);
    cnr_epg_widget_add_programs(grid_, channel(c + 1, title), list);
    g_free(title);
  }
  show();
  ASSERT_EQ(cnr_epg_widget_get_n_rows(grid_), static_cast<guint>(channels));
  // At 3600 every row is inside its first program, since the latest one starts at 1800 and the
  // earliest one ends at 6300. Moving down therefore stays on first programs all the way.
  cnr_epg_widget_set_selected_by_channel_and_time(grid_, 1, d_ + 3600, FALSE, TRUE);
  GtkAdjustment* vadj = cnr_epg_widget_get_vadjustment(grid_);
  GtkAdjustment* hadj = cnr_epg_widget_get_hadjustment(grid_);
  GdkRectangle area;
  GdkWindow* w = nullptr;
  for (int r = 1; r < channels; ++r) {
    ASSERT_TRUE(cnr_epg_widget_handle_hw_key(grid_, CNR_EPG_KEY_DOWN));
    // Draws at once what this move exposed, so the scrolling is painted step by step as on a real
    // screen and not in one go at the end.
    gdk_window_process_all_updates();
    ASSERT_EQ(selected_channel_id(), static_cast<guint>(r + 1));
    ASSERT_TRUE(cnr_epg_widget_get_cell_area(grid_, selected_program_id(), &area, &w)) << r;
  }
  // On the last row the key is refused, and the view must stand at the greatest value its
  // adjustment can take, the upper bound less one page.
  EXPECT_FALSE(cnr_epg_widget_handle_hw_key(grid_, CNR_EPG_KEY_DOWN));
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(vadj),
                   gtk_adjustment_get_upper(vadj) - gtk_adjustment_get_page_size(vadj));
  cnrtest::press_key(window_, GDK_Up);
  EXPECT_EQ(selected_channel_id(), 99u);
  cnrtest::press_key(window_, GDK_Down);

  double last_x = gtk_adjustment_get_value(hadj);
  int moves = 0;
  // The limit of 85 moves ends the loop even if "next-range" does not come.
  while (emitted_.empty() && moves < per_row + 1) {
    ASSERT_TRUE(cnr_epg_widget_handle_hw_key(grid_, CNR_EPG_KEY_RIGHT));
    gdk_window_process_all_updates();
    ++moves;
    if (!emitted_.empty()) break;
    ASSERT_TRUE(cnr_epg_widget_get_cell_area(grid_, selected_program_id(), &area, &w)) << moves;
    ASSERT_GE(gtk_adjustment_get_value(hadj), last_x) << "the view only moves forward";
    last_x = gtk_adjustment_get_value(hadj);
  }
  // What the moves left on the screen (drawn in strips while scrolling) is
  // what a whole new drawing shows.
  GdkPixbuf* moved = gdk_pixbuf_get_from_drawable(nullptr, w, nullptr, 0, 0, 0, 0, 400, 300);
  // Marks the whole window as stale and paints it now, so the second picture owes nothing to
  // earlier scrolling.
  gdk_window_invalidate_rect(w, nullptr, TRUE);
  gdk_window_process_all_updates();
  GdkPixbuf* redrawn = gdk_pixbuf_get_from_drawable(nullptr, w, nullptr, 0, 0, 0, 0, 400, 300);
  // A row of 400 pixels at three bytes takes 1200 bytes, a multiple of four, so there is no
  // padding that could differ between the pictures.
  EXPECT_EQ(0, memcmp(gdk_pixbuf_get_pixels(moved), gdk_pixbuf_get_pixels(redrawn),
                      gdk_pixbuf_get_rowstride(moved) * 300));
  g_object_unref(moved);
  g_object_unref(redrawn);
  // The last row starts a quarter of an hour before midnight: its first
  // program was selected, then one move to each of the rest, then off the
  // week's end.
  EXPECT_EQ(moves, per_row);
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].name, "next-range");
  // This comes to 199083, the last program of channel 100, which is still selected when the signal
  // is raised.
  EXPECT_EQ(emitted_[0].id, 100000u + 99 * 1000 + per_row - 1);

  // Scrolled to the middle of the week by its scroll bar's adjustment, the
  // grid draws what is there.
  gtk_adjustment_set_value(vadj, gtk_adjustment_get_upper(vadj) / 2);
  gtk_adjustment_set_value(hadj, gtk_adjustment_get_upper(hadj) / 2);
  pump();
  // Row 50 of 100 and program 42 of 84 lie at half of both ranges, right where the two adjustments
  // were set.
  EXPECT_TRUE(cnr_epg_widget_get_cell_area(grid_, 100000 + 50 * 1000 + per_row / 2, &area, &w));
  shot("week");
}

// ---- Slider and the shared selection ----

class SliderTest : public GridTest {
 protected:
  void SetUp() override {
    // Must come first, as it makes the box and the grid used below.
    GridTest::SetUp();
    slider_ = CNR_CHANNEL_SLIDER(cnr_channel_slider_new());
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    // The viewport made here does the scrolling for the slider; the test looks it up again as the
    // slider's ancestor.
    gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroll), GTK_WIDGET(slider_));
    gtk_widget_set_size_request(scroll, 220, -1);
    gtk_box_pack_start(GTK_BOX(box_), scroll, FALSE, FALSE, 0);
    g_signal_connect(slider_, "channel-row-selected",
                     G_CALLBACK(+[](CnrChannelSlider*, channel_data_t* c, gpointer data) {
                       static_cast<std::vector<guint>*>(data)->push_back(c->channelID);
                     }),
                     &slider_rows_);
    for (guint id = 1; id <= 12; ++id) {
      gchar* title = g_strdup_printf("Channel %u", id);
      // Each widget gets its own record of the channel, because each frees what it was given.
      cnr_channel_slider_add_channel(slider_, channel(id, title), nullptr);
      GList* list = g_list_prepend(nullptr, program(id * 10, id, d_, d_ + 3600, "Show"));
      cnr_epg_widget_add_programs(grid_, channel(id, title), list);
      g_free(title);
    }
  }

  // The slider's row of an index, in its own window.
  GdkRectangle row(int index) { return {0, index * 44, 180, 44}; }

  CnrChannelSlider* slider_ = nullptr;
  std::vector<guint> slider_rows_;
};

TEST_F(SliderTest, SelectionIsSharedWithTheGrid) {
  show();
  // Selecting by call emits nothing: after the tap the list holds 3 alone.
  cnr_channel_slider_select_row_by_index(slider_, 0);
  tap(GTK_WIDGET(slider_)->window, row(2));
  ASSERT_EQ(slider_rows_, std::vector<guint>{3}) << "a tap emits the channel";
  EXPECT_EQ(cnr_channel_slider_class_get_selected_channel_id(), 3);
  EXPECT_EQ(selected_channel_id(), 3u) << "the grid follows the slider";

  // The grid's key moves lead the slider; neither emits the slider's signal.
  cnrtest::press_key(window_, GDK_Down);
  cnrtest::press_key(window_, GDK_Down);
  // Two steps down from channel 3 give channel 5. Ids start at 1 and indexes at 0, hence index 4.
  EXPECT_EQ(cnr_channel_slider_class_get_selected_channel_id(), 5);
  EXPECT_EQ(cnr_channel_slider_get_selected_index(slider_), 4);
  EXPECT_TRUE(cnr_channel_slider_handle_hw_key(slider_, CNR_EPG_KEY_UP));
  EXPECT_EQ(selected_channel_id(), 4u);
  // Still the one entry from the tap, so neither the grid's moves nor the slider's own key
  // handling raised the signal.
  EXPECT_EQ(slider_rows_.size(), 1u);
  shot("slider");

  // Far rows are scrolled into the slider's view.
  GtkAdjustment* adj = gtk_viewport_get_vadjustment(
      GTK_VIEWPORT(gtk_widget_get_ancestor(GTK_WIDGET(slider_), GTK_TYPE_VIEWPORT)));
  EXPECT_TRUE(cnr_channel_slider_select_channel_row_by_channel_id(slider_, 12, TRUE));
  // Row 12 ends at 528, and the bottom of the view must reach at least that far.
  EXPECT_GE(gtk_adjustment_get_value(adj) + gtk_adjustment_get_page_size(adj), 12 * 44.0);
  // An unknown id is refused and leaves the earlier selection, channel 12, in place.
  EXPECT_FALSE(cnr_channel_slider_select_channel_row_by_channel_id(slider_, 77, TRUE));
  EXPECT_EQ(cnr_channel_slider_class_get_selected_channel_id(), 12);
  EXPECT_FALSE(cnr_channel_slider_handle_hw_key(slider_, CNR_EPG_KEY_DOWN)) << "the last row";

  // The shared record is a copy: it outlives the rows it came from.
  cnr_channel_slider_remove_all_rows(slider_);
  cnr_epg_widget_cleanup(grid_);
  channel_data_t* shared = cnr_channel_slider_class_get_selected_channel_data();
  ASSERT_NE(shared, nullptr);
  EXPECT_STREQ(shared->title, "Channel 12");
  EXPECT_EQ(cnr_channel_slider_get_selected_channel(slider_), nullptr);

  // The placeholder row of a service without channels has the id -1.
  channel_data_t* none = channel(G_MAXUINT, "No channels");
  cnr_channel_slider_add_channel(slider_, none, nullptr);
  EXPECT_TRUE(cnr_channel_slider_select_row_by_index(slider_, 0));
  // The very same pointer comes back, so the slider keeps the record it was given and only the
  // shared one is a copy.
  EXPECT_EQ(cnr_channel_slider_get_selected_channel(slider_), none);
  // G_MAXUINT read as a signed number is -1, the same id as for no channel, and so there is no
  // shared record to go with it.
  EXPECT_EQ(cnr_channel_slider_class_get_selected_channel_id(), -1);
  EXPECT_EQ(cnr_channel_slider_class_get_selected_channel_data(), nullptr);
  // Asking for -1 succeeds but clears the selection, although a row with that id exists; the index
  // goes back to -1.
  EXPECT_TRUE(cnr_channel_slider_select_channel_row_by_channel_id(slider_, -1, FALSE));
  EXPECT_EQ(cnr_channel_slider_get_selected_index(slider_), -1);
}

// ---- Ownership ----

struct OwnerCase {
  const char* name;
  std::function<void(CnrEpgWidget*, CnrChannelSlider*)> let_go;
  int channels, programs;  // freed by let_go
  int added = 0;           // records let_go gave the grid
};

// Works on the two widgets without a window. The class free callbacks count what is let go, first
// by the case's own action and then by destroying the widgets.
class OwnershipTest : public testing::TestWithParam<OwnerCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    cnr_epg_widget_class_set_ext_channel_data_free_callback(count_channel_free);
    cnr_epg_widget_class_set_ext_program_data_free_callback(count_program_free);
    // Takes over the floating reference, so the object outlasts gtk_widget_destroy and goes with
    // the unref after it.
    grid_ = CNR_EPG_WIDGET(g_object_ref_sink(cnr_epg_widget_new(nullptr)));
    slider_ = CNR_CHANNEL_SLIDER(g_object_ref_sink(cnr_channel_slider_new()));
    for (guint c = 1; c <= 3; ++c) {
      GList* list = nullptr;
      // Channel c gets c programs, six in all. With three channels in each widget there are six
      // channel records too.
      for (guint i = 0; i < c; ++i)
        list = g_list_prepend(list, program(c * 10 + i, c, 1000 * i, 1000 * i + 900, "p"));
      cnr_epg_widget_add_programs(grid_, channel(c, "c"), list);
      cnr_channel_slider_add_channel(slider_, channel(c, "c"), nullptr);
    }
    cnr_channel_slider_select_row_by_index(slider_, 1);
    // Cleared last, so that nothing freed while setting up is counted.
    channel_frees = program_frees = 0;
  }
  void TearDown() override {
    // The test sets these pointers to null once it has destroyed the widgets, and this cleans up
    // when it stopped before that.
    if (grid_ != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(grid_));
      g_object_unref(grid_);
    }
    if (slider_ != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(slider_));
      g_object_unref(slider_);
    }
  }
  CnrEpgWidget* grid_ = nullptr;
  CnrChannelSlider* slider_ = nullptr;
};

TEST_P(OwnershipTest, EveryRecordIsFreedOnce) {
  const OwnerCase& c = GetParam();
  c.let_go(grid_, slider_);
  EXPECT_EQ(channel_frees, c.channels);
  EXPECT_EQ(program_frees, c.programs);
  // Whatever is left goes with the widgets, each record once.
  gtk_widget_destroy(GTK_WIDGET(grid_));
  g_object_unref(grid_);
  grid_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(slider_));
  g_object_unref(slider_);
  slider_ = nullptr;
  // Three channels from the grid and three from the slider, plus the one a case may have added.
  // The same number fits the programs because the case that adds a channel adds one program with
  // it.
  EXPECT_EQ(channel_frees, 6 + c.added);
  EXPECT_EQ(program_frees, 6 + c.added);
}

// Cleaning the grid frees its 3 channels and 6 programs and leaves the slider's records alone. The
// last case lets go of nothing, so all its frees must come from destroying the widgets.
INSTANTIATE_TEST_SUITE_P(
    Ways, OwnershipTest,
    testing::Values(
        OwnerCase{"GridCleanup",
                  [](CnrEpgWidget* g, CnrChannelSlider*) { cnr_epg_widget_cleanup(g); }, 3, 6},
        OwnerCase{"RowReplaced",
                  [](CnrEpgWidget* g, CnrChannelSlider*) {
                    // The row of channel 3 comes again: its old records go, the
                    // new ones are the grid's.
                    GList* list = g_list_prepend(nullptr, program(99, 3, 0, 900, "new"));
                    // The old row of channel 3 held programs 30, 31 and 32, so one channel and
                    // three programs are freed here. The new pair is freed with the grid, which
                    // makes seven of each at the end.
                    cnr_epg_widget_add_programs(g, channel(3, "again"), list);
                  },
                  1, 3, 1},
        OwnerCase{"SliderRemoveAll",
                  [](CnrEpgWidget*, CnrChannelSlider* s) { cnr_channel_slider_remove_all_rows(s); },
                  3, 0},
        OwnerCase{"Destroyed", [](CnrEpgWidget*, CnrChannelSlider*) {}, 0, 0}),
    [](const testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.name); });

}  // namespace
