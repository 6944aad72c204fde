/* The download / progress / play button drawn inside list rows. */
#ifndef CNR_GTK_CELL_RENDERER_PPROGRESS_H
#define CNR_GTK_CELL_RENDERER_PPROGRESS_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define GTK_TYPE_CELL_RENDERER_PPROGRESS (gtk_cell_renderer_pprogress_get_type())
#define GTK_CELL_RENDERER_PPROGRESS(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), GTK_TYPE_CELL_RENDERER_PPROGRESS, GtkCellRendererPprogress))
#define GTK_IS_CELL_RENDERER_PPROGRESS(o) \
  (G_TYPE_CHECK_INSTANCE_TYPE((o), GTK_TYPE_CELL_RENDERER_PPROGRESS))

/* Button values besides the progress percentages 0 to 100. */
enum {
  /* States below zero share the download face and differ only in label, except the hidden one,
     which draws nothing. */
  PPROGRESS_DOWNLOADING = -5,
  PPROGRESS_NOT_SUPPORTED = -4,
  PPROGRESS_DOWNLOAD = -3,
  PPROGRESS_RESUME = -2,
  PPROGRESS_HIDDEN = -1,
  /* Must stay above 100, since rendering takes 0 to 100 as a fill level. */
  PPROGRESS_PLAY = 101
};

/* Indexes into the face array; the last entry is its size and must stay last. */
enum {
  PPROGRESS_FACE_DOWNLOAD,
  PPROGRESS_FACE_DOWNLOAD_FOCUSED,
  PPROGRESS_FACE_EMPTY,
  PPROGRESS_FACE_FULL,
  PPROGRESS_FACE_PLAY,
  PPROGRESS_FACES
};

/* In pixels; also the scale that turns a percentage into filled columns. */
#define PPROGRESS_FACE_WIDTH 90

typedef struct _GtkCellRendererPprogress {
  /* Must be first, so that the instance can be cast to its parent type. */
  GtkCellRenderer parent;
  gint progress;
  gchar* text;
  gboolean text_set;
  /* One owned reference each, or null where loading failed. */
  GdkPixbuf* face[PPROGRESS_FACES];
} GtkCellRendererPprogress;

typedef struct _GtkCellRendererPprogressClass {
  GtkCellRendererClass parent_class;
} GtkCellRendererPprogressClass;

GType gtk_cell_renderer_pprogress_get_type(void);
GtkCellRenderer* gtk_cell_renderer_pprogress_new(void);
/* The text the button shows for a value (the caller's). */
gchar* gtk_cell_renderer_pprogress_text_for(gint value);

G_END_DECLS

#endif
