/* Stand-ins for the entry points of the views that come later (video
 * remote). */
#ifndef CNR_VIEWS_SEAM_H
#define CNR_VIEWS_SEAM_H

#include "main_view.h"
#include "myv.h"

G_BEGIN_DECLS

FullviewPage* video_remote_initialize(MainView* mainview, service_data_t* service);
void video_remote_deinitialize(gpointer user_data);

G_END_DECLS

#endif
