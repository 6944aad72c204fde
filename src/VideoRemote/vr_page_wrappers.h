/* The page wrappers a media-server view builds its pages with: each makes
 * its page's record (the view's VideoRemotePage.page_data) with the page
 * widget inside, or NULL when it cannot, and the view then has no such
 * page. The view calls the others with that record. All on the main thread
 * with the GDK lock held. */
#ifndef CNR_VR_PAGE_WRAPPERS_H
#define CNR_VR_PAGE_WRAPPERS_H

#include <gtk/gtk.h>

#include "video_remote_view.h"
#include "vr_program_details.h"

G_BEGIN_DECLS

/* Live TV (vr_livetv_page.cc). */
LiveTVPage* vr_livetv_create_page(VideoRemoteView* view);
void vr_livetv_destroy_page(LiveTVPage* page);
void vr_livetv_activate_page(gpointer page);
void vr_livetv_deactivate_page(gpointer page);
void vr_livetv_open_page(gpointer page);
void vr_livetv_close_page(gpointer page);
gboolean vr_livetv_key_press(guint keyval, gpointer page);
/* A new reference to the pane's preview of the page. */
GtkWidget* vr_livetv_create_preview(gpointer page);
/* The page's widget (a VrLiveTV) for the notebook. */
GtkWidget* vr_livetv_page_get_widget(LiveTVPage* page);
/* Selects the channel and plays it; FALSE when it is not listed. */
gboolean vr_livetv_page_change_channel(LiveTVPage* page, gint channel_id);

/* Content list. */
ContentListPage* vr_content_list_create_page(VideoRemoteView* view);
void vr_content_list_destroy_page(ContentListPage* page);
void vr_content_list_activate_page(gpointer page);
void vr_content_list_deactivate_page(gpointer page);
void vr_content_list_open(gpointer page);
void vr_content_list_close(gpointer page);
/* The page's widget for the notebook. */
GtkWidget* vr_content_list_page_get_widget(ContentListPage* page);

/* Program guide; its menu is made with it. */
EpgPage* vr_epg_create_page(VideoRemoteView* view);
/* Removes the page's pending work and frees it. */
void vr_epg_destroy_page(VideoRemoteView* view);
void vr_epg_activate_page(gpointer page);
void vr_epg_deactivate_page(gpointer page);
void vr_epg_update_started(gpointer page);
void vr_epg_update_stopped(gpointer page);
gboolean vr_epg_key_press(guint keyval, gpointer page);
/* The page's widget for the notebook. */
GtkWidget* vr_epg_page_get_widget(EpgPage* page);
/* Reloads the guide for the day of start_time (now when below 1); the live
 * TV page calls it after the channel set changed. */
void vr_epg_refresh_data(EpgPage* page, time_t start_time);

/* The program details dialog of the guide module, run modally on parent;
 * Watch tunes the view's live TV page. program stays the caller's. */
void vr_epg_show_details_dialog(GtkWindow* parent, program_data_t* program,
                                VrButtonFlag show_remind, VrButtonFlag show_record,
                                VrButtonFlag show_watch, VideoRemoteView* vrview);

G_END_DECLS

#endif
