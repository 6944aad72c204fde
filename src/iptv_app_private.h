/* The engine's asynchronous core: what only iptv_app.cc and its tests use,
 * the worker's handlers, the autorefresh record and timer, and the hooks
 * with which tests move the engine's clock. */
#ifndef CNR_IPTV_APP_PRIVATE_H
#define CNR_IPTV_APP_PRIVATE_H

#include <glib.h>
#include <time.h>

#include "iptv_app.h"

G_BEGIN_DECLS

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

/* After a successful import of a service: what the server (fresh_until,
 * seconds since 1970 or 0) and the feed (its ttl, skipHours, skipDays) ask
 * of the next automatic refresh. */
void note_refresh_hints(gint service_id, gint64 fresh_until);

/* init_message_queue_threads with another delay of the first refresh
 * check (the default is one minute). */
gboolean init_message_queue_threads_with_delay(guint first_check_ms);

/* The worker's handlers of a downloaded feed: the import of a new service's
 * file, and the refresh of a known one. Run on the worker thread; the
 * message and its download_t are freed by the worker afterwards. */
void fsm_add_channel(message_t* msg);
void fsm_update_channel(message_t* msg);

/* The timer functions, with autorefresh_mutex taken inside. */
gboolean update_timer_expired(gpointer data);
void set_update_timer(void);
/* Milliseconds after which the installed refresh timer fires (0: none). */
guint iptv_engine_timer_delay_ms(void);
/* Replaces the engine's clock (NULL: the system's). */
void iptv_engine_set_clock(time_t (*now)(void));

/* Takes the program's running download off the list and returns it (NULL
 * when none ran); the request keeps running and stays the engine's. */
CNRDownloadInfo* download_find_by_program(gint program_id);

G_END_DECLS

#endif
