/* Program-guide store: writes guide files into the metadata store's tables
 * on the same connection. */
#ifndef CNR_ENGINE_EPG_H
#define CNR_ENGINE_EPG_H

#include <glib.h>

#include "metadata_manager.h"

G_BEGIN_DECLS

gboolean init_epg_manager(iptv_application_config_t* config, gint* status);
void de_init_epg_manager(void);

/* Parser callbacks installed in the plug-in host for program guides. */
void epg_add_service_cb(guint srv_id, action_type action, service_data_t* pdata,
                        gconstpointer user_data);
void epg_add_service_details_cb(guint srv_id, action_type action, service_details_t* pdata,
                                gconstpointer user_data);
void epg_add_channel_cb(guint srv_id, guint ch_id, action_type action, channel_data_t* pdata,
                        gconstpointer user_data);
void epg_add_program_cb(guint srv_id, guint ch_id, guint prg_id, action_type action,
                        program_data_t* pdata, gconstpointer user_data);

G_END_DECLS

#endif
