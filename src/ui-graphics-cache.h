/* Themed images of the user interface, loaded once by logical name from the
 * current theme, and widget background colours. */
#ifndef CNR_UI_GRAPHICS_CACHE_H
#define CNR_UI_GRAPHICS_CACHE_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* A new reference to the theme's image of that logical name; the caller
 * releases it. An image missing from the theme ends the process. */
GdkPixbuf* ui_graphics_cache_get_pixbuf(const gchar* key);
void ui_graphics_cache_free(void);
/* The theme folder the cache loads from (computed once per cache life). */
const gchar* ui_graphics_cache_get_theme_dir(void);
void ui_graphics_cache_modify_widget_bg(GtkWidget* widget, const gchar* color);

G_END_DECLS

#endif
