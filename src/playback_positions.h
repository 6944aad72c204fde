/* Where the user stopped watching a video before its end, so that the
 * embedded player can offer to continue there. One small key file in the
 * user's cinerra folder; main thread only. */
#ifndef CNR_PLAYBACK_POSITIONS_H
#define CNR_PLAYBACK_POSITIONS_H

#include <glib.h>

G_BEGIN_DECLS

/* Seconds into uri where it was left, 0 when it was not. */
long playback_position_lookup(const gchar* uri);
/* Keeps seconds for uri (duration -1 when unknown), replacing what was
 * kept; the oldest entries go beyond a few hundred. */
void playback_position_remember(const gchar* uri, long seconds, long duration);
void playback_position_forget(const gchar* uri);

G_END_DECLS

#endif
