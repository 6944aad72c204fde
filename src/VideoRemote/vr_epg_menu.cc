// The remote guide page's menu and its actions on the selected program:
// details, reminders and recordings (this time or every time), favourites,
// search, the scheduled programs list, refresh and help.
#include <libintl.h>

#include <map>
#include <vector>

#include "cnr_log.h"
#include "engine_if.h"
#include "epg.h"
#include "network.h"
#include "talvik.h"
#include "ui-main.h"
#include "vr_dlg_scheduled.h"
#include "vr_epg.h"
#include "vr_page.h"
#include "vr_program_details.h"

#define _(s) gettext(s)

// A submenu with its two choices, this showing or every showing; recordings and reminders share
// the layout.
typedef struct {
  GtkWidget *menu, *this_one, *all;
} VRMenuEPGProgramGuideRecord, VRMenuEPGProgramGuideRemind;

typedef struct {
  // record and cancel_recording, like the widgets of record_menu, stay NULL unless the page's
  // service is remote and can modify schedules, so code that touches them must test for NULL
  // first, as guide_opens does.
  GtkWidget *menu, *details, *record, *cancel_recording, *remind, *remove_reminder;
  VRMenuEPGProgramGuideRecord record_menu;
  VRMenuEPGProgramGuideRemind remind_menu;
} VRMenuEPGProgramGuide;

typedef struct {
  GtkWidget *menu, *all_channels, *favorites, *separator2, *set_favorites, *separator3,
      *full_screen;
  // Ids of the "toggled" handlers, kept so that view_opens can block them while it sets the check
  // marks itself.
  gulong all_id, favorites_id, full_screen_id;
} VRMenuEPGView;

typedef struct {
  GtkWidget *menu, *search, *scheduled_programs, *refresh, *settings, *mute, *separator, *help;
} VRMenuEPGTools;

// Built by vr_menu_create_epg_menu and released by vr_menu_epg_destroy. The "show" handlers of the
// submenus hold a pointer to it, so it must live as long as the menu; the item actions hold the
// page instead, which is why the page must stay alive while the menu is in use.
struct _VRMenuEPGMainMenu {
  EpgPage* self;
  gpointer window;  // the window the menu was installed on (weak)
  GtkWidget *menu, *program_guide, *view, *tools, *close;
  VRMenuEPGProgramGuide guide;
  VRMenuEPGView view_menu;
  VRMenuEPGTools tools_menu;
};

namespace {

GtkWindow* main_window() { return GTK_WINDOW(appdata.window); }

gint service_of(EpgPage* page) { return static_cast<gint>(page->vrview->service_id); }

bool is_remote(EpgPage* page) { return page->vrview->service_type == SERVICE_TYPE_VIDEOREMOTE; }

bool can(EpgPage* page, guint cap) { return (page->vrview->service_capabilities & cap) != 0; }

// The result belongs to the grid and may go when the grid reloads: code that runs a dialog or
// changes the schedule first copies what it still needs. NULL means nothing is selected.
program_data_t* selected(EpgPage* page) {
  return cnr_epg_widget_get_selected_program(CNR_EPG_WIDGET(page->grid));
}

// Items that stay sensitive but look dimmed: their action still runs and
// its banner says why nothing can be done.
void set_dimmed(GtkWidget* item, bool dimmed) {
  // The text is drawn by the label inside the item, so the colour goes there. Both states are set
  // because the item under the pointer is drawn as prelight; otherwise a dimmed item would light
  // up when passed over.
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (label == nullptr) return;
  for (GtkStateType state : {GTK_STATE_NORMAL, GTK_STATE_PRELIGHT}) {
    // Borrows the theme's insensitive colour; a NULL colour drops the override, so the normal look
    // comes back when the menu opens again with other data.
    if (dimmed)
      gtk_widget_modify_fg(label, state, &label->style->fg[GTK_STATE_INSENSITIVE]);
    else
      gtk_widget_modify_fg(label, state, nullptr);
  }
}

// label is a message id and is translated here, so callers pass it plain. The connection is
// swapped: func gets data as its first argument, which lets an action take just the page. A NULL
// func gives an item without an action, as submenu() needs.
GtkWidget* item(GtkWidget* parent, const gchar* label, GCallback func, gpointer data) {
  GtkWidget* i = gtk_menu_item_new_with_label(_(label));
  if (func != nullptr) g_signal_connect_swapped(i, "activate", func, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(parent), i);
  gtk_widget_show(i);
  return i;
}

GtkWidget* submenu(GtkWidget* parent, const gchar* label, GtkWidget** menu) {
  GtkWidget* i = item(parent, label, nullptr, nullptr);
  *menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(i), *menu);
  return i;
}

GtkWidget* separator(GtkWidget* parent) {
  GtkWidget* s = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(parent), s);
  gtk_widget_show(s);
  return s;
}

bool connected_or_say() {
  if (network_connected()) return true;
  vr_epg_banner(nullptr, _("Connection to the backend could not be established."));
  return false;
}

// Looks the item up afresh in the schedule store. The caller owns the result and frees it with
// scm_free_schedule_item; NULL means the program has no item of that type.
ScheduleItem* item_of(EpgPage* page, program_data_t* p, ScheduleType type) {
  return scm_get_item_by_program(service_of(page), static_cast<gint>(p->programID), type);
}

// After a change: the program's marks and those of its series from the store.
void remark(EpgPage* page, const std::vector<gint>& ids) {
  for (gint id : ids) vr_epg_mark_program(page, id);
}

// Removes the program's item of that type through the program guide's
// removal dialog, which asks for a series; the marks follow.
void remove_item(EpgPage* page, program_data_t* p, ScheduleType type) {
  ScheduleItem* it = item_of(page, p, type);
  // The ids are gathered before the removal, while the item is still there to give its series. For
  // a single item, with recurring_id 0, the list holds just the program itself.
  std::vector<gint> touched = {static_cast<gint>(p->programID)};
  gint series = it != nullptr ? it->recurring_id : 0;
  scm_free_schedule_item(it);
  if (series > 0) vr_epg_series_programs(series, &touched);
  remove_schedule_item(service_of(page), static_cast<gint>(p->programID), type == SCM_TYPE_RECORD,
                       series > 0, main_window());
  remark(page, touched);
}

// ---- Setting and removing reminders and recordings ----

// What tells a reminder from a recording in the actions on the selected
// program; the steps are the same.
struct ScheduleKind {
  ScheduleType type;
  bool needs_backend;  // recordings are kept by the service, reminders here
  time_t lead;         // a single item set later than this before the start is dropped
  const gchar* already_set;
  const gchar* none_set;
  const gchar* icon_one;
  const gchar* icon_all;
  const gchar* set_one;
  const gchar* set_all;
};

constexpr ScheduleKind kReminder = {
    SCM_TYPE_ALARM,
    false,
    SCM_REMINDER_LEAD_SECONDS,  // the note could not come in time
    "qtn_cinerra_info_reminder_already_set",
    "qtn_cinerra_info_no_reminder_set",
    "qgn_ind_cnr_remind",
    "qgn_ind_cnr_remind_all_occ",
    "qtn_cinerra_info_reminder_set_to_one",
    "qtn_cinerra_info_reminder_set_all",
};

constexpr ScheduleKind kRecording = {
    SCM_TYPE_RECORD,
    true,
    0,
    "qtn_cinerra_info_recording_already_set",
    "qtn_cinerra_info_no_recording_set",
    "qgn_ind_cnr_rec",
    "qgn_ind_cnr_rec_all_occ",
    "qtn_cinerra_info_recording_set_to_one",
    "qtn_cinerra_info_recording_set_all",
};

program_data_t* selected_or_say(EpgPage* page) {
  program_data_t* p = selected(page);
  if (p == nullptr) vr_epg_banner(nullptr, _("qtn_cinerra_info_no_program_selected"));
  return p;
}

bool has_item(EpgPage* page, program_data_t* p, ScheduleType type) {
  ScheduleItem* existing = item_of(page, p, type);
  bool has = existing != nullptr;
  scm_free_schedule_item(existing);
  return has;
}

// Sets the selected program's item of that kind, for this time or for
// every time it is shown, and says so.
void add_to_schedule(EpgPage* page, const ScheduleKind& kind, gboolean all) {
  program_data_t* p = selected_or_say(page);
  if (p == nullptr) return;
  if (kind.needs_backend && !connected_or_say()) return;
  // Tested before the start time, so a running program that already has an item is reported as
  // already set, not as too late.
  if (has_item(page, p, kind.type)) {
    vr_epg_banner(nullptr, _(kind.already_set));
    return;
  }
  time_t now = time(nullptr);
  // The start time counts for a single item only; a request for every showing goes through even
  // when the selected one has begun.
  if (!all && p->startTime <= now) {
    vr_epg_banner(nullptr, _("qtn_cinerra_info_starting_time_past"));
    return;
  }
  // With lead 0, as for recordings, the test above has already caught such cases: at now 1000 a
  // start of 1000 is refused there, and a start of 1001 leaves 1, which is not <= 0, so it goes
  // on. For reminders a start within the lead ends here without a banner.
  if (!all && p->startTime - now <= kind.lead) return;
  gint id = static_cast<gint>(p->programID);
  gchar* title = g_strdup(p->title);  // the grid may reload while the item is added
  if (UIC_add_schedule_item(service_of(page), id, kind.type, all, nullptr)) {
    vr_epg_mark_program(page, id);
    vr_epg_banner_with_title(all ? kind.icon_all : kind.icon_one, all ? kind.set_all : kind.set_one,
                             title);
  }
  g_free(title);
}

// Removes the selected program's item of that kind unless it has started.
void remove_from_schedule(EpgPage* page, const ScheduleKind& kind) {
  program_data_t* p = selected_or_say(page);
  if (p == nullptr) return;
  if (kind.needs_backend && !connected_or_say()) return;
  if (!has_item(page, p, kind.type)) {
    vr_epg_banner(nullptr, _(kind.none_set));
  } else if (p->startTime <= time(nullptr)) {
    vr_epg_banner(nullptr, _("qtn_cinerra_info_starting_time_past"));
  } else {
    // The copy keeps the data valid for remove_item even if the grid reloads while its dialog is
    // up.
    program_data_t* copy = mm_copy_program_data(p);
    remove_item(page, copy, kind.type);
    mm_free_program_data(copy);
  }
}

// ---- Sensitivity when a submenu opens ----

void guide_opens(GtkWidget*, VRMenuEPGMainMenu* m) {
  // Runs at each showing of the submenu, since selection, clock and schedule may all have changed.
  // The look is a hint only: the actions test again when chosen, as time goes on while the menu is
  // open.
  EpgPage* page = m->self;
  program_data_t* p = selected(page);
  // With no program selected both stay NULL, and the tests below check p first, so p->startTime is
  // read only when there is a program.
  ScheduleItem* reminder = p != nullptr ? item_of(page, p, SCM_TYPE_ALARM) : nullptr;
  ScheduleItem* recording = p != nullptr ? item_of(page, p, SCM_TYPE_RECORD) : nullptr;
  time_t now = time(nullptr);
  VRMenuEPGProgramGuide& g = m->guide;
  set_dimmed(g.details, p == nullptr);
  set_dimmed(g.remove_reminder, reminder == nullptr);
  if (g.cancel_recording != nullptr) set_dimmed(g.cancel_recording, recording == nullptr);
  // Dimmed up to and including the lead, matching add_to_schedule: if the lead were 60 and now
  // 1000, a start of 1060 would be dimmed and 1061 would not.
  set_dimmed(g.remind_menu.this_one, p == nullptr || reminder != nullptr ||
                                         p->startTime - now <= SCM_REMINDER_LEAD_SECONDS);
  set_dimmed(g.remind_menu.all,
             p == nullptr || (reminder != nullptr && reminder->recurring_id >= 0));
  if (g.record_menu.menu != nullptr) {
    set_dimmed(g.record_menu.this_one, p == nullptr || recording != nullptr || p->startTime <= now);
    set_dimmed(g.record_menu.all, p == nullptr || recording != nullptr);
  }
  // Freed last, because reminder->recurring_id is still read above.
  scm_free_schedule_item(reminder);
  scm_free_schedule_item(recording);
}

void tools_opens(GtkWidget*, VRMenuEPGMainMenu* m) {
  // Truly insensitive, not just dimmed, so a second update cannot be started from here while the
  // view is updating.
  gtk_widget_set_sensitive(m->tools_menu.refresh, !m->self->vrview->updating);
}

void view_opens(GtkWidget*, VRMenuEPGMainMenu* m) {
  VRMenuEPGView& v = m->view_menu;
  bool favourites = m->self->vrview->favorite;
  // Setting a check mark emits "toggled". Unblocked, opening the menu would reload the guide
  // through all_channels or favorites and switch the screen through full_screen. Both radio items
  // are blocked, as turning one on turns the other off.
  g_signal_handler_block(v.all_channels, v.all_id);
  g_signal_handler_block(v.favorites, v.favorites_id);
  g_signal_handler_block(v.full_screen, v.full_screen_id);
  // The mark follows the view's flag, not the last click, so a choice of favourites that was given
  // up is put right here.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(favourites ? v.favorites : v.all_channels),
                                 TRUE);
  gtk_widget_set_sensitive(v.all_channels, favourites);
  gtk_widget_set_sensitive(v.favorites, !favourites);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(v.full_screen), ui_is_fullscreen());
  g_signal_handler_unblock(v.all_channels, v.all_id);
  g_signal_handler_unblock(v.favorites, v.favorites_id);
  g_signal_handler_unblock(v.full_screen, v.full_screen_id);
}

// ---- View actions ----

void refresh_pages(EpgPage* page) {
  vr_epg_refresh_data(page, page->fetch_start + 3600);
  if (LiveTVPage* tv = video_remote_view_get_livetv_page(page->vrview))
    vr_page_refresh(VR_PAGE(vr_livetv_page_get_widget(tv)));
}

void set_favorites_view(EpgPage* page);

void all_channels(GtkCheckMenuItem* i, EpgPage* page) {
  // "toggled" comes for the item switched off as well as for the one switched on; without this
  // test one click would run both actions.
  if (!gtk_check_menu_item_get_active(i)) return;
  page->vrview->favorite = FALSE;
  refresh_pages(page);
}

void favorites(GtkCheckMenuItem* i, EpgPage* page) {
  if (!gtk_check_menu_item_get_active(i)) return;
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  UIC_get_channel_ids(service_of(page), TRUE, ids, nullptr);
  guint n = ids->len;
  g_array_free(ids, TRUE);
  if (n == 0) {
    GtkWidget* note = talvik_note_new_confirmation(
        main_window(), _("qtn_cinerra_info_no_favorite_channels_selected"));
    gint response = gtk_dialog_run(GTK_DIALOG(note));
    gtk_widget_destroy(note);
    // OK leads on to the chooser, after which the flag is set by what was chosen. Any other answer
    // leaves the flag alone, and view_opens moves the mark back to all channels next time.
    if (response == GTK_RESPONSE_OK) set_favorites_view(page);
    return;
  }
  page->vrview->favorite = TRUE;
  refresh_pages(page);
}

void set_favorites_view(EpgPage* page) {
  gint chosen = epg_set_favorites(service_of(page));
  // Turns the favourites view on if at least one channel was chosen and off otherwise: 3 shows
  // favourites, 0 goes back to all channels.
  page->vrview->favorite = chosen > 0;
  refresh_pages(page);
}

void full_screen(GtkCheckMenuItem*, EpgPage*) { ui_toggle_fullscreen(); }

// ---- Tools ----

void search(EpgPage* page) {
  if (epg_do_search(service_of(page), SERVICE_TYPE_LIVETV, page->vrview->favorite))
    vr_epg_refresh_data(page, page->fetch_start + 3600);
}

void help(EpgPage*) {
  talvik_help_show(appdata.kesto_context, "applications_cinerra_remotevideoview", 0);
}

void close_all(EpgPage*) { gtk_main_quit(); }

// ---- The scheduled programs list ----

// One row per series (its first item met) and every single item, from now on.
GList* scheduled_items(EpgPage* page) {
  // With now 1000 and series 7 at 900, 1100 and 1200, the item at 900 is dropped before the series
  // is noted, 1100 is kept and notes 7, and 1200 is dropped. An item with recurring_id 0 is not
  // compared, so each such item from now on gets a row.
  GList* all = scm_get_items_by_service_id(service_of(page));
  GList* kept = nullptr;
  std::vector<gint> series_seen;
  time_t now = time(nullptr);
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* it = static_cast<ScheduleItem*>(l->data);
    bool keep = it->start_time >= now;
    if (keep && it->recurring_id > 0) {
      for (gint s : series_seen) keep = keep && s != it->recurring_id;
      if (keep) series_seen.push_back(it->recurring_id);
    }
    if (keep) {
      kept = g_list_append(kept, it);
      // Ownership moves to kept: the emptied link keeps scm_free_schedule_list from freeing an
      // item that the caller still uses.
      l->data = nullptr;
    }
  }
  scm_free_schedule_list(all);
  return kept;
}

void show_scheduled_details(EpgPage* page, const ScheduleItem* it) {
  GList* programs = nullptr;
  UIC_get_program(service_of(page), -1, it->program_id, -1, -1, -1, &programs, nullptr);
  if (programs != nullptr)
    vr_epg_show_details_dialog(main_window(), static_cast<program_data_t*>(programs->data),
                               VR_BUTTON_FORCE_HIDDEN, VR_BUTTON_FORCE_HIDDEN,
                               VR_BUTTON_FORCE_HIDDEN, page->vrview);
  g_list_free_full(programs, reinterpret_cast<GDestroyNotify>(mm_free_program_data));
}

void say_removed(const ScheduleItem* it, gint removed) {
  bool reminder = it->type == SCM_TYPE_ALARM;
  if (it->recurring_id <= 0) {
    vr_epg_banner(reminder ? "qgn_ind_cnr_remind" : "qgn_ind_cnr_rec",
                  _(reminder ? "qtn_cinerra_reminder_removed" : "qtn_cinerra_recording_cancelled"));
    return;
  }
  const gchar* format = !reminder     ? "qtn_cinerra_n_recordings_cancelled"
                        : removed > 1 ? "qtn_cinerra_n_reminders removed"
                                      : "qtn_cinerra_1_reminder_removed";
  gchar* text = g_strdup_printf(_(format), removed);
  vr_epg_banner(reminder ? "qgn_ind_cnr_remind_all_occ" : "qgn_ind_cnr_rec_all_occ", text);
  g_free(text);
}

bool remove_scheduled(EpgPage* page, const ScheduleItem* it) {
  std::vector<gint> touched = {it->program_id};
  if (it->recurring_id > 0) vr_epg_series_programs(it->recurring_id, &touched);
  gint removed = 0;
  UIC_remove_schedule_item(service_of(page), it->program_id, it->type, it->recurring_id > 0, FALSE,
                           &removed, nullptr);
  if (removed <= 0) return false;
  say_removed(it, removed);
  remark(page, touched);
  return true;
}

}  // namespace

void vr_menu_epg_details(EpgPage* page) {
  program_data_t* p = selected_or_say(page);
  if (p == nullptr) return;
  bool record = is_remote(page) && can(page, CAP_SCHEDULE_MODIFICATION);
  program_data_t* copy = mm_copy_program_data(p);  // the grid may reload meanwhile
  vr_epg_show_details_dialog(main_window(), copy, VR_BUTTON_ENABLED,
                             record ? VR_BUTTON_ENABLED : VR_BUTTON_FORCE_HIDDEN, VR_BUTTON_ENABLED,
                             page->vrview);
  mm_free_program_data(copy);
}

void vr_menu_epg_remind(EpgPage* page, gboolean all) { add_to_schedule(page, kReminder, all); }

void vr_menu_epg_remove_reminder(EpgPage* page) { remove_from_schedule(page, kReminder); }

void vr_menu_epg_record(EpgPage* page, gboolean all) { add_to_schedule(page, kRecording, all); }

void vr_menu_epg_cancel_recording(EpgPage* page) { remove_from_schedule(page, kRecording); }

void vr_menu_epg_scheduled_programs(EpgPage* page) {
  GtkWidget* dialog = vr_dlg_scheduled_new();
  auto* d = VR_DLG_SCHEDULED(dialog);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), main_window());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // items owns the schedule items until the end; rows only points into it, from the dialog's row
  // to the item shown there.
  GList* items = scheduled_items(page);
  std::map<VRDlgScheduledItem*, ScheduleItem*> rows;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* it = static_cast<ScheduleItem*>(l->data);
    rows[vr_dlg_scheduled_append(d, it)] = it;
  }
  if (items == nullptr) {
    // An empty list still gets one row, marked by schedule_id -1. It is not entered in rows, so a
    // lookup finds no item for it, and Details and Remove are switched off, having nothing to act
    // on.
    ScheduleItem none = {};
    none.schedule_id = -1;
    vr_dlg_scheduled_append(d, &none);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), VR_DLG_SCHEDULED_DETAILS, FALSE);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), VR_DLG_SCHEDULED_REMOVE, FALSE);
  } else {
    vr_dlg_scheduled_select(d, rows.begin()->first);
  }
  gtk_widget_show(dialog);
  // Details and Remove bring the dialog back for the next choice; any other response, such as
  // closing it, leaves the loop.
  for (;;) {
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response != VR_DLG_SCHEDULED_DETAILS && response != VR_DLG_SCHEDULED_REMOVE) break;
    VRDlgScheduledItem* row = vr_dlg_scheduled_get_selected(d);
    auto found = rows.find(row);
    if (row == nullptr || found == rows.end()) continue;
    if (response == VR_DLG_SCHEDULED_DETAILS) {
      show_scheduled_details(page, found->second);
    } else if (remove_scheduled(page, found->second)) {
      // Reached only if something was really removed, so a failed removal leaves the row in place.
      // The entry goes before the row itself, so rows does not hold a row the dialog has dropped.
      // The schedule item stays in items and is freed with the rest.
      rows.erase(found);
      vr_dlg_scheduled_remove_item(d, row);
      if (!rows.empty()) vr_dlg_scheduled_select(d, rows.begin()->first);
    }
  }
  gtk_widget_destroy(dialog);
  scm_free_schedule_list(items);
}

void vr_menu_epg_refresh(EpgPage* page) {
  video_remote_view_update_data(page->vrview);
  if (LiveTVPage* tv = video_remote_view_get_livetv_page(page->vrview))
    vr_page_refresh(VR_PAGE(vr_livetv_page_get_widget(tv)));
}

VRMenuEPGMainMenu* vr_menu_create_epg_menu(EpgPage* page) {
  // Zeroed, so the widgets of items that are left out below are NULL, which guide_opens relies on.
  auto* m = g_new0(VRMenuEPGMainMenu, 1);
  m->self = page;
  m->menu = gtk_menu_new();
  // Takes a reference of our own, so the widget survives being put on a window and taken off
  // again; vr_menu_epg_destroy gives it back.
  g_object_ref_sink(m->menu);
  GtkWidget* guide_menu = nullptr;
  m->program_guide = submenu(m->menu, "qtn_cinerra_menu_program_guide", &guide_menu);
  VRMenuEPGProgramGuide& g = m->guide;
  g.menu = guide_menu;
  g.details = item(guide_menu, "qtn_cinerra_menu_details", G_CALLBACK(vr_menu_epg_details), page);
  // Type and capabilities are read once, at creation; if they change, the items stay as built
  // until the menu is made anew.
  if (is_remote(page) && can(page, CAP_SCHEDULE_MODIFICATION)) {
    g.record = submenu(guide_menu, "qtn_cinerra_menu_record", &g.record_menu.menu);
    g.record_menu.this_one = item(g.record_menu.menu, "qtn_cinerra_menu_record_this",
                                  G_CALLBACK(+[](EpgPage* p) { vr_menu_epg_record(p, FALSE); }),
                                  page);
    g.record_menu.all = item(g.record_menu.menu, "qtn_cinerra_menu_record_all",
                             G_CALLBACK(+[](EpgPage* p) { vr_menu_epg_record(p, TRUE); }), page);
    g.cancel_recording = item(guide_menu, "qtn_cinerra_menu_cancel_recording",
                              G_CALLBACK(vr_menu_epg_cancel_recording), page);
  }
  g.remind = submenu(guide_menu, "qtn_cinerra_menu_remind", &g.remind_menu.menu);
  g.remind_menu.this_one = item(g.remind_menu.menu, "qtn_cinerra_menu_remind_this",
                                G_CALLBACK(+[](EpgPage* p) { vr_menu_epg_remind(p, FALSE); }),
                                page);
  g.remind_menu.all = item(g.remind_menu.menu, "qtn_cinerra_menu_remind_all",
                           G_CALLBACK(+[](EpgPage* p) { vr_menu_epg_remind(p, TRUE); }), page);
  g.remove_reminder = item(guide_menu, "qtn_cinerra_menu_remove_reminder",
                           G_CALLBACK(vr_menu_epg_remove_reminder), page);
  g_signal_connect(guide_menu, "show", G_CALLBACK(guide_opens), m);

  GtkWidget* view_menu = nullptr;
  m->view = submenu(m->menu, "qtn_cinerra_menu_view", &view_menu);
  VRMenuEPGView& v = m->view_menu;
  v.menu = view_menu;
  v.all_channels = gtk_radio_menu_item_new_with_label(nullptr, _("qtn_cinerra_menu_all_channels"));
  v.favorites = gtk_radio_menu_item_new_with_label_from_widget(GTK_RADIO_MENU_ITEM(v.all_channels),
                                                               _("qtn_cinerra_menu_favorites"));
  for (GtkWidget* r : {v.all_channels, v.favorites}) {
    gtk_menu_shell_append(GTK_MENU_SHELL(view_menu), r);
    gtk_widget_show(r);
  }
  v.all_id = g_signal_connect(v.all_channels, "toggled", G_CALLBACK(all_channels), page);
  v.favorites_id = g_signal_connect(v.favorites, "toggled", G_CALLBACK(favorites), page);
  v.separator2 = separator(view_menu);
  v.set_favorites = item(view_menu, "qtn_cinerra_menu_set_favorites",
                         G_CALLBACK(set_favorites_view), page);
  v.separator3 = separator(view_menu);
  v.full_screen = gtk_check_menu_item_new_with_label(_("qtn_cinerra_menu_full_screen"));
  gtk_menu_shell_append(GTK_MENU_SHELL(view_menu), v.full_screen);
  gtk_widget_show(v.full_screen);
  v.full_screen_id = g_signal_connect(v.full_screen, "toggled", G_CALLBACK(full_screen), page);
  g_signal_connect(view_menu, "show", G_CALLBACK(view_opens), m);

  GtkWidget* tools_menu = nullptr;
  m->tools = submenu(m->menu, "qtn_cinerra_menu_tools", &tools_menu);
  VRMenuEPGTools& t = m->tools_menu;
  t.menu = tools_menu;
  t.search = item(tools_menu, "qtn_cinerra_menu_search", G_CALLBACK(search), page);
  if (is_remote(page) && can(page, CAP_SCHEDULE_BROWSING))
    t.scheduled_programs = item(tools_menu, "qtn_cinerra_menu_scheduled_programs",
                                G_CALLBACK(vr_menu_epg_scheduled_programs), page);
  t.refresh = item(tools_menu, "qtn_cinerra_menu_refresh_epg", G_CALLBACK(vr_menu_epg_refresh),
                   page);
  t.mute = gtk_check_menu_item_new_with_label(_("qtn_cinerra_menu_mute"));
  gtk_menu_shell_append(GTK_MENU_SHELL(tools_menu), t.mute);
  gtk_widget_show(t.mute);
  t.separator = separator(tools_menu);
  t.help = item(tools_menu, "qtn_cinerra_menu_help", G_CALLBACK(help), page);
  g_signal_connect(tools_menu, "show", G_CALLBACK(tools_opens), m);
  separator(m->menu);
  m->close = item(m->menu, "qtn_cinerra_menu_close", G_CALLBACK(close_all), page);
  return m;
}

void vr_menu_epg_destroy(VRMenuEPGMainMenu* menu) {
  if (menu == nullptr) return;
  // Must come first, while the window and the menu are both still known. The weak pointer is
  // dropped next: it is registered by the address of menu->window, and a window that went later
  // would write NULL into freed memory.
  vr_menu_epg_deactivate(menu);
  if (menu->window != nullptr) g_object_remove_weak_pointer(G_OBJECT(menu->window), &menu->window);
  gtk_widget_destroy(menu->menu);
  g_object_unref(menu->menu);
  g_free(menu);
}

void vr_menu_epg_activate(VRMenuEPGMainMenu* menu) {
  if (menu == nullptr || appdata.window == nullptr) return;
  // The weak pointer is moved only when the window changes; registering it again at each
  // activation would pile up entries on the window, while destroy removes one.
  if (menu->window != G_OBJECT(appdata.window)) {
    if (menu->window != nullptr)
      g_object_remove_weak_pointer(G_OBJECT(menu->window), &menu->window);
    menu->window = appdata.window;
    // GObject sets menu->window to NULL when the window goes, which is what the NULL tests here
    // and in vr_menu_epg_deactivate look for.
    g_object_add_weak_pointer(G_OBJECT(menu->window), &menu->window);
  }
  talvik_window_set_menu(TALVIK_WINDOW(menu->window), GTK_MENU(menu->menu));
}

// Takes the menu off the window it went on, if that window is still there
// (a page may go after its window).
void vr_menu_epg_deactivate(VRMenuEPGMainMenu* menu) {
  if (menu == nullptr || menu->window == nullptr) return;
  auto* window = TALVIK_WINDOW(menu->window);
  // Another page may have put its own menu on the window since, and that one is left alone.
  // menu->window is kept, so its weak pointer stays registered for destroy or the next activation.
  if (talvik_window_get_menu(window) == GTK_MENU(menu->menu))
    talvik_window_set_menu(window, nullptr);
}

GtkWidget* vr_menu_epg_get_menu(VRMenuEPGMainMenu* menu) {
  return menu != nullptr ? menu->menu : nullptr;
}
