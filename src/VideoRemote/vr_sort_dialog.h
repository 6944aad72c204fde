/* A sort dialog: a list of keys to sort by and the order, preselected;
 * the caller runs it and reads the choice whatever the response. */
#ifndef CNR_VR_SORT_DIALOG_H
#define CNR_VR_SORT_DIALOG_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* keys: NULL-ended translated texts, in the order shown. */
GtkWidget* vr_sort_dialog_new(GtkWindow* parent, const gchar* const* keys, gint active_key,
                              GtkSortType order);
gint vr_sort_dialog_get_key(GtkWidget* dialog);
GtkSortType vr_sort_dialog_get_order(GtkWidget* dialog);
/* The two selectors (for the tests' real clicks). */
GtkWidget* vr_sort_dialog_get_key_combo(GtkWidget* dialog);
GtkWidget* vr_sort_dialog_get_order_combo(GtkWidget* dialog);

G_END_DECLS

#endif
