/* Whether a window is the one in front: the highest mapped top-level window
 * of its screen that is not a popup (menus, banners and tooltips do not
 * count), whatever has the keyboard focus. A watch calls back on each
 * change, from the X event dispatch of the main loop with the GDK lock
 * held. */
#ifndef CNR_VR_TOPMOST_H
#define CNR_VR_TOPMOST_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef void (*VrTopmostFunc)(gboolean topmost, gpointer user_data);

/* TRUE when window is realized and in front. */
gboolean vr_topmost_is_topmost(GtkWindow* window);
/* Calls func whenever the answer for window changes; 0 when it cannot
 * watch. The watch ends with vr_topmost_unwatch or with the window. */
guint vr_topmost_watch(GtkWindow* window, VrTopmostFunc func, gpointer user_data);
void vr_topmost_unwatch(guint id);

G_END_DECLS

#endif
