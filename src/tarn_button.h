/* An image button: normal, pressed and disabled faces, "clicked" on a
 * release over the button it was pressed on. */
#ifndef CNR_TARN_BUTTON_H
#define CNR_TARN_BUTTON_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define TARN_TYPE_BUTTON (tarn_button_get_type())
#define TARN_BUTTON(o) (G_TYPE_CHECK_INSTANCE_CAST((o), TARN_TYPE_BUTTON, TarnButton))
#define TARN_IS_BUTTON(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), TARN_TYPE_BUTTON))

typedef struct _TarnButton {
  GtkDrawingArea parent;
  GdkPixbuf* pixbuf_normal;
  GdkPixbuf* pixbuf_pressed;
  GdkPixbuf* pixbuf_disabled;
  gboolean pressed;
  GtkWidget* pPressed_on;
  gboolean show_icon;
} TarnButton;

typedef struct _TarnButtonClass {
  GtkDrawingAreaClass parent_class;
  void (*clicked)(TarnButton* button);
} TarnButtonClass;

GType tarn_button_get_type(void);
GtkWidget* tarn_button_new(void);
/* Each non-NULL image replaces the current one; NULL keeps it. */
void tarn_button_set_icons(TarnButton* button, GdkPixbuf* normal, GdkPixbuf* pressed,
                           GdkPixbuf* disabled);
void tarn_button_show_icon(TarnButton* button, gboolean show);
/* The image the button draws now, or NULL. */
GdkPixbuf* tarn_button_get_current_icon(TarnButton* button);

G_END_DECLS

#endif
