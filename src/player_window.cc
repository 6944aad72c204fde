/* The full-screen player window. One at a time; it holds a reference to the
 * process's player while open and gives the player its video area. The
 * player's stream signals arrive under the GDK lock (see cnr_player.h), so
 * the handlers touch widgets directly; ending the window from one of them
 * waits for an idle turn, after the player's own handling. */
#include "player_window.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <libintl.h>

#include <string>
#include <vector>

#include "cnr_player.h"
#include "playback_positions.h"
#include "talvik.h"
#include "ui-main.h"

namespace {

constexpr long kSeekStep = 10;  /* seconds, Left and Right */
constexpr long kResumeFrom = 5; /* a position worth keeping */
constexpr long kNearTheEnd = 5; /* closer to the end counts as watched */
constexpr guint kClockMs = 500;

const gchar* tr(const gchar* id) { return dgettext("cinerra", id); }

// State of one open window, created by player_window_play and deleted by player_window_close.
// Signal handlers, the clock and the idle callback all hold a bare pointer to it, so each must be
// detached before it is deleted.
struct PlayerWindow {
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GtkWidget* play_image = nullptr;
  GtkWidget* seek = nullptr;
  GtkWidget* position = nullptr;
  GtkWidget* duration = nullptr;
  GtkWidget* volume = nullptr;
  CnrPlayer* player = nullptr;
  // Ids of the handlers on the player, which may outlive this window; widget handlers need no such
  // list, since they go with their widgets.
  std::vector<gulong> handlers;
  std::string uri;
  long pending_seek = -1; /* applied once the stream plays */
  bool finished = false;  /* ended or failed: nothing to continue */
  guint clock_id = 0;
  // Non-zero while an idle close is queued.
  guint end_id = 0;
};

// NULL when no window is open; player_window_close clears it before it takes anything apart.
PlayerWindow* current = nullptr;

// 125 gives "2:05", 3725 gives "1:02:05"; a negative time, such as an unknown duration, gives
// dashes.
std::string clock_text(long seconds) {
  if (seconds < 0) return "--:--";
  gchar* t = seconds >= 3600 ? g_strdup_printf("%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                                               seconds % 60)
                             : g_strdup_printf("%ld:%02ld", seconds / 60, seconds % 60);
  std::string s(t);
  g_free(t);
  return s;
}

// The button shows what a press would do, not the present state: a pause sign while playing.
void show_play_state(PlayerWindow* w) {
  bool playing = cnr_player_get_state(w->player) == CNR_PLAYER_STATE_PLAYING;
  gtk_image_set_from_stock(GTK_IMAGE(w->play_image),
                           playing ? GTK_STOCK_MEDIA_PAUSE : GTK_STOCK_MEDIA_PLAY,
                           GTK_ICON_SIZE_LARGE_TOOLBAR);
}

gboolean update_clock(gpointer data) {
  auto* w = static_cast<PlayerWindow*>(data);
  long pos = cnr_player_get_time(w->player);
  long dur = cnr_player_get_duration(w->player);
  gtk_label_set_text(GTK_LABEL(w->position), clock_text(pos).c_str());
  gtk_label_set_text(GTK_LABEL(w->duration), clock_text(dur).c_str());
  // While the duration is unknown the bar keeps its earlier range and value.
  if (dur > 0) {
    gtk_range_set_range(GTK_RANGE(w->seek), 0, static_cast<gdouble>(dur));
    // Setting the value from code emits "value-changed" but not "change-value", so the clock does
    // not trigger a seek through on_seek_moved.
    gtk_range_set_value(GTK_RANGE(w->seek), static_cast<gdouble>(pos));
  }
  gtk_widget_set_sensitive(w->seek, cnr_player_seekable(w->player));
  // Keeps the timer going until player_window_close removes it; the direct callers ignore this
  // value.
  return G_SOURCE_CONTINUE;
}

void toggle_play(PlayerWindow* w) {
  CnrPlayerState s = cnr_player_get_state(w->player);
  if (s == CNR_PLAYER_STATE_PLAYING)
    cnr_player_pause(w->player);
  else if (s != CNR_PLAYER_STATE_CLOSED)
    cnr_player_play(w->player);
  show_play_state(w);
}

// Clamps the target to the stream: at 4 s, 10 s back gives 0; at 595 of 600 s, 10 s forward gives
// 600. With no known duration only the lower bound applies.
void seek_by(PlayerWindow* w, long delta) {
  if (!cnr_player_seekable(w->player)) return;
  long to = cnr_player_get_time(w->player) + delta;
  long dur = cnr_player_get_duration(w->player);
  if (to < 0) to = 0;
  if (dur > 0 && to > dur) to = dur;
  cnr_player_seek(w->player, to);
  // Shows the new place at once instead of at the next clock tick.
  update_clock(w);
}

/* What to offer next time: the position of a video left before its end. */
void keep_position(PlayerWindow* w) {
  // Checked first, since a video that ended or failed is to be forgotten wherever the player says
  // it stands.
  if (w->finished) {
    playback_position_forget(w->uri.c_str());
    return;
  }
  // Without seeking there is no way to continue, so an entry kept earlier is left as it is.
  if (!cnr_player_seekable(w->player)) return;
  long pos = cnr_player_get_time(w->player);
  long dur = cnr_player_get_duration(w->player);
  // Of a 600 s video, 5 to 594 s is kept, while 4 s or 595 s removes the entry. A duration of -1
  // skips the test against the end.
  if (pos >= kResumeFrom && (dur < 0 || pos < dur - kNearTheEnd))
    playback_position_remember(w->uri.c_str(), pos, dur);
  else
    playback_position_forget(w->uri.c_str());
}

// Queues the close for an idle turn, under the GDK lock. A second request while one is queued does
// nothing, so an error followed by end of stream closes the window once.
void end_later(PlayerWindow* w) {
  if (w->end_id != 0) return;
  w->end_id = gdk_threads_add_idle(
      [](gpointer data) -> gboolean {
        auto* pw = static_cast<PlayerWindow*>(data);
        // Cleared before closing, so that player_window_close does not try to remove the source
        // that is running now; the return value ends it.
        pw->end_id = 0;
        if (pw == current) player_window_close();
        return G_SOURCE_REMOVE;
      },
      w);
}

void on_eos(CnrPlayer*, gpointer data) {
  auto* w = static_cast<PlayerWindow*>(data);
  // Set before the close is queued, because keep_position reads it when the window closes.
  w->finished = true;
  end_later(w);
}

void on_error(CnrPlayer*, const gchar* message, gpointer data) {
  auto* w = static_cast<PlayerWindow*>(data);
  w->finished = true;
  // The main window is preferred as the banner's parent, since the player window is destroyed
  // shortly afterwards.
  GtkWidget* over = appdata.window != nullptr ? GTK_WIDGET(appdata.window) : w->window;
  talvik_banner_show_information(over, nullptr, message);
  end_later(w);
}

void on_state(CnrPlayer*, gint, gpointer data) {
  show_play_state(static_cast<PlayerWindow*>(data));
}

// Carries out the seek to the resume position once buffering reaches 100 percent; later signals
// find nothing pending.
void on_buffering(CnrPlayer*, gint percent, gpointer data) {
  auto* w = static_cast<PlayerWindow*>(data);
  if (percent < 100 || w->pending_seek < 0) return;
  long to = w->pending_seek;
  // Cleared before the seek, so that buffering caused by the seek itself cannot start another one.
  w->pending_seek = -1;
  cnr_player_seek(w->player, to);
}

void on_duration(CnrPlayer*, glong, gpointer data) { update_clock(data); }

// TRUE stops further handling of the key; any key not listed goes on to GTK.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* w = static_cast<PlayerWindow*>(data);
  switch (event->keyval) {
    case GDK_Return:
    case GDK_KP_Enter:
      toggle_play(w);
      return TRUE;
    case GDK_Left:
      seek_by(w, -kSeekStep);
      return TRUE;
    case GDK_Right:
      seek_by(w, kSeekStep);
      return TRUE;
    case GDK_Escape:
      // Deletes w, so nothing after this may touch it.
      player_window_close();
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  player_window_close();
  // The window is already destroyed here; TRUE keeps GTK from running its own destroy on delete.
  return TRUE;
}

gboolean on_seek_moved(GtkRange*, GtkScrollType, gdouble value, gpointer data) {
  auto* w = static_cast<PlayerWindow*>(data);
  // The slider's fraction is dropped: 12.9 seeks to 12 s.
  cnr_player_seek(w->player, static_cast<long>(value));
  // FALSE lets GTK's default handler move the slider as well.
  return FALSE;
}

void on_volume(GtkRange* range, gpointer data) {
  cnr_player_set_volume(static_cast<PlayerWindow*>(data)->player, gtk_range_get_value(range));
}

/* Keys belong to the window, not to whichever control has the focus. */
GtkWidget* unfocused(GtkWidget* widget) {
  GTK_WIDGET_UNSET_FLAGS(widget, GTK_CAN_FOCUS);
  return widget;
}

// image_out, when given, receives the image inside the button so that the caller can change it
// later; the button still owns it.
GtkWidget* stock_button(const gchar* stock, GtkWidget** image_out = nullptr) {
  GtkWidget* button = unfocused(gtk_button_new());
  GtkWidget* image = gtk_image_new_from_stock(stock, GTK_ICON_SIZE_LARGE_TOOLBAR);
  gtk_container_add(GTK_CONTAINER(button), image);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  if (image_out != nullptr) *image_out = image;
  return button;
}

// Creates and shows all widgets. w->player must be set beforehand, since the volume slider starts
// from the player's volume.
void build(PlayerWindow* w) {
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), tr("qtn_cinerra_player_title"));
  if (appdata.window != nullptr)
    gtk_window_set_transient_for(GTK_WINDOW(w->window), GTK_WINDOW(appdata.window));
  GdkScreen* screen = gdk_screen_get_default();
  gtk_window_set_default_size(GTK_WINDOW(w->window), gdk_screen_get_width(screen),
                              gdk_screen_get_height(screen));
  // Going full screen is only a request to the window manager; size and position already cover the
  // screen without it.
  gtk_window_move(GTK_WINDOW(w->window), 0, 0);
  gtk_window_fullscreen(GTK_WINDOW(w->window));
  GdkColor black = {0, 0, 0, 0};
  gtk_widget_modify_bg(w->window, GTK_STATE_NORMAL, &black);

  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  /* The sink draws here; GTK paints nothing over it. */
  w->area = gtk_drawing_area_new();
  gtk_widget_modify_bg(w->area, GTK_STATE_NORMAL, &black);
  gtk_widget_set_app_paintable(w->area, TRUE);
  gtk_widget_set_double_buffered(w->area, FALSE);
  gtk_box_pack_start(GTK_BOX(box), w->area, TRUE, TRUE, 0);

  GtkWidget* bar = gtk_hbox_new(FALSE, 8);
  gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  GtkWidget* play = stock_button(GTK_STOCK_MEDIA_PAUSE, &w->play_image);
  g_signal_connect_swapped(play, "clicked", G_CALLBACK(toggle_play), w);
  gtk_box_pack_start(GTK_BOX(bar), play, FALSE, FALSE, 0);

  GdkColor light = {0, 0xe0e0, 0xe0e0, 0xe0e0};
  w->position = gtk_label_new("0:00");
  w->duration = gtk_label_new("--:--");
  gtk_widget_modify_fg(w->position, GTK_STATE_NORMAL, &light);
  gtk_widget_modify_fg(w->duration, GTK_STATE_NORMAL, &light);
  // The range of 0 to 1 is a placeholder until update_clock learns the duration.
  w->seek = unfocused(gtk_hscale_new_with_range(0, 1, 1));
  gtk_scale_set_draw_value(GTK_SCALE(w->seek), FALSE);
  g_signal_connect(w->seek, "change-value", G_CALLBACK(on_seek_moved), w);
  gtk_box_pack_start(GTK_BOX(bar), w->position, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), w->seek, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(bar), w->duration, FALSE, FALSE, 0);

  w->volume = unfocused(gtk_hscale_new_with_range(0, 1, 0.05));
  gtk_scale_set_draw_value(GTK_SCALE(w->volume), FALSE);
  gtk_widget_set_size_request(w->volume, 120, -1);
  // Set before on_volume is connected, so that the starting value is not sent back to the player.
  gtk_range_set_value(GTK_RANGE(w->volume), cnr_player_get_volume(w->player));
  g_signal_connect(w->volume, "value-changed", G_CALLBACK(on_volume), w);
  gtk_box_pack_start(GTK_BOX(bar),
                     gtk_image_new_from_icon_name("audio-volume-medium", GTK_ICON_SIZE_MENU), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), w->volume, FALSE, FALSE, 0);

  GtkWidget* close = stock_button(GTK_STOCK_CLOSE);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(player_window_close), nullptr);
  gtk_box_pack_start(GTK_BOX(bar), close, FALSE, FALSE, 0);

  g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  // Also realizes the drawing area, which player_window_play needs for its X window id.
  gtk_widget_show_all(w->window);
}

/* Asks whether to continue where the video was left; the position, or -1. */
long ask_to_continue(const gchar* uri) {
  long at = playback_position_lookup(uri);
  // Lookup gives 0 for an unknown video, so no question is asked and playback starts from the
  // beginning.
  if (at <= 0) return -1;
  gchar* text = g_strdup_printf(tr("qtn_cinerra_player_continue_from"), clock_text(at).c_str());
  GtkWidget* note = talvik_note_new_confirmation_add_buttons(
      appdata.window != nullptr ? GTK_WINDOW(appdata.window) : nullptr, text,
      tr("qtn_cinerra_player_continue"), GTK_RESPONSE_ACCEPT, tr("qtn_cinerra_player_from_start"),
      GTK_RESPONSE_REJECT, nullptr);
  g_free(text);
  // Runs a nested main loop until the user answers.
  gint response = gtk_dialog_run(GTK_DIALOG(note));
  gtk_widget_destroy(note);
  if (response == GTK_RESPONSE_ACCEPT) return at;
  // Any answer but "continue", dismissing the note included, drops the kept position.
  playback_position_forget(uri);
  return -1;
}

// Connects a player signal and records its id, so that player_window_close can disconnect it.
template <typename F>
void connect(PlayerWindow* w, const char* signal, F handler) {
  w->handlers.push_back(g_signal_connect(w->player, signal, G_CALLBACK(handler), w));
}

// Decides by scheme first, then by content type. An rtsp address passes even without a type, while
// an http address needs a media type; application/octet-stream passes only for a local file.
bool is_media(const gchar* uri, const gchar* content_type) {
  gchar* scheme = g_uri_parse_scheme(uri);
  bool streaming = false;
  // Schemes compare without regard to case; an address without one is treated as "" and matches
  // none.
  for (const char* s : {"rtsp", "rtmp", "mms", "mmsh"})
    if (g_ascii_strcasecmp(scheme != nullptr ? scheme : "", s) == 0) streaming = true;
  bool local = g_ascii_strcasecmp(scheme != nullptr ? scheme : "", "file") == 0;
  g_free(scheme);
  if (streaming) return true;
  if (content_type == nullptr) return false;
  gchar* mime = g_content_type_get_mime_type(content_type);
  // Falls back to the content type itself when it has no MIME equivalent.
  const gchar* m = mime != nullptr ? mime : content_type;
  bool media = g_str_has_prefix(m, "video/") || g_str_has_prefix(m, "audio/") ||
               g_strcmp0(m, "application/ogg") == 0 || g_strcmp0(m, "application/x-ogg") == 0 ||
               g_strcmp0(m, "application/x-matroska") == 0 ||
               g_strcmp0(m, "application/mxf") == 0 ||
               /* My Videos holds videos, whatever their names say */
               (local && g_strcmp0(m, "application/octet-stream") == 0);
  g_free(mime);
  return media;
}

}  // namespace

gboolean player_window_play(const gchar* uri) {
  g_return_val_if_fail(uri != nullptr, FALSE);
  // Closing first stores the position of the running video, so playing the same address again can
  // offer the place just left.
  player_window_close();
  long resume_at = ask_to_continue(uri);

  auto* w = new PlayerWindow;
  // Set before the stream opens, since the idle close from end_later acts only on the current
  // window.
  current = w;
  w->uri = uri;
  w->pending_seek = resume_at;
  w->player = cnr_player_get_instance();
  /* The window takes the player over from whoever used it. */
  if (cnr_player_is_open(w->player)) cnr_player_close(w->player);
  build(w);
  // Waits until the X server has handled the window's creation, so the id is valid even for a sink
  // drawing over another X connection.
  gdk_flush();
  cnr_player_set_output_xid(w->player, GDK_WINDOW_XID(w->area->window));
  // Connected before opening, so that an error raised while opening is already shown and ends the
  // window.
  connect(w, "eos", on_eos);
  connect(w, "error", on_error);
  connect(w, "state-changed", on_state);
  connect(w, "buffering", on_buffering);
  connect(w, "duration-changed", on_duration);
  w->clock_id = gdk_threads_add_timeout(kClockMs, update_clock, w);
  // Play is tried only when opening succeeded.
  bool started = cnr_player_open(w->player, uri) && cnr_player_play(w->player);
  show_play_state(w);
  /* A stream that failed to start says why through "error", which ends the
   * window; nothing more to do here. */
  return started ? TRUE : FALSE;
}

// Harmless when nothing is open. The order matters: the position is read while the stream is still
// open, callbacks are detached before the player closes, and w is deleted last.
void player_window_close(void) {
  PlayerWindow* w = current;
  if (w == nullptr) return;
  // Cleared first, so a nested call returns at once and player_window_get no longer hands out a
  // window being destroyed.
  current = nullptr;
  keep_position(w);
  if (w->clock_id != 0) g_source_remove(w->clock_id);
  // Drops a queued idle close, which would otherwise run with a deleted w.
  if (w->end_id != 0) g_source_remove(w->end_id);
  // Signals emitted by the closing below must not reach handlers that still use w.
  for (gulong h : w->handlers) g_signal_handler_disconnect(w->player, h);
  cnr_player_close(w->player);
  // Takes the window id away from the player before the window it names is destroyed.
  cnr_player_set_output_xid(w->player, 0);
  g_object_unref(w->player);
  gtk_widget_destroy(w->window);
  delete w;
}

GtkWidget* player_window_get(void) { return current != nullptr ? current->window : nullptr; }

gboolean player_window_mime_fallback(const gchar* uri, const gchar* content_type, gpointer) {
  if (!is_media(uri, content_type)) return FALSE;
  // The result is ignored: TRUE below means the address was taken, not that playback started.
  player_window_play(uri);
  return TRUE;
}

void player_window_install(void) { talvik_mime_set_fallback(player_window_mime_fallback, nullptr); }
