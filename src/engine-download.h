/* Engine downloads: feed and catalogue files, icons into the icon cache,
 * and video content into My Videos. */
#ifndef CNR_ENGINE_DOWNLOAD_H
#define CNR_ENGINE_DOWNLOAD_H

#include <glib.h>

#include "download-manager.h"
#include "engine_if.h"
#include "metadata_manager.h"

G_BEGIN_DECLS

/* The engine's requests to the download manager. A request's
 * CNRDownloadInfo and download_t belong to the engine from the start until
 * its finish handler (engine-download-private.h) or
 * cnr_engine_downloads_release frees them; the handlers run on the download
 * manager's pool threads and are called by it only. Callbacks of requesters
 * run there too, with no engine lock held. */

/* Fetches the feed, guide or catalogue at channel->link into a temporary
 * file and hands it to the worker (action: CNR_ACTION_*); the outcome comes
 * to function. Takes ownership of channel, also when it fails. */
gboolean cnr_engine_download_channel_xml(channel_data_t* channel, guint type, gint action,
                                         UIC_service_callback function, gpointer user_data,
                                         GError** err);
/* Imports a catalogue file, appending the new services' ids (gint) to the
 * caller's array, and requests the feed of each new service that has one;
 * each feed's outcome comes to cb. */
gboolean cnr_engine_add_service_provider(gchar* xml_file, GArray* service_ids,
                                         UIC_service_callback cb);
/* The same, handing user_data on to cb: the requester's callback of a
 * catalogue added by the user needs its own data back. */
gboolean cnr_engine_add_service_provider_with_data(gchar* xml_file, GArray* service_ids,
                                                   UIC_service_callback cb, gpointer user_data);

/* Icons go into the icon cache ($HOME/cinerra/cache) under the name of
 * their address; FALSE when there is no icon address or the request was not
 * made. */
/* The service's icon (service is only read). */
gboolean cnr_engine_download_service_icon(service_data_t* service);
/* The channel's icon; listeners hear UIC_STATUS_ICON_DOWNLOAD when it is in. */
gboolean cnr_engine_download_channel_icon(gint channel_id);
/* The program's icon, with chan's credentials (chan is only read). Takes
 * ownership of program, also when it fails. */
gboolean cnr_engine_download_program_icon(program_data_t* program, channel_data_t* chan);
/* The channel's icon and those of its stored programs (channel only read). */
gboolean download_channel_and_program_icons(channel_data_t* channel);

/* Takes ownership of program; 0 started, 2 the memory to download to is
 * missing, 3 channel unknown, 1 otherwise. */
gint cnr_engine_download_content(program_data_t* program, gboolean get_progress,
                                 UIC_download_status_callback function, gpointer user_data,
                                 GError** error);
/* Stops the program's running download, deletes its partial file and
 * stores the program as not downloaded; TRUE at once for a downloaded one.
 * program stays the caller's. */
gboolean cnr_engine_cancel_download_content(program_data_t* program);

/* Releases the requests the download manager dropped at its shutdown
 * (call after cnr_download_deinitialize, before the stores close). */
void cnr_engine_downloads_release(void);

/* The validators of the copy of a feed held, as the channel's etag column
 * keeps them: the entity tag, then "\n" and the server's Last-Modified in
 * seconds since 1970 when it gave one (a tag holds no line break). */
gchar* cnr_engine_join_validators(const gchar* etag, gint64 last_modified);

/* What a metadata request is for, which decides its bounds. */
typedef enum {
  CNR_FETCH_FEED,
  CNR_FETCH_GUIDE,
  CNR_FETCH_CATALOGUE,
  CNR_FETCH_ICON
} cnr_fetch_kind_t;
/* The largest body (uncompressed) allowed for a kind, from the settings. */
guint64 cnr_engine_fetch_cap(cnr_fetch_kind_t kind);

G_END_DECLS

#endif
