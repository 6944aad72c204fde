/*
 * Builds a preview pane from three GTK widgets: a hand-painted title bar, a nine-cell image frame
 * around one content widget, and a table that stacks the two. The pane passes texts, icons, focus
 * and clock settings on to its header or its content frame. A press on the title bar or in the
 * middle cell selects the pane in the MainView. The pane holds its own reference on the frame,
 * because the frame sits in the table only while a content widget is set. Images are shared by
 * reference, and each destroy handler drops what its widget holds.
 */
#include "preview_pane.h"

#include <time.h>

#include <cstdarg>

#include "main_view.h"
#include "ui-graphics-cache.h"

namespace {

constexpr gint kHeaderWidth = 274;
// Wait before the first tick after pane_header_show_clock; later waits are worked out from the
// wall clock in clock_tick.
constexpr guint kFirstClockMs = 30000;

// Each slot owns one reference to its pixbuf, so the caller keeps its own and may unref it
// afterwards. Passing null empties the slot.
void replace_pixbuf(GdkPixbuf** slot, GdkPixbuf* pixbuf) {
  if (*slot == pixbuf) return;
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  if (*slot != nullptr) g_object_unref(*slot);
  *slot = pixbuf;
}

void drop_pixbuf(GdkPixbuf** slot) { replace_pixbuf(slot, nullptr); }

// A missing image counts as size 0, so the layout sums below work without checking each slot.
gint pixbuf_width(GdkPixbuf* p) { return p != nullptr ? gdk_pixbuf_get_width(p) : 0; }
gint pixbuf_height(GdkPixbuf* p) { return p != nullptr ? gdk_pixbuf_get_height(p) : 0; }
// Rounds Pango units to the nearest pixel for sizes of zero or more: with 1024 units to a pixel,
// 1535 gives 1 and 1536 gives 2.
gint pango_px(gint units) { return (units + PANGO_SCALE / 2) / PANGO_SCALE; }

}  // namespace

/* ---------------------------------------------------------------- header */

G_DEFINE_TYPE(PaneHeader, pane_header, GTK_TYPE_EVENT_BOX)

static void stop_clock(PaneHeader* header) {
  // GLib may give a removed id to another source, so the field goes back to 0 and a second call
  // does nothing.
  if (header->clock_source != 0) g_source_remove(header->clock_source);
  header->clock_source = 0;
}

// Declared early because the tick and start_clock_timer call each other.
static gboolean clock_tick(gpointer data);

static void start_clock_timer(PaneHeader* header, guint ms) {
  stop_clock(header);
  // The timer holds a bare pointer to the header without a reference, which is why the destroy
  // handler has to stop it. The callback runs with the GDK lock held.
  header->clock_source = gdk_threads_add_timeout(ms, clock_tick, header);
}

/* Each tick lands on the next full minute of the wall clock. */
static gboolean clock_tick(gpointer data) {
  PaneHeader* header = PANE_HEADER(data);
  // This source ends when the function returns FALSE. Clearing its id first keeps stop_clock from
  // later removing an id that no longer belongs to the header.
  header->clock_source = 0;
  gtk_widget_queue_draw(GTK_WIDGET(header));
  // With the clock switched off the chain ends here, after one last repaint.
  if (header->show_clock) {
    time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    gint seconds = 59 - tm_now.tm_sec;
    // The lower bound matters: a difference of 0 would fire again at once, and a negative one
    // (tm_sec can be 60 in a leap second) would turn into a huge unsigned delay.
    start_clock_timer(header, seconds < 1 ? 60000u : static_cast<guint>(seconds) * 1000u);
  }
  // The delay differs from tick to tick, so each wait is a new one-shot source instead of a
  // repeating one.
  return FALSE;
}

// Gives local time in 24-hour form, such as 21:05. The result is never null and the caller frees
// it with g_free.
gchar* pane_header_format_clock(void) {
  gchar text[31];
  time_t now = time(nullptr);
  struct tm tm_now;
  localtime_r(&now, &tm_now);
  // When strftime returns 0 the buffer's content is undefined, so it is made an empty string
  // before it is copied.
  if (strftime(text, sizeof text, "%R", &tm_now) == 0) text[0] = '\0';
  return g_strdup(text);
}

// Both the title's width and the painting use this layout, so the space kept free matches the text
// drawn. The caller unrefs it.
static PangoLayout* clock_layout(PaneHeader* header) {
  gchar* text = pane_header_format_clock();
  PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(header), text);
  g_free(text);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_14);
  pango_layout_set_font_description(layout, font);
  // The layout keeps its own copy of the description, so this one can go right away.
  pango_font_description_free(font);
  return layout;
}

/* Where the title's space ends: before the clock when one is shown. */
static gint title_end(PaneHeader* header, gint width, gint* clock_width) {
  *clock_width = 0;
  if (!header->show_clock) return width;
  PangoLayout* layout = clock_layout(header);
  gint w, h;
  pango_layout_get_size(layout, &w, &h);
  g_object_unref(layout);
  *clock_width = pango_px(w);
  // The 3 pixels separate the title from the clock icon; without an icon neither is reserved.
  gint icon = header->clock_icon != nullptr ? pixbuf_width(header->clock_icon) + 3 : 0;
  // For a width of 274, a clock of 40 and an icon of 16 this gives 274 - 40 - 19 - 10 = 205. The
  // expose handler draws that icon at 208.
  return width - *clock_width - icon - 10;
}

// Builds the title as it is painted, cut with an ellipsis where the clock's space begins. It works
// from the allocated width, so the result means something only once the header has been allocated.
// The caller unrefs the layout; x may be null.
PangoLayout* pane_header_create_title_layout(PaneHeader* header, gint* x) {
  g_return_val_if_fail(PANE_IS_HEADER(header), nullptr);
  gint width = GTK_WIDGET(header)->allocation.width, clock_width;
  gint end = title_end(header, width, &clock_width);
  gint icon = pixbuf_width(header->title_icon);
  PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(header), header->title);
  pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  // An end of 205 and a title icon of 24 leave 161 pixels starting at x = 44. The clamp keeps a
  // narrow header from passing a negative width, since Pango uses -1 for no limit.
  pango_layout_set_width(layout, MAX(end - icon - 20, 0) * PANGO_SCALE);
  if (x != nullptr) *x = icon + 20;
  return layout;
}

static void draw_pixbuf_part(GdkDrawable* d, GdkPixbuf* p, gint src_x, gint x, gint w) {
  // The width check is needed because gdk_draw_pixbuf reads -1 as the pixbuf's full width.
  if (p == nullptr || w <= 0) return;
  gdk_draw_pixbuf(d, nullptr, p, src_x, 0, x, 0, w, gdk_pixbuf_get_height(p), GDK_RGB_DITHER_NONE,
                  0, 0);
}

// Paints the bar from left to right: left cap, repeated centre tile, content image, right cap.
// Focus picks the active or the passive set, and a missing image takes no room.
static void draw_decoration(PaneHeader* header, GdkDrawable* d, gint width) {
  gboolean f = header->focused;
  GdkPixbuf* left = f ? header->left_active : header->left_passive;
  GdkPixbuf* center = f ? header->center_active : header->center_passive;
  GdkPixbuf* content = f ? header->content_active : header->content_passive;
  GdkPixbuf* right = f ? header->right_active : header->right_passive;
  gint lw = pixbuf_width(left), rw = pixbuf_width(right), cw = pixbuf_width(content);
  draw_pixbuf_part(d, left, 0, 0, lw);
  // With a width of 274, caps of 10 and a content image of 60, the tiles run from 10 to 204. The
  // lower bound lw stops them from ending inside the left cap on a narrow bar.
  gint tiles_end = MAX(width - rw - cw, lw);
  gint tile = pixbuf_width(center);
  // A missing centre image has width 0 and would never advance x, so it skips the loop. The last
  // tile is cut to fit: tiles of 8 between 10 and 204 end with one of 2 pixels.
  for (gint x = lw; tile > 0 && x < tiles_end; x += tile)
    draw_pixbuf_part(d, center, 0, x, MIN(tile, tiles_end - x));
  // A narrow bar crops the content image on its left side. At width 60, with the same caps,
  // tiles_end is 10 and shown is 40, so drawing starts at source column 20 and still meets the
  // right cap.
  gint shown = MIN(cw, width - rw - tiles_end);
  draw_pixbuf_part(d, content, cw - shown, tiles_end, shown);
  draw_pixbuf_part(d, right, 0, width - rw, rw);
}

static void draw_text(GtkWidget* widget, PangoLayout* layout, gint x, gint height) {
  gint w, h;
  pango_layout_get_size(layout, &w, &h);
  gint y = (height - pango_px(h)) / 2;
  /* A soft shadow keeps white text readable on both bar colours. */
  GdkGC* gc = gdk_gc_new(widget->window);
  // The first field is the pixel value. It can stay 0 because gdk_gc_set_rgb_fg_color finds the
  // pixel from the 16-bit red, green and blue values.
  GdkColor shadow = {0, 0x2000, 0x2400, 0x2a00}, white = {0, 0xffff, 0xffff, 0xffff};
  gdk_gc_set_rgb_fg_color(gc, &shadow);
  gdk_draw_layout(widget->window, gc, x, y + 1, layout);
  gdk_gc_set_rgb_fg_color(gc, &white);
  gdk_draw_layout(widget->window, gc, x, y, layout);
  g_object_unref(gc);
}

// Paints in layers, so the decoration has to come first and the icons and texts after it.
// Positions are taken from the current allocation on every expose, which is why the setters only
// need to queue a redraw.
static gboolean pane_header_expose(GtkWidget* widget, GdkEventExpose*) {
  PaneHeader* header = PANE_HEADER(widget);
  gint width = widget->allocation.width, height = widget->allocation.height;
  draw_decoration(header, widget->window, width);
  if (header->title_icon != nullptr) {
    gint ih = pixbuf_height(header->title_icon);
    // The icon starts right after the left cap. The active cap is preferred in both states, so the
    // icon does not move when the focus changes, even if the two caps differ in width.
    gdk_draw_pixbuf(
        widget->window, nullptr, header->title_icon, 0, 0,
        pixbuf_width(header->left_active != nullptr ? header->left_active : header->left_passive),
        (height - ih) / 2, -1, -1, GDK_RGB_DITHER_NONE, 0, 0);
  }
  if (header->show_clock) {
    PangoLayout* layout = clock_layout(header);
    gint tw, th;
    pango_layout_get_size(layout, &tw, &th);
    tw = pango_px(tw);
    if (header->clock_icon != nullptr) {
      gint iw = pixbuf_width(header->clock_icon), ih = pixbuf_height(header->clock_icon);
      // The icon ends 10 pixels before the clock's width is counted off and the text starts at 8,
      // which leaves 2 pixels between them. title_end relies on the same numbers, so change them
      // together.
      gdk_draw_pixbuf(widget->window, nullptr, header->clock_icon, 0, 0, width - tw - iw - 10,
                      (height - ih) / 2, -1, -1, GDK_RGB_DITHER_NONE, 0, 0);
    }
    draw_text(widget, layout, width - tw - 8, height);
    g_object_unref(layout);
  }
  gint x;
  PangoLayout* title = pane_header_create_title_layout(header, &x);
  draw_text(widget, title, x, height);
  g_object_unref(title);
  // TRUE ends the handling of this expose, so no later handler paints over the bar.
  return TRUE;
}

// The height is that of the tallest bar image given to pane_header_set_pixbufs, and 0 before the
// first one.
static void pane_header_size_request(GtkWidget* widget, GtkRequisition* req) {
  req->width = kHeaderWidth;
  req->height = PANE_HEADER(widget)->height;
}

// Selects the pane first and then runs the title callback, so the callback already finds its pane
// selected. A header outside a PreviewPane, or one without a main view, only runs the callback.
static gboolean pane_header_button_press(GtkWidget* widget, GdkEventButton*) {
  PaneHeader* header = PANE_HEADER(widget);
  GtkWidget* pane = gtk_widget_get_parent(widget);
  if (header->mainview != nullptr && PREVIEW_IS_PANE(pane))
    main_view_select_preview_pane(header->mainview, PREVIEW_PANE(pane));
  pane_header_title_click(header);
  // FALSE lets the press travel on to other handlers and parent widgets.
  return FALSE;
}

// GTK may run destroy more than once on the same object, so everything released here is also reset
// to null or 0.
static void pane_header_destroy(GtkObject* object) {
  PaneHeader* header = PANE_HEADER(object);
  stop_clock(header);
  header->show_clock = FALSE;
  GdkPixbuf** slots[] = {&header->clock_icon,      &header->left_active,    &header->left_passive,
                         &header->center_active,   &header->center_passive, &header->content_active,
                         &header->content_passive, &header->right_active,   &header->right_passive,
                         &header->title_icon};
  for (GdkPixbuf** slot : slots) drop_pixbuf(slot);
  g_free(header->title);
  header->title = nullptr;
  GTK_OBJECT_CLASS(pane_header_parent_class)->destroy(object);
}

static void pane_header_init(PaneHeader* header) {
  // The title is a real string from the start, so a header can be painted before any title is set.
  header->title = g_strdup("");
  // Keeps the theme from painting a background under the bar's own images.
  gtk_widget_set_app_paintable(GTK_WIDGET(header), TRUE);
  gtk_widget_add_events(GTK_WIDGET(header), GDK_BUTTON_PRESS_MASK);
}

static void pane_header_class_init(PaneHeaderClass* klass) {
  GTK_OBJECT_CLASS(klass)->destroy = pane_header_destroy;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->expose_event = pane_header_expose;
  widget_class->size_request = pane_header_size_request;
  widget_class->button_press_event = pane_header_button_press;
}

GtkWidget* pane_header_new(void) { return GTK_WIDGET(g_object_new(PANE_TYPE_HEADER, nullptr)); }

void pane_header_set_mainview(PaneHeader* header, MainView* mainview) {
  g_return_if_fail(PANE_IS_HEADER(header));
  // Borrowed without a reference, so the main view has to outlive the header or be reset to null.
  header->mainview = mainview;
}

gboolean pane_header_set_title(PaneHeader* header, const gchar* title) {
  g_return_val_if_fail(PANE_IS_HEADER(header), FALSE);
  g_free(header->title);
  // Null becomes an empty title.
  header->title = g_strdup(title != nullptr ? title : "");
  gtk_widget_queue_draw(GTK_WIDGET(header));
  return TRUE;
}

gboolean pane_header_set_title_icon(PaneHeader* header, GdkPixbuf* icon) {
  g_return_val_if_fail(PANE_IS_HEADER(header), FALSE);
  replace_pixbuf(&header->title_icon, icon);
  gtk_widget_queue_draw(GTK_WIDGET(header));
  return TRUE;
}

gboolean pane_header_set_header_callback(PaneHeader* header, preview_pane_callback callback,
                                         gpointer user_data) {
  g_return_val_if_fail(PANE_IS_HEADER(header), FALSE);
  // The callback replaces an earlier one, and null turns the title action off. The user data is
  // neither copied nor freed here and must stay valid as long as the callback is set.
  header->title_callback = callback;
  header->callback_user_data = user_data;
  return TRUE;
}

gboolean pane_header_set_clock_icon(PaneHeader* header, GdkPixbuf* icon) {
  g_return_val_if_fail(PANE_IS_HEADER(header), FALSE);
  replace_pixbuf(&header->clock_icon, icon);
  gtk_widget_queue_draw(GTK_WIDGET(header));
  return TRUE;
}

/* One timer chain per header: a new call replaces the pending timer. */
gboolean pane_header_show_clock(PaneHeader* header, gboolean show) {
  g_return_val_if_fail(PANE_IS_HEADER(header), FALSE);
  header->show_clock = show;
  // The timer is also started when the clock is hidden. Its single tick finds show_clock unset,
  // repaints and does not start another.
  start_clock_timer(header, kFirstClockMs);
  gtk_widget_queue_draw(GTK_WIDGET(header));
  return TRUE;
}

gboolean pane_header_set_focused(PaneHeader* header, gboolean focused) {
  g_return_val_if_fail(PANE_IS_HEADER(header), FALSE);
  header->focused = focused;
  gtk_widget_queue_draw(GTK_WIDGET(header));
  return TRUE;
}

void pane_header_title_click(PaneHeader* header) {
  g_return_if_fail(PANE_IS_HEADER(header));
  if (header->title_callback != nullptr) header->title_callback(header->callback_user_data);
}

// Takes pairs of a gint key and a GdkPixbuf pointer, ended by a negative key. Without that end
// mark the loop would read past the arguments.
void pane_header_set_pixbufs(PaneHeader* header, ...) {
  g_return_if_fail(PANE_IS_HEADER(header));
  // The key is used directly as an index, so this order has to match the PANE_HEADER_ key values.
  GdkPixbuf** slots[] = {&header->left_active,     &header->center_active, &header->content_active,
                         &header->right_active,    &header->left_passive,  &header->center_passive,
                         &header->content_passive, &header->right_passive};
  va_list args;
  va_start(args, header);
  for (gint key = va_arg(args, gint); key >= 0; key = va_arg(args, gint)) {
    auto* pixbuf = va_arg(args, GdkPixbuf*);
    // The pixbuf has already been read at this point, so skipping an unknown key keeps the
    // argument list in step.
    if (key >= static_cast<gint>(G_N_ELEMENTS(slots))) continue;
    replace_pixbuf(slots[key], pixbuf);
    // The height only grows: after an image of 40, one of 36 leaves it at 40, so switching between
    // focused and normal images does not resize the bar.
    if (pixbuf_height(pixbuf) > header->height) {
      header->height = pixbuf_height(pixbuf);
      gtk_widget_queue_resize(GTK_WIDGET(header));
    }
  }
  va_end(args);
  gtk_widget_queue_draw(GTK_WIDGET(header));
}

/* --------------------------------------------------------------- content */

G_DEFINE_TYPE(PaneContent, pane_content, GTK_TYPE_TABLE)

static gboolean draw_tiles(GtkWidget* area, GdkEventExpose*, gpointer data) {
  PaneContent* content = PANE_CONTENT(data);
  GdkPixbuf* tile = nullptr;
  gboolean horizontal = TRUE;
  // One handler serves all four edges and tells them apart by comparing the exposed area with the
  // frame's fields.
  if (area == content->top_area) tile = content->top;
  if (area == content->left_area) tile = content->left, horizontal = FALSE;
  if (area == content->right_area) tile = content->right, horizontal = FALSE;
  // The bottom edge's drawing area sits inside an event box, and the field holds the box, so the
  // parent is compared here.
  if (gtk_widget_get_parent(area) == content->bottom_area) tile = content->bottom;
  if (tile == nullptr) return TRUE;
  gint tw = gdk_pixbuf_get_width(tile), th = gdk_pixbuf_get_height(tile);
  gint w = area->allocation.width, h = area->allocation.height;
  if (horizontal) {
    // The last tile is cut at the edge: a width of 100 with tiles of 32 draws 32, 32, 32 and 4.
    // The vertical loop does the same with heights.
    for (gint x = 0; x < w; x += tw)
      gdk_draw_pixbuf(area->window, nullptr, tile, 0, 0, x, 0, MIN(tw, w - x), MIN(th, h),
                      GDK_RGB_DITHER_NONE, 0, 0);
  } else {
    for (gint y = 0; y < h; y += th)
      gdk_draw_pixbuf(area->window, nullptr, tile, 0, 0, 0, y, MIN(tw, w), MIN(th, h - y),
                      GDK_RGB_DITHER_NONE, 0, 0);
  }
  return TRUE;
}

static gboolean content_pressed(GtkWidget*, GdkEventButton*, gpointer data) {
  PaneContent* content = PANE_CONTENT(data);
  // The frame has a pane as its parent only while it is attached, and the type check also covers a
  // null parent.
  GtkWidget* pane = gtk_widget_get_parent(GTK_WIDGET(content));
  if (content->mainview != nullptr && PREVIEW_IS_PANE(pane))
    main_view_select_preview_pane(content->mainview, PREVIEW_PANE(pane));
  return FALSE;
}

static void pane_content_destroy(GtkObject* object) {
  PaneContent* content = PANE_CONTENT(object);
  GdkPixbuf** slots[] = {&content->top, &content->bottom, &content->left, &content->right};
  for (GdkPixbuf** slot : slots) drop_pixbuf(slot);
  // The widget belongs to the container, which destroys it in the parent handler below. Only the
  // borrowed pointer is cleared here.
  content->content_widget = nullptr;
  GTK_OBJECT_CLASS(pane_content_parent_class)->destroy(object);
}

static GtkWidget* tile_area(PaneContent* content) {
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "expose-event", G_CALLBACK(draw_tiles), content);
  return area;
}

static void pane_content_init(PaneContent* content) {
  GtkTable* table = GTK_TABLE(content);
  /* What a pane holds takes the theme's face and text colours. */
  gtk_widget_set_name(GTK_WIDGET(content), UI_THEME_PANE_NAME);
  // The corners and edges fill the outer cells of a 3 by 3 grid, and the middle cell takes the
  // spare room.
  gtk_table_resize(table, 3, 3);
  gtk_table_set_homogeneous(table, FALSE);
  // -1 is GTK's value for no forced height, so a content widget keeps its natural one until a
  // height is set.
  content->height = -1;
  const auto shrink = GTK_SHRINK, fill = GTK_FILL;
  const auto grow = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL);
  /* The middle column may shrink below what a long content asks for: the
   * pane's column decides its width. */
  const auto grow_x = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL | GTK_SHRINK);
  content->top_left = gtk_image_new();
  content->top_right = gtk_image_new();
  content->bottom_left = gtk_image_new();
  content->bottom_right = gtk_image_new();
  content->top_area = tile_area(content);
  content->left_area = tile_area(content);
  content->right_area = tile_area(content);
  content->bottom_area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(content->bottom_area), tile_area(content));
  // An event box has its own window, which the middle cell needs both for its background colour
  // and for receiving button presses.
  content->content_area = gtk_event_box_new();
  gtk_widget_add_events(content->content_area, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(content->content_area, "button-press-event", G_CALLBACK(content_pressed),
                   content);
  gtk_table_attach(table, content->top_left, 0, 1, 0, 1, shrink, shrink, 0, 0);
  gtk_table_attach(table, content->top_area, 1, 2, 0, 1, grow_x, fill, 0, 0);
  gtk_table_attach(table, content->top_right, 2, 3, 0, 1, shrink, shrink, 0, 0);
  gtk_table_attach(table, content->left_area, 0, 1, 1, 2, fill, grow, 0, 0);
  gtk_table_attach(table, content->content_area, 1, 2, 1, 2, grow_x, grow, 0, 0);
  gtk_table_attach(table, content->right_area, 2, 3, 1, 2, fill, grow, 0, 0);
  gtk_table_attach(table, content->bottom_left, 0, 1, 2, 3, shrink, shrink, 0, 0);
  gtk_table_attach(table, content->bottom_area, 1, 2, 2, 3, grow_x, fill, 0, 0);
  gtk_table_attach(table, content->bottom_right, 2, 3, 2, 3, shrink, shrink, 0, 0);
  ui_graphics_cache_modify_widget_bg(content->content_area, CNR_PANE_BG);
  ui_graphics_cache_modify_widget_bg(content->bottom_area, CNR_PANE_BG);
}

static void pane_content_class_init(PaneContentClass* klass) {
  GTK_OBJECT_CLASS(klass)->destroy = pane_content_destroy;
}

GtkWidget* pane_content_new(void) { return GTK_WIDGET(g_object_new(PANE_TYPE_CONTENT, nullptr)); }

void pane_content_set_mainview(PaneContent* content, MainView* mainview) {
  g_return_if_fail(PANE_IS_CONTENT(content));
  content->mainview = mainview;
}

gboolean pane_content_set_content_widget(PaneContent* content, GtkWidget* widget) {
  g_return_val_if_fail(PANE_IS_CONTENT(content), FALSE);
  // Setting the same widget again must stop here, because removing it first could drop its last
  // reference.
  if (content->content_widget == widget) return TRUE;
  // The removal drops the container's reference, so the old widget is finalized unless someone
  // else still holds one.
  if (content->content_widget != nullptr)
    gtk_container_remove(GTK_CONTAINER(content->content_area), content->content_widget);
  content->content_widget = widget;
  if (widget == nullptr) return TRUE;
  // Uses the height stored by pane_content_set_content_height, so that call should come before the
  // widget is set.
  gtk_widget_set_size_request(widget, -1, content->height);
  gtk_container_add(GTK_CONTAINER(content->content_area), widget);
  return TRUE;
}

gboolean pane_content_set_content_height(PaneContent* content, gint height) {
  g_return_val_if_fail(PANE_IS_CONTENT(content), FALSE);
  content->height = height;
  // The request applies to the whole frame including its borders, while a widget set later is
  // given the stored height as well.
  gtk_widget_set_size_request(GTK_WIDGET(content), -1, height);
  return TRUE;
}

gboolean pane_content_set_background_color(PaneContent* content, const gchar* color) {
  g_return_val_if_fail(PANE_IS_CONTENT(content), FALSE);
  // Recolours the middle cell only; the bottom edge keeps the colour it got in pane_content_init.
  ui_graphics_cache_modify_widget_bg(content->content_area, color);
  return TRUE;
}

// preview_pane_set_content_widget shows the whole frame again, edges included, so borders are to
// be hidden after that call.
gboolean pane_content_show_borders(PaneContent* content, gboolean show) {
  g_return_val_if_fail(PANE_IS_CONTENT(content), FALSE);
  GtkWidget* edges[] = {content->top_left,     content->top_right,  content->bottom_left,
                        content->bottom_right, content->top_area,   content->left_area,
                        content->right_area,   content->bottom_area};
  for (GtkWidget* edge : edges) {
    // Showing has to reach the drawing area inside the bottom box, hence show_all. For hiding, the
    // outer widget is enough.
    if (show)
      gtk_widget_show_all(edge);
    else
      gtk_widget_hide(edge);
  }
  return TRUE;
}

gboolean pane_content_set_focused(PaneContent* content, gboolean focused) {
  g_return_val_if_fail(PANE_IS_CONTENT(content), FALSE);
  // Losing the focus needs no work here, since GTK moves it when another widget grabs it.
  if (!focused) return TRUE;
  GTK_WIDGET_SET_FLAGS(GTK_WIDGET(content), GTK_CAN_FOCUS);
  gtk_widget_grab_focus(GTK_WIDGET(content));
  return TRUE;
}

void pane_content_use_main_frame(PaneContent* content) {
  static const gchar* const names[8] = {"qgn_cnr_content_frame_main_top_left",
                                        "qgn_cnr_content_frame_main_top_right",
                                        "qgn_cnr_content_frame_main_bottom_left",
                                        "qgn_cnr_content_frame_main_bottom_right",
                                        "qgn_cnr_content_frame_main_tile_top",
                                        "qgn_cnr_content_frame_main_tile_vertical_left",
                                        "qgn_cnr_content_frame_main_tile_vertical_right",
                                        "qgn_cnr_content_frame_main_tile_bottom"};
  GdkPixbuf* p[8];
  for (int i = 0; i < 8; ++i) p[i] = ui_graphics_cache_get_pixbuf(names[i]);
  pane_content_set_pixbufs(content, PANE_CONTENT_TOP_LEFT, p[0], PANE_CONTENT_TOP_RIGHT, p[1],
                           PANE_CONTENT_BOTTOM_LEFT, p[2], PANE_CONTENT_BOTTOM_RIGHT, p[3],
                           PANE_CONTENT_TOP, p[4], PANE_CONTENT_LEFT, p[5], PANE_CONTENT_RIGHT,
                           p[6], PANE_CONTENT_BOTTOM, p[7], -1);
  // The cache hands out a reference to each image, and the frame has taken its own by now, so
  // these are given back.
  for (GdkPixbuf* px : p) g_object_unref(px);
}

// Reads key and pixbuf pairs up to a negative key, as pane_header_set_pixbufs does. Corners go
// into image widgets, while edges are stored for draw_tiles and also set the thickness of their
// area.
void pane_content_set_pixbufs(PaneContent* content, ...) {
  g_return_if_fail(PANE_IS_CONTENT(content));
  va_list args;
  va_start(args, content);
  for (gint key = va_arg(args, gint); key >= 0; key = va_arg(args, gint)) {
    auto* pixbuf = va_arg(args, GdkPixbuf*);
    switch (key) {
      case PANE_CONTENT_TOP_LEFT:
        gtk_image_set_from_pixbuf(GTK_IMAGE(content->top_left), pixbuf);
        break;
      case PANE_CONTENT_TOP_RIGHT:
        gtk_image_set_from_pixbuf(GTK_IMAGE(content->top_right), pixbuf);
        break;
      case PANE_CONTENT_BOTTOM_LEFT:
        gtk_image_set_from_pixbuf(GTK_IMAGE(content->bottom_left), pixbuf);
        break;
      case PANE_CONTENT_BOTTOM_RIGHT:
        gtk_image_set_from_pixbuf(GTK_IMAGE(content->bottom_right), pixbuf);
        break;
      case PANE_CONTENT_TOP:
        replace_pixbuf(&content->top, pixbuf);
        // Only the thickness is requested, and the length follows the table. A null pixbuf
        // requests 0, which GTK treats as the smallest possible size.
        gtk_widget_set_size_request(content->top_area, -1, pixbuf_height(pixbuf));
        break;
      case PANE_CONTENT_BOTTOM:
        replace_pixbuf(&content->bottom, pixbuf);
        gtk_widget_set_size_request(content->bottom_area, -1, pixbuf_height(pixbuf));
        break;
      case PANE_CONTENT_LEFT:
        replace_pixbuf(&content->left, pixbuf);
        gtk_widget_set_size_request(content->left_area, pixbuf_width(pixbuf), -1);
        break;
      case PANE_CONTENT_RIGHT:
        replace_pixbuf(&content->right, pixbuf);
        gtk_widget_set_size_request(content->right_area, pixbuf_width(pixbuf), -1);
        break;
      default:
        break;
    }
  }
  va_end(args);
  gtk_widget_queue_draw(GTK_WIDGET(content));
}

/* ------------------------------------------------------------------ pane */

G_DEFINE_TYPE(PreviewPane, preview_pane, GTK_TYPE_TABLE)

/* The pane asks for no width, so its rows must be able to shrink to the
 * column's width. */
static const auto kPaneX = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL | GTK_SHRINK);

/* The column decides the pane's width; the header keeps its own request. */
static void preview_pane_size_request(GtkWidget* widget, GtkRequisition* req) {
  // The table still has to compute its request, because it gives the height and the row sizes used
  // later in the allocation.
  GTK_WIDGET_CLASS(preview_pane_parent_class)->size_request(widget, req);
  req->width = 0;
}

// Gives the new header and frame their default images. No content image for the bar is among them,
// so unless one is set elsewhere the centre tiles run up to the right cap.
static void load_pane_images(PreviewPane* pane) {
  const gchar* header_names[] = {
      "qgn_cnr_titlebar_left_focused",  "qgn_cnr_titlebar_center_focused",
      "qgn_cnr_titlebar_right_focused", "qgn_cnr_titlebar_left_normal",
      "qgn_cnr_titlebar_center_normal", "qgn_cnr_titlebar_right_normal"};
  const gint header_keys[] = {PANE_HEADER_LEFT_ACTIVE,    PANE_HEADER_CENTER_ACTIVE,
                              PANE_HEADER_RIGHT_ACTIVE,   PANE_HEADER_LEFT_PASSIVE,
                              PANE_HEADER_CENTER_PASSIVE, PANE_HEADER_RIGHT_PASSIVE};
  for (gsize i = 0; i < G_N_ELEMENTS(header_names); ++i) {
    GdkPixbuf* p = ui_graphics_cache_get_pixbuf(header_names[i]);
    pane_header_set_pixbufs(PANE_HEADER(pane->header), header_keys[i], p, -1);
    g_object_unref(p);
  }
  // The position in this list is passed as the key, so the order must follow the PANE_CONTENT_
  // values from 0 to 7.
  const gchar* frame_names[] = {"qgn_cnr_content_frame_main_top_left",
                                "qgn_cnr_content_frame_main_tile_top",
                                "qgn_cnr_content_frame_main_top_right",
                                "qgn_cnr_content_frame_main_tile_vertical_left",
                                "qgn_cnr_content_frame_main_tile_vertical_right",
                                "qgn_cnr_content_frame_main_bottom_left",
                                "qgn_cnr_content_frame_main_tile_bottom",
                                "qgn_cnr_content_frame_main_bottom_right"};
  for (gint key = 0; key < static_cast<gint>(G_N_ELEMENTS(frame_names)); ++key) {
    GdkPixbuf* p = ui_graphics_cache_get_pixbuf(frame_names[key]);
    pane_content_set_pixbufs(PANE_CONTENT(pane->content), key, p, -1);
    g_object_unref(p);
  }
}

static void preview_pane_destroy(GtkObject* object) {
  PreviewPane* pane = PREVIEW_PANE(object);
  /* The content is owned here even while it is not attached. */
  if (pane->content != nullptr) {
    // The field is cleared before anything is destroyed, so a second run of this handler skips the
    // block.
    GtkWidget* content = pane->content;
    pane->content = nullptr;
    // An attached frame is destroyed by the table in the parent handler. A detached one has no
    // parent to do that, so it is destroyed here before the pane's reference goes.
    if (gtk_widget_get_parent(content) == nullptr) gtk_widget_destroy(content);
    g_object_unref(content);
  }
  // The header is owned by the table alone, so only the pointer is dropped.
  pane->header = nullptr;
  GTK_OBJECT_CLASS(preview_pane_parent_class)->destroy(object);
}

static void preview_pane_init(PreviewPane* pane) {
  gtk_table_resize(GTK_TABLE(pane), 1, 1);
  gtk_table_set_homogeneous(GTK_TABLE(pane), FALSE);
  GTK_WIDGET_SET_FLAGS(GTK_WIDGET(pane), GTK_CAN_FOCUS);
  pane->header = pane_header_new();
  pane->content = pane_content_new();
  // Turns the floating reference into one owned by the pane, so the frame survives being removed
  // from the table and can be attached again.
  g_object_ref_sink(pane->content);
  // Only the header is attached at first, so a pane without content is just its title bar.
  gtk_table_attach(GTK_TABLE(pane), pane->header, 0, 1, 0, 1, kPaneX, GTK_FILL, 0, 0);
  gtk_widget_show(pane->header);
  // Needs both child widgets, so it comes last.
  load_pane_images(pane);
}

static void preview_pane_class_init(PreviewPaneClass* klass) {
  GTK_OBJECT_CLASS(klass)->destroy = preview_pane_destroy;
  GTK_WIDGET_CLASS(klass)->size_request = preview_pane_size_request;
}

GtkWidget* preview_pane_new(void) { return GTK_WIDGET(g_object_new(PREVIEW_TYPE_PANE, nullptr)); }

void preview_pane_set_mainview(PreviewPane* pane, MainView* mainview) {
  g_return_if_fail(PREVIEW_IS_PANE(pane));
  pane->mainview = mainview;
  pane_header_set_mainview(PANE_HEADER(pane->header), mainview);
  pane_content_set_mainview(PANE_CONTENT(pane->content), mainview);
}

gboolean preview_pane_set_header_text(PreviewPane* pane, const gchar* text) {
  g_return_val_if_fail(PREVIEW_IS_PANE(pane), FALSE);
  return pane_header_set_title(PANE_HEADER(pane->header), text);
}

gboolean preview_pane_set_header_icon(PreviewPane* pane, GdkPixbuf* icon) {
  g_return_val_if_fail(PREVIEW_IS_PANE(pane), FALSE);
  return pane_header_set_title_icon(PANE_HEADER(pane->header), icon);
}

gboolean preview_pane_set_header_callback(PreviewPane* pane, preview_pane_callback callback,
                                          gpointer user_data) {
  g_return_val_if_fail(PREVIEW_IS_PANE(pane), FALSE);
  return pane_header_set_header_callback(PANE_HEADER(pane->header), callback, user_data);
}

// Null folds the pane down to its title bar, and a widget unfolds it again. While the frame is
// attached, a new widget only replaces the old one inside it.
gboolean preview_pane_set_content_widget(PreviewPane* pane, GtkWidget* widget) {
  g_return_val_if_fail(PREVIEW_IS_PANE(pane), FALSE);
  GtkWidget* content = pane->content;
  gboolean attached = gtk_widget_get_parent(content) == GTK_WIDGET(pane);
  if (widget == nullptr) {
    // The removal has to come before the resize, because a GtkTable does not shrink below the
    // cells its children occupy.
    if (attached) gtk_container_remove(GTK_CONTAINER(pane), content);
    gtk_table_resize(GTK_TABLE(pane), 1, 1);
    return pane_content_set_content_widget(PANE_CONTENT(content), nullptr);
  }
  pane_content_set_content_widget(PANE_CONTENT(content), widget);
  if (!attached) {
    gtk_table_resize(GTK_TABLE(pane), 2, 1);
    gtk_table_attach(GTK_TABLE(pane), content, 0, 1, 1, 2, kPaneX,
                     static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);
  }
  gtk_widget_show_all(content);
  return TRUE;
}

gboolean preview_pane_set_content_height(PreviewPane* pane, guint height) {
  g_return_val_if_fail(PREVIEW_IS_PANE(pane), FALSE);
  return pane_content_set_content_height(PANE_CONTENT(pane->content), static_cast<gint>(height));
}

gboolean preview_pane_set_content_background_color(PreviewPane* pane, const gchar* color) {
  g_return_val_if_fail(PREVIEW_IS_PANE(pane), FALSE);
  return pane_content_set_background_color(PANE_CONTENT(pane->content), color);
}

gboolean preview_pane_set_clock_icon(PreviewPane* pane, GdkPixbuf* icon) {
  g_return_val_if_fail(PREVIEW_IS_PANE(pane), FALSE);
  return pane_header_set_clock_icon(PANE_HEADER(pane->header), icon);
}

gboolean preview_pane_show_clock(PreviewPane* pane, gboolean show) {
  g_return_val_if_fail(PREVIEW_IS_PANE(pane), FALSE);
  return pane_header_show_clock(PANE_HEADER(pane->header), show);
}

gboolean preview_pane_set_focused(PreviewPane* pane, gboolean focused) {
  g_return_val_if_fail(PREVIEW_IS_PANE(pane), FALSE);
  pane_header_set_focused(PANE_HEADER(pane->header), focused);
  // The frame can take the keyboard focus only while it is in the table; a folded pane takes it
  // itself. Losing the focus changes just the look of the header.
  if (focused && gtk_widget_get_parent(pane->content) == GTK_WIDGET(pane))
    pane_content_set_focused(PANE_CONTENT(pane->content), TRUE);
  else if (focused)
    gtk_widget_grab_focus(GTK_WIDGET(pane));
  return TRUE;
}
