/* Text cells of a fixed size (program titles of the guide) and the
 * reminder / recording marks of the guide. */
#ifndef CNR_TARN_CELL_RENDERER_H
#define CNR_TARN_CELL_RENDERER_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define TARN_TYPE_CELL_RENDERER (tarn_cell_renderer_get_type())
#define TARN_CELL_RENDERER(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), TARN_TYPE_CELL_RENDERER, TarnCellRenderer))
#define TARN_IS_CELL_RENDERER(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), TARN_TYPE_CELL_RENDERER))
#define EPG_TYPE_CELL_RENDERER (epg_cell_renderer_get_type())
#define EPG_CELL_RENDERER(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), EPG_TYPE_CELL_RENDERER, EpgCellRenderer))
#define EPG_IS_CELL_RENDERER(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), EPG_TYPE_CELL_RENDERER))

/* Bits of the EpgCellRenderer mask. */
enum { EPG_MARK_REMIND = 1, EPG_MARK_REMIND_ALL = 2, EPG_MARK_RECORD = 4, EPG_MARK_RECORD_ALL = 8 };

/* The parent struct must stay the first member, since the GObject casts treat a pointer to the
   cell as a pointer to its parent. */
typedef struct _TarnCellRenderer {
  GtkCellRenderer parent;
  /* Owned copy, replaced by each set of the "text" property; NULL draws nothing. */
  gchar* text;
  /* Owned copy of the colour set by the user of the cell, or NULL to follow the row state's style
     colour. */
  GdkColor* fg;
  /* Owned; NULL until the first draw fills it from the widget's style. */
  PangoFontDescription* font;
  /* Reported to the view as the cell's x by get_size; starts at -1. */
  gint x_offset;
  /* The cell owns the references and path strings below and gives them up at finalize, so only
     store a reference or copy made for it. */
  GdkPixmap* active_focus_pixmap;
  GdkBitmap* active_focus_mask;
  gchar* active_focus_pixmap_path;
  GdkPixmap* passive_focus_pixmap;
  GdkBitmap* passive_focus_mask;
  gchar* passive_focus_pixmap_path;
} TarnCellRenderer;

typedef struct _TarnCellRendererClass {
  GtkCellRendererClass parent_class;
} TarnCellRendererClass;

typedef struct _EpgCellRenderer {
  GtkCellRenderer parent;
  gint text; /* mask of EPG_MARK_ bits */
  GdkColor* fg;
  PangoFontDescription* font;
  /* Reported by get_size and also added to the padding to place the marks. */
  gint x_offset;
  GdkPixmap* active_focus_pixmap;
  GdkBitmap* active_focus_mask;
  gchar* active_focus_pixmap_path;
  GdkPixmap* passive_focus_pixmap;
  GdkBitmap* passive_focus_mask;
  gchar* passive_focus_pixmap_path;
} EpgCellRenderer;

typedef struct _EpgCellRendererClass {
  GtkCellRendererClass parent_class;
} EpgCellRendererClass;

GType tarn_cell_renderer_get_type(void);
GtkCellRenderer* tarn_cell_renderer_new(void);
void tarn_cell_renderer_set_fg(TarnCellRenderer* cell, const GdkColor* color);

GType epg_cell_renderer_get_type(void);
GtkCellRenderer* epg_cell_renderer_new(void);

G_END_DECLS

#endif
