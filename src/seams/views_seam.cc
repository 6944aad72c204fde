/* The video-remote view is not written yet: it makes no page, so the main
 * view shows only the panes of the services it can show. The main menu
 * stand-in holds the one item every state needs, Close. */
#include "views_seam.h"

#include <glib/gi18n.h>

#include "talvik.h"
#include "ui-main.h"

FullviewPage* video_remote_initialize(MainView*, service_data_t*) { return nullptr; }
void video_remote_deinitialize(gpointer) {}

namespace {
GtkWidget* main_menu = nullptr;

void close_activated(GtkMenuItem*, gpointer) { ui_shutdown(); }
}  // namespace

void main_view_create_menu(MainView*) {
  if (main_menu != nullptr) return;
  main_menu = gtk_menu_new();
  g_object_ref_sink(main_menu);
  GtkWidget* close = gtk_menu_item_new_with_label(_("qtn_cinerra_menu_close"));
  g_signal_connect(close, "activate", G_CALLBACK(close_activated), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(main_menu), close);
  gtk_widget_show_all(main_menu);
  main_view_activate_menu();
}

void main_view_activate_menu(void) {
  if (main_menu != nullptr)
    talvik_program_set_common_menu(talvik_program_get_instance(), GTK_MENU(main_menu));
}

void main_view_deactivate_menu(void) {}
