/*
 * Draws a fixed-width button in a GTK cell, which shows a call to action, a partly filled progress
 * bar or a play face depending on one integer. Instance init joins themed image parts into
 * ready-made faces, so rendering only picks a face from the value and paints a centred label over
 * it. The label comes from the value through the same public function that outside callers can
 * use. Faces and stored text belong to the instance and are released in finalize.
 */
#include "gtkcellrendererpprogress.h"

#include "ui_theme_colours.h"

#include <glib/gi18n.h>

#include "ui-graphics-cache.h"

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_PERCENTAGE, PROP_TEXT };

// Generates the get_type function and the parent_class pointer that finalize chains up through;
// the init and class_init functions below must keep the names it derives.
G_DEFINE_TYPE(GtkCellRendererPprogress, gtk_cell_renderer_pprogress, GTK_TYPE_CELL_RENDERER)

namespace {

/* Left end, centre tiles and right end joined into one 90-pixel face. */
void create_face(GdkPixbuf** face, const gchar* left, const gchar* centre, const gchar* right) {
  // On either early return *face is left untouched. It stays null for a new instance, and
  // draw_face skips null faces.
  if (face == nullptr) {
    g_message("No buffer pointer pointed");
    return;
  }
  // Starts all null so that the failure path can tell the parts already loaded from those never
  // reached.
  GdkPixbuf* parts[3] = {};
  const gchar* names[3] = {left, centre, right};
  for (int i = 0; i < 3; ++i) {
    parts[i] = ui_graphics_cache_get_pixbuf(names[i]);
    if (parts[i] == nullptr) {
      g_message("Image creation from file %s failed.", names[i]);
      for (GdkPixbuf* p : parts)
        if (p != nullptr) g_object_unref(p);
      return;
    }
  }
  // The left end sets the height of the whole face; taller parts are cut to it.
  gint h = gdk_pixbuf_get_height(parts[0]);
  *face = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, PPROGRESS_FACE_WIDTH, h);
  // A new pixbuf holds uninitialised pixels, so whatever the parts do not cover must be made
  // transparent first.
  gdk_pixbuf_fill(*face, 0);
  auto copy = [&](GdkPixbuf* part, gint x) {
    // Clipped to the columns left, as a copy past the face's edge would be rejected by gdk-pixbuf.
    gint w = MIN(gdk_pixbuf_get_width(part), PPROGRESS_FACE_WIDTH - x);
    if (w > 0)
      gdk_pixbuf_copy_area(part, 0, 0, w, MIN(h, gdk_pixbuf_get_height(part)), *face, x, 0);
  };
  copy(parts[0], 0);
  gint cw = gdk_pixbuf_get_width(parts[1]);
  // The check on cw keeps a zero-width tile from looping for ever.
  for (gint x = gdk_pixbuf_get_width(parts[0]); cw > 0 && x < PPROGRESS_FACE_WIDTH - cw; x += cw)
    copy(parts[1], x);
  // Drawn last, so it covers any centre tiles that run under the right end.
  copy(parts[2], PPROGRESS_FACE_WIDTH - gdk_pixbuf_get_width(parts[2]));
  for (GdkPixbuf* p : parts) g_object_unref(p);
}

// Paints w columns of the face, starting at its column src_x. A null face or an empty width is a
// normal case here, such as the filled part at 0 percent.
void draw_face(GdkDrawable* d, GdkPixbuf* face, gint src_x, gint x, gint y, gint w) {
  if (face == nullptr || w <= 0) return;
  gdk_draw_pixbuf(d, nullptr, face, src_x, 0, x, y, w, gdk_pixbuf_get_height(face),
                  GDK_RGB_DITHER_NONE, 0, 0);
}

}  // namespace

gchar* gtk_cell_renderer_pprogress_text_for(gint value) {
  switch (value) {
    case PPROGRESS_DOWNLOADING:
      return g_strdup("Downloading");
    case PPROGRESS_NOT_SUPPORTED:
      return g_strdup(_("qtn_cinerra_download_not_supported"));
    case PPROGRESS_DOWNLOAD:
      return g_strdup(_("qtn_cinerra_download_button"));
    case PPROGRESS_RESUME:
      return g_strdup(_("qtn_cinerra_resume_button"));
    case PPROGRESS_HIDDEN:
      return g_strdup("");
    default:
      break;
  }
  // Percentages fall through to the format below: 45 gives "45%", while 101 gives the play label.
  if (value > 100) return g_strdup(_("qtn_cinerra_play_button"));
  return g_strdup_printf("%d%%", value);
}

static void pprogress_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* cell = GTK_CELL_RENDERER_PPROGRESS(object);
  switch (id) {
    case PROP_PERCENTAGE:
      g_value_set_int(value, cell->progress);
      break;
    case PROP_TEXT:
      g_value_set_string(value, cell->text);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void pprogress_set_property(GObject* object, guint id, const GValue* value,
                                   GParamSpec* pspec) {
  auto* cell = GTK_CELL_RENDERER_PPROGRESS(object);
  switch (id) {
    case PROP_PERCENTAGE:
      cell->progress = g_value_get_int(value);
      break;
    case PROP_TEXT:
      // The old string is owned by the cell; g_free accepts the null of a cell that never had one.
      g_free(cell->text);
      cell->text = g_value_dup_string(value);
      cell->text_set = cell->text != nullptr;
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void pprogress_get_size(GtkCellRenderer* cell, GtkWidget*, GdkRectangle* area, gint* x,
                               gint* y, gint* width, gint* height) {
  // With the ypad of 2 set in init the height is 12 + 4 = 16.
  gint w = PPROGRESS_FACE_WIDTH, h = 12 + 2 * static_cast<gint>(cell->ypad);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  if (area == nullptr) return;
  // In an area 200 wide with xalign 0.5 the offset is (200 - 90) * 0.5 = 55. An area narrower than
  // the button would give a negative offset, so it is held at 0.
  if (x != nullptr) *x = MAX(static_cast<gint>((area->width - w) * cell->xalign), 0);
  if (y != nullptr) *y = MAX(static_cast<gint>((area->height - h) * cell->yalign), 0);
}

static void pprogress_render(GtkCellRenderer* renderer, GdkDrawable* window, GtkWidget* widget,
                             GdkRectangle*, GdkRectangle* cell_area, GdkRectangle*,
                             GtkCellRendererState) {
  auto* cell = GTK_CELL_RENDERER_PPROGRESS(renderer);
  gint value = cell->progress;
  if (value == PPROGRESS_HIDDEN) return;
  GdkPixbuf* download = cell->face[PPROGRESS_FACE_DOWNLOAD];
  // The download face sets the geometry for every state, so the button does not move when its
  // value changes.
  gint w = download != nullptr ? gdk_pixbuf_get_width(download) : PPROGRESS_FACE_WIDTH;
  gint h = download != nullptr ? gdk_pixbuf_get_height(download) : 0;
  gint x = cell_area->x + static_cast<gint>(renderer->xpad) +
           static_cast<gint>((cell_area->width - w) * renderer->xalign);
  gint y = cell_area->y + static_cast<gint>(renderer->ypad) +
           static_cast<gint>((cell_area->height - h) * renderer->yalign);

  gchar* text = gtk_cell_renderer_pprogress_text_for(value);
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text);
  // The layout keeps its own copy of the text.
  g_free(text);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  gint tx = x + static_cast<gint>((w - logical.width) * 0.5);
  gint ty = y + static_cast<gint>((h - logical.height) * 0.5);

  if (value < 0) {
    draw_face(window, download, 0, x, y, w);
  } else {
    if (value <= 100) {
      // Integer division rounds down: 45 gives 90 * 45 / 100 = 40, so 40 columns come from the
      // full face and the other 50 from the empty one.
      gint fill = PPROGRESS_FACE_WIDTH * value / 100;
      draw_face(window, cell->face[PPROGRESS_FACE_FULL], 0, x, y, fill);
      // Source and target both start at the fill column, so the two faces meet as one picture with
      // its right end in place.
      draw_face(window, cell->face[PPROGRESS_FACE_EMPTY], fill, x + fill, y, w - fill);
    } else {
      draw_face(window, cell->face[PPROGRESS_FACE_PLAY], 0, x, y, w);
    }
  }
  /* The faces are light in every theme, whatever the list's own text. */
  GdkGC* gc = gdk_gc_new(window);
  GdkColor ink;
  ui_theme_colour_gdk("button_ink", &ink);
  // Looks the colour up through the GC's colormap, so ink needs no allocation beforehand.
  gdk_gc_set_rgb_fg_color(gc, &ink);
  gdk_draw_layout(window, gc, tx, ty, layout);
  g_object_unref(gc);
  g_object_unref(layout);
}

static gboolean pprogress_activate(GtkCellRenderer*, GdkEvent*, GtkWidget*, const gchar*,
                                   GdkRectangle*, GdkRectangle*, GtkCellRendererState) {
  // FALSE tells GTK that the event was not consumed.
  return FALSE;
}

static void pprogress_finalize(GObject* object) {
  auto* cell = GTK_CELL_RENDERER_PPROGRESS(object);
  for (GdkPixbuf*& face : cell->face)
    if (face != nullptr) g_object_unref(face), face = nullptr;
  g_free(cell->text);
  // Must come last, because the parent's finalize chain ends the instance's life.
  G_OBJECT_CLASS(gtk_cell_renderer_pprogress_parent_class)->finalize(object);
}

static void gtk_cell_renderer_pprogress_init(GtkCellRendererPprogress* cell) {
  GtkCellRenderer* renderer = GTK_CELL_RENDERER(cell);
  // GTK does not send activation to an inert cell.
  renderer->mode = GTK_CELL_RENDERER_MODE_INERT;
  renderer->xpad = 2;
  renderer->ypad = 2;
  // GObject zero-fills new instances, so a face whose images fail to load stays null and is simply
  // not drawn.
  create_face(&cell->face[PPROGRESS_FACE_DOWNLOAD], "qgn_cnr_download_button_left_normal",
              "qgn_cnr_download_button_center_normal", "qgn_cnr_download_button_right_normal");
  create_face(&cell->face[PPROGRESS_FACE_DOWNLOAD_FOCUSED], "qgn_cnr_download_button_left_focused",
              "qgn_cnr_download_button_center_focused", "qgn_cnr_download_button_right_focused");
  create_face(&cell->face[PPROGRESS_FACE_EMPTY], "qgn_cnr_progressbar_button_left_empty",
              "qgn_cnr_progressbar_button_center_empty", "qgn_cnr_progressbar_button_right_empty");
  create_face(&cell->face[PPROGRESS_FACE_FULL], "qgn_cnr_progressbar_button_left_full",
              "qgn_cnr_progressbar_button_center_full", "qgn_cnr_progressbar_button_right_full");
  create_face(&cell->face[PPROGRESS_FACE_PLAY], "qgn_cnr_play_button_left_normal",
              "qgn_cnr_play_button_center_normal", "qgn_cnr_play_button_right_normal");
}

static void gtk_cell_renderer_pprogress_class_init(GtkCellRendererPprogressClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkCellRendererClass* cell_class = GTK_CELL_RENDERER_CLASS(klass);
  object_class->get_property = pprogress_get_property;
  object_class->set_property = pprogress_set_property;
  object_class->finalize = pprogress_finalize;
  cell_class->get_size = pprogress_get_size;
  cell_class->render = pprogress_render;
  cell_class->activate = pprogress_activate;
  auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE);
  // GObject refuses a value outside -5 to 101 with a warning, so the setter stores what it gets. A
  // new state needs these bounds widened too.
  g_object_class_install_property(
      object_class, PROP_PERCENTAGE,
      g_param_spec_int("percentage", "Percentage", "Button value", -5, 101, 0, rw));
  g_object_class_install_property(object_class, PROP_TEXT,
                                  g_param_spec_string("text", "Text", "Stored text", nullptr, rw));
}

GtkCellRenderer* gtk_cell_renderer_pprogress_new(void) {
  return GTK_CELL_RENDERER(g_object_new(GTK_TYPE_CELL_RENDERER_PPROGRESS, nullptr));
}
