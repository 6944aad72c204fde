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

typedef struct {
  gint id;
  time_t interval;
  time_t last_updated_time;
  UIC_service_callback function;
  gpointer user_data;
  /* What the server and the feed asked at the last refresh: no automatic
   * refresh before not_before, none in the skipped UTC hours and days (bit
   * sets as in channel_data_t_v1). */
  time_t not_before;
  guint skip_hours;
  guint skip_days;
} CNRAutorefresh;

extern message_queue_t* iptv;

/* After a successful import of a service: what the server (fresh_until,
 * seconds since 1970 or 0) and the feed (its ttl, skipHours, skipDays) ask
 * of the next automatic refresh. */
void note_refresh_hints(gint service_id, gint64 fresh_until);
/* When the service's next automatic refresh is due (engine clock), or 0
 * when it is refreshed only by hand. */
time_t cnr_engine_next_refresh_time(gint service_id);

/* The configuration the engine was started with (not owned). */
void iptv_engine_set_config(iptv_application_config_t* config);
iptv_application_config_t* iptv_engine_config(void);

gboolean init_message_queue_threads(void);
/* The same with another delay of the first refresh check (the default is
 * one minute). */
gboolean init_message_queue_threads_with_delay(guint first_check_ms);
/* Waits until the worker has handled every message queued so far. */
void iptv_engine_drain_queue(void);
/* Removes the autorefresh timer (engine shutdown). */
void iptv_engine_stop_timer(void);

void fsm_add_channel(message_t* msg);
void fsm_update_channel(message_t* msg);

gboolean cnr_engine_add_channel(channel_data_t* channel, service_type type, UIC_service_callback cb,
                                gpointer user_data, GError** error);
gboolean cnr_engine_refresh_service(gint service_id, UIC_service_callback function,
                                    gpointer user_data, GError** error);
gint cnr_engine_set_autorefresh_for_service(gint service_id, time_t autorefresh_interval,
                                            UIC_service_callback function, gpointer user_data,
                                            GError** error);
void cnr_engine_autorefresh_reset(gint service_id);
gboolean iptv_engine_cancel_refresh_feeds(guint service_type, gpointer callback);

/* The timer functions, with autorefresh_mutex taken inside. */
gboolean update_timer_expired(gpointer data);
void set_update_timer(void);
/* Milliseconds after which the installed refresh timer fires (0: none). */
guint iptv_engine_timer_delay_ms(void);
/* The engine's clock; tests move it. */
void iptv_engine_set_clock(time_t (*now)(void));
time_t iptv_engine_now(void);

/* Running content downloads (pd_mutex) and feed downloads
 * (manual_refresh_list_mutex). */
gint download_add_item(CNRDownloadInfo* download);
CNRDownloadInfo* download_find_by_program(gint program_id);
gboolean download_remove_item(CNRDownloadInfo* download);
/* Takes the program's running download off the list and stops it; returns
 * a copy of its destination, or NULL when none ran. */
gchar* download_stop_by_program(gint program_id);
gint download_add_manual_refresh_item(CNRDownloadInfo* download);
gint download_remove_refresh_item(CNRDownloadInfo* download);

G_END_DECLS

#endif
