/* The main view: preview panes of every view on page 0 and one full view
 * at a time on the pages after it. */
#ifndef CNR_MAIN_VIEW_H
#define CNR_MAIN_VIEW_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

GtkWidget* main_view_new(void);
gboolean main_view_add_myvideos(GtkWidget* mainview);
gboolean main_view_add_internetvideos(GtkWidget* mainview);
gboolean main_view_key_press_cb(GtkWidget* widget, GdkEventKey* event, gpointer mainview);
/* The service id of the open full view, or -1 when the overview shows. */
gint main_view_get_current_view_id(GtkWidget* mainview);
void main_view_close_view(GtkWidget* mainview, gint service_id);
/* One preview pane per service; the two lists (service_data_t*,
 * service_details_t*) are parallel and handed over. */
void main_view_add_services(GtkWidget* mainview, GList* services, GList* details);

G_END_DECLS

#endif
