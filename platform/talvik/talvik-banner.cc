/* A banner is a small undecorated popup placed at the top of the window in
 * front, styled like the application's own title bars. */
#include "talvik-banner.h"

#include <cstdio>
#include <string>

namespace {

constexpr guint kBannerTimeoutMs = 3000;
TalvikImageLookup image_lookup = nullptr;
// Newest first and without references; banner_destroyed takes a banner out before its pointer goes
// stale.
GList* visible_banners = nullptr;

// Returning FALSE lets the default expose handler run afterwards, which draws the icon and the
// label over this background.
gboolean draw_banner(GtkWidget* widget, GdkEventExpose*, gpointer) {
  cairo_t* cr = gdk_cairo_create(widget->window);
  double w = widget->allocation.width, h = widget->allocation.height;
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(p, 0, 0.27, 0.29, 0.32);
  cairo_pattern_add_color_stop_rgb(p, 1, 0.13, 0.14, 0.16);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  // The half-pixel inset puts the one-pixel line on pixel centres: with w = 200 it runs from 0.5
  // to 199.5 and fills columns 0 and 199 sharply.
  cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_destroy(cr);
  return FALSE;
}

gboolean hide_banner(gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(data));
  return FALSE;
}

// Reached from the timeout and also when the parent window takes the banner with it. In the second
// case the timer is still pending and has to be removed, or it would fire on a destroyed widget.
void banner_destroyed(GtkWidget* banner, gpointer) {
  visible_banners = g_list_remove(visible_banners, banner);
  guint source = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(banner), "talvik-banner-timer"));
  if (source != 0) g_source_remove(source);
}

// The id is cleared first so that banner_destroyed, called from within hide_banner, leaves this
// running source alone; the FALSE result ends it.
gboolean timer_done(gpointer data) {
  g_object_set_data(G_OBJECT(data), "talvik-banner-timer", nullptr);
  return hide_banner(data);
}

// Works from the size request because the banner is not yet on screen. A window at x = 100, 800
// wide, with a 300 wide banner gives x = 100 + 250 = 350. Without a realized window the banner is
// centred at the top of the screen.
void place_banner(GtkWidget* banner, GtkWidget* toplevel) {
  GtkRequisition req;
  gtk_widget_size_request(banner, &req);
  gint x = (gdk_screen_get_width(gtk_widget_get_screen(banner)) - req.width) / 2, y = 0;
  if (toplevel != nullptr && GTK_WIDGET_REALIZED(toplevel)) {
    gint ox, oy, w, h;
    gdk_window_get_origin(toplevel->window, &ox, &oy);
    gdk_drawable_get_size(toplevel->window, &w, &h);
    x = ox + (w - req.width) / 2;
    y = oy + 32;
  }
  /* Below the banners still shown over the same window, so none hides
   * another. */
  for (GList* l = visible_banners; l != nullptr; l = l->next) {
    GtkWidget* other = GTK_WIDGET(l->data);
    // Banners without a parent window all have a NULL parent here, so they stack among themselves.
    if (other == banner || !GTK_WIDGET_REALIZED(other) ||
        gtk_window_get_transient_for(GTK_WINDOW(other)) !=
            gtk_window_get_transient_for(GTK_WINDOW(banner)))
      continue;
    gint bx, by, bw, bh;
    gdk_window_get_origin(other->window, &bx, &by);
    gdk_drawable_get_size(other->window, &bw, &bh);
    // MAX makes the list order irrelevant. Under a window at y = 100 the first banner sits at 132;
    // if it is 50 high, the next goes to 132 + 50 + 4 = 186.
    y = MAX(y, by + bh + 4);
  }
  gtk_window_move(GTK_WINDOW(banner), x, y);
}

constexpr gint kBannerLines = 3;
constexpr gint kBannerSideRoom = 24; /* between the banner and the window's edges */

/* The text as the label shows it in width pixels: wrapped, and when longer
 * than the banner's lines, cut after a word with an ellipsis. */
gchar* fit_text(GtkWidget* label, const gchar* text, gint width) {
  PangoLayout* layout = gtk_widget_create_pango_layout(label, text);
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  std::string shown = text;
  if (pango_layout_get_line_count(layout) > kBannerLines) {
    PangoLayoutLine* last = pango_layout_get_line_readonly(layout, kBannerLines - 1);
    // Pango counts start_index and length in bytes of the UTF-8 text, as std::string does, so this
    // cuts exactly at the end of the last permitted line.
    shown.resize(static_cast<size_t>(last->start_index + last->length));
    for (;;) {
      while (!shown.empty() && shown.back() == ' ') shown.pop_back();
      // Measured again on each round, because the ellipsis itself can push the last word onto a
      // further line. "alpha beta gamma" then becomes "alpha beta…". An empty text ends the loop
      // whatever the measurement says.
      std::string candidate = shown + "\u2026";
      pango_layout_set_text(layout, candidate.c_str(), -1);
      if (pango_layout_get_line_count(layout) <= kBannerLines || shown.empty()) {
        shown = candidate;
        break;
      }
      /* Drop the last word, or the last character of a word too long. */
      size_t space = shown.rfind(' ');
      if (space != std::string::npos && space > 0) {
        shown.resize(space);
      } else {
        // Steps back one whole UTF-8 character, so a multi-byte character is not split.
        const gchar* end = shown.c_str() + shown.size();
        shown.resize(
            static_cast<size_t>(g_utf8_find_prev_char(shown.c_str(), end) - shown.c_str()));
      }
    }
  }
  g_object_unref(layout);
  // The caller frees the result with g_free.
  return g_strdup(shown.c_str());
}

}  // namespace

void talvik_set_image_lookup(TalvikImageLookup lookup) { image_lookup = lookup; }

GdkPixbuf* talvik_lookup_image(const gchar* name) {
  if (name == nullptr || image_lookup == nullptr) return nullptr;
  return image_lookup(name);
}

// The file is opened and closed for every message, so a line is handed to the system before the
// call returns. A file that cannot be opened is silently skipped.
void talvik_log_message(const gchar* kind, const gchar* text) {
  const gchar* path = g_getenv("TALVIK_MESSAGE_LOG");
  if (path == nullptr || *path == '\0') return;
  FILE* f = fopen(path, "a");
  if (f == nullptr) return;
  fprintf(f, "%s: %s\n", kind, text != nullptr ? text : "");
  fclose(f);
}

GtkWidget* talvik_banner_show_information(GtkWidget* widget, const gchar* icon_name,
                                          const gchar* text) {
  g_return_val_if_fail(text != nullptr, nullptr);
  talvik_log_message("banner", text);
  GtkWidget* toplevel = widget != nullptr ? gtk_widget_get_toplevel(widget) : nullptr;
  // gtk_widget_get_toplevel returns the topmost ancestor even when that is not a window, as for a
  // widget not yet packed into one; such a result cannot serve as a parent.
  if (toplevel != nullptr && !GTK_WIDGET_TOPLEVEL(toplevel)) toplevel = nullptr;

  GtkWidget* banner = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_type_hint(GTK_WINDOW(banner), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_accept_focus(GTK_WINDOW(banner), FALSE);
  // Without this the default expose handler would paint the theme's background over the gradient
  // of draw_banner.
  gtk_widget_set_app_paintable(banner, TRUE);
  if (toplevel != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(banner), GTK_WINDOW(toplevel));
    /* A banner about a window goes with it. */
    gtk_window_set_destroy_with_parent(GTK_WINDOW(banner), TRUE);
  }
  // Keeps the full text for talvik_banner_get_text, since the label may hold a shortened one.
  g_object_set_data_full(G_OBJECT(banner), "talvik-banner-text", g_strdup(text), g_free);

  GtkWidget* box = gtk_hbox_new(FALSE, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  GdkPixbuf* icon = talvik_lookup_image(icon_name);
  gint icon_width = 0;
  if (icon != nullptr) {
    // The 10 is the spacing of the box between icon and label.
    icon_width = 10 + gdk_pixbuf_get_width(icon);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(icon), FALSE, FALSE, 0);
    g_object_unref(icon);
  }
  /* Wrapped within the window it appears over, at most three lines. */
  gint room = gdk_screen_get_width(gtk_widget_get_screen(banner));
  if (toplevel != nullptr && GTK_WIDGET_REALIZED(toplevel)) room = toplevel->allocation.width;
  // The 12 is the border of the box. A window 800 wide leaves 800 - 72 = 728 for the text, and
  // with a 32 pixel icon 728 - 42 = 686.
  room -= 2 * (kBannerSideRoom + 12) + icon_width;
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
  gchar* shown = fit_text(label, text, MAX(room, 100));
  gtk_label_set_text(GTK_LABEL(label), shown);
  g_free(shown);
  gint natural = 0;
  {
    PangoLayout* one_line = gtk_widget_create_pango_layout(label, text);
    pango_layout_get_pixel_size(one_line, &natural, nullptr);
    g_object_unref(one_line);
  }
  // A short text gets its one-line width, so the banner stays narrow; a longer one gets the width
  // fit_text wrapped it to, and both places must use the same MAX(room, 100).
  gtk_widget_set_size_request(label, MIN(natural, MAX(room, 100)), -1);
  GdkColor white = {0, 0xffff, 0xffff, 0xffff};
  gtk_widget_modify_fg(label, GTK_STATE_NORMAL, &white);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(banner), box);
  g_signal_connect(banner, "expose-event", G_CALLBACK(draw_banner), nullptr);
  g_signal_connect(banner, "destroy", G_CALLBACK(banner_destroyed), nullptr);

  // The contents are shown first because hidden children would not count in the size place_banner
  // asks for. The banner itself follows once it has its position, so it does not appear elsewhere
  // first.
  gtk_widget_show_all(box);
  place_banner(banner, toplevel);
  gtk_widget_show(banner);
  visible_banners = g_list_prepend(visible_banners, banner);
  /* Runs under the GDK lock like every other callback of the main loop. */
  guint source = gdk_threads_add_timeout(kBannerTimeoutMs, timer_done, banner);
  // Lets banner_destroyed cancel the timer. The caller's GDK lock keeps timer_done from running
  // before the id is stored.
  g_object_set_data(G_OBJECT(banner), "talvik-banner-timer", GUINT_TO_POINTER(source));
  return banner;
}

// The string belongs to the banner and goes away with it.
const gchar* talvik_banner_get_text(GtkWidget* banner) {
  g_return_val_if_fail(GTK_IS_WINDOW(banner), nullptr);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(banner), "talvik-banner-text"));
}

GList* talvik_banner_list_visible(void) { return g_list_copy(visible_banners); }
