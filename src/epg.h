/* The program guide view: one per program-guide service. Its pane is a title
 * bar; its full view, built on every opening, shows three channels of the
 * selected group side by side with the programs of one guide day (06:00 to
 * 06:00), a day selector and the numbered channel-group selector. */
#ifndef CNR_EPG_H
#define CNR_EPG_H

#include <gtk/gtk.h>
#include <time.h>

#include "engine_if.h"
#include "main_view.h"
#include "metadata_manager.h"

G_BEGIN_DECLS

/* Columns of a program list. */
enum {
  EPG_COL_PROGRAM_ID = 0, /* -1 for the placeholder row */
  EPG_COL_START,
  EPG_COL_END,
  EPG_COL_TITLE,
  EPG_COL_RECORD,
  EPG_COL_RECORD_TYPE,
  EPG_COL_ALARM,
  EPG_COL_ALARM_TYPE, /* recurring id: 0 this occurrence, otherwise all */
  EPG_COL_DESCRIPTION,
  EPG_COLUMNS
};

#define EPG_LISTS 3
#define EPG_GROUP_BUTTONS 10
#define EPG_ROW_HEIGHT 42

typedef struct _epg_widgets_t {
  GtkWidget* viewport;
  GtkWidget* scroller;
  GtkWidget* fixed_pre;  /* the preview pane */
  GtkWidget* fixed_full; /* the full view's table; lives while the full view is open */
  GtkWidget* header_center;
  GtkWidget* header_combox;   /* the day selector */
  gint ch_last_active_button; /* selected group, 1-based; -1 before the first */
  gint ch_buttons_from;       /* first group on the shown page */
  gint ch_buttons_to_draw;    /* number of groups */
  gint ch_count;
  GtkWidget* ch_selector_area;
  GtkWidget* ch_selector_buttons[EPG_GROUP_BUTTONS];
  GtkWidget* ch_prev_button;
  GtkWidget* ch_next_button;
  gint selection_time; /* the lists follow the program running at this time */
  GArray* channel_array;
  GtkWidget* ch_title_box[EPG_LISTS];
  GtkWidget* ch_title[EPG_LISTS];
  gulong ch_title_handler[EPG_LISTS];
  gchar* ch_title_uri[EPG_LISTS];
  GtkWidget* list_view[EPG_LISTS];
  GtkListStore* list_model[EPG_LISTS];
  GtkWidget* activeView;
  GtkWidget* menu;
  GtkUIManager* menumanager;
  GtkActionGroup* actionGroup;
  time_t start_time;
  time_t end_time;
  time_t fetch_start_time; /* 06:00 local time of the shown day */
  guint combox_active;
  gint status; /* 1 while the full view is open */
  gchar* title;
  guint serviceID;
  gboolean favorites;
  gboolean fav_change_action;
  MainView* mainview;
  FullviewPage* fullview;
  gboolean updating;
  gboolean activated;
  guint token; /* names the view for reports that may outlive it */
} epg_widgets_t;

extern epg_widgets_t* epg;
extern gint epg_last_active_program_id;

FullviewPage* epg_initialize(MainView* mainview, service_data_t* service,
                             service_details_t* serv_det);
void epg_deinitialize(gpointer widgets);
gboolean epg_activate(FullviewPage* page);
gboolean epg_deactivate(FullviewPage* page);
gboolean epg_hardkey_cb(guint keyval, gpointer widgets);
void epg_close_fullscreen(epg_widgets_t* w);

gboolean epg_ch_box_clicked(GtkWidget* widget, GdkEventButton* event, gpointer group_number);
void epg_select_program(GtkTreeView* view, gint program_id);
void epg_reset_last_selection_id(void);
gboolean epg_switch_view_mode(epg_widgets_t* w);
void epg_day_selected_cb(GtkComboBox* combo, gpointer widgets);
void epg_create_day_selector(epg_widgets_t* w);
/* The row of the program on air at `time`: its index, or -1 when there is
 * none (the iter is then untouched). */
gint epg_find_iter_for_current_program(time_t time, GtkTreeModel* model, GtkTreeIter* iter);
void epg_list_filler(gint group_index, epg_widgets_t* w);
void epg_adjust_selection(epg_widgets_t* w);
/* Reloads the shown group, keeping the scroll position and the selected
 * program of the active list. */
void epg_reload_group(epg_widgets_t* w, gint program_id);
void epg_redraw_title_bar(epg_widgets_t* w);
/* Whether a channel address may be opened: http and https only. */
gboolean epg_web_address_allowed(const gchar* uri);
/* The view that the report token names, or NULL when it is gone. */
epg_widgets_t* epg_view_of_token(guint token);

/* The menu and its commands (epg_menu.cc). */
void epg_create_menu(epg_widgets_t* w);
void epg_activate_menu(epg_widgets_t* w);
void epg_deactivate_menu(epg_widgets_t* w);
void epg_menu_show(epg_widgets_t* w, const gchar* action_name, gboolean sensitive);
void epg_menu_dimming(epg_widgets_t* w);
void epg_menu_remind_this(GtkAction* action, gpointer view);
void epg_menu_remind_all(GtkAction* action, gpointer view);
gboolean epg_menu_remove_reminder(GtkAction* action, gpointer view);
void epg_menu_details(GtkAction* action, gpointer view);
void epg_menu_all_channels(GtkAction* action, gpointer view);
void epg_menu_favorites(GtkAction* action, gpointer view);
void epg_menu_set_favorites(GtkAction* action, gpointer view);
void epg_menu_fullscreen(GtkAction* action, gpointer view);
void epg_menu_search(GtkAction* action, gpointer view);
void epg_menu_refresh(GtkAction* action, gpointer view);
void epg_menu_help(GtkAction* action, gpointer view);
void epg_menu_close(GtkAction* action, gpointer view);
gint remove_schedule_item(gint service_id, gint program_id, gboolean is_record,
                          gboolean is_recurring, GtkWindow* parent);
gint epg_set_favorites(gint service_id);
gboolean epg_do_search(gint service_id, service_type s_type, gboolean favorites);
/* The search dialog's result model, and its fill: every programme from now
 * on whose title holds `text`, with channel names and marks. FALSE when the
 * search failed (the store is then as it was). */
GtkListStore* epg_search_store_new(void);
gboolean epg_search_into(gint service_id, const gchar* text, gboolean favorites,
                         GtkListStore* store);
/* The engine's result of a refresh; any thread. */
void epg_refresh_ready(gint service_id, UIC_service_status_t status, gpointer view_token);

G_END_DECLS

#endif
