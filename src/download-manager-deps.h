/* The calls of the download manager into the network and memory-card
 * modules, gathered in one place. */
#ifndef CNR_DOWNLOAD_MANAGER_DEPS_H
#define CNR_DOWNLOAD_MANAGER_DEPS_H

#include <glib.h>

G_BEGIN_DECLS

typedef void network_status_callback(gpointer user_data);
gboolean network_connected(void);
gboolean network_connect(void);
void network_register_callback(network_status_callback* cb, gpointer user_data);
void network_unregister_callback(network_status_callback* cb, gpointer user_data);

gboolean cnr_mmc_is_present(guint type);
guint32 cnr_mmc_get_id(void);

G_END_DECLS

#endif
