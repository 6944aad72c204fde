/* Stand-in for the network and memory-card modules until they land: always
 * connected, no removable card. */
#include "download-manager-deps.h"

gboolean network_connected(void) { return TRUE; }
gboolean network_connect(void) { return FALSE; }
void network_register_callback(network_status_callback*, gpointer) {}
void network_unregister_callback(network_status_callback*, gpointer) {}
gboolean cnr_mmc_is_present(guint) { return FALSE; }
guint32 cnr_mmc_get_id(void) { return 0; }
