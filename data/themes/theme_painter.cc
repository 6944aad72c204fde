// Paints a theme (the default one, or with --dark the dark one): every
// themed image of the user interface as a PNG file in the output folder.
// One palette and one light source (from the top) for all of them, so the
// pieces look like one product. Run at build time:
// theme_painter [--dark] OUTPUT_DIR
#include <cairo.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Channels run from 0 to 1, the range cairo's colour calls take, so a value can go straight from
// here into a source or a gradient stop.
struct Rgb {
  double r, g, b;
};

// Takes 0xRRGGBB and shifts each byte down to scale it by 255: 0x5A8FD0 gives 90/255 = 0.353,
// 143/255 = 0.561 and 208/255 = 0.816. Bits above the lower 24 are masked off. Being constexpr, it
// lets the palettes below be built from one another without depending on start-up order.
constexpr Rgb hex(unsigned v) {
  return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

// The palette.
constexpr Rgb kPane = hex(0xEDEDED);
constexpr Rgb kBlueTop = hex(0x5A8FD0);
constexpr Rgb kBlueBottom = hex(0x2F64A8);
constexpr Rgb kBlue = hex(0x3A78C8);
constexpr Rgb kGreyTop = hex(0xB4B4B4);
constexpr Rgb kGreyBottom = hex(0x8A8A8A);
constexpr Rgb kInk = hex(0x3C3F44);
constexpr Rgb kMidGrey = hex(0x8A8A8A);
constexpr Rgb kWhite = hex(0xFFFFFF);
constexpr Rgb kRed = hex(0xD0413A);
constexpr Rgb kDarkRed = hex(0x8E1F1A);
constexpr Rgb kGreen = hex(0x4E9A3A);
constexpr Rgb kDarkGreen = hex(0x2F6B22);
constexpr Rgb kYellow = hex(0xF2C14E);
constexpr Rgb kDarkYellow = hex(0xB8891E);
constexpr Rgb kOrange = hex(0xEE8A2A);
constexpr Rgb kCharcoalTop = hex(0x3A3A3A);
constexpr Rgb kCharcoalBottom = hex(0x141414);

// What differs between the themes: the bars, which carry white text (every
// row of them keeps at least 4.5 : 1 against white, WCAG AA, so their tops
// are darker than the buttons' blue), the frames' rim, the panes' face and
// the glyphs drawn straight on it. The rows' own buttons stay light in
// both and carry black words.
struct Palette {
  // Both palettes fill these fields by position and all of them have the same type, so a change of
  // order here must be made in both initialisers; the compiler would not notice swapped colours.
  Rgb bar_focused_top, bar_focused_bottom, bar_top, bar_bottom, rim, pane, glyph;
};
// The unfocused bar's top, 0x6E6E6E, comes to about 5.1 : 1 against white by the WCAG formula, so
// there is little room to lighten it before white text falls under the limit.
constexpr Palette kDefaultPalette = {hex(0x4070B2), hex(0x2F64A8), hex(0x6E6E6E), hex(0x4E4E4E),
                                     hex(0xA0A0A0), kPane,         kInk};
// The dark theme: charcoal bars, a night-blue focused bar, a dark rim and a
// charcoal face with light glyphs.
constexpr Palette kDarkPalette = {hex(0x234A80), hex(0x132C50), hex(0x34363B), hex(0x1B1C1F),
                                  hex(0x4A4E55), hex(0x25282D), hex(0xD0D3D8)};
// The painters read this while they run, so main replaces it before it calls the first group; a
// later change would leave a mixed set of images. It is a copy, and the constant palettes stay as
// they are.
Palette theme = kDefaultPalette;

// The colours the program draws its texts in and on, each pair at least
// 4.5 : 1 (the look tests check them as the widgets use them): the file
// "colours.ini" of the theme, read by the program with the images.
struct TextColour {
  // The key in the written file. The two colours beside it are strings because they are copied
  // into the file as they stand, without going through Rgb.
  const char* name;
  const char* normal;
  const char* dark;
};
// Written out in this order, one line for each entry. Every entry needs both colours, since the
// dark theme has no fallback to the normal one. The button inks are the same in both columns
// because the rows' buttons keep their light faces.
constexpr TextColour kTextColours[] = {
    {"window_bg", "#DCDAD5", "#1B1D20"},      {"pane_bg", "#EDEDED", "#25282D"},
    {"pane_fg", "#000000", "#ECECEC"},        {"pane_pressed_bg", "#C3C3C3", "#3A3F47"},
    {"field_bg", "#FFFFFF", "#33373D"},       {"field_fg", "#000000", "#F0F0F0"},
    {"list_active_bg", "#5A6470", "#4A5563"}, {"list_active_fg", "#FFFFFF", "#FFFFFF"},
    {"link_fg", "#0000FF", "#8CB8F5"},        {"title_bg", "#DDDDFF", "#2E3550"},
    {"title_fg", "#000000", "#ECECEC"},       {"title_link_fg", "#1A6E1A", "#7FD46C"},
    {"button_ink", "#000000", "#000000"},     {"button_active_ink", "#FFFFFF", "#FFFFFF"},
};
// Chooses the column of kTextColours. It is apart from the palette in use, so main has to switch
// both together or the texts would not match the images.
bool dark_theme = false;

// Where save_surface and text_colours write, without a slash at its end. application_icons points
// it at a new folder for each size.
std::string out_dir;
int written = 0;
// A failed write does not stop the run; it is counted here, and a count above zero makes the
// program end with status 1.
int failures = 0;

using Painter = std::function<void(cairo_t*, double w, double h)>;

// Replaces the context's source, a gradient included, and the colour stays in force for later
// fills and strokes until the next source is set. Several painters rely on that and set a colour
// once for a number of shapes.
void set(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Linear in each channel: t = 0 gives a and t = 1 gives b. Nothing clamps t, so callers keep it
// between 0 and 1.
Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
// Mixing with black multiplies every channel by 1 - t, which keeps the hue: a red channel of 208
// darkened by 0.4 becomes about 125.
Rgb darker(Rgb c, double t) { return mix(c, hex(0x000000), t); }
Rgb lighter(Rgb c, double t) { return mix(c, kWhite, t); }

// Only sets the source; the caller fills afterwards. y0 and y1 are positions in the image and not
// in the shape, so they should match the shape's top and foot. Beyond them cairo continues the end
// colours, because gradients are padded by default.
void vgradient(cairo_t* cr, double y0, double y1, Rgb top, Rgb bottom, double alpha = 1.0) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgba(p, 0, top.r, top.g, top.b, alpha);
  cairo_pattern_add_color_stop_rgba(p, 1, bottom.r, bottom.g, bottom.b, alpha);
  cairo_set_source(cr, p);
  // The context holds its own reference to the pattern, so this gives up only the one made here.
  cairo_pattern_destroy(p);
}

// Rounded rectangle with a radius per corner (tl, tr, br, bl).
void rrect(cairo_t* cr, double x, double y, double w, double h, double tl, double tr, double br,
           double bl) {
  // Without a new sub-path, cairo would join the path's current point to the first arc with a
  // stray line.
  cairo_new_sub_path(cr);
  // The arcs run clockwise from the top right corner, and cairo draws the straight sides itself by
  // joining each arc to the end of the one before. A radius of 0 leaves a plain square corner,
  // which the bars and frames use where they meet another piece.
  cairo_arc(cr, x + w - tr, y + tr, tr, -M_PI / 2, 0);
  cairo_arc(cr, x + w - br, y + h - br, br, 0, M_PI / 2);
  cairo_arc(cr, x + bl, y + h - bl, bl, M_PI / 2, M_PI);
  cairo_arc(cr, x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}
void rrect(cairo_t* cr, double x, double y, double w, double h, double r) {
  rrect(cr, x, y, w, h, r, r, r, r);
}

// The name comes without folder or extension. The surface remains the caller's, which must still
// destroy it.
void save_surface(cairo_surface_t* s, const std::string& name) {
  std::string path = out_dir + "/" + name + ".png";
  if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "theme_painter: cannot write %s\n", path.c_str());
    ++failures;
  }
  ++written;
}

// A new ARGB32 surface starts fully transparent, so whatever the painter leaves alone stays
// see-through. Each call also has a fresh context, which is why painters may change line widths,
// caps and joins without restoring them. The caller owns the returned surface.
cairo_surface_t* paint_surface(int w, int h, const Painter& paint) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  paint(cr, w, h);
  cairo_destroy(cr);
  return s;
}

// The whole life of one image: painted, saved, destroyed. The painter runs before this returns and
// is not kept.
void image(const std::string& name, int w, int h, const Painter& paint) {
  cairo_surface_t* s = paint_surface(w, h, paint);
  save_surface(s, name);
  cairo_surface_destroy(s);
}

// Writes the part (x, y, w, h) of a painted surface as its own image, so
// that end caps and tiles of one shape join without seams.
void crop(cairo_surface_t* src, const std::string& name, int x, int y, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  // The negative offset puts the source's pixel (x, y) at the new image's origin. Offsets are
  // whole pixels, so the part is copied without resampling and neighbouring pieces still match at
  // their edges.
  cairo_set_source_surface(cr, src, -x, -y);
  cairo_paint(cr);
  cairo_destroy(cr);
  save_surface(s, name);
  cairo_surface_destroy(s);
}

// Left cap, centre tile and right cap of one horizontal shape.
void three_piece(const std::string& left, const std::string& centre, const std::string& right,
                 int cap, int tile, int h, const Painter& paint) {
  // With a cap of 12 and a tile of 4 the shape is 28 wide, and the pieces take columns 0 to 11, 12
  // to 15 and 16 to 27.
  int w = cap * 2 + tile;
  cairo_surface_t* s = paint_surface(w, h, paint);
  // The cap must be wider than the shape's corner radius, so that the curve ends inside the cap.
  // The tile then holds only columns that are all alike and can be repeated to any width. The bars
  // have a radius of 8 in a cap of 12, the pills 9 in a cap of 10.
  crop(s, left, 0, 0, cap, h);
  crop(s, centre, cap, 0, tile, h);
  crop(s, right, cap + tile, 0, cap, h);
  cairo_surface_destroy(s);
}

// ---- Bars and frames ----

Painter title_bar(Rgb top, Rgb bottom) {
  // The colours are captured by copy, because the returned painter runs after this function has
  // ended.
  return [=](cairo_t* cr, double w, double h) {
    rrect(cr, 0, 0, w, h, 8, 8, 0, 0);
    vgradient(cr, 0, h, top, bottom);
    cairo_fill(cr);
    // Light from above: a highlight on the top edge, a dark seam at the foot.
    rrect(cr, 0.5, 0.5, w - 1, h, 7.5, 7.5, 0, 0);
    set(cr, kWhite, 0.35);
    // The outline sits on half pixels, so a line of width 1 fills whole pixels and stays sharp. It
    // is as high as the image but starts at 0.5, which pushes its lower edge to h + 0.5, outside
    // the image: only the top and the sides are lit.
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Painted last and opaque, so the seam also covers the lower ends of the highlight at both
    // sides.
    cairo_rectangle(cr, 0, h - 1, w, 1);
    set(cr, darker(bottom, 0.35));
    cairo_fill(cr);
  };
}

void content_frame() {
  // Eight pixels for each corner and one between them, 17 in all. The single middle row and column
  // are what the edge tiles are cut from, and the corner size has to exceed the bottom radii of 7
  // and 6 for those tiles to be straight.
  const int c = 8, n = 2 * c + 1;
  cairo_surface_t* s = paint_surface(n, n, [](cairo_t* cr, double w, double h) {
    // Soft shadow below the frame.
    rrect(cr, 0, 2, w, h - 2, 0, 0, 7, 7);
    set(cr, hex(0x000000), 0.12);
    cairo_fill(cr);
    // The face goes over the shadow and stops short of it: at a height of 17 the rim ends at row
    // 14, leaving rows 15 and 16 to the shadow. The upper corners are square while the lower ones
    // are round.
    rrect(cr, 0.5, 0.5, w - 1, h - 3, 0, 0, 6, 6);
    set(cr, theme.pane);
    // Keeps the path, so the rim is stroked on exactly the shape just filled and lies over its
    // edge.
    cairo_fill_preserve(cr);
    set(cr, theme.rim);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
  // Corners start at 0 or c + 1, and the edges are cut one pixel thick at c. The middle pixel is
  // not written as a piece of its own.
  crop(s, "qgn_cnr_content_frame_main_top_left", 0, 0, c, c);
  crop(s, "qgn_cnr_content_frame_main_tile_top", c, 0, 1, c);
  crop(s, "qgn_cnr_content_frame_main_top_right", c + 1, 0, c, c);
  crop(s, "qgn_cnr_content_frame_main_tile_vertical_left", 0, c, c, 1);
  crop(s, "qgn_cnr_content_frame_main_tile_vertical_right", c + 1, c, c, 1);
  crop(s, "qgn_cnr_content_frame_main_bottom_left", 0, c + 1, c, c);
  crop(s, "qgn_cnr_content_frame_main_tile_bottom", c, c + 1, 1, c);
  crop(s, "qgn_cnr_content_frame_main_bottom_right", c + 1, c + 1, c, c);
  cairo_surface_destroy(s);
}

Painter pill(Rgb fill_top, Rgb fill_bottom, Rgb rim, double rim_width) {
  return [=](cairo_t* cr, double w, double h) {
    // Must stay below the cap of 10 that row_buttons cuts, or the curve would run into the
    // repeated centre.
    double r = 9;
    rrect(cr, 1, 1, w - 2, h - 2, r);
    vgradient(cr, 1, h - 1, fill_top, fill_bottom);
    cairo_fill(cr);
    // A pale gloss on the upper half, one pixel inside the body. Its lower corners are nearly
    // square so that it ends in an almost level line across the pill.
    rrect(cr, 2, 2, w - 4, (h - 4) / 2, r - 1, r - 1, 2, 2);
    set(cr, kWhite, 0.35);
    cairo_fill(cr);
    // Keeps the rim's outer edge at 0.5 whatever its width: a rim of 1 is centred on 1.0 and
    // covers 0.5 to 1.5, a rim of 2 is centred on 1.5 and covers 0.5 to 2.5. A thicker rim
    // therefore grows inwards and the button's outline does not move.
    rrect(cr, 0.5 + rim_width / 2, 0.5 + rim_width / 2, w - 1 - rim_width, h - 1 - rim_width, r);
    set(cr, rim);
    cairo_set_line_width(cr, rim_width);
    cairo_stroke(cr);
  };
}

// ---- Glyphs (drawn in a 0..1 box scaled to the image) ----

void triangle_right(cairo_t* cr, double cx, double cy, double size) {
  // Adds only the path; the caller sets the colour and fills. At size 18 the shape is 18 high and
  // 17.1 wide, from 7.2 left of cx to 9.9 right of it.
  cairo_move_to(cr, cx - size * 0.4, cy - size * 0.5);
  cairo_line_to(cr, cx + size * 0.55, cy);
  cairo_line_to(cr, cx - size * 0.4, cy + size * 0.5);
  cairo_close_path(cr);
}

void round_button(cairo_t* cr, double w, double h, Rgb face, bool pressed, bool disabled) {
  // In a 48 pixel image r is 22. The shadow, the same circle moved down by 1.5, then ends at 47.5,
  // still inside the image.
  double cx = w / 2, cy = h / 2, r = std::min(w, h) / 2 - 2;
  cairo_arc(cr, cx, cy + 1.5, r, 0, 2 * M_PI);
  set(cr, hex(0x000000), disabled ? 0.08 : 0.2);
  cairo_fill(cr);
  // Disabled is tested first, so a disabled button has the same greys whatever face colour it is
  // given.
  Rgb top = disabled ? hex(0xC8C8C8) : (pressed ? darker(face, 0.25) : lighter(face, 0.25));
  Rgb bottom = disabled ? hex(0xAAAAAA) : (pressed ? darker(face, 0.1) : darker(face, 0.15));
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  // Pressed swaps the ends, so the face goes from 0.1 darker at the top to 0.25 darker at the
  // foot. A raised one goes from 0.25 lighter to 0.15 darker.
  if (pressed)
    vgradient(cr, cy - r, cy + r, bottom, top);
  else
    vgradient(cr, cy - r, cy + r, top, bottom);
  cairo_fill_preserve(cr);
  set(cr, disabled ? hex(0x9A9A9A) : darker(face, 0.4));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // cairo's angles grow clockwise on the screen because y points down, so 1.5 pi is the top and
  // this arc lies along the upper rim. A pressed button goes without it and looks sunken.
  if (!pressed) {
    cairo_arc(cr, cx, cy, r - 2, M_PI * 1.1, M_PI * 1.9);
    set(cr, kWhite, disabled ? 0.2 : 0.4);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
  }
}

// A disabled glyph is a pale grey that stands out only weakly from the grey disabled face.
Rgb glyph_colour(bool disabled) { return disabled ? hex(0xE4E4E4) : kWhite; }

// The glyph is a dot over a rounded stem: at 48 pixels the dot is centred on 14.4 and the stem
// runs from about 20 to 37.
void info_button(const std::string& name, bool pressed, bool disabled) {
  image(name, 48, 48, [=](cairo_t* cr, double w, double h) {
    round_button(cr, w, h, hex(0x55595F), pressed, disabled);
    set(cr, glyph_colour(disabled));
    cairo_arc(cr, w / 2, h * 0.3, 3, 0, 2 * M_PI);
    cairo_fill(cr);
    rrect(cr, w / 2 - 2.5, h * 0.42, 5, h * 0.36, 1.5);
    cairo_fill(cr);
  });
}

void play_button(const std::string& name, bool pressed, bool disabled) {
  image(name, 48, 48, [=](cairo_t* cr, double w, double h) {
    round_button(cr, w, h, kGreen, pressed, disabled);
    set(cr, glyph_colour(disabled));
    // The mean of the triangle's corners lies 1.5 left of cx at this size. The shift by 1 moves it
    // from 22.5 to 23.5, closer to the button's middle at 24.
    triangle_right(cr, w / 2 + 1, h / 2, 18);
    cairo_fill(cr);
  });
}

void stop_button(const std::string& name, bool pressed, bool disabled) {
  image(name, 48, 48, [=](cairo_t* cr, double w, double h) {
    round_button(cr, w, h, kRed, pressed, disabled);
    set(cr, glyph_colour(disabled));
    rrect(cr, w / 2 - 8, h / 2 - 8, 16, 16, 2);
    cairo_fill(cr);
  });
}

void rounded_square_button(cairo_t* cr, double w, double h, Rgb face, bool pressed) {
  // The shadow has the body's size but starts one pixel lower, so one row of it shows below the
  // body painted next.
  rrect(cr, 2, 3, w - 4, h - 4, 7);
  set(cr, hex(0x000000), 0.18);
  cairo_fill(cr);
  rrect(cr, 2, 2, w - 4, h - 4, 7);
  // A raised face is lightest at the top, a pressed one darkest there. The foot is the same in
  // both.
  if (pressed)
    vgradient(cr, 2, h - 2, darker(face, 0.2), darker(face, 0.05));
  else
    vgradient(cr, 2, h - 2, lighter(face, 0.3), darker(face, 0.05));
  cairo_fill_preserve(cr);
  set(cr, darker(face, 0.35));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void refresh_arrows(cairo_t* cr, double cx, double cy, double r, Rgb c) {
  set(cr, c);
  // Line and heads are measured from the radius: at r = 10 the line is 3.2 wide and each head is 5
  // long and 10 across.
  cairo_set_line_width(cr, r * 0.32);
  for (int k = 0; k < 2; ++k) {
    // Two arcs half a turn apart, each shortened at both ends, which leaves gaps of 0.8 radians. A
    // head of length r / 2 takes up less than 0.5 of that, so it does not reach the tail of the
    // other arc.
    double a0 = k * M_PI + 0.35, a1 = k * M_PI + M_PI - 0.45;
    cairo_arc(cr, cx, cy, r, a0, a1);
    // Stroking clears the path, so the head below starts clean and the second arc is not joined to
    // the first.
    cairo_stroke(cr);
    double ex = cx + r * std::cos(a1), ey = cy + r * std::sin(a1);
    double tx = -std::sin(a1), ty = std::cos(a1);  // tangent direction
    double nx = std::cos(a1), ny = std::sin(a1);
    double s = r * 0.5;
    // The tip lies ahead of the arc's end along the tangent, and the base crosses the line along
    // the radius, so the head points clockwise like the arc.
    cairo_move_to(cr, ex + tx * s, ey + ty * s);
    cairo_line_to(cr, ex + nx * s, ey + ny * s);
    cairo_line_to(cr, ex - nx * s, ey - ny * s);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
}

void globe(cairo_t* cr, double cx, double cy, double r, Rgb line, double lw) {
  set(cr, line);
  cairo_set_line_width(cr, lw);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_stroke(cr);
  // Only the path is squeezed, to make the narrow meridian. The scale is undone before the stroke,
  // because cairo applies it to the pen as well and the line would otherwise come out with uneven
  // width.
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, 0.45, 1);
  cairo_arc(cr, 0, 0, r, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_stroke(cr);
  cairo_move_to(cr, cx, cy - r);
  cairo_line_to(cr, cx, cy + r);
  cairo_move_to(cr, cx - r, cy);
  cairo_line_to(cr, cx + r, cy);
  // Half the chord at the distance d from the centre, so that the parallels end on the circle: for
  // r = 13, d is 7.15 and half is about 10.9.
  double d = r * 0.55, half = std::sqrt(r * r - d * d);
  cairo_move_to(cr, cx - half, cy - d);
  cairo_line_to(cr, cx + half, cy - d);
  cairo_move_to(cr, cx - half, cy + d);
  cairo_line_to(cr, cx + half, cy + d);
  cairo_stroke(cr);
}

void folder(cairo_t* cr, double x, double y, double w, double h, bool open) {
  rrect(cr, x, y, w * 0.45, h * 0.3, 2, 2, 0, 0);
  set(cr, kDarkYellow);
  cairo_fill(cr);
  // The body starts at 0.15 of the height while the tab reaches down to 0.3, so it covers the
  // tab's foot and only the upper part stands out.
  rrect(cr, x, y + h * 0.15, w, h * 0.85, 2);
  vgradient(cr, y, y + h, lighter(kYellow, 0.2), kYellow);
  cairo_fill_preserve(cr);
  set(cr, kDarkYellow);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // The open folder gets a slanted front over the closed one. Its upper edge goes one pixel past x
  // + w, so the caller has to leave room on the right. The outline's line width is still the one
  // set above.
  if (open) {
    cairo_move_to(cr, x + w * 0.15, y + h * 0.4);
    cairo_line_to(cr, x + w + 1, y + h * 0.4);
    cairo_line_to(cr, x + w * 0.85, y + h);
    cairo_line_to(cr, x, y + h);
    cairo_close_path(cr);
    vgradient(cr, y + h * 0.4, y + h, lighter(kYellow, 0.45), lighter(kYellow, 0.1));
    cairo_fill_preserve(cr);
    set(cr, kDarkYellow);
    cairo_stroke(cr);
  }
}

// Small expander marks on tree icons: right (can open) or down (can close).
void expander_mark(cairo_t* cr, double w, double h, bool down) {
  // In a 26 pixel icon the centre is (21, 21). Radius 4.5 and half the line make 5, so the mark
  // just touches the right and lower edges without being cut.
  double cx = w - 5, cy = h - 5;
  cairo_arc(cr, cx, cy, 4.5, 0, 2 * M_PI);
  set(cr, kWhite);
  cairo_fill_preserve(cr);
  set(cr, kInk);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // Both branches leave an open path of three points, which is closed and filled below in the ink
  // still set from the outline.
  if (down) {
    cairo_move_to(cr, cx - 2.5, cy - 1.2);
    cairo_line_to(cr, cx + 2.5, cy - 1.2);
    cairo_line_to(cr, cx, cy + 2);
  } else {
    cairo_move_to(cr, cx - 1.2, cy - 2.5);
    cairo_line_to(cr, cx + 2, cy);
    cairo_line_to(cr, cx - 1.2, cy + 2.5);
  }
  cairo_close_path(cr);
  cairo_fill(cr);
}

void device(cairo_t* cr, double w, double h) {
  rrect(cr, w * 0.12, h * 0.18, w * 0.76, h * 0.64, 3);
  vgradient(cr, 0, h, hex(0x6B7079), hex(0x3C3F44));
  cairo_fill(cr);
  rrect(cr, w * 0.2, h * 0.26, w * 0.46, h * 0.48, 1);
  vgradient(cr, 0, h, hex(0x9CC3EE), hex(0x4F86C6));
  cairo_fill(cr);
  for (int i = 0; i < 3; ++i) {
    // The dots' column, 0.77, is halfway between the screen's right edge at 0.66 and the case's at
    // 0.88.
    cairo_arc(cr, w * 0.77, h * (0.33 + i * 0.17), 1.3, 0, 2 * M_PI);
    set(cr, hex(0xD8D8D8));
    cairo_fill(cr);
  }
}

void memory_card(cairo_t* cr, double w, double h) {
  // cut is the length of the slanted corner at the top left; the contacts begin to the right of
  // it.
  double x = w * 0.22, y = h * 0.1, cw = w * 0.56, ch = h * 0.8, cut = cw * 0.3;
  cairo_move_to(cr, x + cut, y);
  cairo_line_to(cr, x + cw, y);
  cairo_line_to(cr, x + cw, y + ch);
  cairo_line_to(cr, x, y + ch);
  cairo_line_to(cr, x, y + cut);
  cairo_close_path(cr);
  vgradient(cr, y, y + ch, lighter(kBlue, 0.2), kBlueBottom);
  cairo_fill_preserve(cr);
  set(cr, darker(kBlueBottom, 0.3));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  set(cr, kYellow);
  // The contacts are measured in pixels and not in parts of the width. In a 26 pixel icon the last
  // one ends at about 19.4 and the card at 20.3; a narrower image would push them over the edge.
  for (int i = 0; i < 4; ++i) cairo_rectangle(cr, x + cut + i * 2.6, y + 1.5, 1.5, 4);
  cairo_fill(cr);
  rrect(cr, x + 2.5, y + ch * 0.45, cw - 5, ch * 0.35, 1);
  set(cr, kWhite, 0.85);
  cairo_fill(cr);
}

void clapperboard(cairo_t* cr, double w, double h) {
  double x = w * 0.12, y = h * 0.35, bw = w * 0.76, bh = h * 0.5;
  rrect(cr, x, y, bw, bh, 3);
  vgradient(cr, y, y + bh, hex(0x6F747C), hex(0x45484E));
  cairo_fill(cr);
  cairo_save(cr);
  // Moves the origin to the board's upper left corner, so that the arm turns about its hinge. With
  // y pointing down, the negative angle lifts the right end, by about 12.6 degrees.
  cairo_translate(cr, x, y - 1);
  cairo_rotate(cr, -0.22);
  rrect(cr, 0, -h * 0.13, bw, h * 0.13, 2);
  set(cr, hex(0x45484E));
  cairo_fill(cr);
  set(cr, kWhite, 0.9);
  // The stripes are parallelograms in the arm's own coordinates. The last one ends at 0.26 + 3 *
  // 0.24 = 0.98 of the arm's length, so none sticks out.
  for (int i = 0; i < 4; ++i) {
    cairo_move_to(cr, bw * (0.08 + i * 0.24), 0);
    cairo_line_to(cr, bw * (0.18 + i * 0.24), -h * 0.13);
    cairo_line_to(cr, bw * (0.26 + i * 0.24), -h * 0.13);
    cairo_line_to(cr, bw * (0.16 + i * 0.24), 0);
    cairo_close_path(cr);
  }
  cairo_fill(cr);
  // Back to the image's coordinates before the play mark, which would otherwise be tilted with the
  // arm.
  cairo_restore(cr);
  set(cr, kWhite, 0.8);
  triangle_right(cr, w / 2, y + bh / 2, bh * 0.45);
  cairo_fill(cr);
}

void star(cairo_t* cr, double cx, double cy, double r) {
  for (int i = 0; i < 10; ++i) {
    // Ten corners 36 degrees apart, starting straight up. Even ones lie on the full radius and odd
    // ones at 0.45 of it, which gives five points.
    double a = -M_PI / 2 + i * M_PI / 5, rr = (i % 2 == 0) ? r : r * 0.45;
    double px = cx + rr * std::cos(a), py = cy + rr * std::sin(a);
    if (i == 0)
      cairo_move_to(cr, px, py);
    else
      cairo_line_to(cr, px, py);
  }
  cairo_close_path(cr);
  set(cr, kYellow);
  cairo_fill_preserve(cr);
  set(cr, kDarkYellow);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void tv_set(cairo_t* cr, double w, double h, Rgb body, Rgb screen) {
  set(cr, body);
  // A pixel at the least, so that the aerial does not fade in small images; at a width of 32 it is
  // 1.6.
  cairo_set_line_width(cr, std::max(1.0, w / 20));
  cairo_move_to(cr, w * 0.5, h * 0.3);
  cairo_line_to(cr, w * 0.32, h * 0.08);
  cairo_move_to(cr, w * 0.5, h * 0.3);
  cairo_line_to(cr, w * 0.68, h * 0.08);
  cairo_stroke(cr);
  // Painted after the aerial, whose foot ends at this edge, so the body covers the join.
  rrect(cr, w * 0.08, h * 0.3, w * 0.84, h * 0.58, w / 12);
  set(cr, body);
  cairo_fill(cr);
  rrect(cr, w * 0.15, h * 0.37, w * 0.7, h * 0.44, w / 20);
  vgradient(cr, h * 0.37, h * 0.81, lighter(screen, 0.35), screen);
  cairo_fill(cr);
}

void bell(cairo_t* cr, double w, double h) {
  double cx = w / 2;
  cairo_move_to(cr, cx - w * 0.34, h * 0.75);
  // Two mirrored curves. Both have their control point next to the top at the top's own height, so
  // they meet there level and without a kink.
  cairo_curve_to(cr, cx - w * 0.22, h * 0.6, cx - w * 0.3, h * 0.14, cx, h * 0.14);
  cairo_curve_to(cr, cx + w * 0.3, h * 0.14, cx + w * 0.22, h * 0.6, cx + w * 0.34, h * 0.75);
  cairo_close_path(cr);
  vgradient(cr, 0, h, hex(0x4C78B8), hex(0x1F3F72));
  cairo_fill(cr);
  // The clapper overlaps the bell's foot slightly: at 16 pixels it begins at about 11.5 and the
  // bell ends at 12.
  cairo_arc(cr, cx, h * 0.82, w * 0.1, 0, 2 * M_PI);
  set(cr, hex(0x1F3F72));
  cairo_fill(cr);
}

void repeat_badge(cairo_t* cr, double w, double h) {
  double cx = w * 0.74, cy = h * 0.7, r = w * 0.24;
  // A white disc a little larger than the arrow clears a space in whatever is already there, so
  // the badge has to be painted after the symbol it marks.
  cairo_arc(cr, cx, cy, r + 1.5, 0, 2 * M_PI);
  set(cr, kWhite);
  cairo_fill(cr);
  set(cr, kInk);
  cairo_set_line_width(cr, 1.3);
  // The ring stays open by 0.9 radians, and the arrowhead is placed at its end. The head's corners
  // are in pixels and fit the 16 pixel indicators this is used for.
  cairo_arc(cr, cx, cy, r * 0.7, 0.3, 2 * M_PI - 0.6);
  cairo_stroke(cr);
  double a = 2 * M_PI - 0.6, ex = cx + r * 0.7 * std::cos(a), ey = cy + r * 0.7 * std::sin(a);
  cairo_move_to(cr, ex + 2, ey - 1.5);
  cairo_line_to(cr, ex - 0.5, ey + 2.2);
  cairo_line_to(cr, ex - 2.2, ey - 1.8);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void rec_dot(cairo_t* cr, double w, double h) {
  double r = w * 0.36;
  cairo_arc(cr, w / 2, h / 2, r, 0, 2 * M_PI);
  // The inner circle lies up and to the left of the disc's centre, which puts the shine there. The
  // outer one equals the disc, so the gradient reaches full red right at the rim.
  cairo_pattern_t* p = cairo_pattern_create_radial(w * 0.4, h * 0.38, 1, w / 2, h / 2, r);
  cairo_pattern_add_color_stop_rgb(p, 0, 1.0, 0.55, 0.5);
  cairo_pattern_add_color_stop_rgb(p, 1, kRed.r, kRed.g, kRed.b);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
  cairo_fill_preserve(cr);
  set(cr, kDarkRed);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void clock_face(cairo_t* cr, double w, double h, Rgb rim, Rgb face) {
  double cx = w / 2, cy = h / 2, r = std::min(w, h) / 2 - 1.5;
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  set(cr, face);
  cairo_fill_preserve(cr);
  set(cr, rim);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The hands show ten past ten. The hour hand stands at 10/12 of a turn plus ten minutes'
  // advance, a sixth of 1/12, which is 1/72; the minute hand stands at 2/12. The quarter turn
  // taken off makes 0 point upwards.
  double ha = -M_PI / 2 + 2 * M_PI * (10.0 / 12 + 1.0 / 72), ma = -M_PI / 2 + 2 * M_PI * (2.0 / 12);
  cairo_move_to(cr, cx, cy);
  cairo_line_to(cr, cx + r * 0.5 * std::cos(ha), cy + r * 0.5 * std::sin(ha));
  cairo_move_to(cr, cx, cy);
  cairo_line_to(cr, cx + r * 0.75 * std::cos(ma), cy + r * 0.75 * std::sin(ma));
  cairo_stroke(cr);
}

// ---- Groups of images ----

void pane_headers() {
  // The catalogue button's pieces have the same sizes and colours as the title bar's, so the two
  // form one continuous bar. A change to one set has to be made in the other, and in the height
  // and edge lines of catalog_content.
  three_piece("qgn_cnr_titlebar_left_focused", "qgn_cnr_titlebar_center_focused",
              "qgn_cnr_titlebar_right_focused", 12, 4, 40,
              title_bar(theme.bar_focused_top, theme.bar_focused_bottom));
  three_piece("qgn_cnr_titlebar_left_normal", "qgn_cnr_titlebar_center_normal",
              "qgn_cnr_titlebar_right_normal", 12, 4, 40,
              title_bar(theme.bar_top, theme.bar_bottom));
  three_piece("qgn_cnr_catalog_button_left_over", "qgn_cnr_catalog_button_center_over",
              "qgn_cnr_catalog_button_right_over", 12, 4, 40,
              title_bar(theme.bar_focused_top, theme.bar_focused_bottom));
  three_piece("qgn_cnr_catalog_button_left", "qgn_cnr_catalog_button_center",
              "qgn_cnr_catalog_button_right", 12, 4, 40,
              title_bar(theme.bar_top, theme.bar_bottom));
}

// The catalogue picture: a globe with a "+" badge and an arrow into a page,
// on a slice of the bar it continues (the header draws it after its tiles).
void catalog_content(const std::string& name, Rgb ink, Rgb top, Rgb bottom) {
  image(name, 160, 40, [=](cairo_t* cr, double w, double h) {
    cairo_rectangle(cr, 0, 0, w, h);
    vgradient(cr, 0, h, top, bottom);
    cairo_fill(cr);
    // The light top row and the dark last row repeat those of title_bar in strength and thickness;
    // otherwise a step would show where the picture joins the tiles.
    cairo_rectangle(cr, 0, 0, w, 1);
    set(cr, kWhite, 0.35);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, h - 1, w, 1);
    set(cr, darker(bottom, 0.35));
    cairo_fill(cr);
    // Everything that follows is placed from the globe's centre, (46, 20) in this 160 x 40 image.
    // The drawing reaches from about x = 32 to 125, roughly in the middle.
    double cx = w / 2 - 34, cy = h / 2;
    globe(cr, cx, cy, 13, ink, 1.6);
    cairo_arc(cr, cx + 11, cy - 9, 6, 0, 2 * M_PI);
    set(cr, ink);
    cairo_fill(cr);
    set(cr, ink.r > 0.5 ? kBlueBottom : kGreyTop);
    // The plus is two bars crossing at the badge's centre. Its colour depends on the ink's red
    // channel: white ink, 1.0, is above 0.5 and takes the blue, while dark ink would take the
    // light grey.
    cairo_rectangle(cr, cx + 8, cy - 9.75, 6, 1.5);
    cairo_rectangle(cr, cx + 10.25, cy - 12, 1.5, 6);
    cairo_fill(cr);
    // arrow
    set(cr, ink);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, cx + 22, cy);
    cairo_line_to(cr, cx + 44, cy);
    cairo_stroke(cr);
    // The head's base is at cx + 42 and the shaft ends at cx + 44, so they overlap and no gap
    // shows.
    cairo_move_to(cr, cx + 50, cy);
    cairo_line_to(cr, cx + 42, cy - 6);
    cairo_line_to(cr, cx + 42, cy + 6);
    cairo_close_path(cr);
    cairo_fill(cr);
    // page
    double px = cx + 56, py = cy - 14;
    cairo_move_to(cr, px, py);
    cairo_line_to(cr, px + 16, py);
    cairo_line_to(cr, px + 22, py + 6);
    cairo_line_to(cr, px + 22, py + 28);
    cairo_line_to(cr, px, py + 28);
    cairo_close_path(cr);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
    for (int i = 0; i < 4; ++i) {
      cairo_move_to(cr, px + 4, py + 10 + i * 4.5);
      cairo_line_to(cr, px + 18, py + 10 + i * 4.5);
    }
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  });
}

void row_buttons() {
  // Builds the three names from stem and suffix, for example "qgn_cnr_play_button" and "normal"
  // into "qgn_cnr_play_button_left_normal". Each set is cut from one pill 22 wide and 30 high.
  auto faces = [](const char* stem, const char* suffix, const Painter& p) {
    std::string s = stem;
    three_piece(s + "_left_" + suffix, s + "_center_" + suffix, s + "_right_" + suffix, 10, 2, 30,
                p);
  };
  faces("qgn_cnr_download_button", "normal", pill(hex(0xEEF3F9), hex(0xD3DEEA), hex(0x7A8CA0), 1));
  // Focus changes only the rim, to blue and twice as thick. As pill keeps the outer edge in place,
  // the button does not seem to grow.
  faces("qgn_cnr_download_button", "focused", pill(hex(0xEEF3F9), hex(0xD3DEEA), kBlue, 2));
  // The empty and the full bar have the same outline, rim width and cuts, and differ only in
  // colour, so their pieces line up.
  faces("qgn_cnr_progressbar_button", "empty",
        pill(hex(0xF2F2F2), hex(0xDCDCDC), hex(0x9A9A9A), 1));
  faces("qgn_cnr_progressbar_button", "full", pill(hex(0xC4E8AE), hex(0x93CC72), hex(0x6F9E5A), 1));
  faces("qgn_cnr_play_button", "normal", pill(hex(0xE6F6DC), hex(0xC8E7B5), hex(0x6F9E5A), 1));
}

void internet_videos_images() {
  image("qgn_cnr_stream_button_normal", 36, 36, [](cairo_t* cr, double w, double h) {
    round_button(cr, w, h, hex(0xD8DCE2), false, false);
    set(cr, kInk);
    triangle_right(cr, w * 0.42, h / 2, 12);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.6);
    // Two waves at radii 8 and 12 about the image's centre, each open 0.6 radians above and below
    // the level line.
    for (int i = 0; i < 2; ++i) {
      cairo_arc(cr, w * 0.5, h / 2, 8 + i * 4, -0.6, 0.6);
      cairo_stroke(cr);
    }
  });
  auto refresh = [](const std::string& name, bool pressed) {
    image(name, 40, 40, [=](cairo_t* cr, double w, double h) {
      rounded_square_button(cr, w, h, hex(0xDADDE2), pressed);
      refresh_arrows(cr, w / 2, h / 2, 10, pressed ? darker(kInk, 0.3) : kInk);
    });
  };
  refresh("qgn_cnr_refresh_button_normal", false);
  refresh("qgn_cnr_refresh_button_pressed", true);
  auto stop = [](const std::string& name, bool pressed) {
    image(name, 40, 40, [=](cairo_t* cr, double w, double h) {
      rounded_square_button(cr, w, h, hex(0xB9625C), pressed);
      rrect(cr, w / 2 - 7, h / 2 - 7, 14, 14, 2);
      set(cr, kWhite);
      cairo_fill(cr);
    });
  };
  stop("qgn_vodcast_stop_refresh", false);
  stop("qgn_vodcast_stop_refresh_pressed", true);
  image("qgn_list_cnr_rssfeed", 48, 48, [](cairo_t* cr, double w, double h) {
    rrect(cr, 4, 4, w - 8, h - 8, 8);
    vgradient(cr, 4, h - 4, lighter(kOrange, 0.2), darker(kOrange, 0.12));
    cairo_fill_preserve(cr);
    set(cr, darker(kOrange, 0.35));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    set(cr, kWhite);
    double x0 = 14, y0 = h - 14;
    cairo_arc(cr, x0, y0, 3.5, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_line_width(cr, 4);
    cairo_arc(cr, x0, y0, 12, -M_PI / 2, 0);
    cairo_stroke(cr);
    cairo_arc(cr, x0, y0, 21, -M_PI / 2, 0);
    cairo_stroke(cr);
  });
  image("qgn_cnr_icon_internetvideos", 32, 32, [](cairo_t* cr, double w, double h) {
    cairo_arc(cr, w / 2, h / 2, 14, 0, 2 * M_PI);
    vgradient(cr, 2, h - 2, hex(0x7FB2EA), kBlueBottom);
    cairo_fill(cr);
    globe(cr, w / 2, h / 2, 14, lighter(kBlue, 0.5), 1);
    set(cr, kWhite);
    triangle_right(cr, w / 2 + 1, h / 2, 13);
    cairo_fill(cr);
  });
}

void my_videos_images() {
  image("qgn_cnr_icon_myvideos", 32, 32, [](cairo_t* cr, double, double) {
    folder(cr, 2, 6, 28, 22, false);
    // film strip across the folder
    cairo_save(cr);
    // The strip is drawn in its own coordinates, 20 x 11. The last pair of holes ends at 1.5 + 4 *
    // 4 + 2 = 19.5, just inside.
    cairo_translate(cr, 6, 13);
    rrect(cr, 0, 0, 20, 11, 1);
    set(cr, hex(0x3C3F44));
    cairo_fill(cr);
    set(cr, kWhite, 0.9);
    for (int i = 0; i < 5; ++i) {
      cairo_rectangle(cr, 1.5 + i * 4, 1, 2, 1.6);
      cairo_rectangle(cr, 1.5 + i * 4, 8.4, 2, 1.6);
    }
    cairo_fill(cr);
    set(cr, hex(0x7FB2EA));
    cairo_rectangle(cr, 2, 3.5, 7, 4);
    cairo_rectangle(cr, 11, 3.5, 7, 4);
    cairo_fill(cr);
    cairo_restore(cr);
  });
  image("qgn_list_cnr_myvideos", 48, 48,
        [](cairo_t* cr, double w, double h) { clapperboard(cr, w, h); });
  image("qgn_list_cnr_myvideos_new", 48, 48, [](cairo_t* cr, double w, double h) {
    clapperboard(cr, w, h);
    star(cr, w - 10, 10, 8);
  });
  image("qgn_list_restricted_access", 26, 26, [](cairo_t* cr, double w, double) {
    set(cr, theme.glyph);
    cairo_set_line_width(cr, 2.5);
    // The half circle goes over the top from left to right and continues into the right leg; the
    // left leg is a separate piece. Both legs end at 13, one pixel below the lock body's top, so
    // the body covers their ends.
    cairo_arc(cr, w / 2, 10, 5, M_PI, 2 * M_PI);
    cairo_line_to(cr, w / 2 + 5, 13);
    cairo_move_to(cr, w / 2 - 5, 13);
    cairo_line_to(cr, w / 2 - 5, 10);
    cairo_stroke(cr);
    rrect(cr, 5, 12, w - 10, 11, 2);
    vgradient(cr, 12, 23, mix(theme.glyph, theme.pane, 0.3), theme.glyph);
    cairo_fill(cr);
    // The keyhole, a circle and a slot, is painted in the pane's colour, so that it looks like an
    // opening on the pane in either theme.
    cairo_arc(cr, w / 2, 16.5, 1.8, 0, 2 * M_PI);
    set(cr, theme.pane);
    cairo_fill(cr);
    cairo_rectangle(cr, w / 2 - 0.8, 17, 1.6, 3.5);
    cairo_fill(cr);
  });
  image("qgn_deletion_warning", 26, 26, [](cairo_t* cr, double w, double h) {
    cairo_move_to(cr, w / 2, 2);
    cairo_line_to(cr, w - 1.5, h - 3);
    cairo_line_to(cr, 1.5, h - 3);
    cairo_close_path(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    vgradient(cr, 2, h - 3, hex(0xFFD56A), hex(0xE9A21C));
    cairo_fill_preserve(cr);
    set(cr, hex(0x9A6A0C));
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    set(cr, kInk);
    rrect(cr, w / 2 - 1.4, 8, 2.8, 8.5, 1.2);
    cairo_fill(cr);
    cairo_arc(cr, w / 2, 19.5, 1.6, 0, 2 * M_PI);
    cairo_fill(cr);
  });
  struct Root {
    const char* stem;
    std::function<void(cairo_t*, double, double)> draw;
  };
  // Each root gives three images: the plain one, "_exp" with the mark that points right, and
  // "_col" with the mark that points down. The folder is wrapped in a lambda because it takes a
  // position and a state where the others take only a size.
  const Root roots[] = {{"qgn_list_filesys_divc_cls", device},
                        {"qgn_list_filesys_mmc_root", memory_card},
                        {"qgn_list_filesys_common_fldr", [](cairo_t* cr, double w, double h) {
                           folder(cr, 2, 4, w - 4, h - 8, false);
                         }}};
  for (const Root& root : roots) {
    std::string stem = root.stem;
    auto draw = root.draw;
    image(stem, 26, 26, [=](cairo_t* cr, double w, double h) { draw(cr, w, h); });
    image(stem + "_exp", 26, 26, [=](cairo_t* cr, double w, double h) {
      draw(cr, w, h);
      expander_mark(cr, w, h, false);
    });
    // The folder alone changes its shape when open, and it is recognised by its name. If the stem
    // in the table changes, this has to change too, or its "_col" image would show a closed
    // folder.
    bool is_folder = stem == "qgn_list_filesys_common_fldr";
    image(stem + "_col", 26, 26, [=](cairo_t* cr, double w, double h) {
      if (is_folder)
        folder(cr, 2, 4, w - 4, h - 8, true);
      else
        draw(cr, w, h);
      expander_mark(cr, w, h, true);
    });
  }
}

void guide_images() {
  image("qgn_list_cnr_close", 32, 32, [](cairo_t* cr, double w, double h) {
    rrect(cr, 3, 4, w - 6, h - 6, 6);
    set(cr, hex(0x000000), 0.2);
    cairo_fill(cr);
    rrect(cr, 3, 3, w - 6, h - 6, 6);
    vgradient(cr, 3, h - 3, hex(0x6B7079), hex(0x3C3F44));
    cairo_fill(cr);
    set(cr, kWhite);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 11, 11);
    cairo_line_to(cr, w - 11, h - 11);
    cairo_move_to(cr, w - 11, 11);
    cairo_line_to(cr, 11, h - 11);
    cairo_stroke(cr);
  });
  image("qgn_cnr_icon_remoteepg", 32, 32, [](cairo_t* cr, double w, double h) {
    tv_set(cr, w, h, hex(0x45484E), hex(0x2F64A8));
    set(cr, kWhite, 0.85);
    // The numbers vary the widths of the programme cells: 0 gives 0.12 of the image's width and
    // 0.5 gives 0.27.
    const double rows[3][3] = {{0, 0.45, 0.2}, {0.2, 0.35, 0.45}, {0, 0.3, 0.5}};
    for (int r = 0; r < 3; ++r) {
      double x = w * 0.18;
      for (int c = 0; c < 3 && x < w * 0.8; ++c) {
        double bw = w * (0.12 + rows[r][c] * 0.3);
        // Cuts the last cell at the grid's right edge. In the second row at 32 pixels the third
        // cell starts at 18.72 and would end at 26.88, so it is shortened to end at 26.24. Each
        // cell is then drawn one pixel narrower, which leaves the gaps.
        if (x + bw > w * 0.82) bw = w * 0.82 - x;
        cairo_rectangle(cr, x, h * (0.41 + r * 0.13), bw - 1, h * 0.1);
        x += bw;
      }
    }
    cairo_fill(cr);
  });
  auto channel_button = [](const std::string& name, bool active) {
    image(name, 40, 40, [=](cairo_t* cr, double w, double h) {
      // The chosen one carries a white number: in the focused bar's blue.
      rrect(cr, 1.5, 1.5, w - 3, h - 3, 6);
      if (active)
        vgradient(cr, 1, h - 1, theme.bar_focused_top, theme.bar_focused_bottom);
      else
        vgradient(cr, 1, h - 1, hex(0xF6F6F6), hex(0xDADADA));
      cairo_fill_preserve(cr);
      set(cr, active ? darker(theme.bar_focused_bottom, 0.35) : kMidGrey);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      // Only the light button gets a pale inner line; its width is the 1 set for the outline.
      if (!active) {
        rrect(cr, 2.5, 2.5, w - 5, h - 5, 5);
        set(cr, kWhite, 0.6);
        cairo_stroke(cr);
      }
    });
  };
  channel_button("qgn_cnr_channels_selection_button_normal", false);
  channel_button("qgn_cnr_channels_selection_button_active", true);
  auto arrow = [](const std::string& name, bool right) {
    image(name, 22, 22, [=](cairo_t* cr, double w, double h) {
      set(cr, theme.glyph);
      if (right) {
        cairo_move_to(cr, 6, 3);
        cairo_line_to(cr, w - 4, h / 2);
        cairo_line_to(cr, 6, h - 3);
      } else {
        cairo_move_to(cr, w - 6, 3);
        cairo_line_to(cr, 4, h / 2);
        cairo_line_to(cr, w - 6, h - 3);
      }
      cairo_close_path(cr);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_fill(cr);
    });
  };
  arrow("qgn_list_cnr_channels_previous_normal", false);
  arrow("qgn_list_cnr_channels_next_normal", true);
  image("qgn_ind_cnr_remind", 16, 16, bell);
  image("qgn_ind_cnr_remind_all_occ", 16, 16, [](cairo_t* cr, double w, double h) {
    bell(cr, w, h);
    repeat_badge(cr, w, h);
  });
  image("qgn_ind_cnr_rec", 16, 16, rec_dot);
  image("qgn_ind_cnr_rec_all_occ", 16, 16, [](cairo_t* cr, double w, double h) {
    rec_dot(cr, w, h);
    repeat_badge(cr, w, h);
  });
}

void video_remote_images() {
  image("qgn_cnr_icon_livetv", 32, 32, [](cairo_t* cr, double w, double h) {
    tv_set(cr, w, h, hex(0x45484E), hex(0x2F64A8));
    set(cr, kWhite, 0.9);
    // 0.59 is the middle of tv_set's screen, which goes from 0.37 to 0.81 of the height.
    triangle_right(cr, w / 2, h * 0.59, 8);
    cairo_fill(cr);
  });
  image("qgn_cnr_icon_videoremote", 32, 32, [](cairo_t* cr, double w, double h) {
    for (int i = 0; i < 3; ++i) {
      rrect(cr, 4, 12 + i * 6.5, 18, 5.5, 1.5);
      vgradient(cr, 12 + i * 6.5, 17.5 + i * 6.5, hex(0x6B7079), hex(0x3C3F44));
      cairo_fill(cr);
      cairo_arc(cr, 18.5, 14.75 + i * 6.5, 1, 0, 2 * M_PI);
      set(cr, hex(0x8EE07A));
      cairo_fill(cr);
    }
    set(cr, kBlue);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Three rising arcs about one centre, each cut short by 0.2 radians at both ends of its
    // quarter turn.
    for (int i = 0; i < 3; ++i) {
      cairo_arc(cr, 22, 10, 3 + i * 3.5, -M_PI / 2 + 0.2, -0.2);
      cairo_stroke(cr);
    }
    (void)w;
    (void)h;
  });
  image("qgn_cnr_icon_clockgrey", 20, 20, [](cairo_t* cr, double w, double h) {
    clock_face(cr, w, h, hex(0x6B6B6B), hex(0xF4F4F4));
    set(cr, hex(0x6B6B6B));
  });
  // The title bar: left cap, centre tile and right cap of one charcoal bar.
  three_piece("qgn_cnr_livetv_titlebar_left", "qgn_cnr_livetv_titlebar_center",
              "qgn_cnr_livetv_titlebar_right", 12, 4, 58, [](cairo_t* cr, double w, double h) {
                rrect(cr, 0, 0, w, h, 8, 8, 0, 0);
                // The gradient ends 10 pixels above the foot, where the flat, almost black strip
                // painted next begins.
                vgradient(cr, 0, h - 10, kCharcoalTop, kCharcoalBottom);
                cairo_fill(cr);
                cairo_rectangle(cr, 0, h - 10, w, 10);
                set(cr, hex(0x0A0A0A));
                cairo_fill(cr);
                rrect(cr, 0.5, 0.5, w - 1, h, 7.5, 7.5, 0, 0);
                set(cr, kWhite, 0.18);
                cairo_set_line_width(cr, 1);
                cairo_stroke(cr);
              });
  // inset lowers the tab's top and leaves its foot where it is. The passive tab, with an inset of
  // 4, is therefore shorter than the selected one, though both images are 40 high and can be
  // swapped in place.
  auto tab = [](Rgb top, Rgb bottom, double inset) {
    return [=](cairo_t* cr, double w, double h) {
      rrect(cr, 0, inset, w, h - inset, 7, 7, 0, 0);
      vgradient(cr, inset, h, top, bottom);
      cairo_fill(cr);
      rrect(cr, 0.5, inset + 0.5, w - 1, h - inset, 6.5, 6.5, 0, 0);
      set(cr, kWhite, 0.3);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    };
  };
  three_piece("qgn_cnr_livetv_titletab_left_selected", "qgn_cnr_livetv_titletab_center_selected",
              "qgn_cnr_livetv_titletab_right_selected", 15, 8, 40,
              tab(hex(0xF4F4F4), hex(0xD0D0D0), 0));
  three_piece("qgn_cnr_livetv_titletab_left_passive", "qgn_cnr_livetv_titletab_center_passive",
              "qgn_cnr_livetv_titletab_right_passive", 15, 8, 40,
              tab(hex(0xA8A8A8), hex(0x868686), 4));
}

void live_tv_images() {
  // The two flags are pressed and then disabled. Both are plain booleans, so the compiler would
  // not catch them in the wrong order.
  info_button("qgn_cnr_info_button_normal", false, false);
  info_button("qgn_cnr_info_button_pressed", true, false);
  info_button("qgn_cnr_info_button_disabled", false, true);
  play_button("qgn_cnr_play_button_normal", false, false);
  play_button("qgn_cnr_play_button_pressed", true, false);
  play_button("qgn_cnr_play_button_disabled", false, true);
  stop_button("qgn_cnr_stop_button_normal", false, false);
  stop_button("qgn_cnr_stop_button_pressed", true, false);
  stop_button("qgn_cnr_stop_button_disabled", false, true);
  image("qgn_list_cnr_livetv_channel", 50, 30, [](cairo_t* cr, double, double h) {
    set(cr, kMidGrey);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, 25, 7);
    cairo_line_to(cr, 19, 1);
    cairo_move_to(cr, 25, 7);
    cairo_line_to(cr, 31, 1);
    cairo_stroke(cr);
    // With a line of 1.5 the set's outer top edge falls on y = 7, just where the two aerial rods
    // meet. The x values assume the width of 50, with the middle at 25.
    rrect(cr, 11.75, 7.75, 26.5, h - 10.5, 3);
    cairo_stroke(cr);
    rrect(cr, 15, 11, 20, h - 17, 1.5);
    set(cr, kMidGrey, 0.35);
    cairo_fill(cr);
  });
}

// The application icon for the desktop: the view icons' blue globe with the
// play mark on a rounded tile, in the hicolor sizes a desktop asks for.
void application_icons(const std::string& icon_dir) {
  const int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
  // mkdir makes one level at a time, so the folders are created from the outside in. A folder that
  // is already there does no harm, and one that cannot be made shows up when the PNG fails to be
  // written.
  mkdir(icon_dir.c_str(), 0755);
  for (int n : sizes) {
    std::string dir = icon_dir + "/" + std::to_string(n) + "x" + std::to_string(n);
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/apps").c_str(), 0755);
    // Redirects image() to this size's folder. Afterwards it still points at the last size, so
    // main does not go on to paint a theme in the same run.
    out_dir = dir + "/apps";
    image("com.corvane.cinerra", n, n, [](cairo_t* cr, double w, double h) {
      // All measures are parts of the width, so a single painter serves every size from 16 to 256.
      double r = w * 0.18, m = w * 0.04;
      rrect(cr, m, m, w - 2 * m, h - 2 * m, r);
      vgradient(cr, m, h - m, kCharcoalTop, kCharcoalBottom);
      cairo_fill(cr);
      double cx = w / 2, cy = h / 2, gr = w * 0.36;
      cairo_arc(cr, cx, cy, gr, 0, 2 * M_PI);
      vgradient(cr, cy - gr, cy + gr, hex(0x7FB2EA), kBlueBottom);
      cairo_fill(cr);
      // Below 32 pixels the globe's lines would be thinner than 0.8 and only blur the icon, so
      // they are left out; at 256 they are 6.4 wide.
      if (w >= 32) globe(cr, cx, cy, gr, lighter(kBlue, 0.5), w / 40.0);
      set(cr, kWhite);
      triangle_right(cr, cx + w * 0.03, cy, gr * 0.95);
      cairo_fill(cr);
    });
  }
}

}  // namespace

// Needs out_dir and the chosen theme to be set already. An older file is overwritten. If the file
// cannot be opened, the failure is counted and the images already written remain.
void text_colours() {
  std::string path = out_dir + "/colours.ini";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "theme_painter: cannot write %s\n", path.c_str());
    ++failures;
    return;
  }
  std::fprintf(f, "[Colours]\n");
  for (const TextColour& c : kTextColours)
    std::fprintf(f, "%s=%s\n", c.name, dark_theme ? c.dark : c.normal);
  // The text is buffered, so a full disk may come to light only when the file is closed.
  if (std::fclose(f) != 0) ++failures;
}

int main(int argc, char** argv) {
  // Both forms with two arguments have argc 3, so the option has to be recognised first. Shifting
  // the arguments leaves argc at 2 and the folder in argv[1], which keeps "--dark DIR" out of the
  // icon branch below. "--dark" with two folders has argc 4 and gets the usage text.
  if (argc == 3 && std::string(argv[1]) == "--dark") {
    theme = kDarkPalette;
    dark_theme = true;
    ++argv;
    --argc;
  } else if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: theme_painter [--dark] OUTPUT_DIR | OUTPUT_DIR ICON_DIR\n");
    return 2;
  }
  // The icon form paints only the application icons and returns; a theme needs a run of its own.
  if (argc == 3) {
    application_icons(argv[2]);
    std::printf("theme_painter: %d application icons in %s\n", written, argv[2]);
    return failures == 0 ? 0 : 1;
  }
  out_dir = argv[1];
  // Has to come before the first group. The result is not looked at, because the folder may exist
  // already; if it is missing, the writes fail and are counted.
  mkdir(out_dir.c_str(), 0755);
  pane_headers();
  content_frame();
  catalog_content("qgn_cnr_catalog_button_content_over", kWhite, theme.bar_focused_top,
                  theme.bar_focused_bottom);
  catalog_content("qgn_cnr_catalog_button_content", kWhite, theme.bar_top, theme.bar_bottom);
  row_buttons();
  internet_videos_images();
  my_videos_images();
  guide_images();
  video_remote_images();
  live_tv_images();
  text_colours();
  std::printf("theme_painter: %d images in %s\n", written, out_dir.c_str());
  // Any failed write gives status 1, so a build step that runs this can notice an incomplete
  // theme.
  return failures == 0 ? 0 : 1;
}
