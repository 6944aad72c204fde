/* The main menu of the pane overview and its dialogs: settings, services
 * (with the add-service wizard), about, and subscriptions out and in. */
#ifndef CNR_MAIN_MENU_H
#define CNR_MAIN_MENU_H

#include <gtk/gtk.h>

#include "main_view.h"

G_BEGIN_DECLS

void main_view_create_menu(MainView* mainview);
void main_view_activate_menu(void);
void main_view_deactivate_menu(void);

/* The popup of the main menu (for the window's menu key and tests). */
GtkWidget* main_menu_get_widget(void);
/* How long the add-service note waits for a result before it gives up
 * with a banner (milliseconds). */
void main_menu_set_add_wait(guint ms);

G_END_DECLS

#endif
