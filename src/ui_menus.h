/* Menus built from a layout that ships inside the program. */
#ifndef CINERRA_UI_MENUS_H
#define CINERRA_UI_MENUS_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* A menu manager holding @group (the manager takes its own reference) with
 * @layout merged in. The layouts are part of the program, so one that does
 * not parse is a build fault: it is logged and the program ends. */
GtkUIManager* ui_menu_manager_new(GtkActionGroup* group, const gchar* layout);

G_END_DECLS

#endif
