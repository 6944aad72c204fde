/* Stand-in for the Internet videos view until it lands: there is no view
 * whose rows would need resetting. */
#include <glib.h>

void vod_reset_download_status(guint, gint) {}
