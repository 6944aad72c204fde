/* Stand-ins for the entry points of the views that come later (video
 * remote) and of the main menu. */
#ifndef CNR_VIEWS_SEAM_H
#define CNR_VIEWS_SEAM_H

#include "main_view.h"
#include "myv.h"

G_BEGIN_DECLS

FullviewPage* video_remote_initialize(MainView* mainview, service_data_t* service);
void video_remote_deinitialize(gpointer user_data);


void main_view_create_menu(MainView* mainview);
void main_view_activate_menu(void);
void main_view_deactivate_menu(void);

G_END_DECLS

#endif
