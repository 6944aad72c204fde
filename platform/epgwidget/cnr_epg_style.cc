/*
 * Supplies the drawing helpers and theme colours from which the guide's widgets build their look.
 * palette_of turns the widget's GTK style into one set of matching colours, and the shape, text
 * and image helpers then paint with them on a cairo context the caller provides. Fonts, images and
 * the text layout are kept in function statics without a lock and are not released.
 * paint_offscreen wraps a whole expose: the caller's function draws in widget coordinates and the
 * result is copied to the window.
 */
#include "cnr_epg_style.h"

#include <cmath>
#include <map>
#include <string>

#include "talvik-banner.h"

namespace cnr_epg_style {

namespace {

// GdkColor channels run from 0 to 65535, cairo's from 0 to 1: 0x8000 becomes 32768 / 65535, about
// 0.5.
Rgb rgb_of(const GdkColor& c) { return {c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0}; }

/* a moved the fraction t of the way to b. */
Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace

Palette palette_of(GtkWidget* widget) {
  GtkStyle* style = widget->style;
  Rgb face = rgb_of(style->bg[GTK_STATE_NORMAL]);
  Rgb words = rgb_of(style->fg[GTK_STATE_NORMAL]);
  Rgb raised = rgb_of(style->light[GTK_STATE_NORMAL]);
  Palette p;
  p.pane = face;
  // Mixing towards the words darkens a light theme and lightens a dark one; a face of 0.9 with
  // words of 0.0 gives 0.864 here and 0.63 for the rim.
  p.row_alt = mix(face, words, 0.04);
  p.rim = mix(face, words, 0.3);
  p.cell_top = raised;
  p.cell_bottom = mix(raised, face, 0.4);
  p.now_top = mix(p.cell_top, kBlueBottom, 0.1);
  p.now_bottom = mix(p.cell_bottom, kBlueBottom, 0.15);
  /* Softened towards the face, and the times more so, as far as they
   * still read at 4.5 : 1 on the cells of the light and the dark theme. */
  p.ink = mix(words, face, 0.2);
  p.soft_ink = mix(words, face, 0.35);
  return p;
}

void set(cairo_t* cr, Rgb c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void vgradient(cairo_t* cr, double y0, double y1, Rgb top, Rgb bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, p);
  // The context holds its own reference to the pattern, so ours can go at once.
  cairo_pattern_destroy(p);
}

void rrect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A radius above half the shorter side would make the corner arcs overlap; a box 6 wide gets at
  // most 3.
  r = std::fmin(r, std::fmin(w, h) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

const PangoFontDescription* font(const char* name) {
  static std::map<std::string, PangoFontDescription*> fonts;
  auto it = fonts.find(name);
  if (it != fonts.end()) return it->second;
  PangoFontDescription* d = pango_font_description_from_string(name);
  fonts.emplace(name, d);
  return d;
}

PangoLayout* shared_layout(cairo_t* cr) {
  static PangoLayout* layout = nullptr;
  if (layout == nullptr) layout = pango_cairo_create_layout(cr);
  return layout;
}

int text(cairo_t* cr, PangoLayout* layout, const char* utf8, const char* font_name, double x,
         double y, int width, Rgb colour) {
  // Narrow cells can leave no room, and a negative Pango width would mean no limit at all.
  if (utf8 == nullptr || width <= 0) return 0;
  pango_layout_set_font_description(layout, font(font_name));
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_text(layout, utf8, -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  set(cr, colour);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  return h;
}

void themed_image(cairo_t* cr, const char* name, double x, double y) {
  static std::map<std::string, GdkPixbuf*> images;
  auto it = images.find(name);
  GdkPixbuf* image = nullptr;
  if (it != images.end()) {
    image = it->second;
  } else {
    image = talvik_lookup_image(name);
    if (image == nullptr) return;  // asked again later: the theme may not be set yet
    images.emplace(name, image);
  }
  gdk_cairo_set_source_pixbuf(cr, image, x, y);
  cairo_paint(cr);
}

void icon_in(cairo_t* cr, GdkPixbuf* icon, double x, double y, double w, double h) {
  if (icon == nullptr) return;
  double iw = gdk_pixbuf_get_width(icon), ih = gdk_pixbuf_get_height(icon);
  if (iw <= 0 || ih <= 0) return;
  // The cap of 1.0 keeps small icons at their size: 100 x 60 in a 50 x 30 box is halved, 20 x 20
  // stays and is centred.
  double s = std::fmin(1.0, std::fmin(w / iw, h / ih));
  cairo_save(cr);
  cairo_translate(cr, x + (w - iw * s) / 2, y + (h - ih * s) / 2);
  cairo_scale(cr, s, s);
  gdk_cairo_set_source_pixbuf(cr, icon, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

gboolean paint_offscreen(GtkWidget* w, GdkEventExpose* ev,
                         const std::function<void(cairo_t*)>& draw) {
  GdkRectangle a = ev->area;
  if (a.width <= 0 || a.height <= 0) return TRUE;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
  cairo_t* cr = cairo_create(image);
  // Shifts the origin so that draw can use widget coordinates although the image covers just the
  // exposed area.
  cairo_translate(cr, -a.x, -a.y);
  cairo_rectangle(cr, a.x, a.y, a.width, a.height);
  cairo_clip(cr);
  draw(cr);
  cairo_destroy(cr);
  cairo_t* out = gdk_cairo_create(w->window);
  gdk_cairo_region(out, ev->region);
  cairo_clip(out);
  cairo_set_source_surface(out, image, a.x, a.y);
  // Replaces the window's pixels instead of blending with them, within the exposed region set as
  // clip.
  cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
  cairo_paint(out);
  cairo_destroy(out);
  cairo_surface_destroy(image);
  return TRUE;
}

}  // namespace cnr_epg_style
