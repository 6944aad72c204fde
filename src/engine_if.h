/* Engine interface: the one entry point of the views into the non-visual
 * modules. Queries answer synchronously from the stores; refreshes and
 * downloads report back through state listeners and callbacks. */
#ifndef CNR_ENGINE_IF_H
#define CNR_ENGINE_IF_H

#include <glib.h>
#include <time.h>

#include "iptv_config.h"
#include "kesto.h"
#include "metadata_manager.h"
#include "schedule_manager.h"

G_BEGIN_DECLS

/* Errors of the UIC_ calls, codes from CNREngineErrors. */
#define CNR_ENGINE_ERROR cnr_engine_error_quark()
GQuark cnr_engine_error_quark(void);

typedef enum {
  UIC_TYPE_ALL = 0,
  UIC_TYPE_SERVICE = 1,
  UIC_TYPE_CHANNEL = 2,
  UIC_TYPE_PROGRAM = 3
} UIC_type_t;

typedef enum {
  UIC_STATUS_ALL = 0,
  UIC_STATUS_ICON_DOWNLOAD = 1,
  UIC_STATUS_UPDATE_STARTED = 2,
  UIC_STATUS_UPDATE_FINISHED = 3
} UIC_status_t;

typedef enum {
  UIC_SERVICE_OK = 0,
  UIC_SERVICE_FILE_NOT_FOUND = 1,
  UIC_SERVICE_AUTHENTICATION_FAILED = 2,
  UIC_SERVICE_NO_CONNECTION = 3,
  UIC_SERVICE_PARSING_FAILED = 4,
  UIC_SERVICE_EXISTS = 5,
  UIC_SERVICE_USER_STOP = 6,
  UIC_SERVICE_COULDNT_CONNECT_SERVER = 7,
  UIC_SERVICE_OTHER_ERROR = 8,
  UIC_SERVICE_NAME_EMPTY = 9
} UIC_service_status_t;

typedef enum {
  UIC_DOWNLOAD_STATUS_PROGRESS = 0,
  UIC_DOWNLOAD_STATUS_FINISHED_PROGRAM_CONTENT = 1,
  UIC_DOWNLOAD_STATUS_FINISHED_CHANNEL_ICON = 2,
  UIC_DOWNLOAD_STATUS_FINISHED_PROGRAM_ICON = 3,
  UIC_DOWNLOAD_STATUS_FINISHED_SERVICE_ICON = 4
} UIC_download_status_t;

typedef enum {
  UI_CONTROLLER_OK = 0,
  UI_CONTROLLER_INVALID_PARAMETER = 1,
  UI_CONTROLLER_SERVICE_NOT_FOUND = 2,
  UI_CONTROLLER_CHANNEL_NOT_FOUND = 3,
  UI_CONTROLLER_PROGRAM_NOT_FOUND = 4,
  UI_CONTROLLER_CONTENT_NOT_FOUND_FOR_PLAYING = 5,
  UI_CONTROLLER_REMOVE_FEED_FAILED = 6,
  UI_CONTROLLER_CANCEL_DOWNLOAD_FAILED = 7,
  UI_CONTROLLER_RESUME_DOWNLOAD_FAILED = 8,
  UI_CONTROLLER_ADD_CHANNEL_FAILED = 9,
  UI_CONTROLLER_SERVICE_NO_CALLBACK_DEFINED = 10,
  UI_CONTROLLER_CANCELLED = 11
} uic_return_t;

typedef enum {
  CNR_ENGINE_ERROR_SERVICE_NOT_FOUND = 0,
  CNR_ENGINE_ERROR_PARSING_FAILED = 1,
  CNR_ENGINE_ERROR_SERVICE_ADD_FAILED = 2,
  CNR_ENGINE_ERROR_SERVICE_UPDATE_FAILED = 3,
  CNR_ENGINE_ERROR_CHANNEL_ID_FETCH_FAILED = 4,
  CNR_ENGINE_ERROR_CHANNEL_UPDATE_FAILED = 5,
  CNR_ENGINE_ERROR_CHANNEL_NOT_FOUND = 6,
  CNR_ENGINE_ERROR_PROGRAM_FETCH_FAILED = 7,
  CNR_ENGINE_ERROR_PROGRAM_UPDATE_FAILED = 8,
  CNR_ENGINE_ERROR_PROGRAM_NOT_FOUND = 9,
  CNR_ENGINE_ERROR_PROGRAM_CONTENT_DOWNLOAD_FAILED = 10,
  CNR_ENGINE_ERROR_SET_AUTOREFRESH_FAILED = 11,
  CNR_ENGINE_ERROR_CONTENT_DOWNLOAD_CANCEL_FAILED = 12,
  CNR_ENGINE_ERROR_METADATA_MANAGER_INIT_FAILED = 13,
  CNR_ENGINE_ERROR_PLUGIN_INIT_FAILED = 14,
  CNR_ENGINE_ERROR_MYVIDEOS_MANAGER_INIT_FAILED = 15,
  CNR_ENGINE_ERROR_SCHEDULE_MANAGER_INIT_FAILED = 16,
  /* A download's memory (the card chosen in the settings) is not there. */
  CNR_ENGINE_ERROR_MEMORY_NOT_PRESENT = 17
} CNREngineErrors;

/* Ownership and threads, for every UIC_ call: records and lists handed out
 * are the caller's (UIC_free_service, UIC_free_channel_data,
 * UIC_free_program_data; lists with g_list_free_full); records and arrays
 * passed in stay the caller's unless a call says otherwise. Calls are made on
 * the main thread. Callbacks and listeners may run on any thread (the
 * download pools, the worker, the caller's); no engine lock is held while
 * they run, and the records they are given are valid only during the call.
 * user_data is never freed by the engine. FALSE comes with a
 * CNR_ENGINE_ERROR in *error where a message is named. */

/* Told of changes to a service's channels and programs (see
 * UIC_register_state_listener). */
typedef void (*UIC_state_listener)(gint service_id, gint channel_id, gint program_id,
                                   UIC_type_t type, UIC_status_t status, gpointer user_data);
/* The outcome of a service add or refresh. */
typedef void (*UIC_service_callback)(gint service_id, UIC_service_status_t status,
                                     gpointer user_data);
/* Progress: (total bytes, bytes done, 0); end: (0, 0, download error code or 0). */
typedef void (*UIC_download_status_callback)(program_data_t* program, UIC_download_status_t status,
                                             gint a, gint b, gint c, gpointer user_data);

/* Life cycle. */
/* Starts configuration, network, downloads, the stores, plug-ins, memory
 * cards, My Videos, the schedule store and the daemon, and the worker; with
 * init the first-start catalogue is imported. config is kept, not copied: it
 * must outlive the engine. FALSE with the error of the first part that
 * failed. */
gboolean UIC_init_engine(iptv_application_config_t* config, kesto_context_t* kesto, gboolean init,
                         GError** error);
/* Cancels refreshes, stops downloads (a content download stays resumable),
 * lets the worker finish what is queued and closes the stores. */
gboolean UIC_shutdown_engine(void);

/* Services. */
/* Appends the ids (gint) of the services of that type (0: all) to the
 * caller's array. */
gboolean UIC_get_service_ids(service_type serv_type, GArray* service_ids, GError** error);
/* The service and its details into *service_data and *service_details (new
 * when NULL, else refilled; see metadata_manager.h); a video-remote service
 * gets its name and capabilities from its controller. */
gboolean UIC_get_service_details(gint service_id, service_data_t** service_data,
                                 service_details_t** service_details, GError** error);
/* Stores a new service; writes its ids into both records. */
gboolean UIC_add_service(service_data_t* service_data, service_details_t* service_details,
                         GError** error);
/* Adds a service from the feed, guide or catalogue at filename (an address),
 * with optional credentials and, for titled types, the title in smuggler
 * (a const gchar*, copied). The outcome comes to function; the call itself
 * returns TRUE whenever the request was made. */
gboolean UIC_add_service_from_file(service_type type, const gchar* filename, const gchar* username,
                                   const gchar* password, UIC_service_callback function,
                                   gpointer user_data, gpointer smuggler, GError** error);
/* Deletes the service with its channels and programs. */
gboolean UIC_remove_service(gint service_id, GError** error);
/* Stores the service's address, details and status (status 2 removes it). */
gboolean UIC_modify_service(service_data_t* service_data, service_details_t* service_details,
                            GError** error);
/* Refreshes each service of the array; every outcome comes to function.
 * TRUE once the requests were made. */
gboolean UIC_update_services(GArray* service_ids, UIC_service_callback function, gpointer user_data,
                             GError** error);
/* Cancels every running feed refresh (the arguments are not used). */
gboolean UIC_update_services_cancel(GArray* service_ids, UIC_service_callback function,
                                    gpointer user_data, GError** error);
/* Refreshes the service every autorefresh_interval minutes (0: never),
 * counted from now; each outcome comes to function. */
gboolean UIC_set_autorefresh_for_service(gint service_id, time_t autorefresh_interval,
                                         UIC_service_callback function, gpointer user_data,
                                         GError** error);
/* When the service's next automatic refresh is due (seconds since 1970),
 * or 0 when it is refreshed only by hand. */
time_t UIC_get_next_refresh_time(gint service_id);
/* Why the last import of the service's file failed (a new string), or NULL
 * when it succeeded. */
gchar* UIC_get_import_error(gint service_id);
/* The earliest start and latest end of the service's programs, into the
 * caller's variables. count is not used. */
gboolean UIC_get_service_metainfo(gint service_id, gint* count, time_t* start_time,
                                  time_t* end_time, GError** error);
/* Frees the strings of both records, not the records (the caller's own
 * memory); either may be NULL. */
void UIC_free_service(service_data_t* service, service_details_t* details);

/* Channels. */
/* Appends the ids (gint) of the service's channels, or of its favourites, to
 * the caller's array. */
gboolean UIC_get_channel_ids(gint service_id, gboolean favourites, GArray* channel_ids,
                             GError** error);
/* A new channel record in *channel_data (any earlier pointer is overwritten);
 * the record is the caller's also when the call fails, empty then. */
gboolean UIC_get_channel_details(gint service_id, gint channel_id, channel_data_t** channel_data,
                                 GError** error);
/* Deletes the channel, its programs and its service. */
gboolean UIC_remove_channel(gint service_id, gint channel_id, GError** error);
/* Stores the channel's title, credentials, interval and status, and restarts
 * the service's automatic refresh. */
gboolean UIC_modify_channel(gint service_id, channel_data_t* channel_data, GError** error);
/* Frees the record with its strings (NULL accepted). */
void UIC_free_channel_data(channel_data_t* channel);

/* Programs. */
/* One program (program_id not -1) or the channel's programs (all with start
 * and stop -1, else those on the air between them), appended to *programs.
 * max_num_of_programs is not used. */
gboolean UIC_get_program(gint service_id, gint channel_id, gint program_id, time_t start_time,
                         time_t stop_time, gint max_num_of_programs, GList** programs,
                         GError** error);
/* The five newest programs not downloaded, resumable or watched of the
 * enabled services of that type, put at the front of *programs. */
gboolean UIC_get_latest_programs(service_type serv_type, gint service_id, gint channel_id,
                                 gint max_num_of_programs, GList** programs, GError** error);
/* Programs of the service from now on whose titles match text, put at the
 * front of *programs; channels is not used. */
gboolean UIC_search(gint service_id, gint channel_id, gchar* text, GList** channels,
                    GList** programs, GError** error);
/* Deletes one program. */
gboolean UIC_delete_program(gint service_id, gint channel_id, gint program_id, GError** error);
/* Stores the program's video, memory, download id and status. */
gboolean UIC_modify_program(program_data_t* program_data, GError** error);
/* Starts (or resumes) the download of the program's content into the
 * configured memory; progress (with get_progress) and the end come to
 * function. The engine keeps its own copy of the program.
 * CNR_ENGINE_ERROR_MEMORY_NOT_PRESENT when that memory is not there. */
gboolean UIC_download_start(gint service_id, gint channel_id, gint program_id,
                            gboolean get_progress, UIC_download_status_callback function,
                            gpointer user_data, GError** error);
/* Stops the program's running download. */
gboolean UIC_download_cancel(gint service_id, gint channel_id, gint program_id, GError** error);
/* Frees the record with its strings (NULL accepted). */
void UIC_free_program_data(program_data_t* program);

/* Schedule items (reminders and recordings). */
/* Adds a reminder or recording for the program, or with recurring for its
 * series from now on; a recording on a video-remote service is made on the
 * server first. FALSE for a reminder of a program that has begun. */
gboolean UIC_add_schedule_item(gint service_id, gint program_id, ScheduleType type,
                               gboolean recurring, GError** error);
/* Removes the program's item, or with recurring its series (is_exception:
 * this one program of a server's series only); the number removed goes to
 * *items_removed when given. A server recording goes only once the server
 * agreed. */
gboolean UIC_remove_schedule_item(gint service_id, gint program_id, ScheduleType type,
                                  gboolean recurring, gboolean is_exception, gint* items_removed,
                                  GError** error);

/* Listeners: one record per service and type filter. */
/* Registers (or replaces) the service's listener for type_filter;
 * user_data is required and stays the caller's until deregistration. */
gboolean UIC_register_state_listener(gint service_id, UIC_state_listener listener,
                                     UIC_type_t type_filter, UIC_status_t status_filter,
                                     gpointer user_data, GError** error);
/* Removes it; FALSE when there was none. */
gboolean UIC_deregister_state_listener(gint service_id, UIC_type_t type_filter);
/* Calls the listener registered for (service, type) on the calling thread,
 * outside the registry's lock; UI_CONTROLLER_SERVICE_NO_CALLBACK_DEFINED
 * when there is none. */
uic_return_t UIC_callback_invoke(gint service, gint channel_id, gint program_id, UIC_type_t type,
                                 UIC_status_t status, GError** error);

G_END_DECLS

#endif
