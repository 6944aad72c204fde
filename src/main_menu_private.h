/* What the main menu's modules share: the dialog helpers and the services
 * dialog's entry. */
#ifndef CNR_MAIN_MENU_PRIVATE_H
#define CNR_MAIN_MENU_PRIVATE_H

#include <gtk/gtk.h>

#include "main_view.h"

GtkWindow* main_menu_window(void);
void main_menu_banner(const gchar* text);
/* Makes the dialog's buttons big enough for a finger. */
void main_menu_tappable_buttons(GtkWidget* dialog);
/* Makes w at least one finger high; returns w. */
GtkWidget* main_menu_tappable(GtkWidget* w);
/* A question on the main window: OK (and Cancel when asked); the response. */
gint main_menu_run_question(const gchar* text, gboolean with_cancel);
GtkWidget* main_menu_top_caption(GtkSizeGroup* group, const gchar* label, GtkWidget* control,
                                 gboolean expand);
GtkWidget* main_menu_wrapped_label(const gchar* text);
GtkWidget* main_menu_scrolled(GtkWidget* child);

/* The services dialog. */
void main_menu_services_run(MainView* mainview);

/* Subscriptions out and in: the OPML catalogue of every service (the caller
 * frees it), written to path; and the two dialogs of the menu. */
gchar* main_menu_subscriptions_opml(void);
gboolean main_menu_export_subscriptions(const gchar* path, GError** error);
void main_menu_export_run(void);
void main_menu_import_run(void);

#endif
