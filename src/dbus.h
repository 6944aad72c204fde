/* The application's D-Bus methods, delivered by kesto to one callback. */
#ifndef CNR_DBUS_H
#define CNR_DBUS_H

#include "engine_if.h"
#include "kesto.h"

G_BEGIN_DECLS

#define CNR_DBUS_INTERFACE "com.corvane.cinerra"

struct _FullviewPage;

/* "top_application", "alarm_pre_action", "alarm_post_action",
 * "alarm_action", "resume_play_action" and "mime_open" of the interface
 * above; anything else, and any call whose arguments do not match, is
 * ignored. Always 0; retval is not filled. */
gint dbus_callback(const gchar* interface, const gchar* method, GArray* args, gpointer data,
                   kesto_rpc_t* retval);

/* Result of each service of a catalogue handed over by "mime_open": a
 * banner per service, and the progress note ends. Any thread. */
void mime_cb(gint service_id, UIC_service_status_t status, gpointer data);

/* A catalogue named on the command line (an absolute file name, or an
 * http(s) or file address), as the desktop's file opener starts us:
 * dbus_hand_over_catalogue gives it to a cinerra that already runs (TRUE
 * when one took it); dbus_open_catalogue_when_running adds it as "mime_open"
 * does, once this process's main loop runs with its window. */
gboolean dbus_hand_over_catalogue(const gchar* given);
void dbus_open_catalogue_when_running(const gchar* given);

/* How "alarm_action" tunes the live TV page of a media-server view to a
 * channel, called under the GDK lock with the view's page; TRUE when the
 * page was tuned. The media-server view's own (video_remote_tune_live_tv)
 * unless a test sets another; NULL sets that one back. */
typedef gboolean (*CnrLiveTvTuner)(struct _FullviewPage* page, gint channel_id);
void dbus_set_live_tv_tuner(CnrLiveTvTuner tuner);

G_END_DECLS

#endif
