/* Video-remote controller: the only caller of media-server plug-ins. It
 * keeps one loaded plug-in object per configured video-remote service,
 * answers the pages' and the engine's requests through the plug-in's
 * capabilities, and adds and removes such services in the settings file and
 * the engine's service list.
 *
 * Thread use: every call may come from any thread; calls that reach the
 * server block while it answers. Records handed out are the caller's. */
#ifndef CNR_UI_VR_CONTROLLER_H
#define CNR_UI_VR_CONTROLLER_H

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "ci_plugin.h"
#include "engine_if.h"
#include "metadata_manager.h"
#include "vr_services_loader.h"

G_BEGIN_DECLS

/* Set-up and services. */
gboolean uic_vr_init(void);
void uic_vr_shutdown(void);
/* Takes nothing from params (copied). The work runs on a thread of its own
 * and ends in cb (service id, status, NULL). */
uic_return_t uic_vr_add_service(const gchar* name, const gchar* module, GList* params,
                                UIC_service_callback cb);
uic_return_t uic_vr_remove_service(gint s_id);
uic_return_t uic_vr_update_service(service_data_t* service);
/* New list of new strings: the installed plug-ins' names. */
uic_return_t uic_vr_get_modules_names(GList** names);
/* New list of service_parameter_t from the plug-in's schema. */
uic_return_t uic_vr_get_module_parameters(const gchar* module, GList** params);
uic_return_t uic_vr_get_vr_service_data(gint s_id, vr_service_data_t** s_data);
uic_return_t ui_vr_controller_validate_module_parameters(const gchar* module_name, GList* params,
                                                         gchar** error_msg);
/* May complete or change the parallel lists of services and details for
 * video-remote services. */
void uic_vr_configure_services_strt(GList** services, GList** details);
uic_return_t uic_vr_configure_service_strt(service_data_t* service, service_details_t* details);
/* *info: new record (ci_service_info_free). */
uic_return_t uic_vr_get_service_info(gint s_id, CIServiceInfo** info);
uic_return_t uic_vr_get_service_capabilities(gint s_id, guint* caps);
/* *pixbuf: a new reference. */
uic_return_t uic_vr_get_service_icon(gint s_id, GdkPixbuf** pixbuf);

/* Live TV, guide and schedules. */
uic_return_t uic_vr_livetv_get_channel_details(gint s_id, guint channel_id,
                                               channel_data_t** channel, GError** error);
uic_return_t uic_vr_get_channel_icon(gint s_id, guint channel_id, guchar** data, guint* length);
uic_return_t uic_vr_videoremote_update_epg(gint s_id, time_t start, time_t end,
                                           const gchar* out_file);
uic_return_t uic_vr_videoremote_add_schedule(gint s_id, guint channel_id, gint program_id,
                                             time_t start, time_t end, const gchar* title,
                                             guint* schedule_id, gboolean recurring);
uic_return_t uic_vr_videoremote_remove_schedule(gint s_id, guint schedule_id);
uic_return_t uic_vr_videoremote_add_schedule_exception(gint s_id, guint schedule_id,
                                                       guint channel_id, gint program_id,
                                                       time_t start, time_t end,
                                                       const gchar* title);
/* *uri: new string. */
uic_return_t uic_vr_stream_get_uri(gint s_id, const gchar* filename, gchar** uri);

/* Content. The listing and the details are the caller's copies
 * (ci_file_details_list_free, ci_file_details_free): another thread's
 * refresh may replace the cached listing at any time. */
uic_return_t uic_vr_content_browsing_ls(gint s_id, const gchar* dir, GList** list,
                                        gboolean refresh_list);
uic_return_t uic_vr_content_browsing_get_file_info(gint s_id, const gchar* filename,
                                                   CIFileDetails** info);
/* *data: new bytes (g_free). */
uic_return_t uic_vr_content_browsing_get_thumbnail(gint s_id, const CIFileDetails* file_info,
                                                   guchar** data, guint* len);

/* Downloads: forwards to the remote download manager (vr_download_manager.h)
 * with the service's plug-in as the source. Call them on the main loop, or
 * holding the GDK lock. The listener cb runs on the main loop with the GDK
 * lock held, never on a download thread: STARTED at once from start, then
 * RUNNING reports, then one final report (DONE, ERROR, CANCELLED or PAUSED;
 * PAUSED after a network loss is not final: STARTED and RUNNING follow when
 * the connection is back). During the call, vr_download_item_get_progress
 * gives the report's progress in percent (-1 unknown). After a final report
 * the item is freed: the listener must forget it. user_data is released with
 * destroy_data_func when the listener is replaced or detached (cb NULL) and
 * when the item ends; add releases it also when it fails. Add and
 * get-by-file answer UI_CONTROLLER_SERVICE_NOT_FOUND when the service has no
 * plug-in or there is no item. */
typedef struct _VRDownloadItem VRDownloadItem;
typedef void (*VRDownloadItemCallback)(VRDownloadItem* item, gint status, gpointer user_data);
uic_return_t uic_vr_content_download_add(gint s_id, const gchar* filename,
                                         const gchar* target_filename, VRDownloadItemCallback cb,
                                         gpointer user_data, GDestroyNotify destroy_data_func,
                                         VRDownloadItem** item);
uic_return_t uic_vr_content_download_start(VRDownloadItem* item);
uic_return_t uic_vr_content_download_pause(VRDownloadItem* item);
uic_return_t uic_vr_content_download_cancel(VRDownloadItem* item);
uic_return_t uic_vr_content_download_set_item_cb(VRDownloadItem* item, VRDownloadItemCallback cb,
                                                 gpointer user_data, GDestroyNotify destroy);
uic_return_t uic_vr_content_download_get_item_by_file(gint s_id, const gchar* filename,
                                                      VRDownloadItem** item);

/* The plug-in object of a service (a new reference) or NULL: for the
 * remote download manager, which reads through its download capability. */
CIPlugin* uic_vr_get_plugin(gint s_id);

G_END_DECLS

#endif
