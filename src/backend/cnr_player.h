/* The embedded player as the program sees it: one GObject interface, one
 * process-wide instance. A page gives the player an X window to draw into;
 * nothing else about the back end shows through. */
#ifndef CNR_PLAYER_H
#define CNR_PLAYER_H

#include <glib-object.h>

G_BEGIN_DECLS

typedef enum {
  CNR_PLAYER_STATE_CLOSED = 0,
  CNR_PLAYER_STATE_OPENED = 1,
  CNR_PLAYER_STATE_PLAYING = 2,
  CNR_PLAYER_STATE_PAUSED = 3
} CnrPlayerState;

/* Values of "metadata-retrieved": strings for title, artist, album, comment
 * and genre, gulong for the bit rate, gint for the video size. */
typedef enum {
  CNR_PLAYER_METADATA_TITLE = 0,
  CNR_PLAYER_METADATA_ARTIST = 1,
  CNR_PLAYER_METADATA_ALBUM = 2,
  CNR_PLAYER_METADATA_COMMENT = 3,
  CNR_PLAYER_METADATA_BITRATE = 4,
  CNR_PLAYER_METADATA_GENRE = 5,
  CNR_PLAYER_METADATA_VIDEO_WIDTH = 6,
  CNR_PLAYER_METADATA_VIDEO_HEIGHT = 7
} CnrPlayerMetadataField;

#define CNR_TYPE_PLAYER (cnr_player_get_type())
#define CNR_PLAYER(o) (G_TYPE_CHECK_INSTANCE_CAST((o), CNR_TYPE_PLAYER, CnrPlayer))
#define CNR_IS_PLAYER(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), CNR_TYPE_PLAYER))
#define CNR_PLAYER_GET_IFACE(o) \
  (G_TYPE_INSTANCE_GET_INTERFACE((o), CNR_TYPE_PLAYER, CnrPlayerIface))

typedef struct _CnrPlayer CnrPlayer; /* any object implementing the interface */
typedef struct _CnrPlayerIface CnrPlayerIface;

/* Slots in the order back ends fill them; do_seek came after the others and
 * stays last so that the older slots keep their places. */
struct _CnrPlayerIface {
  GTypeInterface parent;
  gboolean (*do_open)(CnrPlayer* player, const gchar* uri);
  gboolean (*do_is_open)(CnrPlayer* player);
  gchar* (*do_get_uri)(CnrPlayer* player);
  gboolean (*do_close)(CnrPlayer* player);
  gboolean (*do_play)(CnrPlayer* player);
  void (*do_pause)(CnrPlayer* player);
  void (*do_suspend)(CnrPlayer* player);
  void (*do_resume)(CnrPlayer* player);
  void (*do_set_volume)(CnrPlayer* player, gdouble volume);
  gdouble (*do_get_volume)(CnrPlayer* player);
  gboolean (*do_seekable)(CnrPlayer* player);
  long (*do_get_time)(CnrPlayer* player);
  long (*do_get_duration)(CnrPlayer* player);
  CnrPlayerState (*do_get_state)(CnrPlayer* player);
  void (*do_set_output_xid)(CnrPlayer* player, gulong xid);
  gboolean (*do_seek)(CnrPlayer* player, long seconds);
};

/* Signals, all emitted on the main thread: "eos" (), "metadata-retrieved"
 * (guint field, gpointer GValue* valid during the emission), "error" (const
 * gchar* message), "tick" (long seconds), "duration-changed" (long seconds),
 * "state-changed" (gint state), "buffering" (gint percent). The ones that
 * come from the stream (bus messages and the tick) are emitted with the GDK
 * lock held, so receivers touch widgets directly; the ones a call causes are
 * emitted inside that call, under whatever lock its caller holds. */
GType cnr_player_get_type(void);

/* The process's player, made on first use; every call returns a new
 * reference (release it with g_object_unref). The player lives while
 * someone holds a reference. */
CnrPlayer* cnr_player_get_instance(void);

/* Opens uri (file, http(s), rtsp, ...) and prerolls it; FALSE while
 * suspended, when already open or when the stream cannot be started. */
gboolean cnr_player_open(CnrPlayer* player, const gchar* uri);
gboolean cnr_player_is_open(CnrPlayer* player);
/* A new string, or NULL with nothing opened. */
gchar* cnr_player_get_uri(CnrPlayer* player);
gboolean cnr_player_close(CnrPlayer* player);
gboolean cnr_player_play(CnrPlayer* player);
void cnr_player_pause(CnrPlayer* player);
/* Lets go of the output while something else needs the device (a reminder
 * note); resume continues where it was. The reported state stays. */
void cnr_player_suspend(CnrPlayer* player);
void cnr_player_resume(CnrPlayer* player);
void cnr_player_set_volume(CnrPlayer* player, gdouble volume);
gdouble cnr_player_get_volume(CnrPlayer* player);
gboolean cnr_player_seekable(CnrPlayer* player);
/* Position and duration in seconds; the duration is -1 while unknown. */
long cnr_player_get_time(CnrPlayer* player);
long cnr_player_get_duration(CnrPlayer* player);
CnrPlayerState cnr_player_get_state(CnrPlayer* player);
/* The X window the video is drawn into (0: none). */
void cnr_player_set_output_xid(CnrPlayer* player, gulong xid);
/* Moves to seconds from the start; FALSE when the stream cannot seek. */
gboolean cnr_player_seek(CnrPlayer* player, long seconds);

/* For back ends. */
void _cnr_player_emit_eos(CnrPlayer* player);
void _cnr_player_emit_error(CnrPlayer* player, const gchar* message);
void _cnr_player_emit_state_changed(CnrPlayer* player, gint state);
void _cnr_player_emit_metadata_retrieved(CnrPlayer* player, guint field, GValue* value);
void _cnr_player_emit_tick(CnrPlayer* player, long seconds);
void _cnr_player_emit_duration_changed(CnrPlayer* player, long seconds);
void _cnr_player_emit_buffering(CnrPlayer* player, gint percent);

G_END_DECLS

#endif
