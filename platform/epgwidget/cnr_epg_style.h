/* The look the grid and the slider share with the theme: its palette, fonts
 * and the shapes its painter draws. */
#ifndef CNR_EPG_STYLE_H
#define CNR_EPG_STYLE_H

#include <gtk/gtk.h>

#include <functional>

namespace cnr_epg_style {

struct Rgb {
  double r, g, b;
};

constexpr Rgb hex(unsigned v) {
  return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

constexpr Rgb kPane = hex(0xEDEDED);
constexpr Rgb kRowAlt = hex(0xE4E4E4);
constexpr Rgb kRim = hex(0xA0A0A0);
constexpr Rgb kCellTop = hex(0xFFFFFF);
constexpr Rgb kCellBottom = hex(0xF0F0F0);
constexpr Rgb kNowTop = hex(0xE8EEF6);
constexpr Rgb kNowBottom = hex(0xDDE6F0);
constexpr Rgb kBlueTop = hex(0x5A8FD0);
constexpr Rgb kBlueBottom = hex(0x2F64A8);
constexpr Rgb kInk = hex(0x3C3F44);
constexpr Rgb kMidGrey = hex(0x6E6E6E);
constexpr Rgb kWhite = hex(0xFFFFFF);
constexpr Rgb kRed = hex(0xD0413A);
constexpr Rgb kBarTop = hex(0x6E6E6E);
constexpr Rgb kBarBottom = hex(0x4E4E4E);

constexpr const char* kFont = "Corvane Sans 10";
constexpr const char* kSmallFont = "Corvane Sans 8";
constexpr const char* kListFont = "Corvane Sans 12";

void set(cairo_t* cr, Rgb c, double alpha = 1.0);
void vgradient(cairo_t* cr, double y0, double y1, Rgb top, Rgb bottom);
void rrect(cairo_t* cr, double x, double y, double w, double h, double r);
/* The font of that name, made once. */
const PangoFontDescription* font(const char* name);
/* One layout for all drawing of the library (main thread only), made
 * once: a new Pango context per expose costs more than the text. */
PangoLayout* shared_layout(cairo_t* cr);
/* Draws text (plain, never markup) at (x, y) within width, ellipsized at
 * the end, and returns its height. */
int text(cairo_t* cr, PangoLayout* layout, const char* utf8, const char* font_name, double x,
         double y, int width, Rgb colour);
/* Draws a themed image of that name at (x, y), or nothing when the theme has
 * none; images are looked up once. */
void themed_image(cairo_t* cr, const char* name, double x, double y);
/* Draws the exposed part of a widget that is not double-buffered with
 * draw, in client memory, and puts it on the window in one piece: on an X
 * server without accelerated rendering that is several times faster than
 * drawing each shape there. */
gboolean paint_offscreen(GtkWidget* w, GdkEventExpose* ev,
                         const std::function<void(cairo_t*)>& draw);
/* Draws icon scaled into w x h keeping its aspect, centred there. */
void icon_in(cairo_t* cr, GdkPixbuf* icon, double x, double y, double w, double h);

}  // namespace cnr_epg_style

#endif
