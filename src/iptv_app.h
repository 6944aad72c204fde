/* The engine's asynchronous core: the worker that imports finished feed
 * downloads, feed adds and refreshes, the autorefresh timer, and the lists
 * of running downloads. */
#ifndef CNR_IPTV_APP_H
#define CNR_IPTV_APP_H

#include <glib.h>
#include <time.h>

#include "download-manager.h"
#include "engine_if.h"
#include "message_handler.h"
#include "metadata_manager.h"
#include "myvideos_manager.h"

G_BEGIN_DECLS

/* Feed actions of download_t. */
enum {
  CNR_ACTION_ADD_CATALOGUE = 1,
  CNR_ACTION_ADD_FEED = 2,
  CNR_ACTION_CONTENT = 3,
  CNR_ACTION_ICON = 4,
  CNR_ACTION_REFRESH = 5,
  CNR_ACTION_NOT_MODIFIED = 6,
  CNR_ACTION_CATALOGUE_CHANNEL = 8
};

/* The engine's record of one requested download (the user data of its
 * CNRDownloadInfo). */
typedef struct {
  gchar* source_url;
  gchar* destination_uri;
  guint32 mmc_id;
  gint video_id;
  GFunc callback;
  gpointer callback_user_data;
  gint type;
  gint id;
  gint action;
  service_type service_type;
  program_data_t* program;
  channel_data_t* channel; /* owned */
  mv_item_t* mv_item;      /* owned */
  gchar* etag;             /* the server's entity tag, stored once the file is imported */
  gint64 last_modified;    /* the server's Last-Modified (seconds, 0 none), likewise */
  gint64 fresh_until;      /* until when the server called its answer fresh, 0 unknown */
} download_t;

/* Frees the record with everything it owns. */
void free_cnr_download_data(download_t* d);

extern message_queue_t* iptv;

/* When the service's next automatic refresh is due (engine clock), or 0
 * when it is refreshed only by hand. */
time_t cnr_engine_next_refresh_time(gint service_id);

/* The configuration the engine was started with (not owned). */
void iptv_engine_set_config(iptv_application_config_t* config);
iptv_application_config_t* iptv_engine_config(void);

/* Starts the worker thread (once per process; later calls reuse it) and the
 * refresh timer with the default delay. */
gboolean init_message_queue_threads(void);
/* Waits until the worker has handled every message queued so far. */
void iptv_engine_drain_queue(void);
/* Removes the autorefresh timer (engine shutdown). */
void iptv_engine_stop_timer(void);
/* The engine's clock (tests move it: iptv_app_private.h). */
time_t iptv_engine_now(void);

/* Requests a new feed, guide or catalogue at channel->link (takes ownership
 * of channel); the outcome comes to cb, at once for an address already
 * stored (UIC_SERVICE_EXISTS) or a feed without title. */
gboolean cnr_engine_add_channel(channel_data_t* channel, service_type type, UIC_service_callback cb,
                                gpointer user_data, GError** error);
/* Requests a refresh of the service's feed; the outcome comes to function. */
gboolean cnr_engine_refresh_service(gint service_id, UIC_service_callback function,
                                    gpointer user_data, GError** error);
/* Refreshes the service every autorefresh_interval minutes (0 stops it),
 * counted from now; the record is the engine's. 0 on success. */
gint cnr_engine_set_autorefresh_for_service(gint service_id, time_t autorefresh_interval,
                                            UIC_service_callback function, gpointer user_data,
                                            GError** error);
/* Starts the service's automatic refresh period again from now. */
void cnr_engine_autorefresh_reset(gint service_id);
/* Stops every running feed download (the arguments are not used). */
gboolean iptv_engine_cancel_refresh_feeds(guint service_type, gpointer callback);

/* Running content downloads (pd_mutex) and feed downloads
 * (manual_refresh_list_mutex). */
/* The lists hold pointers only: the requests stay the engine's (see
 * engine-download.h). */
gint download_add_item(CNRDownloadInfo* download);
gboolean download_remove_item(CNRDownloadInfo* download);
/* Takes the program's running download off the list and stops it; returns
 * a copy of its destination, or NULL when none ran. *finishing (may be NULL)
 * tells that the program's download is being finished right now: then it
 * cannot be cancelled any more and its finish reports the end. */
gchar* download_stop_by_program(gint program_id, gboolean* finishing);
/* A content download's finish takes it off the running list first: FALSE
 * when a cancel took it already (the finish must then end it as cancelled).
 * download_finish_done ends the finish. Cancel and finish are so ordered by
 * pd_mutex: whichever comes first decides. */
gboolean download_claim_for_finish(CNRDownloadInfo* download);
void download_finish_done(CNRDownloadInfo* download);
gint download_add_manual_refresh_item(CNRDownloadInfo* download);
gint download_remove_refresh_item(CNRDownloadInfo* download);

G_END_DECLS

#endif
