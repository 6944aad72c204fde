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

/* Accents that read the same in every theme: the chosen cell and row
 * (white words on blue, 4.5 : 1 even at the light top), the time ruler
 * (white on dark grey), the current-time line. */
constexpr Rgb kBlueTop = hex(0x3F74B8);
constexpr Rgb kBlueBottom = hex(0x2A5A9A);
constexpr Rgb kWhite = hex(0xFFFFFF);
constexpr Rgb kRed = hex(0xD0413A);
constexpr Rgb kBarTop = hex(0x6E6E6E);
constexpr Rgb kBarBottom = hex(0x4E4E4E);

/* The faces and words of the grid and the slider, from the widget's GTK
 * style (the theme's pane colours where the widget sits on a pane), so a
 * dark theme gets dark faces with light words: the pane behind the rows,
 * every other row a shade towards the words, raised cells (the style's
 * light shade of the face) with a rim, the cell on now tinted with the
 * chosen blue, the words and the softer words of times. */
struct Palette {
  Rgb pane, row_alt, rim, cell_top, cell_bottom, now_top, now_bottom, ink, soft_ink;
};
Palette palette_of(GtkWidget* widget);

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
