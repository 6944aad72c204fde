/* Engine downloads: feed and catalogue files, icons into the icon cache,
 * and video content into My Videos. */
#ifndef CNR_ENGINE_DOWNLOAD_H
#define CNR_ENGINE_DOWNLOAD_H

#include <glib.h>

#include "download-manager.h"
#include "engine_if.h"
#include "metadata_manager.h"

G_BEGIN_DECLS

/* Takes ownership of channel. */
gboolean cnr_engine_download_channel_xml(channel_data_t* channel, guint type, gint action,
                                         UIC_service_callback function, gpointer user_data,
                                         GError** err);
void cnr_xml_download_finished(CNRDownloadInfo* info, GError* error);
gboolean cnr_engine_add_service_provider(gchar* xml_file, GArray* service_ids,
                                         UIC_service_callback cb);
/* The same, handing user_data on to cb: the requester's callback of a
 * catalogue added by the user needs its own data back. */
gboolean cnr_engine_add_service_provider_with_data(gchar* xml_file, GArray* service_ids,
                                                   UIC_service_callback cb, gpointer user_data);

gboolean cnr_engine_download_service_icon(service_data_t* service);
gboolean cnr_engine_download_channel_icon(gint channel_id);
/* Takes ownership of program. */
gboolean cnr_engine_download_program_icon(program_data_t* program, channel_data_t* chan);
gboolean download_channel_and_program_icons(channel_data_t* channel);
void cnr_icon_download_finished(CNRDownloadInfo* info, GError* error);
void cnr_service_icon_download_finished(CNRDownloadInfo* info, GError* error);

/* Takes ownership of program; 0 started, 2 the memory to download to is
 * missing, 3 channel unknown, 1 otherwise. */
gint cnr_engine_download_content(program_data_t* program, gboolean get_progress,
                                 UIC_download_status_callback function, gpointer user_data,
                                 GError** error);
void cnr_content_download_progress(CNRDownloadInfo* info, gint now, gint total);
void cnr_content_download_finished(CNRDownloadInfo* info, GError* error);
gboolean cnr_engine_cancel_download_content(program_data_t* program);

/* Releases the requests the download manager dropped at its shutdown
 * (call after cnr_download_deinitialize, before the stores close). */
void cnr_engine_downloads_release(void);

/* "user:password" for a request to url when both credentials are set and
 * url has the origin (scheme, host, port) of origin_url; else NULL. */
gchar* cnr_engine_credentials_for(const gchar* url, const gchar* origin_url, const gchar* username,
                                  const gchar* password);

G_END_DECLS

#endif
