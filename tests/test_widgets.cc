// The shared widgets drawn on a real X server with the installed theme:
// their pixels are compared with the theme's images.
#include <gtest/gtest.h>

#include <string>

#include "cnr_dlg_details.h"
#include "gtkcellrendererpprogress.h"
#include "tarn_button.h"
#include "tarn_cell_renderer.h"
#include "test_env.h"
#include "ui-graphics-cache.h"
#include "ui_test_util.h"

namespace {

using cnrtest::pixel_at;
using cnrtest::pump;

// Renders cell renderers into an off-screen pixmap and real widgets into a window, then compares
// single pixels with the theme's images or with reference draws made in the same test. The fixture
// creates the window first, since the pixmap takes its depth from it and the renderers take it as
// their widget. Expected colours come from blending an image over white, which is why the canvas
// is cleared to white before drawing. Sizes, texts, clicks, property notifications and the details
// table are checked through the widgets' own calls.
constexpr guint32 kWhite = 0xffffff;

// The colour a pixel of an image takes when drawn over white.
guint32 over_white(GdkPixbuf* p, int x, int y) {
  // Rows are stepped by rowstride, which may be larger than width times channels.
  const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) +
                     x * gdk_pixbuf_get_n_channels(p);
  int a = gdk_pixbuf_get_has_alpha(p) ? px[3] : 255;
  guint32 rgb = 0;
  // Blends each channel over white; adding 127 rounds to the nearest value. A channel of 100 with
  // alpha 128 gives (12800 + 32385 + 127) / 255 = 177. Red ends in the high byte, the order in
  // which pixel_at values are compared.
  for (int i = 0; i < 3; ++i) rgb = (rgb << 8) | ((px[i] * a + 255 * (255 - a) + 127) / 255);
  return rgb;
}

bool near(guint32 a, guint32 b) {
  // Each of the three channels may differ by at most 2, which absorbs rounding in the drawing. The
  // cast to int comes before the subtraction, because unsigned values would wrap below zero. So
  // 0xFFFFFF is near 0xFDFFFF but not 0xFCFFFF.
  for (int s = 0; s < 24; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff)) > 2)
      return false;
  return true;
}

class WidgetTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 120);
    // Shown before the pixmap is made: window->window does not exist until the window is realized.
    gtk_widget_show(window);
    pump();
    // A depth of -1 takes the depth of the window, which the style's drawing contexts need in
    // order to draw on the pixmap.
    canvas = gdk_pixmap_new(window->window, 200, 80, -1);
  }
  void TearDown() override {
    g_object_unref(canvas);
    gtk_widget_destroy(window);
    pump();
  }
  void clear() { gdk_draw_rectangle(canvas, window->style->white_gc, TRUE, 0, 0, 200, 80); }

  // Draws the progress button with value v at the top-left of the canvas.
  void draw_progress(GtkCellRenderer* cell, gint v) {
    clear();
    // Zero alignment puts the button in the top-left corner of the area, so that face_pixel's
    // fixed offset of 2 finds its face.
    g_object_set(cell, "percentage", v, "xalign", 0.0f, "yalign", 0.0f, nullptr);
    GdkRectangle area = {0, 0, 100, 36};
    gtk_cell_renderer_render(cell, canvas, window, &area, &area, &area,
                             static_cast<GtkCellRendererState>(0));
  }
  // A pixel of the face: column c and row 5, clear of the centred text.
  guint32 face_pixel(int c) { return pixel_at(canvas, 2 + c, 2 + 5); }

  GtkWidget* window = nullptr;
  GdkPixmap* canvas = nullptr;
};

TEST_F(WidgetTest, ProgressButtonFacesFollowTheValue) {
  GtkCellRenderer* cell = gtk_cell_renderer_pprogress_new();
  // A new renderer has a floating reference. No tree view column takes it here, so the test makes
  // it its own and drops it at the end.
  g_object_ref_sink(cell);
  draw_progress(cell, 0);
  // Columns 44 and 45 are the two sides of the boundary at 50 percent; 20 and 80 lie well inside
  // each half.
  guint32 empty20 = face_pixel(20), empty45 = face_pixel(45), empty80 = face_pixel(80);
  draw_progress(cell, 100);
  guint32 full20 = face_pixel(20), full44 = face_pixel(44), full80 = face_pixel(80);
  // If the empty and full faces looked alike, the comparisons at 50 percent would prove nothing.
  EXPECT_NE(empty20, full20);
  EXPECT_NE(empty80, full80);

  // The face is 90 columns wide, so 50 percent fills columns 0 to 44 and leaves 45 onward empty.
  // Each column is compared with the same column of a reference draw, so shading across the face
  // does not matter.
  draw_progress(cell, 50);  // the left 45 columns are full
  EXPECT_EQ(face_pixel(20), full20);
  EXPECT_EQ(face_pixel(44), full44);
  EXPECT_EQ(face_pixel(45), empty45);
  EXPECT_EQ(face_pixel(80), empty80);

  draw_progress(cell, -3);
  guint32 download = face_pixel(20);
  EXPECT_NE(download, empty20);
  // -3 and -5 differ in text, "Download" and "Downloading", but share one face.
  draw_progress(cell, -5);
  EXPECT_EQ(face_pixel(20), download);
  draw_progress(cell, 101);
  guint32 play = face_pixel(20);
  EXPECT_NE(play, download);
  EXPECT_NE(play, full20);

  // -1 means no button: the canvas was just cleared, and a grid of points over the whole area must
  // still be white.
  draw_progress(cell, -1);
  for (int x = 0; x < 100; x += 7)
    for (int y = 0; y < 36; y += 5) ASSERT_EQ(pixel_at(canvas, x, y), kWhite) << x << "," << y;
  g_object_unref(cell);
}

TEST_F(WidgetTest, ProgressButtonTextsSizeAndRange) {
  const struct {
    gint value;
    const char* text;
  } texts[] = {{-5, "Downloading"}, {-4, "No download"}, {-3, "Download"}, {-2, "Resume"},
               {0, "0%"},           {50, "50%"},         {100, "100%"},    {101, "Play"}};
  for (const auto& t : texts) {
    gchar* text = gtk_cell_renderer_pprogress_text_for(t.value);
    EXPECT_STREQ(text, t.text) << t.value;
    g_free(text);
  }
  GtkCellRenderer* cell = gtk_cell_renderer_pprogress_new();
  g_object_ref_sink(cell);
  gint w = 0, h = 0;
  // Without a cell area just the size is asked for, and the offsets may be null.
  gtk_cell_renderer_get_size(cell, window, nullptr, nullptr, nullptr, &w, &h);
  EXPECT_EQ(w, 90);
  EXPECT_EQ(h, 12 + 2 * 2);
  // The area leaves 95 - 90 = 5 columns and 45 - 16 = 29 rows free. Alignment 0.5 gives 2.5, cut
  // to 2, and 0.35 gives 10.15, cut to 10.
  GdkRectangle area = {0, 0, 95, 45};
  gint x = -1, y = -1;
  g_object_set(cell, "xalign", 0.5f, "yalign", 0.35f, nullptr);
  gtk_cell_renderer_get_size(cell, window, &area, &x, &y, nullptr, nullptr);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, static_cast<gint>((45 - 16) * 0.35f));

  // A valid value first, so that the refusal of 102 and -6, one step outside the range on either
  // side, shows as 42 left unchanged.
  g_object_set(cell, "percentage", 42, nullptr);
  // GObject warns about each out-of-range value. The handler swallows those two warnings and is
  // removed right after, so later ones are seen again.
  guint handler = g_log_set_handler(
      "GLib-GObject", G_LOG_LEVEL_WARNING,
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  g_object_set(cell, "percentage", 102, nullptr);
  g_object_set(cell, "percentage", -6, nullptr);
  g_log_remove_handler("GLib-GObject", handler);
  gint value = 0;
  g_object_get(cell, "percentage", &value, nullptr);
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(gtk_cell_renderer_activate(cell, nullptr, window, "0", &area, &area,
                                          static_cast<GtkCellRendererState>(0)));
  g_object_unref(cell);
}

void count_click(TarnButton*, gpointer data) { ++*static_cast<int*>(data); }

TEST_F(WidgetTest, ImageButtonClicksOnceAndShowsTheRightFace) {
  // A fixed container gives the button its requested 40 by 40 pixels; put straight into the window
  // it would be stretched.
  GtkWidget* box = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkWidget* button = tarn_button_new();
  gtk_widget_set_size_request(button, 40, 40);
  gtk_fixed_put(GTK_FIXED(box), button, 10, 10);
  GdkPixbuf* normal = ui_graphics_cache_get_pixbuf("qgn_cnr_refresh_button_normal");
  GdkPixbuf* pressed = ui_graphics_cache_get_pixbuf("qgn_cnr_refresh_button_pressed");
  GdkPixbuf* disabled = ui_graphics_cache_get_pixbuf("qgn_vodcast_stop_refresh");
  tarn_button_set_icons(TARN_BUTTON(button), normal, pressed, nullptr);
  int clicks = 0;
  g_signal_connect(button, "clicked", G_CALLBACK(count_click), &clicks);
  gtk_widget_show_all(box);
  pump(100);

  // Reads the screen anew on each call. The point is compared with the same point of the image, so
  // the image has to start at the window's origin.
  auto sample = [&] { return pixel_at(button->window, 8, 20); };
  EXPECT_TRUE(near(sample(), over_white(normal, 8, 20)) || sample() == over_white(normal, 8, 20));
  EXPECT_EQ(tarn_button_get_current_icon(TARN_BUTTON(button)), normal);

  // The simulated press goes through the X server, so the button sees it when pump() runs the main
  // loop, not before.
  gdk_test_simulate_button(button->window, 20, 20, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_PRESS);
  pump();
  EXPECT_EQ(tarn_button_get_current_icon(TARN_BUTTON(button)), pressed);
  gdk_test_simulate_button(button->window, 20, 20, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_RELEASE);
  pump();
  EXPECT_EQ(clicks, 1);
  gdk_test_simulate_button(button->window, 20, 20, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_RELEASE);
  pump();
  EXPECT_EQ(clicks, 1) << "a release without a press is no click";

  gtk_widget_set_sensitive(button, FALSE);
  pump();
  EXPECT_EQ(tarn_button_get_current_icon(TARN_BUTTON(button)), nullptr)
      << "insensitive without a disabled image draws nothing";
  // Replaces the whole set: normal and pressed are now null, so the icon found next can come from
  // nothing but the disabled slot.
  tarn_button_set_icons(TARN_BUTTON(button), nullptr, nullptr, disabled);
  pump(100);
  EXPECT_EQ(tarn_button_get_current_icon(TARN_BUTTON(button)), disabled);
  EXPECT_TRUE(near(sample(), over_white(disabled, 8, 20)));
  // Hiding wins over a set image: no current icon is reported although the disabled one is still
  // there.
  tarn_button_show_icon(TARN_BUTTON(button), FALSE);
  EXPECT_EQ(tarn_button_get_current_icon(TARN_BUTTON(button)), nullptr);
  for (GdkPixbuf* p : {normal, pressed, disabled}) g_object_unref(p);
}

struct GuideMarks {
  // Bits 1 and 2 choose the reminder image, 4 and 8 the recording image; 2 and 8 are the forms for
  // all occurrences. So 5 is 1 + 4, both plain marks, and 10 is 2 + 8.
  gint mask;
  const char* top;     // reminder image, or nullptr
  const char* bottom;  // recording image, or nullptr
};

class GuideMarkTest : public WidgetTest, public testing::WithParamInterface<GuideMarks> {};

TEST_P(GuideMarkTest, StackReminderAboveRecording) {
  const GuideMarks& c = GetParam();
  GtkCellRenderer* cell = epg_cell_renderer_new();
  g_object_ref_sink(cell);
  // Counts change notifications: setting the mask must give exactly one, for mask 0 too.
  int notified = 0;
  g_signal_connect_swapped(cell, "notify::text", G_CALLBACK(+[](int* n) { ++*n; }), &notified);
  GdkRectangle row = {0, 0, 60, 42};
  const int x = -1 + 20;  // x offset and padding
  clear();
  g_object_set(cell, "text", c.mask, nullptr);
  gtk_cell_renderer_render(cell, canvas, window, &row, &row, &row,
                           static_cast<GtkCellRendererState>(0));
  struct Mark {
    const char* name;
    int y;
  } marks[] = {{c.top, 4}, {c.bottom, 25}};
  for (const Mark& m : marks) {
    // No mark is expected here, so the point where its image would be must have stayed white.
    if (m.name == nullptr) {
      EXPECT_EQ(pixel_at(canvas, x + 8, m.y + 8), kWhite);
      continue;
    }
    GdkPixbuf* image = ui_graphics_cache_get_pixbuf(m.name);
    // Samples 8 pixels into each image, at canvas points (27, 12) for the upper mark and (27, 33)
    // for the lower one.
    EXPECT_TRUE(near(pixel_at(canvas, x + 8, m.y + 8), over_white(image, 8, 8))) << m.name;
    g_object_unref(image);
  }
  EXPECT_EQ(notified, 1);
  g_object_unref(cell);
}

INSTANTIATE_TEST_SUITE_P(Masks, GuideMarkTest,
                         testing::Values(GuideMarks{5, "qgn_ind_cnr_remind", "qgn_ind_cnr_rec"},
                                         GuideMarks{10, "qgn_ind_cnr_remind_all_occ",
                                                    "qgn_ind_cnr_rec_all_occ"},
                                         GuideMarks{1, "qgn_ind_cnr_remind", nullptr},
                                         GuideMarks{8, nullptr, "qgn_ind_cnr_rec_all_occ"},
                                         GuideMarks{0, nullptr, nullptr}),
                         [](const testing::TestParamInfo<GuideMarks>& info) {
                           return "mask" + std::to_string(info.param.mask);
                         });

TEST_F(WidgetTest, TextCellDrawsInItsColourOnlyWhenItHasText) {
  GtkCellRenderer* cell = tarn_cell_renderer_new();
  g_object_ref_sink(cell);
  gtk_cell_renderer_set_fixed_size(cell, 133, 42);
  gint w, h, x, y;
  gtk_cell_renderer_get_size(cell, window, nullptr, &x, &y, &w, &h);
  EXPECT_EQ(w, 133);
  EXPECT_EQ(h, 42);
  EXPECT_EQ(x, -1);
  GdkRectangle area = {0, 0, 133, 42};
  auto red_pixels = [&] {
    int n = 0;
    for (int px = 0; px < 133; ++px)
      for (int py = 0; py < 42; ++py) {
        guint32 c = pixel_at(canvas, px, py);
        // Adds 1 for a clearly red pixel. Half-covered glyph edges blend to about (255, 127, 127)
        // and are not counted, so the count reflects solid strokes.
        n += ((c >> 16) & 0xff) > 150 && ((c >> 8) & 0xff) < 100 && (c & 0xff) < 100;
      }
    return n;
  };
  GdkColor red = {0, 0xffff, 0, 0};
  tarn_cell_renderer_set_fg(TARN_CELL_RENDERER(cell), &red);
  // Turns the caller's colour yellow. A cell that had kept the pointer would draw yellow text, and
  // red_pixels() would find nothing further down.
  red.green = 0xffff;  // the cell keeps its own copy
  // One clear is enough for both renders, since the first is shown to leave no red behind.
  clear();
  gtk_cell_renderer_render(cell, canvas, window, &area, &area, &area,
                           static_cast<GtkCellRendererState>(0));
  EXPECT_EQ(red_pixels(), 0) << "no text, nothing drawn";
  g_object_set(cell, "text", "Evening news", nullptr);
  gtk_cell_renderer_render(cell, canvas, window, &area, &area, &area,
                           static_cast<GtkCellRendererState>(0));
  EXPECT_GT(red_pixels(), 20);
  EXPECT_EQ(pixel_at(canvas, 5, 21), kWhite) << "text starts after the padding";
  g_object_unref(cell);
}

TEST_F(WidgetTest, DetailsDialogPutsEachLabelAboveItsValue) {
  GtkWidget* dialog = cnr_dlg_details_new(GTK_WINDOW(window), "Video details");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Video details");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
  cnr_dlg_details_add_field(CNR_DLG_DETAILS(dialog), "Tom & Jerry <i>", "Single line", FALSE);
  cnr_dlg_details_add_field(CNR_DLG_DETAILS(dialog), "Description",
                            "A long text that wraps over several lines of the dialog", TRUE);
  GtkWidget* table = cnr_dlg_details_get_table(CNR_DLG_DETAILS(dialog));
  guint rows = 0, cols = 0;
  g_object_get(table, "n-rows", &rows, "n-columns", &cols, nullptr);
  // Two fields take two rows each, label above value, and row 0 comes before them: labels in rows
  // 1 and 3, values in rows 2 and 4.
  EXPECT_EQ(rows, 5u);
  EXPECT_EQ(cols, 2u);
  std::string label_text;
  gboolean multi_wraps = FALSE;
  GList* children = gtk_container_get_children(GTK_CONTAINER(table));
  for (GList* l = children; l != nullptr; l = l->next) {
    guint top = 0;
    gtk_container_child_get(GTK_CONTAINER(table), GTK_WIDGET(l->data), "top-attach", &top, nullptr);
    if (top == 1) label_text = gtk_label_get_text(GTK_LABEL(l->data));
    // Row 4 is the value of the second field, the one added as multi-line, so its label has to
    // wrap.
    if (top == 4) multi_wraps = gtk_label_get_line_wrap(GTK_LABEL(l->data));
  }
  g_list_free(children);
  EXPECT_EQ(label_text, "Tom & Jerry <i>") << "outside text is never markup";
  EXPECT_TRUE(multi_wraps);
  GdkPixbuf* icon = ui_graphics_cache_get_pixbuf("qgn_list_cnr_myvideos");
  cnr_dlg_details_set_icon(CNR_DLG_DETAILS(dialog), icon);
  // Released before the dialog is shown, so drawing the icon cannot lean on the test's own
  // reference.
  g_object_unref(icon);
  gtk_widget_show(dialog);
  pump();
  // Destroyed here, before TearDown destroys the window it is transient for.
  gtk_widget_destroy(dialog);
}

}  // namespace
