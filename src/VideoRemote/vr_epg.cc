/*
 * Shows one day of a service's channels and programs in a grid and turns selections, keys and day
 * changes into reloads, channel switches or a details dialog. Day changes from the selector or the
 * grid's edges end in vr_epg_refresh_data, which notes the selection, empties the grid, loads the
 * day's rows, marks reminders and recordings from the schedule store and puts the selection back.
 * The handlers share the page record: one-shot flags there tell the reload what caused it, and
 * source ids keep each deferred job queued at most once. Creation only builds an empty grid; the
 * first activation queues the first load, and later ones restore selection and timer.
 */
#include "vr_epg.h"

#include <gdk/gdkkeysyms.h>
#include <libintl.h>

#include <vector>

#include "cnr_channel_slider.h"
#include "cnr_log.h"
#include "engine_if.h"
#include "epg.h"
#include "network.h"
#include "preview_pane.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "vr_livetv.h"
#include "vr_page.h"
#include "vr_program_details.h"

#define _(s) gettext(s)

namespace {

constexpr time_t kDay = 86400;
constexpr guint kMinute = 60000;

CnrEpgWidget* grid_of(EpgPage* page) { return CNR_EPG_WIDGET(page->grid); }

gint service_of(EpgPage* page) { return static_cast<gint>(page->vrview->service_id); }

GtkWindow* main_window() { return GTK_WINDOW(appdata.window); }

// Both ends count, so a caller that must leave out the next midnight passes the end less one
// second, as new_day_selector does. With from 0 and to 86400, t = 86400 is still inside.
bool within(time_t t, time_t from, time_t to) { return t >= from && t <= to; }

// ---- The minute timer ----

gboolean minute_passed(gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  if (!page->update_grid_time_needed) {
    // GLib drops the source on this return, so the stored id is cleared first; otherwise a later
    // g_source_remove would be called with an id that no longer exists.
    page->update_grid_time_timeout_id = 0;
    return G_SOURCE_REMOVE;
  }
  cnr_epg_widget_set_current_time(grid_of(page), time(nullptr), -1.0);
  return G_SOURCE_CONTINUE;
}

// Replaces a running timer instead of adding one, so a single tick is pending at a time and the
// next one comes a full minute after the latest call.
void restart_minute_timer(EpgPage* page) {
  if (page->update_grid_time_timeout_id != 0) g_source_remove(page->update_grid_time_timeout_id);
  page->update_grid_time_timeout_id = gdk_threads_add_timeout(kMinute, minute_passed, page);
}

void grid_scrolled(GtkAdjustment*, gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  // Each scroll pushes the next tick a minute away, so the line update does not come in the middle
  // of scrolling. On a new page the first scroll also starts the timer. After deactivation the
  // flag is off and scrolling starts nothing.
  if (page->update_grid_time_needed) restart_minute_timer(page);
}

// ---- Marks ----

void mark_items(EpgPage* page, ScheduleType type, time_t from, time_t to) {
  // Only sets marks and clears none, which is enough because the caller has just refilled the
  // grid. vr_epg_mark_program is the one that also clears. The list belongs to this function and
  // is freed after the loop.
  GList* items = scm_get_item_by_scheduletype(service_of(page), type, from, to);
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<ScheduleItem*>(l->data);
    if (type == SCM_TYPE_ALARM && item->alarmed) continue;  // fired already
    guint id = static_cast<guint>(item->program_id);
    if (type == SCM_TYPE_ALARM)
      cnr_epg_widget_set_reminder_for_program_by_id(grid_of(page), id, TRUE);
    else
      cnr_epg_widget_set_recording_for_program_by_id(grid_of(page), id, TRUE);
  }
  scm_free_schedule_list(items);
}

// ---- The day selector ----

void day_chosen(GtkComboBox* combo, gpointer data);

// Builds a new combo box with one entry per local day, from data_start until the day's midnight
// reaches last. It reads fetch_start to choose the active entry, so the caller must set that
// first. When no day qualifies the box stays empty and has no active entry.
GtkWidget* new_day_selector(EpgPage* page) {
  time_t first = 0, last = 0;
  UIC_get_service_metainfo(service_of(page), nullptr, &first, &last, nullptr);
  page->data_start = vr_epg_make_time_start_at_midnight(first) + kDay;
  GtkWidget* combo = gtk_combo_box_new_text();
  gint active = 0, index = 0;
  // A local day has 23, 24 or 25 hours where clocks change. Adding 25 hours and going back to
  // midnight reaches the next date in each case: after a 25-hour day it is exactly midnight, after
  // a 23-hour day it is 02:00, cut back to 00:00.
  for (time_t day = page->data_start; day < last;
       day = vr_epg_make_time_start_at_midnight(day + kDay + 3600)) {
    struct tm tm;
    localtime_r(&day, &tm);
    gchar label[64];
    strftime(label, sizeof label, "%a %x", &tm);
    gtk_combo_box_append_text(GTK_COMBO_BOX(combo), label);
    // If the shown day is not in the list, active stays 0 and the first entry is displayed
    // although the grid shows another day.
    if (within(page->fetch_start, day, day + kDay - 1)) active = index;
    ++index;
  }
  if (index > 0) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), active);
  // Connected after the initial entry is set. The other way round, building the selector would
  // call day_chosen and queue another reload, which builds a selector again.
  g_signal_connect(combo, "changed", G_CALLBACK(day_chosen), page);
  return combo;
}

// A NULL iterator asks the model for its top-level rows, which are the day entries.
gint day_count(EpgPage* page) {
  GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(page->day_combobox));
  return m != nullptr ? gtk_tree_model_iter_n_children(m, nullptr) : 0;
}

gboolean change_day_idle(gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  // Cleared before the reload, so that a day chosen from now on can queue a new idle call.
  page->id_idle_day_change = 0;
  page->day_change_diff = page->pending_day_index;
  // Tells the reload to keep the time of day. Without it, entry 1 in day_change_diff would look
  // like a step of one day off the grid's right edge.
  page->day_from_selector = TRUE;
  gtk_widget_set_sensitive(page->day_combobox, FALSE);
  // The extra hour keeps the result on the wanted date when clocks go back in between: n times 24
  // hours then gives 23:00 of the day before, and one hour more gives midnight. The reload rounds
  // down to midnight anyway.
  vr_epg_refresh_data(page, page->data_start + page->pending_day_index * kDay + 3600);
  return G_SOURCE_REMOVE;
}

// The reload replaces this very combo box, so it waits in an idle call until the signal has been
// handled. Several changes before the idle call runs make one reload, for the last index.
void day_chosen(GtkComboBox* combo, gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  gint index = gtk_combo_box_get_active(combo);
  if (index < 0) return;
  vr_epg_banner(nullptr, _("Fetching data"));
  page->pending_day_index = index;
  if (page->id_idle_day_change == 0)
    page->id_idle_day_change = gdk_threads_add_idle(change_day_idle, page);
}

// ---- Grid events ----

void program_selected(CnrEpgWidget*, program_data_t* program, gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  if (program == nullptr) return;
  gint id = static_cast<gint>(program->programID);
  // Selecting the program that is already selected opens its details; a first selection only
  // records the id. The page starts with -1, so nothing counts as selected before.
  bool again = id == page->selected_program;
  page->selected_program = id;
  if (again) vr_menu_epg_details(page);
}

void channel_selected(CnrEpgWidget*, channel_data_t* channel, gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  // Selections made while a hardware key is handled are ignored, otherwise moving between rows
  // with the arrow keys would leave the guide for live TV.
  if (page->processing_hw_key || channel == nullptr) return;
  VideoRemoteView* view = page->vrview;
  if (!video_remote_view_switch_to_page(view, VIDEO_REMOTE_PAGE_LIVE_TV)) return;
  // The page owns its copy of the channel record: the old one goes before the new one is stored,
  // and vr_epg_destroy_page frees the last.
  mm_free_channel_data(page->selected_channel_data);
  page->selected_channel_data = mm_copy_channel_data(channel);
  g_free(view->selected_channel_name);
  view->selected_channel_name = g_strdup(channel->title);
  if (LiveTVPage* tv = video_remote_view_get_livetv_page(view))
    vr_livetv_page_change_channel(tv, static_cast<gint>(channel->channelID));
}

// One day back. If this runs while vr_epg_key_press has processing_hw_key set, the reload selects
// the last second of the day before instead of the same time of day.
void left_edge(CnrEpgWidget*, program_data_t*, gpointer data) {
  vr_epg_simulate_day_selection(static_cast<EpgPage*>(data), TRUE, TRUE, 1);
}

void right_edge(CnrEpgWidget*, program_data_t*, gpointer data) {
  vr_epg_simulate_day_selection(static_cast<EpgPage*>(data), TRUE, FALSE, 1);
}

// ---- Activation ----

gboolean refresh_idle(gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  page->id_idle_refresh_data = 0;
  // A start time of 0 means today.
  vr_epg_refresh_data(page, 0);
  return G_SOURCE_REMOVE;
}

// Asked after the page shows, not while the view activates it.
gboolean ask_if_outdated(gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  page->id_idle_outdated = 0;
  // The user may have left the page between its activation and this idle call; then no question is
  // asked.
  if (!page->active) return G_SOURCE_REMOVE;
  time_t first = 0, last = 0;
  // A guide without any programme has no time to be out of.
  if (!UIC_get_service_metainfo(service_of(page), nullptr, &first, &last, nullptr) || last == 0 ||
      last >= time(nullptr))
    return G_SOURCE_REMOVE;
  GtkWidget* note = talvik_note_new_confirmation_add_buttons(
      main_window(), _("qtn_cinerra_data_is_outdated"), _("qtn_cinerra_yes_button"),
      GTK_RESPONSE_ACCEPT, _("qtn_cinerra_not_now_button"), GTK_RESPONSE_REJECT, nullptr);
  // Runs a nested main loop, so other callbacks can run before it returns. The source id was
  // cleared above, which lets a new activation meanwhile queue its own check.
  gint response = gtk_dialog_run(GTK_DIALOG(note));
  gtk_widget_destroy(note);
  if (response == GTK_RESPONSE_ACCEPT) vr_menu_epg_refresh(page);
  return G_SOURCE_REMOVE;
}

}  // namespace

time_t vr_epg_make_time_start_at_midnight(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // Lets mktime work out daylight saving for midnight itself. At 15:00 on the day clocks go
  // forward the flag is 1, but midnight was still on standard time; keeping the 1 would give 23:00
  // of the day before.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

EpgPage* vr_epg_create_page(VideoRemoteView* view) {
  g_return_val_if_fail(view != nullptr, nullptr);
  // Zeroed memory gives the source ids their "nothing queued" value of 0 and leaves the pointers
  // NULL.
  auto* page = g_new0(EpgPage, 1);
  page->virgin = TRUE;
  page->update_grid_time_needed = TRUE;
  page->vrview = view;
  page->selected_program = -1;
  // Set before the grid exists, so the channel and program records later given to it have their
  // matching free functions in place.
  cnr_epg_widget_class_set_ext_channel_data_free_callback(mm_free_channel_data);
  cnr_epg_widget_class_set_ext_program_data_free_callback(mm_free_program_data);
  page->grid = cnr_epg_widget_new(nullptr);
  CnrEpgWidget* grid = grid_of(page);
  page->sig_handle_program_selected = g_signal_connect(grid, "program-selected",
                                                       G_CALLBACK(program_selected), page);
  page->sig_handle_channel_selected = g_signal_connect(grid, "channel-selected",
                                                       G_CALLBACK(channel_selected), page);
  page->sig_handle_hw_key_exit_left = g_signal_connect(grid, "prev-range", G_CALLBACK(left_edge),
                                                       page);
  page->sig_handle_hw_key_exit_right = g_signal_connect(grid, "next-range", G_CALLBACK(right_edge),
                                                        page);
  // An empty selector holds the place until the first load swaps in one with days.
  page->day_combobox = gtk_combo_box_new_text();
  cnr_epg_widget_set_user_content(grid, page->day_combobox);
  page->main_view = pane_content_new();
  pane_content_use_main_frame(PANE_CONTENT(page->main_view));
  pane_content_set_content_widget(PANE_CONTENT(page->main_view), page->grid);
  // The page keeps its own reference, so the frame outlives removal from a container.
  // vr_epg_destroy_page gives it back.
  g_object_ref_sink(page->main_view);
  gtk_widget_show_all(page->main_view);
  time_t now = time(nullptr);
  time_t today = vr_epg_make_time_start_at_midnight(now);
  page->fetch_start = today;
  cnr_epg_widget_set_timespan(grid, today, today + kDay);
  cnr_epg_widget_set_selected_time(grid, now, 0.5);
  // Connected after the starting position is set, so that positioning does not start the minute
  // timer.
  g_signal_connect(cnr_epg_widget_get_hadjustment(grid), "value-changed", G_CALLBACK(grid_scrolled),
                   page);
  page->menu = vr_menu_create_epg_menu(page);
  return page;
}

void vr_epg_destroy_page(VideoRemoteView* view) {
  EpgPage* page = video_remote_view_get_epg_page(view);
  if (page == nullptr) return;
  // The queued callbacks carry the page pointer and would use freed memory if they ran later, so
  // they go first. The adjustment is reached through the grid, so its handlers must be
  // disconnected before the widgets are destroyed.
  for (guint* id : {&page->id_idle_refresh_data, &page->id_idle_day_change, &page->id_idle_outdated,
                    &page->update_grid_time_timeout_id})
    if (*id != 0) {
      g_source_remove(*id);
      *id = 0;
    }
  g_signal_handlers_disconnect_by_data(cnr_epg_widget_get_hadjustment(grid_of(page)), page);
  g_signal_handlers_disconnect_by_data(page->grid, page);
  vr_menu_epg_destroy(page->menu);
  page->menu = nullptr;
  mm_free_channel_data(page->selected_channel_data);
  gtk_widget_destroy(page->main_view);
  g_object_unref(page->main_view);
  g_free(page);
}

GtkWidget* vr_epg_page_get_widget(EpgPage* page) {
  return page != nullptr ? page->main_view : nullptr;
}

// Reloads the grid for the day of start_time, or for today when it is below 1. The old selection
// is reduced to plain numbers, a time and a channel id, before the grid is emptied, because the
// records behind it belong to the old contents.
void vr_epg_refresh_data(EpgPage* page, time_t start_time) {
  g_return_if_fail(page != nullptr);
  CnrEpgWidget* grid = grid_of(page);
  // 1. Where the selection is now.
  time_t now = time(nullptr);
  time_t s = cnr_epg_widget_get_selected_time(grid);
  if (s == 0) s = now;
  // Seconds since local midnight: a selection at 20:30 gives 73800, which is added to the new
  // day's midnight below.
  time_t offset = s - vr_epg_make_time_start_at_midnight(s);
  time_t d = vr_epg_make_time_start_at_midnight(start_time < 1 ? now : start_time);
  gint channel = -1;
  if (program_data_t* p = cnr_epg_widget_get_selected_program(grid))
    channel = static_cast<gint>(p->channelRef);
  else if (channel_data_t* c = cnr_epg_widget_get_selected_channel(grid))
    channel = static_cast<gint>(c->channelID);
  // 2. The time to select in the new day: a step off an edge of the grid
  // lands on the neighbouring day's nearest second; otherwise the same time
  // of day.
  time_t t;
  // With the shown day starting at 0, a key step to the right gives 86401, one second into the
  // next day, and a step to the left gives -1, the last second of the day before. Without a key
  // the selected time moves by 86400 either way. fetch_start must still be the old day here.
  if (!page->day_from_selector && (page->day_change_diff == -1 || page->day_change_diff == 1)) {
    if (page->processing_hw_key)
      t = page->day_change_diff < 0 ? page->fetch_start - 1 : page->fetch_start + kDay + 1;
    else
      t = s + page->day_change_diff * kDay;
  } else {
    t = d + offset;
  }
  // The cause of a reload is used once; left set, it would steer the next, unrelated reload.
  page->day_from_selector = FALSE;
  page->day_change_diff = 0;
  if (t == 0) t = now;
  // 3.-5. Empty the grid, a new day selector, the day's span.
  cnr_epg_widget_cleanup(grid);
  page->fetch_start = d;
  // Needs the new fetch_start from the line above to preselect the right day. The selector stays
  // insensitive until loading ends, and both ways out below enable it again.
  page->day_combobox = new_day_selector(page);
  gtk_widget_set_sensitive(page->day_combobox, FALSE);
  cnr_epg_widget_set_user_content(grid, page->day_combobox);
  cnr_epg_widget_set_timespan(grid, d, d + kDay);
  // 6. The rows.
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  GError* error = nullptr;
  // Without channel ids the grid stays empty, but the user can still pick another day.
  if (!UIC_get_channel_ids(service_of(page), page->vrview->favorite, ids, &error)) {
    CNR_LOG_ERR("%s:%s", G_STRFUNC, error != nullptr ? error->message : "");
    g_clear_error(&error);
    g_array_free(ids, TRUE);
    gtk_widget_set_sensitive(page->day_combobox, TRUE);
    return;
  }
  for (guint i = 0; i < ids->len; ++i) {
    gint id = g_array_index(ids, gint, i);
    channel_data_t* record = nullptr;
    // A channel whose details can't be read gets no row, and the others still load.
    if (!UIC_get_channel_details(service_of(page), id, &record, nullptr)) {
      mm_free_channel_data(record);
      continue;
    }
    GList* programs = nullptr;
    UIC_get_program(service_of(page), id, -1, d, d + kDay, -1, &programs, nullptr);
    GdkPixbuf* icon = vr_livetv_get_channel_pixbuf(record, page->vrview->service_id);
    // The record and the programs are not freed here: they are handed to the grid, whose free
    // functions were set in vr_epg_create_page. The reference to the icon is dropped once the grid
    // has been given it.
    cnr_epg_widget_add_programs(grid, record, programs);
    cnr_epg_widget_set_channel_icon(grid, static_cast<guint>(id), icon);
    if (icon != nullptr) g_object_unref(icon);
  }
  g_array_free(ids, TRUE);
  // Marks are set by program id on rows in the grid, so this has to follow the loop that adds
  // them.
  mark_items(page, SCM_TYPE_ALARM, d, d + kDay);
  mark_items(page, SCM_TYPE_RECORD, d, d + kDay);
  // 7. The selection: the wanted time when it is in the day, else now when
  // the day is today, else the grid keeps it within the day.
  if (channel >= 0)
    cnr_epg_widget_set_selected_by_channel_and_time(grid, static_cast<guint>(channel), t, FALSE,
                                                    FALSE);
  cnr_epg_widget_set_current_time(grid, now, -1.0);
  // t can lie outside the 24-hour span: 23:30 on a 25-hour day is offset 88200, past 86400. If the
  // day is today the current time is used instead; on another day t is passed on as it is.
  time_t f = within(t, d, d + kDay) ? t : within(now, d, d + kDay) ? now : t;
  // Without an earlier row in the grid, the channel slider's selected channel is used. A negative
  // id means none.
  if (channel < 0 && cnr_channel_slider_class_get_selected_channel_id() >= 0)
    channel = cnr_channel_slider_class_get_selected_channel_id();
  if (channel < 0 || !cnr_epg_widget_set_selected_by_channel_and_time(
                         grid, static_cast<guint>(channel), f, FALSE, TRUE)) {
    cnr_epg_widget_handle_hw_key(grid, CNR_EPG_KEY_UP);  // the first row when none is selected
  }
  cnr_epg_widget_set_selected_time(grid, f, 0.5);
  gtk_widget_set_sensitive(page->day_combobox, TRUE);
}

// Moves the selector and reloads at once, without the idle call that day_chosen uses. A relative
// step records its direction for the reload; an absolute one counts as a choice from the selector
// and reloads even if the entry is already active.
void vr_epg_simulate_day_selection(EpgPage* page, gboolean relative, gboolean left, gint count) {
  g_return_if_fail(page != nullptr);
  gint active = gtk_combo_box_get_active(GTK_COMBO_BOX(page->day_combobox));
  gint index;
  if (relative) {
    page->day_change_diff = left ? -1 : 1;
    index = MAX(0, active + (left ? -count : count));
  } else {
    index = count;
  }
  // There is no guide before the first day or after the last: the
  // selection stays where it is.
  if (index >= day_count(page) || (relative && index == active)) {
    page->day_change_diff = 0;
    return;
  }
  page->day_from_selector = !relative;
  // With the handler active, setting the entry would queue a second reload of the same day through
  // day_chosen.
  g_signal_handlers_block_by_func(page->day_combobox, reinterpret_cast<gpointer>(day_chosen), page);
  gtk_combo_box_set_active(GTK_COMBO_BOX(page->day_combobox), index);
  g_signal_handlers_unblock_by_func(page->day_combobox, reinterpret_cast<gpointer>(day_chosen),
                                    page);
  vr_epg_refresh_data(page, page->data_start + index * kDay + 3600);
}

void vr_epg_activate_page(gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  page->active = TRUE;
  vr_menu_epg_activate(page->menu);
  if (page->id_idle_outdated == 0)
    page->id_idle_outdated = gdk_threads_add_idle(ask_if_outdated, page);
  CnrEpgWidget* grid = grid_of(page);
  if (page->virgin) {
    page->virgin = FALSE;
    // Loading in an idle call lets the activation finish first. Later activations keep the loaded
    // rows and only restore the selection and the current-time line.
    if (page->id_idle_refresh_data == 0)
      page->id_idle_refresh_data = gdk_threads_add_idle(refresh_idle, page);
    vr_epg_banner(nullptr, _("Loading current data"));
  } else {
    // Brings the stored id in line with the grid, so that selecting the highlighted program again
    // opens its details.
    if (program_data_t* p = cnr_epg_widget_get_selected_program(grid))
      page->selected_program = static_cast<gint>(p->programID);
    page->update_grid_time_needed = TRUE;
    restart_minute_timer(page);
    time_t now = time(nullptr);
    time_t s = cnr_epg_widget_get_selected_time(grid);
    bool unset = s == 0;
    if (unset) s = now;
    // Takes over the channel slider's channel, if it has one, at the time selected in the grid, so
    // the guide opens on that row.
    gint shared = cnr_channel_slider_class_get_selected_channel_id();
    if (shared >= 0)
      cnr_epg_widget_set_selected_by_channel_and_time(grid, static_cast<guint>(shared), s, FALSE,
                                                      TRUE);
    if (unset) {
      time_t d = vr_epg_make_time_start_at_midnight(s);
      cnr_epg_widget_set_timespan(grid, d, d + kDay);
      if (within(now, d, d + kDay)) s = now;
    }
    cnr_epg_widget_set_selected_time(grid, s, 0.5);
    cnr_epg_widget_set_current_time(grid, now, -1.0);
  }
  gtk_widget_grab_focus(page->grid);
}

void vr_epg_deactivate_page(gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  page->active = FALSE;
  vr_menu_epg_deactivate(page->menu);
  // Cleared along with the timer: a scroll on the hidden page would otherwise start it again
  // through grid_scrolled.
  page->update_grid_time_needed = FALSE;
  if (page->update_grid_time_timeout_id != 0) g_source_remove(page->update_grid_time_timeout_id);
  page->update_grid_time_timeout_id = 0;
}

void vr_epg_update_started(gpointer) {}

void vr_epg_update_stopped(gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  // A page never activated loads on its first activation, so it is left alone. A loaded one goes
  // back to today, whichever day was shown.
  if (!page->virgin) vr_epg_refresh_data(page, 0);
}

// TRUE means the key was used here; FALSE leaves it to the caller. Only the four arrow keys go on
// to the grid.
gboolean vr_epg_key_press(guint keyval, gpointer data) {
  auto* page = static_cast<EpgPage*>(data);
  guint direction = 0;
  switch (keyval) {
    case GDK_Up:
      direction = CNR_EPG_KEY_UP;
      break;
    case GDK_Down:
      direction = CNR_EPG_KEY_DOWN;
      break;
    case GDK_Left:
      direction = CNR_EPG_KEY_LEFT;
      break;
    case GDK_Right:
      direction = CNR_EPG_KEY_RIGHT;
      break;
    case GDK_Return:
    case GDK_KP_Enter:
      vr_menu_epg_details(page);
      return TRUE;
    case GDK_Escape:
      video_remote_close_fullscreen(page->vrview);
      return TRUE;
    case GDK_F6:
      ui_toggle_fullscreen();
      return TRUE;
    default:
      return FALSE;  // F4 among them: the window opens the menu
  }
  // Handlers that run during this call see the flag: channel_selected then ignores the row change,
  // and a day change at an edge picks the nearest second.
  page->processing_hw_key = TRUE;
  cnr_epg_widget_handle_hw_key(grid_of(page), direction);
  page->processing_hw_key = FALSE;
  return TRUE;
}

void vr_epg_watch_channel(VideoRemoteView* view, gint channel_id) {
  g_return_if_fail(view != nullptr);
  if (!view->active) video_remote_open_fullscreen(view);
  // The page has to be switched before the channel changes. A refused switch ends quietly; a
  // missing live TV page or a failed channel change is logged.
  if (!video_remote_view_switch_to_page(view, VIDEO_REMOTE_PAGE_LIVE_TV)) return;
  LiveTVPage* tv = video_remote_view_get_livetv_page(view);
  if (tv == nullptr || !vr_livetv_page_change_channel(tv, channel_id))
    CNR_LOG_ERR("Error to retrieve selected channel");
}

// Reads the store once for reminders and once for recordings and sets or clears the program's mark
// to match. Other programs of a series are only ever marked, never cleared, because once the item
// is gone its series can't be found from it. Whoever removes a series must call this for each of
// its programs.
void vr_epg_mark_program(EpgPage* page, gint program_id) {
  g_return_if_fail(page != nullptr);
  CnrEpgWidget* grid = grid_of(page);
  const ScheduleType types[] = {SCM_TYPE_ALARM, SCM_TYPE_RECORD};
  for (ScheduleType type : types) {
    auto set = [&](gint id, gboolean flag) {
      if (type == SCM_TYPE_ALARM)
        cnr_epg_widget_set_reminder_for_program_by_id(grid, static_cast<guint>(id), flag);
      else
        cnr_epg_widget_set_recording_for_program_by_id(grid, static_cast<guint>(id), flag);
    };
    ScheduleItem* item = scm_get_item_by_program(service_of(page), program_id, type);
    set(program_id, item != nullptr);
    if (item != nullptr && item->recurring_id > 0) {
      GList* series = scm_get_items_by_recurring_id(item->recurring_id);
      for (GList* l = series; l != nullptr; l = l->next)
        set(static_cast<ScheduleItem*>(l->data)->program_id, TRUE);
      scm_free_schedule_list(series);
    }
    // Freed last, since recurring_id is still read from the item for the series above.
    scm_free_schedule_item(item);
  }
}

// Runs the dialog modally, carries out the chosen action and re-marks what it may have changed.
// The program's title and channelRef are read after the dialog closes, so the caller must keep the
// record valid until this returns.
void vr_epg_show_details_dialog(GtkWindow* parent, program_data_t* program,
                                VrButtonFlag show_remind, VrButtonFlag show_record,
                                VrButtonFlag show_watch, VideoRemoteView* vrview) {
  g_return_if_fail(program != nullptr && vrview != nullptr);
  gint service = static_cast<gint>(vrview->service_id);
  gint id = static_cast<gint>(program->programID);
  ScheduleItem* reminder = scm_get_item_by_program(service, id, SCM_TYPE_ALARM);
  ScheduleItem* recording = scm_get_item_by_program(service, id, SCM_TYPE_RECORD);
  GtkWidget* dialog = vr_program_details_new(parent, _("qtn_cinerra_program_details_dialog"),
                                             program);
  VrDetailsButtons b = {show_watch,          show_remind,          show_record,
                        reminder != nullptr, recording != nullptr, network_connected(),
                        time(nullptr)};
  vr_program_details_add_buttons(VR_PROGRAM_DETAILS(dialog), &b);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // The series ids are copied out before the items are freed; 0 stands for no item.
  gint reminder_series = reminder != nullptr ? reminder->recurring_id : 0;
  gint recording_series = recording != nullptr ? recording->recurring_id : 0;
  scm_free_schedule_item(reminder);
  scm_free_schedule_item(recording);
  EpgPage* page = video_remote_view_get_epg_page(vrview);
  // The programs whose marks may change: this one, and a series that goes.
  std::vector<gint> touched = {id};
  // Collected before the removal, while the store can still list the series. An id may appear
  // twice, for instance 7, 7, 8 when the series contains program 7 itself; marking it again gives
  // the same result.
  if (response == VR_DETAILS_RESPONSE_REMOVE_REMINDER && reminder_series > 0)
    vr_epg_series_programs(reminder_series, &touched);
  if (response == VR_DETAILS_RESPONSE_CANCEL_RECORDING && recording_series > 0)
    vr_epg_series_programs(recording_series, &touched);
  // Watching or closing the dialog changes no schedule and returns directly. The other actions go
  // on to the marks even if they failed, because the marks are read back from the store.
  switch (response) {
    case VR_DETAILS_RESPONSE_WATCH:
      vr_epg_watch_channel(vrview, static_cast<gint>(program->channelRef));
      return;
    case VR_DETAILS_RESPONSE_REMIND:
      if (UIC_add_schedule_item(service, id, SCM_TYPE_ALARM, FALSE, nullptr))
        vr_epg_banner_with_title("qgn_ind_cnr_remind", "qtn_cinerra_info_reminder_set_to_one",
                                 program->title);
      break;
    case VR_DETAILS_RESPONSE_RECORD:
      if (UIC_add_schedule_item(service, id, SCM_TYPE_RECORD, FALSE, nullptr))
        vr_epg_banner_with_title("qgn_ind_cnr_rec", "qtn_cinerra_info_recording_set_to_one",
                                 program->title);
      else
        vr_epg_banner_with_title("qgn_ind_cnr_rec", "Recording set failed", program->title);
      break;
    case VR_DETAILS_RESPONSE_REMOVE_REMINDER:
      remove_schedule_item(service, id, FALSE, reminder_series > 0, parent);
      break;
    case VR_DETAILS_RESPONSE_CANCEL_RECORDING:
      remove_schedule_item(service, id, TRUE, recording_series > 0, parent);
      break;
    default:
      return;
  }
  // The details can be shown without a guide page; then there are no marks to update.
  if (page != nullptr)
    for (gint p : touched) vr_epg_mark_program(page, p);
}

void vr_epg_banner(const gchar* icon, const gchar* text) {
  talvik_banner_show_information(GTK_WIDGET(appdata.window), icon, text);
}

void vr_epg_banner_with_title(const gchar* icon, const gchar* format_id, const gchar* title) {
  // format_id is looked up as a translation and used as the printf format, so it may hold at most
  // one conversion, a %s for the title.
  gchar* text = g_strdup_printf(_(format_id), title != nullptr ? title : "");
  vr_epg_banner(icon, text);
  g_free(text);
}

void vr_epg_series_programs(gint recurring_id, std::vector<gint>* ids) {
  GList* series = scm_get_items_by_recurring_id(recurring_id);
  // Adds to the end and keeps what is there, so the caller's own program id stays first.
  for (GList* l = series; l != nullptr; l = l->next)
    ids->push_back(static_cast<ScheduleItem*>(l->data)->program_id);
  scm_free_schedule_list(series);
}
