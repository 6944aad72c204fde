/* cinerra's own full-screen player window on the embedded player: the
 * handler of last resort for videos that the desktop has no application
 * for. Video area, play/pause, seek bar with position and duration, volume,
 * close; keys Return (play/pause), Left/Right (10 s back/forward), Escape
 * (close). A video closed before its end is offered to continue from there
 * next time. All calls with the GDK lock held, on the main thread. */
#ifndef CNR_PLAYER_WINDOW_H
#define CNR_PLAYER_WINDOW_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* Makes the window the MIME opener's fallback for media (video, audio and
 * streaming addresses). */
void player_window_install(void);

/* Plays uri in the window (replacing what it played); FALSE when the
 * player cannot start it. */
gboolean player_window_play(const gchar* uri);
/* Closes the window, keeping the position of an unfinished video. */
void player_window_close(void);
/* The open window, or NULL. */
GtkWidget* player_window_get(void);

/* The fallback itself (a TalvikMimeFallback): TRUE when it took uri. */
gboolean player_window_mime_fallback(const gchar* uri, const gchar* content_type, gpointer data);

G_END_DECLS

#endif
