/* Metadata store: services, their details, channels (feeds) and programs in
 * primary.db, and the import of parsed feed files into it. */
#ifndef CNR_METADATA_MANAGER_H
#define CNR_METADATA_MANAGER_H

#include <glib.h>

#include "db.h"
#include "iptv_config.h"
#include "plugin_abi.h"

G_BEGIN_DECLS

typedef service_data_t_v1 service_data_t;
typedef service_details_t_v1 service_details_t;
typedef channel_data_t_v1 channel_data_t;
typedef program_data_t_v1 program_data_t;

typedef enum {
  METADATA_MANAGER_OK = 0,
  METADATA_MANAGER_INVALID_PARAMETER = 1,
  METADATA_MANAGER_SERVICE_NOT_FOUND = 2,
  METADATA_MANAGER_CHANNEL_NOT_FOUND = 3,
  METADATA_MANAGER_PROGRAM_NOT_FOUND = 4,
  METADATA_MANAGER_UPDATE_SERVICE_FAILED = 5
} mm_return_t;

/* Filter of the service list; callers pass service_type values and only 0
 * (any type) has a meaning of its own. */
typedef enum {
  SERVICE_TYPE_ANY = 0,
  SERVICE_TYPE_VODCAST_old = 1,
  SERVICE_TYPE_ECG_old = 2,
  SERVICE_TYPE_EPG_old = 3,
  SERVICE_TYPE_LIVETV_old = 4
} ServiceType;

/* Life cycle. */
gboolean init_metadata_manager(iptv_application_config_t* config, gboolean create);
void de_init_metadata_manager(void);

/* Services. */
mm_return_t mm_get_service_provider_list(ServiceType serviceType, GList** list);
mm_return_t mm_get_service_provider_id_list(ServiceType serviceType, gint status,
                                            GArray* serviceIds);
mm_return_t mm_get_service_provider_details(gint serviceId, service_data_t** serviceData,
                                            service_details_t** details);
mm_return_t mm_get_service_provider_details_list(gint serviceId, GList** details);
mm_return_t mm_add_service(service_data_t* service, service_details_t* details);
mm_return_t mm_update_service(service_data_t* s);
mm_return_t mm_update_service_details(service_data_t* service, service_details_t* details);
mm_return_t mm_remove_service_provider(gint serviceId);

/* Channels. */
mm_return_t mm_get_channel_list(gint serviceId, GList** list);
mm_return_t mm_get_channel_update_list(gint serviceId, GList** list);
mm_return_t mm_get_channel_ttl_list(gint serviceId, GList** list);
mm_return_t mm_get_channel_id_list(gint serviceId, GArray* ids, gboolean favorite);
mm_return_t mm_get_channel_details(gint channelId, channel_data_t** channelData);
mm_return_t mm_update_channel_details(channel_data_t* channel);
mm_return_t mm_add_channel_etag(channel_data_t* channel, gchar* etag);
mm_return_t mm_remove_channel(gint serviceID, gint channelId);

/* Programs. Every program list comes out in the reverse order of the
 * statement's ORDER BY. */
mm_return_t mm_get_program_details(program_data_t* program);
mm_return_t mm_get_program_by_id(guint id, program_data_t** data);
mm_return_t mm_get_programs(gint service_id, gint channelId, time_t start, time_t end,
                            GList** list);
mm_return_t mm_get_programs_by_channel_id(gint channelId, GList** list);
mm_return_t mm_get_programs_by_time_2(GArray* ids, GList** list);
/* The programs of program's series: the same title on the same channel of
 * the same service, starting at since or later. */
mm_return_t mm_get_series_programs(const program_data_t* program, time_t since, GList** list);
mm_return_t mm_search(guint service_id, gint channel_id, gchar* search_string, time_t since,
                      GList** list);
mm_return_t mm_get_data_validity_period(gint service_id, time_t* start_time, time_t* end_time);
mm_return_t mm_update_program_details(program_data_t* program, guint32 video, gint mmc,
                                      gint downloadID);
mm_return_t mm_update_program_status(program_data_t* program, gint status);
mm_return_t mm_update_program_length(program_data_t* program, gint length);
mm_return_t mm_set_program_played(gint service_id, gint program_id, gboolean played);
mm_return_t mm_remove_programs(gint channelId, gint serviceId, gboolean keepDownloaded);
mm_return_t mm_remove_program_by_id(gint programId, gboolean keepDownloaded);

/* The control row. */
mm_return_t mm_set_db_status(gint status);
mm_return_t mm_get_db_status(gint* status, time_t* last_update);

/* Records (all accept NULL). */
void mm_free_service_data(service_data_t* data);
void mm_free_service_data_t_v1(service_data_t_v1* data); /* strings only */
void mm_free_service_details_data(service_details_t* data);
void mm_free_channel_data(channel_data_t* data);
void mm_free_program_data(program_data_t* data);
channel_data_t* mm_copy_channel_data(const channel_data_t* data);
program_data_t* mm_copy_program_data(const program_data_t* data);

/* Import of parsed files. */
mm_return_t mm_add_service_provider(gchar* xml_file, GArray* ids);
mm_return_t mm_add_channels_and_programs(gchar* xml_file, gchar* URI, GArray* addedIds,
                                         gint serviceId, channel_data_t* channel);
mm_return_t mm_add_programs(gchar* xml_file, gint channelId, channel_data_t* channel);

G_END_DECLS

#endif
