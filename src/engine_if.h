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

typedef void (*UIC_state_listener)(gint service_id, gint channel_id, gint program_id,
                                   UIC_type_t type, UIC_status_t status, gpointer user_data);
typedef void (*UIC_service_callback)(gint service_id, UIC_service_status_t status,
                                     gpointer user_data);
/* Progress: (total bytes, bytes done, 0); end: (0, 0, download error code or 0). */
typedef void (*UIC_download_status_callback)(program_data_t* program, UIC_download_status_t status,
                                             gint a, gint b, gint c, gpointer user_data);

/* Life cycle. */
gboolean UIC_init_engine(iptv_application_config_t* config, kesto_context_t* kesto, gboolean init,
                         GError** error);
gboolean UIC_shutdown_engine(void);

/* Services. */
gboolean UIC_get_service_ids(service_type serv_type, GArray* service_ids, GError** error);
gboolean UIC_get_service_details(gint service_id, service_data_t** service_data,
                                 service_details_t** service_details, GError** error);
gboolean UIC_add_service(service_data_t* service_data, service_details_t* service_details,
                         GError** error);
gboolean UIC_add_service_from_file(service_type type, const gchar* filename, const gchar* username,
                                   const gchar* password, UIC_service_callback function,
                                   gpointer user_data, gpointer smuggler, GError** error);
gboolean UIC_remove_service(gint service_id, GError** error);
gboolean UIC_modify_service(service_data_t* service_data, service_details_t* service_details,
                            GError** error);
gboolean UIC_update_services(GArray* service_ids, UIC_service_callback function,
                             gpointer user_data, GError** error);
gboolean UIC_update_services_cancel(GArray* service_ids, UIC_service_callback function,
                                    gpointer user_data, GError** error);
gboolean UIC_set_autorefresh_for_service(gint service_id, time_t autorefresh_interval,
                                         UIC_service_callback function, gpointer user_data,
                                         GError** error);
gboolean UIC_get_service_metainfo(gint service_id, gint* count, time_t* start_time,
                                  time_t* end_time, GError** error);
void UIC_free_service(service_data_t* service, service_details_t* details);

/* Channels. */
gboolean UIC_get_channel_ids(gint service_id, gboolean favourites, GArray* channel_ids,
                             GError** error);
gboolean UIC_get_channel_details(gint service_id, gint channel_id, channel_data_t** channel_data,
                                 GError** error);
gboolean UIC_remove_channel(gint service_id, gint channel_id, GError** error);
gboolean UIC_modify_channel(gint service_id, channel_data_t* channel_data, GError** error);
void UIC_free_channel_data(channel_data_t* channel);

/* Programs. */
gboolean UIC_get_program(gint service_id, gint channel_id, gint program_id, time_t start_time,
                         time_t stop_time, gint max_num_of_programs, GList** programs,
                         GError** error);
gboolean UIC_get_latest_programs(service_type serv_type, gint service_id, gint channel_id,
                                 gint max_num_of_programs, GList** programs, GError** error);
gboolean UIC_search(gint service_id, gint channel_id, gchar* text, GList** channels,
                    GList** programs, GError** error);
gboolean UIC_delete_program(gint service_id, gint channel_id, gint program_id, GError** error);
gboolean UIC_modify_program(program_data_t* program_data, GError** error);
gboolean UIC_download_start(gint service_id, gint channel_id, gint program_id,
                            gboolean get_progress, UIC_download_status_callback function,
                            gpointer user_data, GError** error);
gboolean UIC_download_cancel(gint service_id, gint channel_id, gint program_id, GError** error);
void UIC_free_program_data(program_data_t* program);

/* Schedule items (reminders and recordings). */
gboolean UIC_add_schedule_item(gint service_id, gint program_id, ScheduleType type,
                               gboolean recurring, GError** error);
gboolean UIC_remove_schedule_item(gint service_id, gint program_id, ScheduleType type,
                                  gboolean recurring, gboolean is_exception, gint* items_removed,
                                  GError** error);

/* Listeners: one record per service and type filter. */
gboolean UIC_register_state_listener(gint service_id, UIC_state_listener listener,
                                     UIC_type_t type_filter, UIC_status_t status_filter,
                                     gpointer user_data, GError** error);
gboolean UIC_deregister_state_listener(gint service_id, UIC_type_t type_filter);
uic_return_t UIC_callback_invoke(gint service, gint channel_id, gint program_id, UIC_type_t type,
                                 UIC_status_t status, GError** error);

G_END_DECLS

#endif
