/*
 * Builds a GTK menu manager from one action group and a NUL-terminated layout string, treating
 * merge id 0 as a fatal failure.
 */
#include "ui_menus.h"

#include <cstdlib>

GtkUIManager* ui_menu_manager_new(GtkActionGroup* group, const gchar* layout) {
  GtkUIManager* manager = gtk_ui_manager_new();
  gtk_ui_manager_insert_action_group(manager, group, 0);
  GError* error = nullptr;
  if (gtk_ui_manager_add_ui_from_string(manager, layout, -1, &error) == 0) {
    g_critical("building menus failed: %s", error->message);
    g_error_free(error);
    exit(EXIT_FAILURE);
  }
  return manager;
}
