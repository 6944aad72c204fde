/* Stand-in for the main view until it lands: an empty notebook. */
#include "main_view.h"

#include "metadata_manager.h"

GtkWidget* main_view_new(void) {
  GtkWidget* notebook = gtk_notebook_new();
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook), FALSE);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_vbox_new(FALSE, 0), nullptr);
  return notebook;
}

gboolean main_view_add_myvideos(GtkWidget*) { return FALSE; }
gboolean main_view_add_internetvideos(GtkWidget*) { return FALSE; }
gboolean main_view_key_press_cb(GtkWidget*, GdkEventKey*, gpointer) { return FALSE; }
gint main_view_get_current_view_id(GtkWidget*) { return -1; }
void main_view_close_view(GtkWidget*, gint) {}

/* No panes yet: the lists are only released. */
void main_view_add_services(GtkWidget*, GList* services, GList* details) {
  g_list_free_full(services, reinterpret_cast<GDestroyNotify>(mm_free_service_data));
  g_list_free_full(details, reinterpret_cast<GDestroyNotify>(mm_free_service_details_data));
}
