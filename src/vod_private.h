/* What the Internet videos view's own files (the view, its menu and its
 * details dialogs) share: the widgets, the state of the one view, and the
 * menu's handlers. */
#ifndef CNR_VOD_PRIVATE_H
#define CNR_VOD_PRIVATE_H

#include "vod.h"

G_BEGIN_DECLS

typedef struct {
  GtkWidget* scroller;
  GtkWidget* viewport;
  GtkWidget* preview;
  GtkWidget* preview_widget;
  GtkWidget* fixed_full;
  GtkWidget *top_left, *top, *top_right, *bot_left, *bot, *bot_switch, *bot_right, *vert_left,
      *vert_right, *header_center, *header_switch;
  GtkWidget* menu;
  GtkUIManager* menumanager;
  GtkActionGroup* actionGroup;
  GtkWidget* refresh_box;
  GtkWidget* refresh_label;
  GtkWidget* refresh_stupid;
  GtkWidget* refresh_button;
  GtkWidget* treeView;
  GtkTreeModel* treeModel;
  GtkWidget* noFeedsLabel;
  GtkWidget* listView;
  GtkTreeModel* listModel;
  GtkWidget* fullview_header;
  GtkTreeViewColumn* stream_column;
  GtkTreeViewColumn* progress_column;
  GtkTreeViewColumn* pane_stream_column;
  GtkTreeViewColumn* pane_progress_column;
  gint timeUpdated;
  gint status;
  gboolean active;
  gboolean fullview_activated;
  gchar* title;
  GtkWidget* no_files;
  MainView* mainview;
} vod_widgets_t;

typedef struct {
  gint progress;
  gint program_id;
} progress_data_t;

extern vod_widgets_t* vodcast;
extern GThread* main_thread;
extern gint last_selected_program_id;
extern GHashTable* progress_hash_table;
extern GMutex* progress_hash_lock;
extern guint progress_update_func;
extern gint update_ongoing;

/* The menu and actions. */
void vodcast_create_menu(vod_widgets_t* widgets);
void vodcast_activate_menu(vod_widgets_t* widgets);
void vodcast_deactivate_menu(vod_widgets_t* widgets);
void vod_menu_show(vod_widgets_t* widgets, const gchar* action_name, gboolean sensitive);
void vodcast_file_menu_activated(GtkAction* action, gpointer user_data);
void vodcast_menu_stream(GtkAction* action, gpointer user_data);
void vodcast_menu_play(GtkAction* action, gpointer user_data);
void vodcast_menu_download(GtkAction* action, gpointer user_data);
void vodcast_menu_resume(GtkAction* action, gpointer user_data);
void vodcast_menu_cancel(GtkAction* action, gpointer user_data);
void vodcast_menu_details(GtkAction* action, gpointer user_data);
void vodcast_menu_mark_read(GtkAction* action, gpointer user_data);
void vodcast_menu_send(GtkAction* action, gpointer user_data);
void vodcast_menu_fullscreen(GtkAction* action, gpointer user_data);
void vodcast_menu_openbrowser(GtkAction* action, gpointer user_data);
void vodcast_menu_refresh(GtkAction* action, gpointer user_data);
void vodcast_menu_help(GtkAction* action, gpointer user_data);
void vodcast_menu_close(GtkAction* action, gpointer user_data);
gboolean vod_on_row_clicked(GtkWidget* view, GdkEventButton* event, gpointer widgets);
void vod_download_item(vod_widgets_t* widgets, program_data_t* program);
void vod_resume_item(vod_widgets_t* widgets, program_data_t* program);
void vod_cancel_item(vod_widgets_t* widgets, program_data_t* program);
void vod_reset_download_status(guint program_id, gint video_id);
int send_item_via_email(const gchar* description, const gchar* uri);
/* The details of the selected row (or the first row). */
void vod_show_details(vod_widgets_t* widgets);
gint vod_update_service(vod_widgets_t* widgets, gint service_id);
void vod_refresh_pane_data(void);
void vod_check_tree_view_contents(void);
guint vod_count_unplayed_items(gint service_id);
/* The refresh command: starts a refresh of all feeds, or cancels the one
 * that runs. */
void vod_refresh_feeds(vod_widgets_t* widgets);
void cnr_channel_icon_listener(gint service_id, gint channel_id, gint program_id, UIC_type_t type,
                               UIC_status_t status, gpointer user_data);
void cnr_service_update_listener(gint service_id, gint channel_id, gint program_id, UIC_type_t type,
                                 UIC_status_t status, gpointer user_data);
void cnr_service_update_callback(gint service_id, UIC_service_status_t status, gpointer user_data);
void cnr_download_status_callback(program_data_t* program, UIC_download_status_t status, gint total,
                                  gint now, gint error, gpointer user_data);

gboolean vod_find_iter_for_channel(guint service_id, GtkTreeIter* iter);
void vod_find_iters_for_program(guint program_id, GtkTreeIter* list_iter, GtkTreeIter* tree_iter,
                                gboolean* list_iter_found, gboolean* tree_iter_found);

/* The button value and stream image of a video row for its status bits
 * (the image is a new reference or NULL). */
gint vod_button_value(guint status, GdkPixbuf** stream_image);
/* Shown texts of the full view's cells (new strings). */
gchar* vod_size_text(guint bytes);
gchar* vod_shown_title(const gchar* title, gsize limit, gboolean mark);

G_END_DECLS

#endif
