/* talvik: information banners, small messages above a window that go away
 * by themselves. Called with the GDK lock held, from any thread. */
#ifndef TALVIK_BANNER_H
#define TALVIK_BANNER_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* Gives banners their icons by name (the application's themed images); the
 * function returns a new reference or NULL. */
typedef GdkPixbuf* (*TalvikImageLookup)(const gchar* name);
void talvik_set_image_lookup(TalvikImageLookup lookup);
GdkPixbuf* talvik_lookup_image(const gchar* name);

/* Shows text (already translated) above the top-level window of widget, with
 * an optional icon, and returns at once. The banner hides itself after a few
 * seconds; callers never destroy it. */
GtkWidget* talvik_banner_show_information(GtkWidget* widget, const gchar* icon_name,
                                          const gchar* text);
/* The text a banner shows. */
const gchar* talvik_banner_get_text(GtkWidget* banner);
/* The information banners shown now, newest first (the list is the
 * caller's, the banners are not). */
GList* talvik_banner_list_visible(void);

/* When the environment names a file in TALVIK_MESSAGE_LOG, every banner and
 * note text is appended to it, one line each. */
void talvik_log_message(const gchar* kind, const gchar* text);

G_END_DECLS

#endif
