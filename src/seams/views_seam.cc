/* The video-remote view is not written yet: it makes no page, so the main
 * view shows only the panes of the services it can show. */
#include "views_seam.h"

FullviewPage* video_remote_initialize(MainView*, service_data_t*) { return nullptr; }
void video_remote_deinitialize(gpointer) {}
