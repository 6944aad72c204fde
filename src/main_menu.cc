/* The main menu and its dialogs. Everything runs on the GTK main thread
 * with the GDK lock held, except the two add-service result callbacks,
 * which the engine and the video-remote controller call from their threads:
 * they take the GDK lock for their GTK work and hand their outcome to the
 * main thread through two atomic words that a timer of the progress note
 * reads. */
#include "main_menu.h"
#include "main_menu_private.h"

#include <fcntl.h>
#include <glib/gi18n.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app_config.h"
#include "cnr_log.h"
#include "cnr_paths.h"
#include "engine_if.h"
#include "mmc.h"
#include "services_wizard.h"
#include "talvik.h"
#include "ui-main.h"
#include "ui_menus.h"
#include "ui_vr_controller.h"
#include "vod.h"
#include "vod_private.h"

namespace {

// Builds the main window's popup menu and the settings and about dialogs behind it, with small
// widget helpers for dialogs. main_view_create_menu joins the commands in kActions with the tree
// in kLayout, binds them to the given view and installs the result as the program's common menu.
// The variables here hold the current menu and the view it was made for, and a different view
// replaces them. The settings dialog edits the shared record in appdata.config and stores it on
// Save, while the theme is kept apart through cnr_config.
MainView* _mainview = nullptr;
GtkUIManager* mainmenumanager = nullptr;
GtkWidget* mainmenu = nullptr;
}  // namespace

// Gives NULL when there is no main window; GTK accepts that as a missing parent for a dialog.
GtkWindow* main_menu_window(void) {
  return appdata.window != nullptr ? GTK_WINDOW(appdata.window) : nullptr;
}

// Without a main window the text is dropped, as the banner has no widget to belong to.
void main_menu_banner(const gchar* text) {
  if (appdata.window != nullptr)
    talvik_banner_show_information(GTK_WIDGET(appdata.window), nullptr, text);
}

// Gives the buttons in the dialog's action area a minimum size of 96 by 48 pixels. Just the
// buttons present at the call are reached, so it comes after the dialog has been built with them.
void main_menu_tappable_buttons(GtkWidget* dialog) {
  GList* kids = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(dialog)->action_area));
  for (GList* l = kids; l != nullptr; l = l->next)
    gtk_widget_set_size_request(GTK_WIDGET(l->data), 96, 48);
  // The list is ours to free, but the widgets in it belong to the container.
  g_list_free(kids);
}

// Sets a minimum height of 48 pixels, while -1 leaves the width to GTK. Returning the widget lets
// a constructor call be wrapped in place.
GtkWidget* main_menu_tappable(GtkWidget* w) {
  gtk_widget_set_size_request(w, -1, 48);
  return w;
}

// Blocks until the note is answered and destroys it. Closing the note by other means gives a
// response that is neither OK nor Cancel, so callers should compare with GTK_RESPONSE_OK. Without
// with_cancel it serves as a plain message whose result can be ignored.
gint main_menu_run_question(const gchar* text, gboolean with_cancel) {
  GtkWidget* note = with_cancel
                        ? talvik_note_new_confirmation_add_buttons(
                              main_menu_window(), text, _("qtn_cinerra_ok_button"), GTK_RESPONSE_OK,
                              _("qtn_cinerra_cancel_button"), GTK_RESPONSE_CANCEL, nullptr)
                        : talvik_note_new_confirmation_add_buttons(main_menu_window(), text,
                                                                   _("qtn_cinerra_ok_button"),
                                                                   GTK_RESPONSE_OK, nullptr);
  main_menu_tappable_buttons(note);
  gint response = gtk_dialog_run(GTK_DIALOG(note));
  gtk_widget_destroy(note);
  return response;
}

GtkWidget* main_menu_top_caption(GtkSizeGroup* group, const gchar* label, GtkWidget* control,
                                 gboolean expand) {
  GtkWidget* c = talvik_caption_new(group, label, control, nullptr, 0);
  talvik_caption_set_child_expand(c, expand);
  talvik_caption_set_label_alignment(c, 0.0f);
  return c;
}

GtkWidget* main_menu_wrapped_label(const gchar* text) {
  GtkWidget* l = gtk_label_new(text != nullptr ? text : "");
  gtk_misc_set_alignment(GTK_MISC(l), 0.0f, 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
  return l;
}

// A box cannot scroll by itself, so a viewport is put around it. With horizontal scrolling off,
// wrapped labels have to fit the width and just the height scrolls.
GtkWidget* main_menu_scrolled(GtkWidget* child) {
  GtkWidget* s = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(s), child);
  return s;
}

namespace {

/* ---- settings ---- */

gchar* current_theme() {
  // Returns a heap string that the caller frees and that is never NULL or empty: an unset key, a
  // read error or an empty value becomes "default".
  GError* error = nullptr;
  gchar* theme = cnr_config_get_string_value("current-theme", &error);
  if (error != nullptr) g_error_free(error);
  if (theme == nullptr || *theme == '\0') {
    g_free(theme);
    theme = g_strdup("default");
  }
  return theme;
}

/* The installed themes, the current one first and active. */
GtkWidget* theme_combo(const gchar* current) {
  // The other themes are collected first and added after the directory was read, so the current
  // one takes row 0. They follow in directory order, which is not sorted.
  GtkWidget* combo = main_menu_tappable(gtk_combo_box_new_text());
  std::vector<std::string> others;
  bool found = false;
  // A theme directory that cannot be opened leaves the combo box empty and without an active row.
  if (GDir* dir = g_dir_open(CNR_THEMEDIR, 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir)) {
      gchar* path = g_build_filename(CNR_THEMEDIR, name, nullptr);
      bool is_dir = g_file_test(path, G_FILE_TEST_IS_DIR);
      g_free(path);
      if (!is_dir) continue;
      // Case does not matter here, as in store_theme. After the first match, another directory
      // whose name differs just in case is listed with the rest.
      if (!found && g_ascii_strcasecmp(name, current) == 0) {
        gtk_combo_box_prepend_text(GTK_COMBO_BOX(combo), name);
        found = true;
      } else {
        // Makes a copy, since GLib owns the name and may reuse it at the next g_dir_read_name.
        others.emplace_back(name);
      }
    }
    g_dir_close(dir);
  }
  for (const auto& n : others) gtk_combo_box_append_text(GTK_COMBO_BOX(combo), n.c_str());
  // If the current theme is not among the directories, no row is active and the combo box gives
  // NULL as its active text.
  if (found) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
  return combo;
}

// Connected to the internal player's button with the command entry as user_data, so the command
// can be edited just while the external player is chosen.
void player_group_changed(GtkRadioButton* radiobutton, gpointer user_data) {
  gtk_widget_set_sensitive(GTK_WIDGET(user_data),
                           !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radiobutton)));
}

// Puts a caption with the control on a new notebook tab. tab is the text on the tab itself and
// label the one beside the control; expand tells whether the control takes the spare width.
GtkWidget* settings_page(GtkWidget* notebook, const gchar* tab, const gchar* label,
                         GtkWidget* child, bool expand) {
  GtkWidget* c = main_menu_top_caption(nullptr, label, child, expand);
  gtk_container_set_border_width(GTK_CONTAINER(c), 8);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), c, gtk_label_new(tab));
  return c;
}

// Writes the theme just when it differs from current, so saving the dialog for another setting
// shows no theme message. On success a note with a single OK button appears; a missing choice or a
// failed write gives the failure banner.
void store_theme(GtkWidget* combo, const gchar* current) {
  gchar* chosen = gtk_combo_box_get_active_text(GTK_COMBO_BOX(combo));
  if (chosen == nullptr) {
    main_menu_banner(_("qtn_cinerra_theme_change_failure"));
    return;
  }
  if (g_ascii_strcasecmp(chosen, current) != 0) {
    GError* error = nullptr;
    if (cnr_config_set_string_value("current-theme", chosen, &error)) {
      main_menu_run_question(_("qtn_cinerra_theme_change"), FALSE);
    } else {
      if (error != nullptr) g_error_free(error);
      main_menu_banner(_("qtn_cinerra_theme_change_failure"));
    }
  }
  g_free(chosen);
}

// The widgets start from the shared config, and the record is changed just after Save. Cancel
// sends GTK_RESPONSE_CLOSE, which ends the loop below like a closed window does.
void mainview_menu_settings(GtkAction*, gpointer) {
  iptv_application_config_t* config = appdata.config;
  g_return_if_fail(config != nullptr);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      _("qtn_cinerra_settings_dialog_title"), main_menu_window(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      _("qtn_cinerra_cancel_button"), GTK_RESPONSE_CLOSE, _("qtn_cinerra_save_button"),
      GTK_RESPONSE_OK, nullptr);
  main_menu_tappable_buttons(dialog);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  GtkWidget* notebook = gtk_notebook_new();

  GtkWidget* memory_box = gtk_vbox_new(FALSE, 0);
  GtkWidget* device = main_menu_tappable(
      gtk_radio_button_new_with_label(nullptr, _("qtn_cinerra_settings_device_memory")));
  GtkWidget* card = main_menu_tappable(gtk_radio_button_new_with_label_from_widget(
      GTK_RADIO_BUTTON(device), _("qtn_cinerra_settings_memory_card")));
  gtk_box_pack_start(GTK_BOX(memory_box), device, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(memory_box), card, TRUE, TRUE, 2);
  // A memory_type of 0 selects the card and other values the device memory, so a -1 from a badly
  // typed GConf value shows as device memory and is saved as 1.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(config->memory_type == 0 ? card : device), TRUE);
  settings_page(notebook, _("qtn_cinerra_tab_memory"), _("qtn_cinerra_preferred_memory"),
                memory_box, true);

  GtkWidget* player_box = gtk_vbox_new(FALSE, 0);
  GtkWidget* internal = main_menu_tappable(
      gtk_radio_button_new_with_label(nullptr, _("qtn_cinerra_settings_internal_player")));
  GtkWidget* external = main_menu_tappable(gtk_radio_button_new_with_label_from_widget(
      GTK_RADIO_BUTTON(internal), _("qtn_cinerra_settings_external_player")));
  GtkWidget* command = main_menu_tappable(gtk_entry_new());
  gtk_entry_set_text(GTK_ENTRY(command), config->player_cmd != nullptr ? config->player_cmd : "");
  gtk_box_pack_start(GTK_BOX(player_box), internal, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(player_box), external, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(player_box), command, TRUE, TRUE, 2);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(config->player_type != 0 ? external : internal),
                               TRUE);
  // Set by hand because the handler is connected after the first toggle and does not see it.
  gtk_widget_set_sensitive(command, config->player_type != 0);
  g_signal_connect(internal, "toggled", G_CALLBACK(player_group_changed), command);
  settings_page(notebook, _("qtn_cinerra_tab_player"), _("qtn_cinerra_settings_preferred_player:"),
                player_box, true);

  gchar* theme = current_theme();
  GtkWidget* themes = theme_combo(theme);
  settings_page(notebook, _("qtn_cinerra_tab_theme"), _("qtn_cinerra_settings_preferred_theme"),
                themes, false);

  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), notebook, TRUE, TRUE, 0);
  // Stores the controls under names, so that they can be found from the dialog. The pointers are
  // borrowed and end with the dialog.
  g_object_set_data(G_OBJECT(dialog), "notebook", notebook);
  g_object_set_data(G_OBJECT(dialog), "device", device);
  g_object_set_data(G_OBJECT(dialog), "card", card);
  g_object_set_data(G_OBJECT(dialog), "internal", internal);
  g_object_set_data(G_OBJECT(dialog), "external", external);
  g_object_set_data(G_OBJECT(dialog), "command", command);
  g_object_set_data(G_OBJECT(dialog), "themes", themes);
  gtk_widget_show_all(dialog);

  // Runs again just when the user turns down the question about missing memory; an accepted Save
  // reaches the break.
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    gint old_memory = config->memory_type;
    config->memory_type = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(device)) ? 1 : 0;
    // The argument is the reverse of memory_type: choosing the card sets 0 and asks for 1,
    // choosing the device memory sets 1 and asks for 0. If the memory is absent and the user does
    // not confirm, the old value is put back and the dialog runs again.
    if (!cnr_mmc_is_present(config->memory_type == 0 ? 1 : 0) &&
        main_menu_run_question("Selected memory not available. Do you select the memory anyway?",
                               TRUE) != GTK_RESPONSE_OK) {
      config->memory_type = old_memory;
      continue;
    }
    // Player and theme are handled after the memory question, so a refused round leaves them as
    // they were.
    config->player_type = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(internal)) ? 0 : 1;
    g_free(config->player_cmd);
    // The entry owns its text and dies with the dialog, so the record gets a copy that
    // iptv_free_config later releases.
    config->player_cmd = g_strdup(gtk_entry_get_text(GTK_ENTRY(command)));
    store_theme(themes, theme);
    iptv_store_application_config(config);
    break;
  }
  // Kept until now because store_theme compares the choice with it.
  g_free(theme);
  gtk_widget_destroy(dialog);
}

/* ---- about ---- */

gchar* version_text() {
  // read adds no terminating zero, so the count it returned bounds the copy below. A file that is
  // missing, unreadable or empty gives "unknown"; text beyond 80 bytes is left out. The caller
  // frees the result.
  char buf[80];
  ssize_t n = -1;
  int fd = open(CNR_VERSION_FILE, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    n = read(fd, buf, sizeof buf);
    close(fd);
  }
  return n > 0 ? g_strndup(buf, static_cast<gsize>(n)) : g_strdup("unknown");
}

void mainview_menu_about(GtkAction*, gpointer) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "About Cinerra", main_menu_window(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "Close",
      GTK_RESPONSE_OK, nullptr);
  main_menu_tappable_buttons(dialog);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 320, 180);
  GtkWidget* box = gtk_vbox_new(TRUE, 0);
  gchar* version = version_text();
  gchar* text = g_strdup_printf("Cinerra version: %s\nCopyright \xc2\xa9 the Cinerra developers",
                                version);
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  g_object_set_data(G_OBJECT(dialog), "label", label);
  g_free(text);
  g_free(version);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), box, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

/* ---- the other menu commands ---- */

void mainview_menu_open(GtkAction*, gpointer data) { main_view_open_view(MAIN_VIEW(data), 0); }

void mainview_menu_fullscreen(GtkAction*, gpointer) { ui_toggle_fullscreen(); }

void mainview_menu_help(GtkAction*, gpointer) {
  talvik_help_show(appdata.kesto_context, "applications_cinerra_applicationmainview", 0);
}

void mainview_menu_close(GtkAction*, gpointer) { ui_shutdown(); }

// Declared ahead because kActions takes its address; the definition is in a later block of the
// same unnamed namespace.
void mainview_menu_services(GtkAction*, gpointer data);

void mainview_menu_export(GtkAction*, gpointer) { main_menu_export_run(); }
void mainview_menu_import(GtkAction*, gpointer) { main_menu_import_run(); }

// Each row gives an action name, a message id as its label and a handler. The ids are translated
// when the menu is built, not here. Rows without a handler are headings that just open a submenu
// or name the popup.
const GtkActionEntry kActions[] = {
    {"MainMenu", nullptr, "qtn_cinerra_menu_main", nullptr, nullptr, nullptr},
    {"Open", nullptr, "qtn_cinerra_menu_open_pane", nullptr, nullptr,
     G_CALLBACK(mainview_menu_open)},
    {"Settings", nullptr, "qtn_cinerra_menu_settings", nullptr, nullptr,
     G_CALLBACK(mainview_menu_settings)},
    {"Services", nullptr, "qtn_cinerra_menu_service", nullptr, nullptr,
     G_CALLBACK(mainview_menu_services)},
    {"ViewMenu", nullptr, "qtn_cinerra_menu_view", nullptr, nullptr, nullptr},
    {"FullScreen", nullptr, "qtn_cinerra_menu_full_screen", nullptr, nullptr,
     G_CALLBACK(mainview_menu_fullscreen)},
    {"ToolsMenu", nullptr, "qtn_cinerra_menu_tools", nullptr, nullptr, nullptr},
    {"Export", nullptr, "qtn_cinerra_menu_export_subscriptions", nullptr, nullptr,
     G_CALLBACK(mainview_menu_export)},
    {"Import", nullptr, "qtn_cinerra_menu_import_subscriptions", nullptr, nullptr,
     G_CALLBACK(mainview_menu_import)},
    {"About", nullptr, "qtn_cinerra_menu_about", nullptr, nullptr, G_CALLBACK(mainview_menu_about)},
    {"Help", nullptr, "qtn_cinerra_menu_help", nullptr, nullptr, G_CALLBACK(mainview_menu_help)},
    {"Close", nullptr, "qtn_cinerra_menu_close", nullptr, nullptr, G_CALLBACK(mainview_menu_close)},
};

// The action names must match the names in kActions, and the popup's name gives the path
// "/ui/MainMenu" by which the finished menu is looked up.
const char kLayout[] =
    "<ui><popup name='MainMenu'>"
    "<menuitem action='Open'/>"
    "<menu action='ViewMenu'><menuitem action='FullScreen'/></menu>"
    "<menu action='ToolsMenu'><menuitem action='Settings'/><menuitem action='Services'/>"
    "<menuitem action='Export'/><menuitem action='Import'/>"
    "<separator/><menuitem action='About'/><menuitem action='Help'/></menu>"
    "<separator/><menuitem action='Close'/>"
    "</popup></ui>";

}  // namespace

namespace {
void mainview_menu_services(GtkAction*, gpointer data) { main_menu_services_run(MAIN_VIEW(data)); }
/* Rows a finger can hit, in the menu and its submenus. */
void tappable_items(GtkWidget* menu) {
  // Calls itself for submenus, so the items of the view and tools menus get the same 200 by 48
  // pixels. Separators keep their thin height.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
    gtk_widget_set_size_request(item, 200, 48);
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) tappable_items(sub);
  }
  g_list_free(items);
}

}  // namespace

// Calling it again with the same view does nothing, so the menu is built once for a view. mainview
// must be a live GObject, as the commands get it as their data and a weak pointer is set on it.
void main_view_create_menu(MainView* mainview) {
  if (mainmenu != nullptr && _mainview == mainview) return;
  /* A new main view (a window made again) gets a menu of its own: the old
   * one's commands are bound to the old view. The old menu is left as it
   * is, since it may still be attached to the window that went. */
  if (mainmenu != nullptr) {
    /* An old menu still open would keep the pointer and keyboard. */
    gtk_menu_popdown(GTK_MENU(mainmenu));
    // Clears the common menu just if it is still the old one, so a menu installed by other code
    // stays.
    if (talvik_program_get_common_menu(talvik_program_get_instance()) == GTK_MENU(mainmenu))
      talvik_program_set_common_menu(talvik_program_get_instance(), nullptr);
    mainmenu = nullptr;
  }
  /* Not a strong reference: the view's end (finalize) must run with the
   * window's, and the pointer is only compared. */
  _mainview = mainview;
  // GObject sets _mainview to NULL when the view goes. Without this, a later view placed at the
  // same address would compare equal and keep a menu bound to the view that went.
  g_object_add_weak_pointer(G_OBJECT(mainview), reinterpret_cast<gpointer*>(&_mainview));
  GtkActionGroup* group = gtk_action_group_new("MainMenuActions");
  for (const GtkActionEntry& e : kActions) {
    GtkAction* action = gtk_action_new(e.name, _(e.label), nullptr, nullptr);
    // The view is passed as user data, which is what MAIN_VIEW(data) in the handlers relies on.
    if (e.callback != nullptr) g_signal_connect(action, "activate", e.callback, mainview);
    gtk_action_group_add_action(group, action);
    // The group holds its own reference to the action, so the one from gtk_action_new is dropped.
    g_object_unref(action);
  }
  mainmenumanager = ui_menu_manager_new(group, kLayout);
  g_object_unref(group);
  mainmenu = gtk_ui_manager_get_widget(mainmenumanager, "/ui/MainMenu");
  // The widget belongs to the UI manager; a reference of our own keeps it valid for as long as
  // mainmenu points to it.
  g_object_ref_sink(mainmenu);
  tappable_items(mainmenu);
  main_view_activate_menu();
}

// Also callable on its own to put the menu back. Before the first main_view_create_menu there is
// none, and the call does nothing.
void main_view_activate_menu(void) {
  if (mainmenu == nullptr) return;
  talvik_program_set_common_menu(talvik_program_get_instance(), GTK_MENU(mainmenu));
}

/* The full views install their own menus, which the window prefers. */
void main_view_deactivate_menu(void) {}

// The menu stays ours, so the caller must not release it; the result is NULL until a menu has been
// made.
GtkWidget* main_menu_get_widget(void) { return mainmenu; }
