/* The player interface: signals, dispatch to the back end's slots and the
 * process-wide instance. */
#include "cnr_player.h"

#include "cnr_player_factory.h"

namespace {

// Indexes into signals; SIGNAL_COUNT stays last because it sizes that array.
enum {
  SIGNAL_EOS,
  SIGNAL_METADATA_RETRIEVED,
  SIGNAL_ERROR,
  SIGNAL_TICK,
  SIGNAL_DURATION_CHANGED,
  SIGNAL_STATE_CHANGED,
  SIGNAL_BUFFERING,
  SIGNAL_COUNT
};

guint signals[SIGNAL_COUNT];

// GObject runs base_init for every class that implements the interface, but a signal name can be
// registered only once on a type, hence the guard. The ids in signals are 0 until the first such
// class is set up.
void player_base_init(gpointer) {
  static gboolean done = FALSE;
  if (done) return;
  done = TRUE;
  // With NO_RECURSE, emitting a signal again on the same player from one of its handlers restarts
  // the running emission instead of nesting a second one.
  auto flags = static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_NO_RECURSE);
  signals[SIGNAL_EOS] = g_signal_new("eos", CNR_TYPE_PLAYER, flags, 0, nullptr, nullptr, nullptr,
                                     G_TYPE_NONE, 0);
  signals[SIGNAL_METADATA_RETRIEVED] = g_signal_new("metadata-retrieved", CNR_TYPE_PLAYER, flags, 0,
                                                    nullptr, nullptr, nullptr, G_TYPE_NONE, 2,
                                                    G_TYPE_UINT, G_TYPE_POINTER);
  signals[SIGNAL_ERROR] = g_signal_new("error", CNR_TYPE_PLAYER, flags, 0, nullptr, nullptr,
                                       nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
  // The declared type must match what the emitter passes through varargs: _cnr_player_emit_tick
  // passes a long, which is wider than an int on 64-bit Linux.
  signals[SIGNAL_TICK] = g_signal_new("tick", CNR_TYPE_PLAYER, flags, 0, nullptr, nullptr, nullptr,
                                      G_TYPE_NONE, 1, G_TYPE_LONG);
  signals[SIGNAL_DURATION_CHANGED] = g_signal_new("duration-changed", CNR_TYPE_PLAYER, flags, 0,
                                                  nullptr, nullptr, nullptr, G_TYPE_NONE, 1,
                                                  G_TYPE_LONG);
  signals[SIGNAL_STATE_CHANGED] = g_signal_new("state-changed", CNR_TYPE_PLAYER, flags, 0, nullptr,
                                               nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_INT);
  signals[SIGNAL_BUFFERING] = g_signal_new("buffering", CNR_TYPE_PLAYER, flags, 0, nullptr, nullptr,
                                           nullptr, G_TYPE_NONE, 1, G_TYPE_INT);
}

CnrPlayerIface* iface_of(CnrPlayer* player) { return CNR_PLAYER_GET_IFACE(player); }

// Guards the lookup and creation in cnr_player_get_instance; a static GMutex needs no
// g_mutex_init.
GMutex instance_lock;
CnrPlayer* instance = nullptr; /* weak: cleared when the last reference goes */

}  // namespace

GType cnr_player_get_type(void) {
  static gsize type = 0;
  // One thread registers the type while others wait here until g_once_init_leave publishes the
  // non-zero id.
  if (g_once_init_enter(&type)) {
    GTypeInfo info = {};
    info.class_size = sizeof(CnrPlayerIface);
    info.base_init = player_base_init;
    GType t = g_type_register_static(G_TYPE_INTERFACE, "CnrPlayer", &info,
                                     static_cast<GTypeFlags>(0));
    g_once_init_leave(&type, t);
  }
  return type;
}

// The first caller receives the reference the new object was born with, and later callers get an
// added one. If the factory returns NULL, instance stays NULL and the next call tries again.
CnrPlayer* cnr_player_get_instance(void) {
  g_mutex_lock(&instance_lock);
  CnrPlayer* player = instance;
  if (player != nullptr) {
    g_object_ref(player);
  } else {
    player = cnr_player_factory_make(1);
    instance = player;
    // The weak pointer adds no reference: when the last holder lets go, GObject sets instance to
    // NULL and the next call builds a new player.
    if (player != nullptr)
      g_object_add_weak_pointer(G_OBJECT(player), reinterpret_cast<gpointer*>(&instance));
  }
  g_mutex_unlock(&instance_lock);
  return player;
}

// Expands to the rest of a function body: it declares iface and returns, so it comes last and once
// per function, and the parameter must be called player. The fallback answers both a failed type
// check and an empty slot; a back end without do_get_duration, for example, yields -1, the value
// for unknown.
#define DISPATCH(slot, fallback, ...)                    \
  g_return_val_if_fail(CNR_IS_PLAYER(player), fallback); \
  CnrPlayerIface* iface = iface_of(player);              \
  return iface->slot != nullptr ? iface->slot(__VA_ARGS__) : fallback

#define DISPATCH_VOID(slot, ...)            \
  g_return_if_fail(CNR_IS_PLAYER(player));  \
  CnrPlayerIface* iface = iface_of(player); \
  if (iface->slot != nullptr) iface->slot(__VA_ARGS__)

// uri is checked before DISPATCH because nothing after the macro would run.
gboolean cnr_player_open(CnrPlayer* player, const gchar* uri) {
  g_return_val_if_fail(uri != nullptr, FALSE);
  DISPATCH(do_open, FALSE, player, uri);
}
gboolean cnr_player_is_open(CnrPlayer* player) { DISPATCH(do_is_open, FALSE, player); }
gchar* cnr_player_get_uri(CnrPlayer* player) { DISPATCH(do_get_uri, nullptr, player); }
gboolean cnr_player_close(CnrPlayer* player) { DISPATCH(do_close, FALSE, player); }
gboolean cnr_player_play(CnrPlayer* player) { DISPATCH(do_play, FALSE, player); }
void cnr_player_pause(CnrPlayer* player) { DISPATCH_VOID(do_pause, player); }
void cnr_player_suspend(CnrPlayer* player) { DISPATCH_VOID(do_suspend, player); }
void cnr_player_resume(CnrPlayer* player) { DISPATCH_VOID(do_resume, player); }
// The volume is passed on as given; the range is the back end's business. gst_set_volume clamps,
// so 1.5 is stored as 1.0.
void cnr_player_set_volume(CnrPlayer* player, gdouble volume) {
  DISPATCH_VOID(do_set_volume, player, volume);
}
gdouble cnr_player_get_volume(CnrPlayer* player) { DISPATCH(do_get_volume, 0.0, player); }
gboolean cnr_player_seekable(CnrPlayer* player) { DISPATCH(do_seekable, FALSE, player); }
long cnr_player_get_time(CnrPlayer* player) { DISPATCH(do_get_time, 0L, player); }
long cnr_player_get_duration(CnrPlayer* player) { DISPATCH(do_get_duration, -1L, player); }
CnrPlayerState cnr_player_get_state(CnrPlayer* player) {
  DISPATCH(do_get_state, CNR_PLAYER_STATE_CLOSED, player);
}
void cnr_player_set_output_xid(CnrPlayer* player, gulong xid) {
  DISPATCH_VOID(do_set_output_xid, player, xid);
}
// TRUE can also mean that the seek is only queued: gst_seek stores the target while a state change
// is in flight. It also limits the target, so 90 in a stream of 60 seconds becomes 60.
gboolean cnr_player_seek(CnrPlayer* player, long seconds) {
  DISPATCH(do_seek, FALSE, player, seconds);
}

// Emission is synchronous: receivers finish before the emitter returns. The GStreamer back end
// closes its pipeline only after this call, so "eos" handlers run before that close.
void _cnr_player_emit_eos(CnrPlayer* player) { g_signal_emit(player, signals[SIGNAL_EOS], 0); }
void _cnr_player_emit_error(CnrPlayer* player, const gchar* message) {
  g_signal_emit(player, signals[SIGNAL_ERROR], 0, message);
}
void _cnr_player_emit_state_changed(CnrPlayer* player, gint state) {
  g_signal_emit(player, signals[SIGNAL_STATE_CHANGED], 0, state);
}
// Only the address of value travels. The back end unsets the GValue after the call, so a receiver
// copies what it wants to keep, choosing the type by field.
void _cnr_player_emit_metadata_retrieved(CnrPlayer* player, guint field, GValue* value) {
  g_signal_emit(player, signals[SIGNAL_METADATA_RETRIEVED], 0, field, value);
}
void _cnr_player_emit_tick(CnrPlayer* player, long seconds) {
  g_signal_emit(player, signals[SIGNAL_TICK], 0, seconds);
}
void _cnr_player_emit_duration_changed(CnrPlayer* player, long seconds) {
  g_signal_emit(player, signals[SIGNAL_DURATION_CHANGED], 0, seconds);
}
// Besides stream messages, the GStreamer back end sends 0 when play is requested and 100 once the
// pipeline has settled in PLAYING.
void _cnr_player_emit_buffering(CnrPlayer* player, gint percent) {
  g_signal_emit(player, signals[SIGNAL_BUFFERING], 0, percent);
}
