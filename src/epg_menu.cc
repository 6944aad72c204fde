/* The program guide view's menu and its commands: reminders, program
 * details, favourite channels and their order, search and refresh. All on
 * the main thread; the refresh result comes from the engine's worker and is
 * handed to the main loop. */
#include <glib/gi18n.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine_if.h"
#include "epg.h"
#include "network.h"
#include "schedule_manager.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_menus.h"
#include "utils.h"

namespace {

// Seconds that must still lie between now and a program's start for remind_step to accept it; kept
// as time_t so it adds directly to time().
constexpr time_t kRemindLead = SCM_REMINDER_LEAD_SECONDS;
// Smallest height in pixels for things the user taps: dialog buttons, list rows, tick boxes, the
// search entry.
constexpr gint kTapSize = 40;

GtkWidget* window_widget() { return GTK_WIDGET(appdata.window); }
// Parent for the dialogs. Without a main window it is nullptr, which GTK takes as a dialog with no
// parent.
GtkWindow* main_window() {
  return appdata.window != nullptr ? GTK_WINDOW(appdata.window) : nullptr;
}

// Callers that have a dialog open can pass it as the widget to show on; nullptr falls back to the
// main window. The text must already be translated.
void banner(GtkWidget* on, const gchar* icon, const gchar* text) {
  talvik_banner_show_information(on != nullptr ? on : window_widget(), icon, text);
}

/* A format text filled with a program title. */
void banner_with_title(GtkWidget* on, const gchar* icon, const gchar* format_id,
                       const gchar* title) {
  // The looked-up text is used as a printf format, so a translation must hold exactly one string
  // conversion for the title. A missing title is filled in as an empty text.
  gchar* text = g_strdup_printf(_(format_id), title != nullptr ? title : "");
  banner(on, icon, text);
  g_free(text);
}

// The action names here tie the layout to the actions: each one must be registered in
// epg_create_menu, either from kEntries or as one of the two radio actions, or its item has
// nothing behind it. Separators need no action.
const char kMenuLayout[] =
    "<ui><popup name='EpgMenu' action='EpgMenu'>"
    "<menu action='EpgProgram'><menu action='Remind'><menuitem action='RemindThis'/>"
    "<menuitem action='RemindAll'/></menu><menuitem action='RemoveReminder'/>"
    "<menuitem action='Details'/></menu>"
    "<menu action='EpgView'><menuitem action='AllChannels'/><menuitem action='Favorites'/>"
    "<separator/><menuitem action='SetFavorites'/><separator/><menuitem action='FullScreen'/></menu>"
    "<menu action='EpgTools'><menuitem action='Search'/><menuitem action='Refresh'/><separator/>"
    "<menuitem action='Help'/></menu>"
    "<menuitem action='Close'/>"
    "</popup></ui>";

// One plain menu action. The label is a message id that epg_create_menu translates when it builds
// the menu; a nullptr handler marks an entry that just opens a submenu.
struct MenuEntry {
  const char* name;
  const char* label;
  GCallback handler;
};

// AllChannels and Favorites are absent because they are radio actions, which epg_create_menu makes
// on their own. The handlers are called as (action, view); what epg_menu_remove_reminder returns
// is ignored when it runs from the menu.
const MenuEntry kEntries[] = {
    {"EpgMenu", "qtn_cinerra_menu_epg", nullptr},
    {"EpgProgram", "qtn_cinerra_menu_program", nullptr},
    {"Remind", "qtn_cinerra_menu_remind", nullptr},
    {"RemindThis", "qtn_cinerra_menu_remind_this", G_CALLBACK(epg_menu_remind_this)},
    {"RemindAll", "qtn_cinerra_menu_remind_all", G_CALLBACK(epg_menu_remind_all)},
    {"RemoveReminder", "qtn_cinerra_menu_remove_reminder", G_CALLBACK(epg_menu_remove_reminder)},
    {"Details", "qtn_cinerra_menu_details", G_CALLBACK(epg_menu_details)},
    {"EpgView", "qtn_cinerra_menu_view", nullptr},
    {"SetFavorites", "qtn_cinerra_menu_set_favorites", G_CALLBACK(epg_menu_set_favorites)},
    {"FullScreen", "qtn_cinerra_menu_full_screen", G_CALLBACK(epg_menu_fullscreen)},
    {"EpgTools", "qtn_cinerra_menu_tools", nullptr},
    {"Search", "qtn_cinerra_menu_search", G_CALLBACK(epg_menu_search)},
    {"Refresh", "qtn_cinerra_menu_refresh_epg", G_CALLBACK(epg_menu_refresh)},
    {"Help", "qtn_cinerra_menu_help", G_CALLBACK(epg_menu_help)},
    {"Close", "qtn_cinerra_menu_close", G_CALLBACK(epg_menu_close)},
};

// An item missing from the group counts as not active.
gboolean radio_active(epg_widgets_t* w, const gchar* name) {
  GtkAction* a = gtk_action_group_get_action(w->actionGroup, name);
  return a != nullptr && gtk_toggle_action_get_active(GTK_TOGGLE_ACTION(a));
}

// Switching on an item that is off emits "toggled" before this returns, so the handlers
// epg_menu_all_channels and epg_menu_favorites run inside the call. On an item that is already
// active nothing is emitted.
void make_active(epg_widgets_t* w, const gchar* name) {
  GtkAction* a = gtk_action_group_get_action(w->actionGroup, name);
  if (a != nullptr) gtk_toggle_action_set_active(GTK_TOGGLE_ACTION(a), TRUE);
}

/* The cursor row of the active list, selected. */
gboolean selected_row(epg_widgets_t* w, GtkTreeModel** model, GtkTreeIter* iter) {
  if (w->activeView == nullptr) return FALSE;
  GtkTreeView* view = GTK_TREE_VIEW(w->activeView);
  GtkTreePath* path = nullptr;
  // The path is a fresh copy that has to be freed here; it stays nullptr when the list has no
  // cursor.
  gtk_tree_view_get_cursor(view, &path, nullptr);
  if (path == nullptr) return FALSE;
  *model = gtk_tree_view_get_model(view);
  gboolean ok = gtk_tree_model_get_iter(*model, iter, path);
  gtk_tree_path_free(path);
  if (!ok) return FALSE;
  gint id = -1;
  gtk_tree_model_get(*model, iter, EPG_COL_PROGRAM_ID, &id, -1);
  return id > 0;
}

// Snapshot of one program row, which does not follow later changes in the list. It owns both
// strings, so hand it on by pointer: a copy would free them a second time. An alarm_type of 1
// stands for a reminder on all occurrences, 0 for a single one.
struct Row {
  gint program_id = -1, start = 0, end = 0, alarm = 0, alarm_type = 0;
  gchar* title = nullptr;
  gchar* description = nullptr;
  ~Row() {
    g_free(title);
    g_free(description);
  }
};

// gtk_tree_model_get allocates the two strings, and Row's destructor frees them. Fill a Row just
// once, as a second read would overwrite the pointers without freeing what they held.
void read_row(GtkTreeModel* model, GtkTreeIter* iter, Row* r) {
  gtk_tree_model_get(model, iter, EPG_COL_PROGRAM_ID, &r->program_id, EPG_COL_START, &r->start,
                     EPG_COL_END, &r->end, EPG_COL_ALARM, &r->alarm, EPG_COL_ALARM_TYPE,
                     &r->alarm_type, EPG_COL_TITLE, &r->title, EPG_COL_DESCRIPTION, &r->description,
                     -1);
}

// secs_to_dates wants an address, and the by-value parameter supplies one without touching the
// caller's number. The caller frees the result with g_free.
gchar* hours_and_minutes(gint secs) { return secs_to_dates(&secs, 3); }

/* Title, times and description, escaped where markup is used. */
GtkWidget* details_content(const gchar* title, gint start, gint end, const gchar* description,
                           gboolean with_font) {
  GtkWidget* box = gtk_vbox_new(FALSE, 4);
  gchar* from = hours_and_minutes(start);
  gchar* to = hours_and_minutes(end);
  gchar* times = g_strdup_printf("%s - %s", from, to);
  // A description can arrive as the literal text "(NULL)", in any letter case; it is shown as
  // empty, just like a real null pointer.
  const gchar* desc = description != nullptr && g_ascii_strcasecmp(description, "(NULL)") != 0
                          ? description
                          : "";
  // The title goes into a markup string, where a title such as "Tom & Jerry" would be invalid
  // unless the ampersand is escaped. Times and description are set as plain text and must not be
  // escaped.
  gchar* escaped = g_markup_escape_text(title != nullptr ? title : "", -1);
  gchar* bold = g_strdup_printf("<b>%s</b>", escaped);
  GtkWidget* labels[3] = {gtk_label_new(nullptr), gtk_label_new(times), gtk_label_new(desc)};
  gtk_label_set_markup(GTK_LABEL(labels[0]), bold);
  gtk_label_set_line_wrap(GTK_LABEL(labels[0]), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(labels[2]), TRUE);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_10);
  for (GtkWidget* l : labels) {
    gtk_misc_set_alignment(GTK_MISC(l), 0, 0);
    // A fixed width gives the wrapping labels something to wrap at, and it fits the 500 pixel wide
    // dialogs; the height stays free to grow and the scroller takes up the excess.
    gtk_widget_set_size_request(l, 440, -1);
    if (with_font) gtk_widget_modify_font(l, font);
    gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
  }
  // gtk_widget_modify_font keeps its own copy, so the description can go once the loop is done.
  pango_font_description_free(font);
  g_free(bold);
  g_free(escaped);
  g_free(times);
  g_free(from);
  g_free(to);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroller), box);
  return scroller;
}

/* Buttons of a dialog tall and wide enough for a finger. */
void finger_sized(GtkWidget* button) {
  GtkRequisition natural;
  // The natural size has to be asked for before a fixed one is set. A button of 60 by 30 becomes
  // 80 by 40, while one of 120 by 30 keeps its width and becomes 120 by 40.
  gtk_widget_size_request(button, &natural);
  gtk_widget_set_size_request(button, MAX(natural.width, 80), MAX(natural.height, kTapSize));
}

GtkWidget* add_button(GtkDialog* dialog, const gchar* label_id, gint response) {
  GtkWidget* b = gtk_dialog_add_button(dialog, _(label_id), response);
  finger_sized(b);
  return b;
}

}  // namespace

/* ---- the menu ---- */

void epg_create_menu(epg_widgets_t* w) {
  w->actionGroup = gtk_action_group_new("EpgMenuActions");
  for (const MenuEntry& e : kEntries) {
    GtkAction* action = gtk_action_new(e.name, _(e.label), nullptr, nullptr);
    // The view is handed over as a bare pointer, so it has to outlive the actions that carry it.
    if (e.handler != nullptr) g_signal_connect(action, "activate", e.handler, w);
    gtk_action_group_add_action(w->actionGroup, action);
    // The group holds its own reference, so the one from creation is dropped.
    g_object_unref(action);
  }
  GtkRadioAction* all = gtk_radio_action_new("AllChannels", _("qtn_cinerra_menu_all_channels"),
                                             nullptr, nullptr, 0);
  GtkRadioAction* fav = gtk_radio_action_new("Favorites", _("qtn_cinerra_menu_favorites"), nullptr,
                                             nullptr, 0);
  // Sharing one group is what makes the two items exclusive: switching one on switches the other
  // off.
  gtk_radio_action_set_group(fav, gtk_radio_action_get_group(all));
  // Set before the "toggled" handlers are connected, so that the initial state does not trigger a
  // switch of the view mode while the menu is still being built.
  gtk_toggle_action_set_active(GTK_TOGGLE_ACTION(all), TRUE);
  g_signal_connect(all, "toggled", G_CALLBACK(epg_menu_all_channels), w);
  g_signal_connect(fav, "toggled", G_CALLBACK(epg_menu_favorites), w);
  gtk_action_group_add_action(w->actionGroup, GTK_ACTION(all));
  gtk_action_group_add_action(w->actionGroup, GTK_ACTION(fav));
  g_object_unref(all);
  g_object_unref(fav);
  w->menumanager = ui_menu_manager_new(w->actionGroup, kMenuLayout);
  w->menu = gtk_ui_manager_get_widget(w->menumanager, "/EpgMenu");
}

void epg_activate_menu(epg_widgets_t* w) {
  if (appdata.window == nullptr) return;
  // GtkUIManager lets the leading "/ui" be left out of a path, so this finds the same widget as
  // "/EpgMenu" in epg_create_menu.
  talvik_window_set_menu(appdata.window,
                         GTK_MENU(gtk_ui_manager_get_widget(w->menumanager, "/ui/EpgMenu")));
  gtk_widget_show_all(window_widget());
}

void epg_deactivate_menu(epg_widgets_t*) {
  if (appdata.window == nullptr) return;
  talvik_window_set_menu(appdata.window, nullptr);
  gtk_widget_show_all(window_widget());
}

// Despite its name this changes sensitivity, not visibility: a disabled item stays in the menu,
// greyed out. A view without a menu yet and an unknown action name are both ignored.
void epg_menu_show(epg_widgets_t* w, const gchar* name, gboolean sensitive) {
  if (w == nullptr || w->actionGroup == nullptr) return;
  GtkAction* a = gtk_action_group_get_action(w->actionGroup, name);
  if (a != nullptr) gtk_action_set_sensitive(a, sensitive);
}

// Fits the reminder items to the cursor row. For a future program with a single reminder (alarm 1,
// type 0), RemindThis goes off while RemindAll and RemoveReminder are on; with type 1 RemindAll
// goes off too. With no program under the cursor the items keep their last state.
void epg_menu_dimming(epg_widgets_t* w) {
  GtkTreeModel* model;
  GtkTreeIter iter;
  if (!selected_row(w, &model, &iter)) return;
  gint alarm = 0, alarm_type = 0, start = 0;
  gtk_tree_model_get(model, &iter, EPG_COL_ALARM, &alarm, EPG_COL_ALARM_TYPE, &alarm_type,
                     EPG_COL_START, &start, -1);
  epg_menu_show(w, "RemindThis", !alarm);
  epg_menu_show(w, "RemindAll", !alarm || alarm_type != 1);
  epg_menu_show(w, "RemoveReminder", alarm);
  // Must come after the general rules, as it overrides them: once a program has started, its own
  // reminder can be neither set nor removed from the menu. RemindAll is left as it was, since it
  // concerns other occurrences too.
  if (start < time(nullptr)) {
    epg_menu_show(w, "RemindThis", FALSE);
    epg_menu_show(w, "RemoveReminder", FALSE);
  }
}

/* ---- reminders ---- */

void epg_menu_remind_this(GtkAction*, gpointer view) {
  auto* w = static_cast<epg_widgets_t*>(view);
  GtkTreeModel* model;
  GtkTreeIter iter;
  if (!selected_row(w, &model, &iter)) {
    banner(nullptr, nullptr, _("qtn_cinerra_info_no_program_selected"));
    return;
  }
  Row r;
  read_row(model, &iter, &r);
  if (r.start < time(nullptr)) {
    banner(nullptr, nullptr, _("qtn_cinerra_info_starting_time_past"));
  } else if (r.alarm) {
    banner(nullptr, nullptr, _("qtn_cinerra_info_reminder_already_set"));
  } else {
    GError* error = nullptr;
    if (!UIC_add_schedule_item(static_cast<gint>(w->serviceID), r.program_id, SCM_TYPE_ALARM, FALSE,
                               &error)) {
      g_clear_error(&error);
      return;
    }
    banner_with_title(nullptr, "qgn_ind_cnr_remind", "qtn_cinerra_info_reminder_set_to_one",
                      r.title);
    // The row is updated in place, so epg_menu_dimming below reads the new alarm and offers
    // removal instead of another reminder.
    gtk_list_store_set(GTK_LIST_STORE(model), &iter, EPG_COL_ALARM, 1, EPG_COL_ALARM_TYPE, 0, -1);
  }
  epg_menu_dimming(w);
}

// Unlike epg_menu_remind_this it does not look at the start time, and a single reminder (type 0)
// does not stop it: that one can be widened to all occurrences. Just type 1 counts as already set.
void epg_menu_remind_all(GtkAction*, gpointer view) {
  auto* w = static_cast<epg_widgets_t*>(view);
  GtkTreeModel* model;
  GtkTreeIter iter;
  if (!selected_row(w, &model, &iter)) {
    banner(nullptr, nullptr, _("qtn_cinerra_info_no_program_selected"));
    return;
  }
  Row r;
  read_row(model, &iter, &r);
  if (r.alarm && r.alarm_type == 1) {
    banner(nullptr, nullptr, _("qtn_cinerra_info_reminder_already_set"));
    epg_menu_dimming(w);
    return;
  }
  if (UIC_add_schedule_item(static_cast<gint>(w->serviceID), r.program_id, SCM_TYPE_ALARM, TRUE,
                            nullptr)) {
    banner_with_title(nullptr, "qgn_ind_cnr_remind_all_occ", "qtn_cinerra_info_reminder_set_all",
                      r.title);
    gtk_list_store_set(GTK_LIST_STORE(model), &iter, EPG_COL_ALARM, 1, EPG_COL_ALARM_TYPE, 1, -1);
  }
  // Runs whether or not the reminder was added. The model and iter obtained above should not be
  // used after it, as the reload may change the rows.
  epg_reload_group(w, r.program_id);
}

// Returns TRUE when at least one reminder was removed. epg_menu_details relies on this to tell a
// removal from a user who backed out of the question.
gboolean epg_menu_remove_reminder(GtkAction*, gpointer view) {
  auto* w = static_cast<epg_widgets_t*>(view);
  GtkTreeModel* model;
  GtkTreeIter iter;
  if (!selected_row(w, &model, &iter)) return FALSE;
  Row r;
  read_row(model, &iter, &r);
  gint removed = remove_schedule_item(static_cast<gint>(w->serviceID), r.program_id, FALSE,
                                      r.alarm_type != 0, main_window());
  epg_reload_group(w, r.program_id);
  return removed > 0;
}

// Shared by reminders and recordings. A single item is removed at once; for a recurring one a
// modal dialog asks whether this occurrence or all of them are meant. The result is the number the
// engine reports as removed, and it stays 0 when the user closes the dialog without OK.
gint remove_schedule_item(gint service_id, gint program_id, gboolean is_record,
                          gboolean is_recurring, GtkWindow* parent) {
  ScheduleType type = is_record ? SCM_TYPE_RECORD : SCM_TYPE_ALARM;
  const gchar* one_icon = is_record ? "qgn_ind_cnr_rec" : "qgn_ind_cnr_remind";
  const gchar* one_text = is_record ? _("qtn_cinerra_recording_cancelled")
                                    : _("qtn_cinerra_reminder_removed");
  gint removed = 0;
  if (!is_recurring) {
    // The two flags after the type work as a pair: FALSE and FALSE for a single item, TRUE and
    // TRUE for one occurrence of a series, TRUE and FALSE for the whole series.
    UIC_remove_schedule_item(service_id, program_id, type, FALSE, FALSE, &removed, nullptr);
    banner(nullptr, one_icon, one_text);
    return removed;
  }
  const gchar* title = is_record ? _("qtn_cinerra_cancel_recording")
                                 : _("qtn_cinerra_remove_reminder");
  GtkWidget* dialog = gtk_dialog_new_with_buttons(title, parent, GTK_DIALOG_MODAL, nullptr,
                                                  nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 340, 210);
  add_button(GTK_DIALOG(dialog), "qtn_cinerra_ok_button", GTK_RESPONSE_OK);
  add_button(GTK_DIALOG(dialog), "qtn_cinerra_close_button", GTK_RESPONSE_CLOSE);
  GtkWidget* area = GTK_DIALOG(dialog)->vbox;
  GtkWidget* caption = gtk_label_new(title);
  gtk_misc_set_alignment(GTK_MISC(caption), 0, 0.5f);
  gtk_box_pack_start(GTK_BOX(area), caption, TRUE, TRUE, 5);
  // The second button joins the group of the first, so exactly one of them is active and testing
  // this_one is enough to know the answer.
  GtkWidget* this_one = gtk_radio_button_new_with_label(nullptr, _("qtn_cinerra_this_occurrence"));
  GtkWidget* all = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(this_one),
                                                               _("qtn_cinerra_all_occurrences"));
  for (GtkWidget* b : {this_one, all}) {
    gtk_widget_set_size_request(b, -1, kTapSize);
    gtk_box_pack_start(GTK_BOX(area), b, FALSE, FALSE, 5);
  }
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(this_one), TRUE);
  gtk_widget_show_all(dialog);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (response == GTK_RESPONSE_OK) {
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(this_one))) {
      UIC_remove_schedule_item(service_id, program_id, type, TRUE, TRUE, &removed, nullptr);
      banner(nullptr, one_icon, one_text);
    } else {
      UIC_remove_schedule_item(service_id, program_id, type, TRUE, FALSE, &removed, nullptr);
      // Used as a printf format with the count as its argument. Recordings have one text for every
      // count; for reminders a count of 3 picks the plural text and a count of 1 the singular one.
      const gchar* format = is_record     ? _("qtn_cinerra_n_recordings_cancelled")
                            : removed > 1 ? _("qtn_cinerra_n_reminders removed")
                                          : _("qtn_cinerra_1_reminder_removed");
      gchar* text = g_strdup_printf(format, removed);
      banner(nullptr, is_record ? "qgn_ind_cnr_rec_all_occ" : "qgn_ind_cnr_remind_all_occ", text);
      g_free(text);
    }
  }
  gtk_widget_destroy(dialog);
  return removed;
}

/* ---- details ---- */

void epg_menu_details(GtkAction*, gpointer view) {
  auto* w = static_cast<epg_widgets_t*>(view);
  GtkTreeModel* model;
  GtkTreeIter iter;
  if (!selected_row(w, &model, &iter)) return;
  Row r;
  read_row(model, &iter, &r);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(_("qtn_cinerra_program_details"), main_window(),
                                                  GTK_DIALOG_MODAL, nullptr, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  add_button(GTK_DIALOG(dialog), "qtn_cinerra_close_button", GTK_RESPONSE_OK);
  // The label follows the reminder state as read when the dialog opened, and so does the branch in
  // the loop below; the two have to agree.
  GtkWidget* second = add_button(
      GTK_DIALOG(dialog),
      r.alarm ? "qtn_cinerra_remove_reminder_button" : "qtn_cinerra_remind_button",
      GTK_RESPONSE_CANCEL);
  // A reminder that exists can still be removed after the start, so the button is disabled just
  // where it would set a new one.
  if (!r.alarm && r.start <= time(nullptr)) gtk_widget_set_sensitive(second, FALSE);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox),
                     details_content(r.title, r.start, r.end, r.description, TRUE), TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  // Closing the window by other means gives a response different from CANCEL and ends the loop as
  // the close button does.
  for (;;) {
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response != GTK_RESPONSE_CANCEL) break;
    if (!r.alarm) {
      epg_menu_remind_this(nullptr, w);
      break;
    }
    // When the user backs out of the question about occurrences nothing was removed, and the
    // details dialog comes up again instead of closing.
    if (epg_menu_remove_reminder(nullptr, w)) break;
  }
  gtk_widget_destroy(dialog);
}

/* ---- favourites ---- */

namespace {

// Columns of both channel lists. FAV_RANK is the rank read from the engine; store_favourites
// ignores it and derives new ranks from the order of the rows.
enum { FAV_TICKED = 0, FAV_TITLE, FAV_CHANNEL_ID, FAV_NUMBER, FAV_RANK, FAV_COLUMNS };

/* Shared by the favourites and sort dialogs; only one of them runs at a time. */
GtkWidget* favview = nullptr;
// epg_set_favorites creates the store and owns a reference to it until it returns;
// epg_sort_favorites may swap it for another one on the way. Callbacks must therefore read this
// pointer afresh and not keep a copy.
GtkListStore* favstore = nullptr;

// A toggle renderer does not change the model by itself, so the tick has to be flipped in the
// store here for the box to change. Nothing reaches the engine until the dialog is left with OK.
void ticked_toggled(GtkCellRendererToggle*, gchar* path, gpointer dialog) {
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(favstore), &iter, path)) return;
  gboolean ticked = FALSE;
  gtk_tree_model_get(GTK_TREE_MODEL(favstore), &iter, FAV_TICKED, &ticked, -1);
  gtk_list_store_set(favstore, &iter, FAV_TICKED, !ticked, -1);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_APPLY, TRUE);
}

void add_hidden(GtkTreeView* view, const gchar* name, gint column) {
  GtkCellRenderer* cell = gtk_cell_renderer_text_new();
  GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(name, cell, "text", column,
                                                                  nullptr);
  gtk_tree_view_column_set_visible(c, FALSE);
  gtk_tree_view_append_column(view, c);
}

void add_title_column(GtkTreeView* view) {
  GtkCellRenderer* cell = gtk_cell_renderer_text_new();
  g_object_set(cell, "xpad", 6, "ypad", 6, "height", kTapSize, nullptr);
  GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes("Title", cell, "text", FAV_TITLE,
                                                                  nullptr);
  // A fixed width keeps the column from growing with the longest title, which would widen the list
  // since it does not scroll sideways.
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(c, 200);
  gtk_tree_view_append_column(view, c);
}

GtkWidget* scrolled(GtkWidget* child) {
  GtkWidget* s = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(s), GTK_SHADOW_IN);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(s), child);
  return s;
}

// What one arrow button needs to know. Both instances live on the stack of epg_sort_favorites,
// which destroys the dialog and its buttons before it returns.
struct SortMove {
  GtkTreeView* view;
  gboolean up;
};

// Swaps the selected row with its neighbour. At the top or bottom end there is no neighbour and
// nothing happens.
void move_row(GtkWidget*, gpointer data) {
  auto* m = static_cast<SortMove*>(data);
  GtkTreeModel* model;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(m->view), &model, &iter)) return;
  // A copy is moved on to the neighbour, because gtk_tree_model_iter_next makes its iterator
  // invalid at the last row and iter is still needed for the move.
  GtkTreeIter other = iter;
  if (m->up) {
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    // gtk_tree_path_prev returns FALSE on the first row, which keeps the lookup from running
    // there.
    gboolean has = gtk_tree_path_prev(path) && gtk_tree_model_get_iter(model, &other, path);
    gtk_tree_path_free(path);
    if (has) gtk_list_store_move_before(GTK_LIST_STORE(model), &iter, &other);
  } else if (gtk_tree_model_iter_next(model, &other)) {
    gtk_list_store_move_after(GTK_LIST_STORE(model), &iter, &other);
  }
}

/* The ticked channels in an order the user chooses; on OK they lead the
 * favourites store, the others follow in their order. */
void epg_sort_favorites(GtkWindow* parent) {
  GtkListStore* sorted = gtk_list_store_new(FAV_COLUMNS, G_TYPE_INT, G_TYPE_STRING, G_TYPE_INT,
                                            G_TYPE_INT, G_TYPE_INT);
  GtkTreeIter iter;
  for (gboolean more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(favstore), &iter); more;
       more = gtk_tree_model_iter_next(GTK_TREE_MODEL(favstore), &iter)) {
    gboolean ticked = FALSE;
    gchar* title = nullptr;
    gint id = 0, number = 0, rank = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(favstore), &iter, FAV_TICKED, &ticked, FAV_TITLE, &title,
                       FAV_CHANNEL_ID, &id, FAV_NUMBER, &number, FAV_RANK, &rank, -1);
    if (ticked)
      gtk_list_store_insert_with_values(sorted, nullptr, -1, FAV_TICKED, 1, FAV_TITLE, title,
                                        FAV_CHANNEL_ID, id, FAV_NUMBER, number, FAV_RANK, rank, -1);
    g_free(title);
  }
  // The view takes its own reference on the store; the one from creation is released at the end of
  // the function, after the last read.
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(sorted));
  gtk_widget_set_name(view, "cinerra_favourites_sort");
  // Dragging rewrites the order of the rows in the store just as the arrow buttons do, so the
  // result can be read from the store either way.
  gtk_tree_view_set_reorderable(GTK_TREE_VIEW(view), TRUE);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  add_title_column(GTK_TREE_VIEW(view));
  add_hidden(GTK_TREE_VIEW(view), "channelID", FAV_CHANNEL_ID);

  GtkWidget* dialog = gtk_dialog_new_with_buttons(_("qtn_cinerra_sort_favorite_channels"), parent,
                                                  GTK_DIALOG_MODAL, nullptr, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  add_button(GTK_DIALOG(dialog), "qtn_cinerra_ok_button", GTK_RESPONSE_OK);
  add_button(GTK_DIALOG(dialog), "qtn_cinerra_cancel_button", GTK_RESPONSE_CANCEL);
  GtkWidget* row = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(row), scrolled(view), TRUE, TRUE, 0);
  GtkWidget* column = gtk_vbox_new(FALSE, 6);
  // The empty label takes the spare height and pushes the arrow buttons to the bottom.
  gtk_box_pack_start(GTK_BOX(column), gtk_label_new(""), TRUE, TRUE, 0);
  SortMove up{GTK_TREE_VIEW(view), TRUE}, down{GTK_TREE_VIEW(view), FALSE};
  for (SortMove* m : {&up, &down}) {
    GtkWidget* b = gtk_button_new();
    gtk_widget_set_name(b, m->up ? "cinerra_sort_up" : "cinerra_sort_down");
    gtk_container_add(GTK_CONTAINER(b),
                      gtk_image_new_from_stock(m->up ? GTK_STOCK_GO_UP : GTK_STOCK_GO_DOWN,
                                               GTK_ICON_SIZE_DIALOG));
    gtk_widget_set_size_request(b, 56, 56);
    g_signal_connect(b, "clicked", G_CALLBACK(move_row), m);
    gtk_box_pack_start(GTK_BOX(column), b, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(row), column, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), row, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    GtkListStore* next = gtk_list_store_new(FAV_COLUMNS, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_INT,
                                            G_TYPE_INT, G_TYPE_INT);
    // Serves both sources although their tick columns differ in type, one integer and one boolean:
    // gboolean is a gint, so the same variable can receive either. Rows are appended, so the order
    // of the two calls is the order of the result.
    auto copy = [next](GtkTreeModel* from, gboolean only_unticked) {
      GtkTreeIter it;
      for (gboolean more = gtk_tree_model_get_iter_first(from, &it); more;
           more = gtk_tree_model_iter_next(from, &it)) {
        gint ticked = 0;
        gchar* title = nullptr;
        gint id = 0, number = 0, rank = 0;
        gtk_tree_model_get(from, &it, FAV_TICKED, &ticked, FAV_TITLE, &title, FAV_CHANNEL_ID, &id,
                           FAV_NUMBER, &number, FAV_RANK, &rank, -1);
        if (!only_unticked || !ticked)
          gtk_list_store_insert_with_values(next, nullptr, -1, FAV_TICKED, ticked != 0, FAV_TITLE,
                                            title, FAV_CHANNEL_ID, id, FAV_NUMBER, number, FAV_RANK,
                                            rank, -1);
        g_free(title);
      }
    };
    copy(GTK_TREE_MODEL(sorted), FALSE);
    // Must follow the sorted rows and take just the unticked ones; without the filter the ticked
    // channels would appear twice.
    copy(GTK_TREE_MODEL(favstore), TRUE);
    // Drops the reference held through favstore. The view still holds its own on the old store
    // until the new model is set two lines below.
    g_object_unref(favstore);
    favstore = next;
    gtk_tree_view_set_model(GTK_TREE_VIEW(favview), GTK_TREE_MODEL(favstore));
  }
  gtk_widget_destroy(dialog);
  g_object_unref(sorted);
}

// Makes the selection in the favourites list match the ticks. It is needed after sorting, since a
// newly set model starts without a selection.
void select_ticked() {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(favview));
  gtk_tree_selection_unselect_all(selection);
  GtkTreeIter iter;
  for (gboolean more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(favstore), &iter); more;
       more = gtk_tree_model_iter_next(GTK_TREE_MODEL(favstore), &iter)) {
    gboolean ticked = FALSE;
    gtk_tree_model_get(GTK_TREE_MODEL(favstore), &iter, FAV_TICKED, &ticked, -1);
    if (ticked) gtk_tree_selection_select_iter(selection, &iter);
  }
}

// Writes the list back to the engine as ranks: ticked rows get 1000000, 999999 and so on from top
// to bottom, the others get 0. For the order D, B, A, C with D and B ticked, D gets 1000000, B
// 999999, A and C 0. Returns how many ticked channels it handled.
gint store_favourites(gint service_id) {
  gint rank = 1000000, count = 0;
  GtkTreeIter iter;
  for (gboolean more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(favstore), &iter); more;
       more = gtk_tree_model_iter_next(GTK_TREE_MODEL(favstore), &iter)) {
    gboolean ticked = FALSE;
    gint id = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(favstore), &iter, FAV_TICKED, &ticked, FAV_CHANNEL_ID, &id,
                       -1);
    channel_data_t* channel = nullptr;
    GError* error = nullptr;
    // A channel that can't be read is skipped without using up a rank, so the ranks stay
    // consecutive.
    if (!UIC_get_channel_details(service_id, id, &channel, &error)) {
      g_clear_error(&error);
      if (channel != nullptr) UIC_free_channel_data(channel);
      continue;
    }
    // The status field doubles as the rank: 0 is no favourite, and among favourites the larger
    // number comes first, which is how epg_set_favorites sorts them.
    channel->status = static_cast<channel_status>(ticked ? rank-- : 0);
    if (ticked) ++count;
    if (!UIC_modify_channel(service_id, channel, &error)) g_clear_error(&error);
    UIC_free_channel_data(channel);
  }
  return count;
}

}  // namespace

// Lets the user tick and order the favourites. Returns -1 when the channels can't be read or the
// user cancels, otherwise the number of favourites; 0 is a valid answer, meaning that OK was
// pressed with nothing ticked. Callers must keep the two cases apart.
gint epg_set_favorites(gint service_id) {
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  GError* error = nullptr;
  if (!UIC_get_channel_ids(service_id, FALSE, ids, &error) || ids->len == 0) {
    g_clear_error(&error);
    g_array_free(ids, TRUE);
    return -1;
  }
  struct Channel {
    gint rank, id, number;
    // A copy of its own, because the channel data holding the original is freed right after the
    // row is made.
    std::string title;
  };
  std::vector<Channel> channels;
  for (guint i = 0; i < ids->len; ++i) {
    channel_data_t* c = nullptr;
    // A failed read ends the loading, and the dialog shows the channels gathered so far. Those not
    // loaded are not in the store, so store_favourites leaves their status alone.
    if (!UIC_get_channel_details(service_id, g_array_index(ids, gint, i), &c, &error)) {
      g_clear_error(&error);
      if (c != nullptr) UIC_free_channel_data(c);
      break;
    }
    channels.push_back({static_cast<gint>(c->status), static_cast<gint>(c->channelID),
                        static_cast<gint>(c->channelNumber), c->title != nullptr ? c->title : ""});
    UIC_free_channel_data(c);
  }
  g_array_free(ids, TRUE);
  if (channels.empty()) return -1;
  // Favourites come first, highest rank on top. The sort has to be stable so that the others,
  // which share rank 0, stay in the engine's order: ranks 999999, 0, 1000000, 0 put the third
  // channel first, then the first, second and fourth.
  std::stable_sort(channels.begin(), channels.end(),
                   [](const Channel& a, const Channel& b) { return a.rank > b.rank; });
  favstore = gtk_list_store_new(FAV_COLUMNS, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT,
                                G_TYPE_INT);
  for (const Channel& c : channels)
    gtk_list_store_insert_with_values(favstore, nullptr, -1, FAV_TICKED, c.rank > 0, FAV_TITLE,
                                      c.title.c_str(), FAV_CHANNEL_ID, c.id, FAV_NUMBER, c.number,
                                      FAV_RANK, c.rank, -1);

  GtkWidget* dialog = gtk_dialog_new_with_buttons(_("qtn_cinerra_favorite_channels"), main_window(),
                                                  GTK_DIALOG_MODAL, nullptr, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  add_button(GTK_DIALOG(dialog), "qtn_cinerra_ok_button", GTK_RESPONSE_OK);
  add_button(GTK_DIALOG(dialog), "qtn_cinerra_sort_button", GTK_RESPONSE_APPLY);
  add_button(GTK_DIALOG(dialog), "qtn_cinerra_cancel_button", GTK_RESPONSE_CANCEL);
  favview = gtk_tree_view_new_with_model(GTK_TREE_MODEL(favstore));
  gtk_widget_set_name(favview, "cinerra_favourites");
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(favview), FALSE);
  // select_ticked selects one row for each tick, which the default single mode would not allow.
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(favview)),
                              GTK_SELECTION_MULTIPLE);
  GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
  // The renderer must be activatable, or taps on the box would not emit "toggled".
  g_object_set(toggle, "activatable", TRUE, "radio", FALSE, "xpad", 6, "ypad", 6, "width", kTapSize,
               "height", kTapSize, nullptr);
  g_signal_connect(toggle, "toggled", G_CALLBACK(ticked_toggled), dialog);
  gtk_tree_view_append_column(
      GTK_TREE_VIEW(favview),
      gtk_tree_view_column_new_with_attributes("", toggle, "active", FAV_TICKED, nullptr));
  add_title_column(GTK_TREE_VIEW(favview));
  add_hidden(GTK_TREE_VIEW(favview), "channelID", FAV_CHANNEL_ID);
  add_hidden(GTK_TREE_VIEW(favview), "channel number", FAV_NUMBER);
  add_hidden(GTK_TREE_VIEW(favview), "fav number", FAV_RANK);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), scrolled(favview), TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(favview)));
  gint result = -1;
  for (;;) {
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == GTK_RESPONSE_APPLY) {
      // Changes just the store behind the list. The dialog runs on afterwards, so a new order can
      // still be dropped with Cancel.
      epg_sort_favorites(GTK_WINDOW(dialog));
      select_ticked();
      continue;
    }
    // Any response other than OK leaves the result at -1 and the engine unchanged.
    if (response == GTK_RESPONSE_OK) result = store_favourites(service_id);
    break;
  }
  gtk_widget_destroy(dialog);
  // The list went with the dialog, so the shared pointer is cleared before it can be used again;
  // the store outlives the dialog through the reference released next.
  favview = nullptr;
  g_object_unref(favstore);
  favstore = nullptr;
  return result;
}

// Both radio items emit "toggled" on a change, the one going off and the one coming on. The check
// lets just the newly active item switch the view; without it a single tap would switch it twice.
void epg_menu_all_channels(GtkAction*, gpointer view) {
  auto* w = static_cast<epg_widgets_t*>(view);
  if (radio_active(w, "Favorites")) return; /* the other item's notification */
  w->favorites = FALSE;
  w->fav_change_action = TRUE;
  epg_switch_view_mode(w);
}

// Shows the favourites, or first offers to choose some when there are none. If the user declines
// or cancels, the menu is set back to AllChannels, and that in turn runs epg_menu_all_channels,
// which restores the view.
void epg_menu_favorites(GtkAction*, gpointer view) {
  auto* w = static_cast<epg_widgets_t*>(view);
  if (radio_active(w, "AllChannels")) return;
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  GError* error = nullptr;
  if (!UIC_get_channel_ids(static_cast<gint>(w->serviceID), TRUE, ids, &error))
    g_clear_error(&error);
  // When the ids can't be read the array is still empty, so a failure is treated like having no
  // favourites.
  guint count = ids->len;
  g_array_free(ids, TRUE);
  if (count == 0) {
    GtkWidget* note = talvik_note_new_confirmation_add_buttons(
        main_window(), _("qtn_cinerra_no_favorite_channels_selected"), _("qtn_cinerra_ok_button"),
        GTK_RESPONSE_OK, _("qtn_cinerra_cancel_button"), GTK_RESPONSE_CANCEL, nullptr);
    gint response = gtk_dialog_run(GTK_DIALOG(note));
    gtk_widget_destroy(note);
    if (response != GTK_RESPONSE_OK) {
      make_active(w, "AllChannels");
      return;
    }
    gint chosen = epg_set_favorites(static_cast<gint>(w->serviceID));
    if (chosen < 0) {
      make_active(w, "AllChannels");
      return;
    }
    w->favorites = chosen > 0 && !radio_active(w, "AllChannels");
    if (chosen == 0) make_active(w, "AllChannels");
  } else {
    w->favorites = TRUE;
  }
  w->fav_change_action = TRUE;
  epg_switch_view_mode(w);
}

// Edits the favourites without changing the mode the user is in: with AllChannels active, choosing
// three channels leaves favorites FALSE. The view is still switched again, so a new order or
// selection is picked up. A negative result means nothing was stored and nothing needs redrawing.
void epg_menu_set_favorites(GtkAction*, gpointer view) {
  auto* w = static_cast<epg_widgets_t*>(view);
  gint chosen = epg_set_favorites(static_cast<gint>(w->serviceID));
  if (chosen < 0) return;
  w->favorites = chosen > 0 && !radio_active(w, "AllChannels");
  w->fav_change_action = TRUE;
  epg_switch_view_mode(w);
}

/* ---- search ---- */

namespace {

// Columns of the result list. S_TIME and S_DATE are texts for display; S_START and S_END keep the
// raw seconds, which the checks against the clock and the details dialog use.
enum {
  S_RECORD_MARK = 0,
  S_REMIND_MARK,
  S_TITLE,
  S_PROGRAM_ID,
  S_CHANNEL,
  S_TIME,
  S_DATE,
  S_DESC,
  S_START,
  S_END,
  S_COLUMNS
};

// State shared by the handlers of the search dialog. It lives on the stack of epg_do_search, which
// runs the dialog modally and destroys it before returning, so the handlers must not keep a
// pointer to it. record_button is nullptr where recording is not offered.
struct SearchDialog {
  GtkWidget* entry;
  GtkWidget* search_button;
  GtkTreeSelection* selection;
  GtkWidget* dialog;
  GtkWidget* details_button;
  GtkWidget* record_button;
  GtkWidget* remind_button;
  GtkListStore* store;
  gboolean favorites;
  gint service_id;
  gboolean changed;
};

// A row that carries a message instead of a program. The id of -1 makes selected_result reject it,
// so no command can act on it.
void message_row(SearchDialog* s, const gchar* text) {
  gtk_list_store_insert_with_values(s->store, nullptr, -1, S_PROGRAM_ID, -1, S_CHANNEL, text,
                                    S_TITLE, "", -1);
}

void pending_events() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// TRUE just for a selected row with a real program. On FALSE the iterator may be unset, or may
// point to a message row.
gboolean selected_result(SearchDialog* s, GtkTreeIter* iter, gint* program_id) {
  GtkTreeModel* model;
  if (!gtk_tree_selection_get_selected(s->selection, &model, iter)) return FALSE;
  gtk_tree_model_get(model, iter, S_PROGRAM_ID, program_id, -1);
  return *program_id > 0;
}

// Called by the selection's "changed" signal and directly from search_step with nullptr, which is
// why the first argument must stay unused.
void update_buttons(GtkTreeSelection*, gpointer data) {
  auto* s = static_cast<SearchDialog*>(data);
  GtkTreeIter iter;
  gint id = -1;
  gboolean program = selected_result(s, &iter, &id);
  GdkPixbuf *rec = nullptr, *rem = nullptr;
  // Reading a pixbuf column adds a reference that is released at the end. An empty cell gives
  // nullptr, which here means that nothing is scheduled yet.
  if (program)
    gtk_tree_model_get(GTK_TREE_MODEL(s->store), &iter, S_RECORD_MARK, &rec, S_REMIND_MARK, &rem,
                       -1);
  gtk_widget_set_sensitive(s->details_button, program);
  // Recording also needs a network connection, while a reminder can be set without one.
  if (s->record_button != nullptr)
    gtk_widget_set_sensitive(s->record_button, program && rec == nullptr && network_connected());
  gtk_widget_set_sensitive(s->remind_button, program && rem == nullptr);
  if (rec != nullptr) g_object_unref(rec);
  if (rem != nullptr) g_object_unref(rem);
}

void entry_changed(GtkEditable* entry, gpointer data) {
  auto* s = static_cast<SearchDialog*>(data);
  gtk_widget_set_sensitive(s->search_button, gtk_entry_get_text(GTK_ENTRY(entry))[0] != '\0');
}

void search_step(GtkWidget*, gpointer data) {
  auto* s = static_cast<SearchDialog*>(data);
  banner(s->dialog, nullptr, _("qtn_cinerra_info_searching"));
  // The search below blocks the main loop, so the waiting events are handled first to get the
  // banner onto the screen.
  pending_events();
  gtk_button_set_label(GTK_BUTTON(s->search_button), _("qtn_cinerra_stop_search"));
  // The entry owns the text it returns and may replace it on an edit, so the search gets a copy.
  gchar* text = g_strdup(gtk_entry_get_text(GTK_ENTRY(s->entry)));
  epg_search_into(s->service_id, text, s->favorites, s->store);
  g_free(text);
  gtk_button_set_label(GTK_BUTTON(s->search_button), _("qtn_cinerra_search_button"));
  // The old rows are gone after a search, so the buttons are matched to whatever is selected now.
  update_buttons(nullptr, s);
}

}  // namespace

// Fills the store with the programs that match, with channel names and marks for what is
// scheduled. FALSE means the search itself failed, and the store then still shows its previous
// content; it is cleared just after a search that worked. Finding nothing is a success that leaves
// a message row.
gboolean epg_search_into(gint service_id, const gchar* text, gboolean favorites,
                         GtkListStore* store) {
  GList* programs = nullptr;
  if (!UIC_search(service_id, -1, const_cast<gchar*>(text), nullptr, &programs, nullptr))
    return FALSE;
  gtk_list_store_clear(store);
  if (programs == nullptr)
    gtk_list_store_insert_with_values(store, nullptr, -1, S_PROGRAM_ID, -1, S_CHANNEL,
                                      _("qtn_cinerra_no_matches"), S_TITLE, "", -1);
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  GError* error = nullptr;
  if (!UIC_get_channel_ids(service_id, favorites, ids, &error)) {
    g_clear_error(&error);
    g_array_free(ids, TRUE);
    g_list_free_full(programs, reinterpret_cast<GDestroyNotify>(UIC_free_program_data));
    return TRUE;
  }
  // Titles by channel id, gathered once so that the loop over the programs needs no engine call
  // for each row. With favorites set it holds favourites alone and also serves as the filter.
  std::map<gint, std::string> channel_titles;
  for (guint i = 0; i < ids->len; ++i) {
    channel_data_t* c = nullptr;
    if (!UIC_get_channel_details(service_id, g_array_index(ids, gint, i), &c, &error)) {
      g_clear_error(&error);
      if (c != nullptr) UIC_free_channel_data(c);
      break;
    }
    channel_titles[static_cast<gint>(c->channelID)] = c->title != nullptr ? c->title : "";
    UIC_free_channel_data(c);
  }
  g_array_free(ids, TRUE);
  if (!channel_titles.empty()) {
    GList* items = scm_get_items_atfer(0);
    // The maps point into the list items, so that list may be freed just after the last lookup. If
    // a program has several items of one kind, the last one in the list counts.
    std::map<gint, ScheduleItem*> reminders, recordings;
    for (GList* l = items; l != nullptr; l = l->next) {
      auto* item = static_cast<ScheduleItem*>(l->data);
      if (item->service_id != service_id) continue;
      (item->type == SCM_TYPE_RECORD ? recordings : reminders)[item->program_id] = item;
    }
    GdkPixbuf* marks[4] = {ui_graphics_cache_get_pixbuf("qgn_ind_cnr_remind"),
                           ui_graphics_cache_get_pixbuf("qgn_ind_cnr_remind_all_occ"),
                           ui_graphics_cache_get_pixbuf("qgn_ind_cnr_rec"),
                           ui_graphics_cache_get_pixbuf("qgn_ind_cnr_rec_all_occ")};
    /* Detached while filling, so the list is drawn once. */
    g_object_ref(store);
    for (GList* l = programs; l != nullptr; l = l->next) {
      auto* p = static_cast<program_data_t*>(l->data);
      auto channel = channel_titles.find(static_cast<gint>(p->channelRef));
      // A missing title drops the program when searching favourites; otherwise the row is kept and
      // its channel name left empty.
      if (favorites && channel == channel_titles.end()) continue;
      gint start = static_cast<gint>(p->startTime);
      time_t t = p->startTime;
      struct tm local;
      localtime_r(&t, &local);
      // The time needs five characters and the date ten, plus the terminator, so both buffers are
      // large enough.
      char hm[8], date[16];
      strftime(hm, sizeof hm, "%H:%M", &local);
      strftime(date, sizeof date, "%d.%m.%Y", &local);
      GdkPixbuf* remind = nullptr;
      GdkPixbuf* record = nullptr;
      auto rem = reminders.find(static_cast<gint>(p->programID));
      // A recurring_id other than 0 marks a series. Reminders use marks 0 and 1, recordings 2 and
      // 3, so a program in a recurring recording gets marks[3].
      if (rem != reminders.end()) remind = marks[rem->second->recurring_id != 0 ? 1 : 0];
      auto rec = recordings.find(static_cast<gint>(p->programID));
      if (rec != recordings.end()) record = marks[rec->second->recurring_id != 0 ? 3 : 2];
      gtk_list_store_insert_with_values(
          store, nullptr, -1, S_RECORD_MARK, record, S_REMIND_MARK, remind, S_TITLE,
          p->title != nullptr ? p->title : "", S_PROGRAM_ID, static_cast<gint>(p->programID),
          S_CHANNEL, channel != channel_titles.end() ? channel->second.c_str() : "", S_TIME, hm,
          S_DATE, date, S_DESC, p->description != nullptr ? p->description : "", S_START, start,
          S_END, static_cast<gint>(p->endTime), -1);
    }
    g_object_unref(store);
    // The rows hold references of their own, so the four obtained for the loop are given back.
    for (GdkPixbuf* m : marks) g_object_unref(m);
    scm_free_schedule_list(items);
  }
  g_list_free_full(programs, reinterpret_cast<GDestroyNotify>(UIC_free_program_data));
  return TRUE;
}

// The types must follow the S_ columns in number and order; a new column has to be added in both
// places.
GtkListStore* epg_search_store_new(void) {
  return gtk_list_store_new(S_COLUMNS, GDK_TYPE_PIXBUF, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_INT,
                            G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT,
                            G_TYPE_INT);
}

namespace {

/* The search result under the cursor with its start, title and one of its
 * marks, read once for the record and remind steps. */
struct PickedResult {
  GtkTreeIter iter{};
  gint id = -1;
  gint start = 0;
  gchar* title = nullptr;
  GdkPixbuf* mark = nullptr;
  PickedResult() = default;
  PickedResult(const PickedResult&) = delete;
  PickedResult& operator=(const PickedResult&) = delete;
  ~PickedResult() {
    if (mark != nullptr) g_object_unref(mark);
    g_free(title);
  }
};

// mark_column picks the mark to read, S_RECORD_MARK or S_REMIND_MARK. On false the user has
// already been told, so the caller just returns.
bool pick_result(SearchDialog* s, gint mark_column, PickedResult* r) {
  if (!selected_result(s, &r->iter, &r->id)) {
    banner(nullptr, nullptr, _("qtn_cinerra_no_program_selected"));
    return false;
  }
  gtk_tree_model_get(GTK_TREE_MODEL(s->store), &r->iter, S_START, &r->start, S_TITLE, &r->title,
                     mark_column, &r->mark, -1);
  return true;
}

// The store takes a reference of its own, so the one from the cache is released here.
void set_mark(SearchDialog* s, GtkTreeIter* iter, gint mark_column, const gchar* icon) {
  GdkPixbuf* pixbuf = ui_graphics_cache_get_pixbuf(icon);
  gtk_list_store_set(s->store, iter, mark_column, pixbuf, -1);
  g_object_unref(pixbuf);
}

// Refuses a program that has started or is already being recorded. On success the row gets its
// mark, which makes update_buttons keep the button off for it from then on.
void record_step(GtkWidget*, gpointer data) {
  auto* s = static_cast<SearchDialog*>(data);
  PickedResult r;
  if (!pick_result(s, S_RECORD_MARK, &r)) return;
  if (r.start < time(nullptr)) {
    banner(s->dialog, nullptr, _("qtn_cinerra_starting_time_past"));
  } else if (r.mark != nullptr) {
    banner(s->dialog, nullptr, _("qtn_cinerra_reminder_already_set"));
  } else {
    // Lets the dialog repaint before the engine call. A list store iterator stays valid while its
    // row exists, so r.iter can still be used for the mark afterwards.
    pending_events();
    if (UIC_add_schedule_item(s->service_id, r.id, SCM_TYPE_RECORD, FALSE, nullptr)) {
      s->changed = TRUE;
      banner_with_title(s->dialog, "qgn_ind_cnr_rec", "qtn_cinerra_recording_set_to_one", r.title);
      set_mark(s, &r.iter, S_RECORD_MARK, "qgn_ind_cnr_rec");
    } else {
      banner(s->dialog, nullptr, "Connection to the backend could not be established.");
    }
    // Stays off until update_buttons runs again, on a change of selection or after the next
    // search.
    gtk_widget_set_sensitive(s->record_button, FALSE);
  }
}

void remind_step(GtkWidget*, gpointer data) {
  auto* s = static_cast<SearchDialog*>(data);
  PickedResult r;
  if (!pick_result(s, S_REMIND_MARK, &r)) return;
  // Stricter than the check for recordings, as the lead time has to fit in as well: at time 1000
  // and with a lead of 300, a program must start at 1300 or later.
  if (r.start < time(nullptr) + kRemindLead) {
    banner(s->dialog, nullptr, _("qtn_cinerra_starting_time_past"));
  } else if (r.mark != nullptr) {
    banner(nullptr, nullptr, _("qtn_cinerra_reminder_already_set"));
  } else if (UIC_add_schedule_item(s->service_id, r.id, SCM_TYPE_ALARM, FALSE, nullptr)) {
    s->changed = TRUE;
    banner_with_title(s->dialog, "qgn_ind_cnr_remind", "qtn_cinerra_reminder_set_to_one", r.title);
    pending_events();
    set_mark(s, &r.iter, S_REMIND_MARK, "qgn_ind_cnr_remind");
    gtk_widget_set_sensitive(s->remind_button, FALSE);
  }
}

// Uses the values stored in the row, so no engine call is needed. Both strings are allocated by
// the read and freed once the dialog is gone.
void show_result_details(SearchDialog* s) {
  GtkTreeIter iter;
  gint id = -1;
  if (!selected_result(s, &iter, &id)) return;
  gchar *title = nullptr, *desc = nullptr;
  gint start = 0, end = 0;
  gtk_tree_model_get(GTK_TREE_MODEL(s->store), &iter, S_TITLE, &title, S_DESC, &desc, S_START,
                     &start, S_END, &end, -1);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(_("qtn_cinerra_program_details"), main_window(),
                                                  GTK_DIALOG_MODAL, nullptr, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  add_button(GTK_DIALOG(dialog), "qtn_cinerra_close_button", GTK_RESPONSE_OK);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox),
                     details_content(title, start, end, desc, FALSE), TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_free(title);
  g_free(desc);
}

GtkTreeViewColumn* text_column(GtkTreeView* view, const gchar* name, gint column, gint width) {
  GtkCellRenderer* cell = gtk_cell_renderer_text_new();
  g_object_set(cell, "xpad", 6, "ypad", 6, "height", kTapSize, nullptr);
  GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(name, cell, "text", column,
                                                                  nullptr);
  // A width of 0 or less leaves the column to size itself to its content.
  if (width > 0) {
    gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(c, width);
  }
  gtk_tree_view_append_column(view, c);
  return c;
}

}  // namespace

// Runs the search dialog until it is closed. Returns TRUE when a recording or a reminder was set
// in it, so the caller knows that its own lists may be out of date.
gboolean epg_do_search(gint service_id, service_type s_type, gboolean favorites) {
  // Zeroes all members; the tests for a null record_button below depend on it.
  SearchDialog s{};
  s.service_id = service_id;
  s.favorites = favorites;
  gboolean can_record = FALSE;
  // Just a live TV service is asked for its capabilities. For other types the record button is
  // never created, and that includes the program guide type which epg_menu_search passes.
  if (s_type == SERVICE_TYPE_LIVETV) {
    service_data_t* service = nullptr;
    service_details_t* details = nullptr;
    if (UIC_get_service_details(service_id, &service, &details, nullptr) && service != nullptr)
      can_record = (service->c_type & CAP_SCHEDULE_MODIFICATION) != 0;
    UIC_free_service(service, details);
    g_free(service);
    g_free(details);
  }
  s.store = epg_search_store_new();
  message_row(&s, _("qtn_cinerra_no_data"));
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(s.store));
  gtk_widget_set_name(view, "cinerra_search_results");
  GtkTreeView* v = GTK_TREE_VIEW(view);
  gtk_tree_view_set_headers_visible(v, FALSE);
  gtk_tree_view_append_column(
      v, gtk_tree_view_column_new_with_attributes("record icon", gtk_cell_renderer_pixbuf_new(),
                                                  "pixbuf", S_RECORD_MARK, nullptr));
  gtk_tree_view_append_column(
      v, gtk_tree_view_column_new_with_attributes("icon", gtk_cell_renderer_pixbuf_new(), "pixbuf",
                                                  S_REMIND_MARK, nullptr));
  text_column(v, "Name", S_TITLE, 200);
  text_column(v, "Channel Name", S_CHANNEL, 150);
  text_column(v, "Time", S_TIME, 80);
  text_column(v, "Date", S_DATE, 150);
  s.selection = gtk_tree_view_get_selection(v);

  s.dialog = gtk_dialog_new_with_buttons(_("qtn_cinerra_search_dialog"), main_window(),
                                         GTK_DIALOG_MODAL, nullptr, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(s.dialog), 500, 300);
  s.details_button = add_button(GTK_DIALOG(s.dialog), "qtn_cinerra_details_button", 1);
  /* Recording needs a service whose server takes schedule changes. */
  if (can_record)
    s.record_button = add_button(GTK_DIALOG(s.dialog), "qtn_cinerra_record_button", 2);
  s.remind_button = add_button(GTK_DIALOG(s.dialog), "qtn_cinerra_remind_button", 3);
  add_button(GTK_DIALOG(s.dialog), "qtn_cinerra_close_button", GTK_RESPONSE_CANCEL);
  for (GtkWidget* b : {s.details_button, s.record_button, s.remind_button})
    if (b != nullptr) gtk_widget_set_sensitive(b, FALSE);

  GtkWidget* content = gtk_vbox_new(FALSE, 10);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
  GtkWidget* row = gtk_hbox_new(FALSE, 20);
  s.entry = gtk_entry_new();
  gtk_widget_set_size_request(s.entry, -1, kTapSize);
  s.search_button = gtk_button_new_with_label(_("qtn_cinerra_search_button"));
  finger_sized(s.search_button);
  gtk_widget_set_sensitive(s.search_button, FALSE);
  gtk_box_pack_start(GTK_BOX(row), s.entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), s.search_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(s.dialog)->vbox), content, TRUE, TRUE, 0);

  g_signal_connect(s.entry, "changed", G_CALLBACK(entry_changed), &s);
  // The handlers act on "pressed". The record and remind buttons also belong to the dialog, so a
  // completed click on them sends a response as well, which the loop below has to absorb.
  g_signal_connect(s.search_button, "pressed", G_CALLBACK(search_step), &s);
  if (s.record_button != nullptr)
    g_signal_connect(s.record_button, "pressed", G_CALLBACK(record_step), &s);
  g_signal_connect(s.remind_button, "pressed", G_CALLBACK(remind_step), &s);
  g_signal_connect(s.selection, "changed", G_CALLBACK(update_buttons), &s);
  gtk_widget_show_all(s.dialog);
  gtk_widget_grab_focus(s.entry);
  for (;;) {
    gint response = gtk_dialog_run(GTK_DIALOG(s.dialog));
    if (response == 1) {
      show_result_details(&s);
      continue;
    }
    // The work was already done by record_step or remind_step, so these responses just keep the
    // dialog open.
    if (response == 2 || response == 3) continue;
    break;
  }
  // Destroying the dialog also ends the signals that carry the address of s, so it has to happen
  // before s goes out of scope.
  gtk_widget_destroy(s.dialog);
  g_object_unref(s.store);
  return s.changed;
}

void epg_menu_search(GtkAction*, gpointer view) {
  auto* w = static_cast<epg_widgets_t*>(view);
  epg_do_search(static_cast<gint>(w->serviceID), SERVICE_TYPE_PROGRAM_GUIDE, w->favorites);
  // Goes through the click handler of the channel group shown last to bring the view up to date
  // after the search. A stored number of 0 is raised to 1, so there is a group to show in any
  // case.
  if (w->fixed_full != nullptr)
    epg_ch_box_clicked(nullptr, nullptr, GINT_TO_POINTER(MAX(w->ch_last_active_button, 1)));
}

/* ---- refresh ---- */

namespace {

void set_pane_title(epg_widgets_t* w, const gchar* text) {
  preview_pane_set_header_text(PREVIEW_PANE(w->fixed_pre), text);
}

// What the worker hands to the main loop. It carries the view's token and not its pointer, because
// the view can be gone by the time the result is applied.
struct RefreshResult {
  guint token;
  UIC_service_status_t status;
};

const gchar* refresh_error_text(UIC_service_status_t status) {
  switch (status) {
    case UIC_SERVICE_FILE_NOT_FOUND:
      return "Service file not found";
    case UIC_SERVICE_AUTHENTICATION_FAILED:
      return "Authentication failed";
    case UIC_SERVICE_NO_CONNECTION:
      return "Connection failed";
    case UIC_SERVICE_PARSING_FAILED:
      return "Service parsing failed";
    case UIC_SERVICE_COULDNT_CONNECT_SERVER:
      return "Unable to refresh program guide. Try again later.";
    default:
      return "Unknown error";
  }
}

/* On the main loop, under the GDK lock: a view removed meanwhile is not
 * found by its token and nothing happens. */
gboolean apply_refresh_result(gpointer data) {
  auto* r = static_cast<RefreshResult*>(data);
  epg_widgets_t* w = epg_view_of_token(r->token);
  if (w != nullptr) {
    // Cleared even when the view is not on screen, or it would still count as updating when it is
    // shown again. The widgets are touched further down, and just for an active view.
    w->updating = FALSE;
    set_pane_title(w, w->title);
    if (w->activated && w->fixed_full != nullptr) {
      // A refresh stopped by the user is handled like a finished one: the channels are read again
      // and no error is shown.
      if (r->status == UIC_SERVICE_OK || r->status == UIC_SERVICE_USER_STOP) {
        // Emptied first, so that ids from before the refresh can't remain beside the new ones.
        g_array_set_size(w->channel_array, 0);
        GError* error = nullptr;
        if (!UIC_get_channel_ids(static_cast<gint>(w->serviceID), w->favorites, w->channel_array,
                                 &error)) {
          g_clear_error(&error);
        } else {
          epg_redraw_title_bar(w);
          /* The channels may be others now: the full view is rebuilt on
           * the day and group shown. */
          epg_deactivate(w->fullview);
          epg_activate(w->fullview);
        }
      } else {
        epg_redraw_title_bar(w);
        banner(nullptr, nullptr, refresh_error_text(r->status));
      }
    }
  }
  // Allocated in epg_refresh_ready and owned by this callback, which runs once because it removes
  // its source; it is freed also when the view was not found.
  g_free(r);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Called on the engine's worker, so it must not touch widgets or the view. It just packs the
// result; gdk_threads_add_idle then runs apply_refresh_result on the main loop with the GDK lock
// held.
void epg_refresh_ready(gint, UIC_service_status_t status, gpointer view_token) {
  auto* r = g_new0(RefreshResult, 1);
  r->token = GPOINTER_TO_UINT(view_token);
  r->status = status;
  gdk_threads_add_idle(apply_refresh_result, r);
}

// Starts the refresh and returns at once. The token travels as the callback's data, so a view
// closed in the meantime is simply not found later.
void epg_menu_refresh(GtkAction*, gpointer view) {
  auto* w = static_cast<epg_widgets_t*>(view);
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  gint id = static_cast<gint>(w->serviceID);
  g_array_append_val(ids, id);
  GError* error = nullptr;
  gboolean ok = UIC_update_services(ids, epg_refresh_ready, GUINT_TO_POINTER(w->token), &error);
  g_array_free(ids, TRUE);
  // Setting this after the call can't overtake a quick result: the result is applied from an idle
  // callback on the main loop, which doesn't run until this handler has returned.
  w->updating = TRUE;
  epg_redraw_title_bar(w);
  set_pane_title(w, _("qtn_cinerra_updating"));
  // If the refresh could not be started, the updating state and the header are put back right away
  // and the view does not wait for a result.
  if (!ok || error != nullptr) {
    g_clear_error(&error);
    w->updating = FALSE;
    set_pane_title(w, w->title);
    epg_redraw_title_bar(w);
  }
}

/* ---- the rest ---- */

void epg_menu_fullscreen(GtkAction*, gpointer) { ui_toggle_fullscreen(); }

void epg_menu_help(GtkAction*, gpointer) {
  talvik_help_show(appdata.kesto_context, "applications_cinerra_remoteepgview", 0);
}

// Ends the innermost main loop, so what happens next is up to the code that started that loop.
void epg_menu_close(GtkAction*, gpointer) { gtk_main_quit(); }
