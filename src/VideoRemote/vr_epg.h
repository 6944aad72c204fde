/* The program guide page of a media-server or live-TV view: one day of the
 * service's channels and programs in the guide grid, a day selector in the
 * grid's corner, and the page menu (details, reminders, recordings when the
 * server takes schedule changes, favourites, search, scheduled programs).
 * The wrappers the view calls are in vr_page_wrappers.h; this header holds
 * the page record and what the page's two files and its tests share. All
 * on the main thread with the GDK lock held. */
#ifndef CNR_VR_EPG_H
#define CNR_VR_EPG_H

#include <gtk/gtk.h>
#include <time.h>

#include "cnr_epg_widget.h"
#include "schedule_manager.h"
#include "video_remote_view.h"
#include "vr_page_wrappers.h"

G_BEGIN_DECLS

typedef struct _VRMenuEPGMainMenu VRMenuEPGMainMenu;

struct _EpgPage {
  gboolean virgin; /* has not loaded its data yet */
  gboolean refreshing;
  gboolean update_grid_time_needed; /* the minute timer moves the current-time line */
  guint update_grid_time_timeout_id;
  GtkWidget* main_view; /* the frame around the grid */
  GtkWidget* grid;      /* CnrEpgWidget */
  GtkWidget* day_combobox;
  time_t fetch_start; /* midnight of the day shown */
  time_t data_start;  /* midnight of the first selectable day */
  gint day_change_diff;
  gboolean day_from_selector; /* the last day change came from the selector */
  VideoRemoteView* vrview;
  VRMenuEPGMainMenu* menu;
  gint selected_program;
  channel_data_t* selected_channel_data;
  gboolean processing_hw_key;
  gulong sig_handle_program_selected, sig_handle_channel_selected, sig_handle_hw_key_exit_left,
      sig_handle_hw_key_exit_right;
  guint id_idle_refresh_data, id_idle_day_change, id_idle_outdated;
  gint pending_day_index;
  gboolean active;
};

/* Local midnight of the day of t. */
time_t vr_epg_make_time_start_at_midnight(time_t t);
/* A day change as the selector or the grid's edges make it: relative steps
 * count days from the shown one (left: back), absolute ones pick the
 * selector's entry count. */
void vr_epg_simulate_day_selection(EpgPage* page, gboolean relative, gboolean left, gint count);
/* Opens the view, switches to its live TV page and plays the channel. */
void vr_epg_watch_channel(VideoRemoteView* view, gint channel_id);
/* Re-marks the program's reminder and recording from the store (a series:
 * every program of it). */
void vr_epg_mark_program(EpgPage* page, gint program_id);
/* A banner on the program's window: the text as it is, or the translated
 * format with the title filled in (NULL: empty). */
void vr_epg_banner(const gchar* icon, const gchar* text);
void vr_epg_banner_with_title(const gchar* icon, const gchar* format_id, const gchar* title);
G_END_DECLS
#include <vector>
/* Appends the program ids of a series (recurring_id > 0) to ids. */
void vr_epg_series_programs(gint recurring_id, std::vector<gint>* ids);
G_BEGIN_DECLS

/* The page menu (vr_epg_menu.cc). */
VRMenuEPGMainMenu* vr_menu_create_epg_menu(EpgPage* page);
void vr_menu_epg_destroy(VRMenuEPGMainMenu* menu);
void vr_menu_epg_activate(VRMenuEPGMainMenu* menu);
void vr_menu_epg_deactivate(VRMenuEPGMainMenu* menu);
GtkWidget* vr_menu_epg_get_menu(VRMenuEPGMainMenu* menu);
/* The menu's actions, also for the page's keys and tests. */
void vr_menu_epg_details(EpgPage* page);
void vr_menu_epg_remind(EpgPage* page, gboolean all);
void vr_menu_epg_remove_reminder(EpgPage* page);
void vr_menu_epg_record(EpgPage* page, gboolean all);
void vr_menu_epg_cancel_recording(EpgPage* page);
void vr_menu_epg_scheduled_programs(EpgPage* page);
void vr_menu_epg_refresh(EpgPage* page);

G_END_DECLS

#endif
