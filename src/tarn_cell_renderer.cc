/*
 * Two cell renderers for tree views: one draws a line or paragraph of text, the other draws up to
 * two small images chosen by a bit mask. The view sets the "text" property for a row, asks for the
 * size and then calls render, so one renderer serves many rows and holds only the latest value.
 * Both report the fixed size set on them instead of measuring their content. They share the
 * helpers for setup, size and release, while each has its own property and render functions.
 */
#include "tarn_cell_renderer.h"

#include "ui-graphics-cache.h"

// GObject property ids start above 0, hence the placeholder. Both classes use PROP_TEXT, as a
// string in the first and an int in the second.
enum { PROP_0, PROP_TEXT };

G_DEFINE_TYPE(TarnCellRenderer, tarn_cell_renderer, GTK_TYPE_CELL_RENDERER)
G_DEFINE_TYPE(EpgCellRenderer, epg_cell_renderer, GTK_TYPE_CELL_RENDERER)

namespace {

// The padding only shifts what the render functions draw; fixed_size does not add it to the
// reported size.
void start_cell(GtkCellRenderer* cell) {
  cell->mode = GTK_CELL_RENDERER_MODE_ACTIVATABLE;
  cell->xpad = 20;
  cell->ypad = 0;
}

/* Both renderers take their size from the fixed size the view gives them. */
void fixed_size(GtkCellRenderer* cell, gint x_offset, gint* x, gint* y, gint* width, gint* height) {
  gint w, h;
  // GTK gives -1 for a dimension that was never fixed, and that value is passed on as it is. The
  // callers of get_size may pass NULL for results they do not want.
  gtk_cell_renderer_get_fixed_size(cell, &w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  if (x != nullptr) *x = x_offset;
  if (y != nullptr) *y = 0;
}

// A template because the two cell structs have these fields by the same names but no common base
// that holds them. The text field is left to the caller, as it is an owned string in one struct
// and a plain int in the other.
template <typename Cell>
void release_focus_fields(Cell* cell) {
  // Pixmaps and bitmaps are GObjects in GTK 2, so one loop can release all four and reset them to
  // NULL.
  GObject** objects[] = {reinterpret_cast<GObject**>(&cell->active_focus_pixmap),
                         reinterpret_cast<GObject**>(&cell->active_focus_mask),
                         reinterpret_cast<GObject**>(&cell->passive_focus_pixmap),
                         reinterpret_cast<GObject**>(&cell->passive_focus_mask)};
  for (GObject** o : objects)
    if (*o != nullptr) g_object_unref(*o), *o = nullptr;
  g_free(cell->active_focus_pixmap_path);
  g_free(cell->passive_focus_pixmap_path);
  cell->active_focus_pixmap_path = cell->passive_focus_pixmap_path = nullptr;
  if (cell->fg != nullptr) gdk_color_free(cell->fg), cell->fg = nullptr;
  if (cell->font != nullptr) pango_font_description_free(cell->font), cell->font = nullptr;
}

void draw_mark(GdkDrawable* window, const gchar* name, gint x, gint y) {
  GdkPixbuf* mark = ui_graphics_cache_get_pixbuf(name);
  if (mark == nullptr) return;
  // A width and height of -1 draw the whole image.
  gdk_draw_pixbuf(window, nullptr, mark, 0, 0, x, y, -1, -1, GDK_RGB_DITHER_NONE, 0, 0);
  // The cache hands out a new reference on each request; without this release every redraw would
  // leak one.
  g_object_unref(mark);
}

}  // namespace

/* --------------------------------------------------------------- text cell */

static void tarn_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id == PROP_TEXT)
    g_value_set_string(value, TARN_CELL_RENDERER(object)->text);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void tarn_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  TarnCellRenderer* cell = TARN_CELL_RENDERER(object);
  if (id != PROP_TEXT) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  g_free(cell->text);
  // The cell needs its own copy, as the GValue belongs to the caller. A NULL string stays NULL,
  // and tarn_render then draws nothing.
  cell->text = g_value_dup_string(value);
}

static void tarn_get_size(GtkCellRenderer* cell, GtkWidget*, GdkRectangle*, gint* x, gint* y,
                          gint* width, gint* height) {
  fixed_size(cell, TARN_CELL_RENDERER(cell)->x_offset, x, y, width, height);
}

/* The style's text colour of the row's state, as GTK's text cells take it:
 * a chosen row is SELECTED while its list has the focus, else ACTIVE. */
static GtkStateType row_state(GtkWidget* widget, GtkCellRendererState flags) {
  // Tested first, so a chosen row of an insensitive list is still drawn as insensitive.
  if (!GTK_WIDGET_IS_SENSITIVE(widget)) return GTK_STATE_INSENSITIVE;
  if ((flags & GTK_CELL_RENDERER_SELECTED) == 0) return GTK_STATE_NORMAL;
  return GTK_WIDGET_HAS_FOCUS(widget) ? GTK_STATE_SELECTED : GTK_STATE_ACTIVE;
}

static void tarn_render(GtkCellRenderer* renderer, GdkDrawable* window, GtkWidget* widget,
                        GdkRectangle*, GdkRectangle* cell_area, GdkRectangle*,
                        GtkCellRendererState flags) {
  TarnCellRenderer* cell = TARN_CELL_RENDERER(renderer);
  if (cell->text == nullptr) return;
  // The widget's font is copied at the first draw and kept until finalize, so later draws skip the
  // copy.
  if (cell->font == nullptr) cell->font = pango_font_description_copy(widget->style->font_desc);
  gint fixed_width;
  gtk_cell_renderer_get_fixed_size(renderer, &fixed_width, nullptr);
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, cell->text);
  pango_layout_set_font_description(layout, cell->font);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  // Pango measures in units of 1/PANGO_SCALE pixel, so 200 pixels become 204800 units. Without a
  // fixed width (-1) no width is set and the text is not wrapped.
  if (fixed_width > 0) pango_layout_set_width(layout, fixed_width * PANGO_SCALE);
  gint lw, lh;
  pango_layout_get_pixel_size(layout, &lw, &lh);
  // A GC of its own for each draw, so that setting the colour does not alter the GCs the widget's
  // style shares with others.
  GdkGC* gc = gdk_gc_new(window);
  // A colour from tarn_cell_renderer_set_fg wins in every row state, the selected one included.
  gdk_gc_set_rgb_fg_color(
      gc, cell->fg != nullptr ? cell->fg : &widget->style->text[row_state(widget, flags)]);
  // Centres the text vertically: for a cell at y 100 with height 50 and text 20 high, it starts at
  // 100 + 25 - 10 = 115. Text higher than the cell starts above it.
  gdk_draw_layout(window, gc, cell_area->x + static_cast<gint>(renderer->xpad),
                  cell_area->y + cell_area->height / 2 - lh / 2, layout);
  g_object_unref(gc);
  g_object_unref(layout);
}

static void tarn_finalize(GObject* object) {
  TarnCellRenderer* cell = TARN_CELL_RENDERER(object);
  g_free(cell->text);
  release_focus_fields(cell);
  // Must come last, since the parent's finalize ends the life of the instance.
  G_OBJECT_CLASS(tarn_cell_renderer_parent_class)->finalize(object);
}

static void tarn_cell_renderer_init(TarnCellRenderer* cell) {
  cell->x_offset = -1;
  start_cell(GTK_CELL_RENDERER(cell));
}

static void tarn_cell_renderer_class_init(TarnCellRendererClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  // The property functions are set before the property is installed, because GObject refuses a
  // readable or writable property whose class lacks them.
  object_class->get_property = tarn_get_property;
  object_class->set_property = tarn_set_property;
  object_class->finalize = tarn_finalize;
  GTK_CELL_RENDERER_CLASS(klass)->get_size = tarn_get_size;
  GTK_CELL_RENDERER_CLASS(klass)->render = tarn_render;
  g_object_class_install_property(object_class, PROP_TEXT,
                                  g_param_spec_string("text", "Text", "Text of the cell", nullptr,
                                                      static_cast<GParamFlags>(G_PARAM_READWRITE)));
}

GtkCellRenderer* tarn_cell_renderer_new(void) {
  // The new renderer has a floating reference, which the column takes over when the cell is packed
  // into it.
  return GTK_CELL_RENDERER(g_object_new(TARN_TYPE_CELL_RENDERER, nullptr));
}

// Copies the colour, so the caller keeps its own; NULL goes back to the colour of the widget's
// style. No redraw is queued, so a change shows at the next draw.
void tarn_cell_renderer_set_fg(TarnCellRenderer* cell, const GdkColor* color) {
  g_return_if_fail(TARN_IS_CELL_RENDERER(cell));
  if (cell->fg != nullptr) gdk_color_free(cell->fg);
  cell->fg = color != nullptr ? gdk_color_copy(color) : nullptr;
}

/* --------------------------------------------------------------- mark cell */

static void epg_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id == PROP_TEXT)
    g_value_set_int(value, EPG_CELL_RENDERER(object)->text);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void epg_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id != PROP_TEXT) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  EPG_CELL_RENDERER(object)->text = g_value_get_int(value);
  g_object_notify(object, "text");
}

static void epg_get_size(GtkCellRenderer* cell, GtkWidget*, GdkRectangle*, gint* x, gint* y,
                         gint* width, gint* height) {
  fixed_size(cell, EPG_CELL_RENDERER(cell)->x_offset, x, y, width, height);
}

// The reminder bits choose the upper image and the recording bits the lower one, independently of
// each other. Within a pair the single mark hides the "all" mark: mask 5 (1 + 4) draws remind and
// rec, mask 3 (1 + 2) draws only remind, and mask 0 draws nothing.
static void epg_render(GtkCellRenderer* renderer, GdkDrawable* window, GtkWidget*,
                       GdkRectangle* background_area, GdkRectangle*, GdkRectangle*,
                       GtkCellRendererState) {
  EpgCellRenderer* cell = EPG_CELL_RENDERER(renderer);
  // With the values set at init this is -1 + 20 = 19.
  gint x = cell->x_offset + static_cast<gint>(renderer->xpad);
  gint mask = cell->text;
  if (mask & EPG_MARK_REMIND)
    draw_mark(window, "qgn_ind_cnr_remind", x, background_area->y + 4);
  else if (mask & EPG_MARK_REMIND_ALL)
    draw_mark(window, "qgn_ind_cnr_remind_all_occ", x, background_area->y + 4);
  if (mask & EPG_MARK_RECORD)
    draw_mark(window, "qgn_ind_cnr_rec", x, background_area->y + 25);
  else if (mask & EPG_MARK_RECORD_ALL)
    draw_mark(window, "qgn_ind_cnr_rec_all_occ", x, background_area->y + 25);
}

static void epg_finalize(GObject* object) {
  release_focus_fields(EPG_CELL_RENDERER(object));
  G_OBJECT_CLASS(epg_cell_renderer_parent_class)->finalize(object);
}

static void epg_cell_renderer_init(EpgCellRenderer* cell) {
  cell->x_offset = -1;
  start_cell(GTK_CELL_RENDERER(cell));
}

static void epg_cell_renderer_class_init(EpgCellRendererClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = epg_get_property;
  object_class->set_property = epg_set_property;
  object_class->finalize = epg_finalize;
  GTK_CELL_RENDERER_CLASS(klass)->get_size = epg_get_size;
  GTK_CELL_RENDERER_CLASS(klass)->render = epg_render;
  // A model column mapped to this "text" must hold an int mask, not a string; the default 0 means
  // no marks.
  g_object_class_install_property(
      object_class, PROP_TEXT,
      g_param_spec_int("text", "Marks", "Reminder and recording marks", 0, 16, 0,
                       static_cast<GParamFlags>(G_PARAM_READWRITE)));
}

GtkCellRenderer* epg_cell_renderer_new(void) {
  return GTK_CELL_RENDERER(g_object_new(EPG_TYPE_CELL_RENDERER, nullptr));
}
