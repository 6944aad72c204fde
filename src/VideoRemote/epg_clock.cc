/*
 * Implements a clock widget that draws an optional icon, the local time and a thin grey line near
 * its foot. The size request and the expose handler both get their text layout from time_layout,
 * so measuring and drawing use the same font and text source. A timer started in init queues a
 * redraw every 60 seconds, and destroy removes it together with the icon reference.
 */
#include "epg_clock.h"

#include <time.h>

G_DEFINE_TYPE(EpgClock, epg_clock, GTK_TYPE_MISC)

namespace {

constexpr int kIconGap = 10;
constexpr int kLineFromFoot = 7;
constexpr const char* kFont = "Corvane Sans 14";

gboolean minute_passed(gpointer data) {
  gtk_widget_queue_draw(GTK_WIDGET(data));
  return TRUE;
}

PangoLayout* time_layout(GtkWidget* w) {
  gchar* text = epg_clock_get_text(w);
  PangoLayout* layout = gtk_widget_create_pango_layout(w, text);
  g_free(text);
  PangoFontDescription* font = pango_font_description_from_string(kFont);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  return layout;
}

gboolean clock_expose(GtkWidget* w, GdkEventExpose* ev) {
  EpgClock* clock = EPG_CLOCK(w);
  GtkMisc* misc = GTK_MISC(w);
  GtkAllocation a = w->allocation;
  cairo_t* cr = gdk_cairo_create(w->window);
  gdk_cairo_region(cr, ev->region);
  cairo_clip(cr);
  // The widget has no window of its own and draws into its parent's, so the origin is moved to its
  // allocation.
  cairo_translate(cr, a.x, a.y);
  PangoLayout* layout = time_layout(w);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  int iw = clock->icon != nullptr ? gdk_pixbuf_get_width(clock->icon) : 0;
  int ih = clock->icon != nullptr ? gdk_pixbuf_get_height(clock->icon) : 0;
  // With a 24 pixel icon and 46 pixels of text the pair is 24 + 10 + 46 = 80 wide. In a width of
  // 200 with no padding and xalign 0.5, x is 60 and the text starts at 60 + 80 - 46 = 94.
  int pair_w = iw + (iw > 0 ? kIconGap : 0) + tw;
  int pair_h = MAX(th, ih);
  double x = misc->xpad + (a.width - 2 * misc->xpad - pair_w) * misc->xalign;
  double y = misc->ypad + (a.height - 2 * misc->ypad - pair_h) * misc->yalign;
  if (clock->icon != nullptr) {
    gdk_cairo_set_source_pixbuf(cr, clock->icon, x, y + (pair_h - ih) / 2.0);
    cairo_paint(cr);
  }
  GdkColor ink = w->style->fg[GTK_WIDGET_STATE(w)];
  cairo_set_source_rgb(cr, ink.red / 65535.0, ink.green / 65535.0, ink.blue / 65535.0);
  cairo_move_to(cr, x + pair_w - tw, y + (pair_h - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_set_source_rgb(cr, 0xBD / 255.0, 0xC1 / 255.0, 0xC9 / 255.0);
  // In a height of 40 the line is row 32, which leaves seven rows below it.
  cairo_rectangle(cr, 0, a.height - kLineFromFoot - 1, a.width, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  return FALSE;
}

void clock_size_request(GtkWidget* w, GtkRequisition* r) {
  EpgClock* clock = EPG_CLOCK(w);
  PangoLayout* layout = time_layout(w);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  g_object_unref(layout);
  int iw = clock->icon != nullptr ? gdk_pixbuf_get_width(clock->icon) + kIconGap : 0;
  int ih = clock->icon != nullptr ? gdk_pixbuf_get_height(clock->icon) : 0;
  r->width = iw + tw + 2 * GTK_MISC(w)->xpad;
  // The extra nine pixels are room for the line, the seven rows below it and one more.
  r->height = MAX(th, ih) + kLineFromFoot + 2 + 2 * GTK_MISC(w)->ypad;
}

void clock_destroy(GtkObject* object) {
  EpgClock* clock = EPG_CLOCK(object);
  // The timer holds a bare pointer to the widget, so it must not outlive it. Destroy can run more
  // than once on a GtkObject, hence both fields are cleared after their release.
  if (clock->timer_id != 0) g_source_remove(clock->timer_id);
  clock->timer_id = 0;
  if (clock->icon != nullptr) g_object_unref(clock->icon);
  clock->icon = nullptr;
  GTK_OBJECT_CLASS(epg_clock_parent_class)->destroy(object);
}

}  // namespace

static void epg_clock_class_init(EpgClockClass* klass) {
  GTK_OBJECT_CLASS(klass)->destroy = clock_destroy;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->expose_event = clock_expose;
  widget_class->size_request = clock_size_request;
}

static void epg_clock_init(EpgClock* clock) {
  GTK_WIDGET_SET_FLAGS(clock, GTK_NO_WINDOW);
  clock->icon = nullptr;
  clock->timer_id = gdk_threads_add_timeout(60000, minute_passed, clock);
}

GtkWidget* epg_clock_new(void) { return GTK_WIDGET(g_object_new(EPG_TYPE_CLOCK, nullptr)); }

void epg_clock_set_clock_icon(GtkWidget* widget, GdkPixbuf* icon) {
  g_return_if_fail(EPG_IS_CLOCK(widget));
  EpgClock* clock = EPG_CLOCK(widget);
  // The new icon is referenced before the old one is dropped, so setting the same pixbuf again
  // cannot destroy it.
  if (icon != nullptr) g_object_ref(icon);
  if (clock->icon != nullptr) g_object_unref(clock->icon);
  clock->icon = icon;
  gtk_widget_queue_resize(GTK_WIDGET(clock));
}

gchar* epg_clock_get_text(GtkWidget* clock) {
  g_return_val_if_fail(EPG_IS_CLOCK(clock), nullptr);
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  gchar text[32];
  strftime(text, sizeof text, "%R", &tm);
  return g_strdup(text);
}
