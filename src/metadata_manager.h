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

/* Ownership, for every function below: records and lists handed out are the
 * caller's. A list is a GList of new records, freed with
 * g_list_free_full(list, (GDestroyNotify)mm_free_<record>_data); service and
 * channel records are appended to *list, program records put at its front,
 * so program lists come out in the reverse order of the ORDER BY named. A
 * "*out" record that is NULL receives a new record; one that is not NULL is
 * refilled in place (its old strings freed). Arguments are only read unless
 * said otherwise, and nothing keeps a pointer to them. Every call runs on
 * the caller's thread under the connection layer's lock. */

/* Life cycle. */
/* Opens $HOME/cinerra/primary.db (from the installed template, or a new one
 * from the schema when create is TRUE and the file is missing), marks
 * downloads cut off by the last stop as resumable and opens the guide store
 * on the same connection. config is kept, not copied: it must outlive the
 * store. FALSE when the file cannot be opened. */
gboolean init_metadata_manager(iptv_application_config_t* config, gboolean create);
/* Closes the connection, the plug-ins and the guide store. */
void de_init_metadata_manager(void);

/* Services. */
/* Every service, or those of one type (ServiceType carries service_type
 * values; SERVICE_TYPE_ANY is all), appended to *list. */
mm_return_t mm_get_service_provider_list(ServiceType serviceType, GList** list);
/* Appends the ids (gint) of those services to the caller's array; with status
 * not 0 only the enabled ones. */
mm_return_t mm_get_service_provider_id_list(ServiceType serviceType, gint status,
                                            GArray* serviceIds);
/* The service and its first details row, into *serviceData and *details (new
 * or refilled, see above); either stays as it was when its row is missing. */
mm_return_t mm_get_service_provider_details(gint serviceId, service_data_t** serviceData,
                                            service_details_t** details);
/* Every details row of the service, appended to *details. */
mm_return_t mm_get_service_provider_details_list(gint serviceId, GList** details);
/* Inserts the service (enabled, entered now, password stored encrypted) and
 * its details; writes the new ids, status and time into both records.
 * Video-remote services keep the id they carry. */
mm_return_t mm_add_service(service_data_t* service, service_details_t* details);
/* Stores s->status 0 or 1 (disabled, enabled); 2 removes the service. Any
 * other status ends the program. */
mm_return_t mm_update_service(service_data_t* s);
/* Stores the service's address and, when details is given, its title and
 * description. */
mm_return_t mm_update_service_details(service_data_t* service, service_details_t* details);
/* Deletes the service with its details, channels and programs. */
mm_return_t mm_remove_service_provider(gint serviceId);

/* Channels. */
/* The service's channels by title, appended to *list. */
mm_return_t mm_get_channel_list(gint serviceId, GList** list);
/* The channels of every service with a refresh interval (ttl > 0), by title,
 * appended to *list; serviceId is not used. */
mm_return_t mm_get_channel_update_list(gint serviceId, GList** list);
/* The service's channels, appended to *list. */
mm_return_t mm_get_channel_ttl_list(gint serviceId, GList** list);
/* Appends the ids (gint) of the service's channels, or of its favourites
 * (status > 0, highest first), to the caller's array;
 * METADATA_MANAGER_CHANNEL_NOT_FOUND when there are none. */
mm_return_t mm_get_channel_id_list(gint serviceId, GArray* ids, gboolean favorite);
/* One channel into *channelData (new or refilled). */
mm_return_t mm_get_channel_details(gint channelId, channel_data_t** channelData);
/* Stores the channel's title, user name, password (encrypted), interval and
 * status. */
mm_return_t mm_update_channel_details(channel_data_t* channel);
/* Stores etag (copied by the database) as the channel's entity tag. */
mm_return_t mm_add_channel_etag(channel_data_t* channel, gchar* etag);
/* Deletes the channel with its programs and, since a feed service has one
 * channel, its service. */
mm_return_t mm_remove_channel(gint serviceID, gint channelId);

/* Programs. */
/* Refills program in place from the row of program->programID. */
mm_return_t mm_get_program_details(program_data_t* program);
/* A new record of the program in *data (any earlier pointer is overwritten,
 * not freed). */
mm_return_t mm_get_program_by_id(guint id, program_data_t** data);
/* With start and end -1: the channel's programs by publication date (none
 * while the service is disabled); otherwise those on the air between start
 * and end, by start time. Put at the front of *list. */
mm_return_t mm_get_programs(gint service_id, gint channelId, time_t start, time_t end,
                            GList** list);
/* The channel's programs by publication date, put at the front of *list. */
mm_return_t mm_get_programs_by_channel_id(gint channelId, GList** list);
/* The same records with only the ids, references, publication date and icon
 * address read (the rest NULL or 0): what an icon check needs, without
 * reading every description of the channel. */
mm_return_t mm_get_program_icons_by_channel_id(gint channelId, GList** list);
/* The five newest programs neither downloaded nor resumable (and, for the
 * services in ids, not watched), put at the front of *list. ids may be
 * NULL or empty: all services. */
mm_return_t mm_get_programs_by_time_2(GArray* ids, GList** list);
/* The programs of program's series: the same title on the same channel of
 * the same service, starting at since or later, put at the front of *list. */
mm_return_t mm_get_series_programs(const program_data_t* program, time_t since, GList** list);
/* Programs of the service starting at since or later whose title contains
 * search_string (channel_id < 1), or is like it on that channel; put at the
 * front of *list. */
mm_return_t mm_search(guint service_id, gint channel_id, gchar* search_string, time_t since,
                      GList** list);
/* The earliest start and the latest end of the service's programs, written
 * into the caller's variables (left as they were when there are none). */
mm_return_t mm_get_data_validity_period(gint service_id, time_t* start_time, time_t* end_time);
/* Stores the program's video, memory, download id and program->status. */
mm_return_t mm_update_program_details(program_data_t* program, guint32 video, gint mmc,
                                      gint downloadID);
/* Stores status as the program's status bits (the record is not changed). */
mm_return_t mm_update_program_status(program_data_t* program, gint status);
/* Stores length as the program's length. */
mm_return_t mm_update_program_length(program_data_t* program, gint length);
/* Sets or clears the watched bit of one program, or with program_id < 0 of
 * every program of the service. */
mm_return_t mm_set_program_played(gint service_id, gint program_id, gboolean played);
/* Deletes the channel's programs; with keepDownloaded those with status 0
 * only. serviceId is not used. */
mm_return_t mm_remove_programs(gint channelId, gint serviceId, gboolean keepDownloaded);
/* Deletes one program. keepDownloaded is not used. */
mm_return_t mm_remove_program_by_id(gint programId, gboolean keepDownloaded);

/* The control row. */
/* Adds a control row with status when the store holds any channel. */
mm_return_t mm_set_db_status(gint status);
/* The status of the one control row and the time of the last Internet
 * videos update (setting "internet_videos_last_updated"), into the caller's
 * variables; status 0 when there is not exactly one row. */
mm_return_t mm_get_db_status(gint* status, time_t* last_update);

/* Records. The free functions accept NULL and free the record with its
 * strings; mm_free_service_data_t_v1 frees the strings only (for records the
 * caller embeds). The copies are new records with copies of the strings,
 * the caller's to free; NULL gives NULL. */
void mm_free_service_data(service_data_t* data);
void mm_free_service_data_t_v1(service_data_t_v1* data);
void mm_free_service_details_data(service_details_t* data);
void mm_free_channel_data(channel_data_t* data);
void mm_free_program_data(program_data_t* data);
channel_data_t* mm_copy_channel_data(const channel_data_t* data);
program_data_t* mm_copy_program_data(const program_data_t* data);

/* Import of parsed files: each parse is one transaction, and a file that
 * fails to parse or store changes nothing. */
/* Imports a catalogue file's services; appends the new services' ids (gint)
 * to ids when given (none of a failed import). */
mm_return_t mm_add_service_provider(gchar* xml_file, GArray* ids);
/* Imports a feed file's channel and programs into the service; the
 * channel's user name and password (when channel is given) are stored with
 * the channel. New ids go to addedIds as above. */
mm_return_t mm_add_channels_and_programs(gchar* xml_file, gchar* URI, GArray* addedIds,
                                         gint serviceId, channel_data_t* channel);
/* The same, and the new channel keeps validators (NULL: none) as its etag
 * column, stored with its programs in one transaction. */
mm_return_t mm_add_channels_and_programs_with_validators(gchar* xml_file, gchar* URI,
                                                         GArray* addedIds, gint serviceId,
                                                         channel_data_t* channel,
                                                         const gchar* validators);
/* Refreshes the channel's programs from a feed file: programs found again
 * keep their rows and status, the others go; a failed parse keeps them
 * all. */
mm_return_t mm_add_programs(gchar* xml_file, gint channelId, channel_data_t* channel);
/* The same, and the channel's etag column set to validators (NULL: left as
 * it is) in the refresh's transaction: the items and the validators of one
 * file are stored together or not at all. Validators equal to channel->etag
 * are not written. */
mm_return_t mm_add_programs_with_validators(gchar* xml_file, gint channelId,
                                            channel_data_t* channel, const gchar* validators);

/* Why the last import of a service's file failed, as the parser or the
 * store said it (a new string), or NULL when it succeeded or none ran.
 * Service 0 holds the last catalogue import. */
gchar* mm_get_import_error(gint service_id);

/* What the feed of the last successful import of a service asked of its
 * refreshes: ttl in minutes (0 none), and hours and days to skip (bit sets
 * as in channel_data_t_v1). FALSE when no import of it has run. */
typedef struct {
  guint ttl;
  guint skip_hours;
  guint skip_days;
} mm_feed_hints_t;
gboolean mm_get_feed_hints(gint service_id, mm_feed_hints_t* hints);

G_END_DECLS

#endif
