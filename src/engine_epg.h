/* Program-guide store: writes guide files into the metadata store's tables
 * on the same connection. */
#ifndef CNR_ENGINE_EPG_H
#define CNR_ENGINE_EPG_H

#include <glib.h>

#include "metadata_manager.h"

G_BEGIN_DECLS

gboolean init_epg_manager(iptv_application_config_t* config, gint* status);
void de_init_epg_manager(void);

/* The connection, shared with the metadata store. */
extern DBConnection* epg_db;

/* Replaces the service's channels and programs with those of xml_file. */
mm_return_t epg_update_channels_and_programs(gchar* xml_file, gchar* URI, GArray* addedIds,
                                             gint serviceId, channel_data_t* channel);
mm_return_t epg_get_program_running_at(gint serviceId, gint channelId, time_t time, GList** list);
mm_return_t epg_get_all_channels_list(gint service_id, gboolean favorite, GList** list);
mm_return_t epg_update_program_details(program_data_t* program, guint32 video, gint mmc,
                                       gint downloadID);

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
