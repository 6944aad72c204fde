/* Stand-ins for the entry points of the views that come later (My Videos,
 * Internet videos, program guides, video remote) and of the main menu. */
#ifndef CNR_VIEWS_SEAM_H
#define CNR_VIEWS_SEAM_H

#include "main_view.h"

G_BEGIN_DECLS

FullviewPage* myv_initialize(void);
FullviewPage* vod_initialize(MainView* mainview);
void vod_add_service(gpointer user_data, guint service_id);
void vod_register_callbacks_for_service(guint service_id, gpointer data);
void vod_remove_service(gpointer user_data, guint service_id);
FullviewPage* epg_initialize(MainView* mainview, service_data_t* service);
void epg_deinitialize(gpointer user_data);
FullviewPage* video_remote_initialize(MainView* mainview, service_data_t* service);
void video_remote_deinitialize(gpointer user_data);

void main_view_create_menu(MainView* mainview);
void main_view_activate_menu(void);
void main_view_deactivate_menu(void);

G_END_DECLS

#endif
