/* Stand-ins for the entry points of the views that come later (My Videos,
 * Internet videos, program guides, video remote). */
#ifndef CNR_VIEWS_SEAM_H
#define CNR_VIEWS_SEAM_H

#include "main_view.h"
#include "myv.h"

G_BEGIN_DECLS

FullviewPage* epg_initialize(MainView* mainview, service_data_t* service);
void epg_deinitialize(gpointer user_data);
FullviewPage* video_remote_initialize(MainView* mainview, service_data_t* service);
void video_remote_deinitialize(gpointer user_data);


G_END_DECLS

#endif
