/* CnrPlayerGst: one playbin at a time, its video drawn into the window the
 * page gave us. Every operation runs on the main thread; the bus watch and
 * the tick run there too and emit with the GDK lock held, the one lock that
 * receivers need for their widgets. Streaming threads emit nothing: the
 * video size is read from the negotiated caps once the stream prerolled. */
#include "cnr_player_gst.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gst/gst.h>
#include <gst/video/videooverlay.h>
#include <libintl.h>

#include "cnr_log.h"

struct _CnrPlayerGst {
  GObject parent;
  gboolean suspend;
  gboolean need_resume;
  GstElement* pipe;
  GstElement* xsink;
  gulong xid; /* read by the sync handler on streaming threads: atomic access */
  gdouble volume;
  CnrPlayerState state;
  long duration;
  gboolean started;
  guint tick_id;
  guint bus_watch;
  gboolean prerolled; /* data reached the sinks since the last open */
  gint64 resume_at;   /* position to seek to once the state change in flight
                       * is done (a resume, an early seek), or -1 */
  gboolean failed;    /* the stream's error was reported: one per stream */
  gint width, height; /* video size last reported */
  GstPad* video_pad;  /* watched for its caps (live streams negotiate late) */
  gulong caps_handler;
};

struct _CnrPlayerGstClass {
  GObjectClass parent_class;
};

namespace {

constexpr guint kTickMs = 3000;
constexpr guint64 kConnectionSpeedKbps = 100;

/* Texts of the "error" signal, looked up in the program's text domain. */
constexpr const char* kConnectFailed = "Fail to connect with server";
constexpr const char* kInvalidFormat = "Invalid format of stream";
constexpr const char* kReadFailed = "Fail to read from server";
constexpr const char* kUnknownError = "Unknown error";

void player_iface_init(CnrPlayerIface* iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(CnrPlayerGst, cnr_player_gst, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(CNR_TYPE_PLAYER, player_iface_init))

namespace {

CnrPlayer* as_player(CnrPlayerGst* self) { return CNR_PLAYER(self); }

#define PRECONDITION(expr, ret)                                   \
  do {                                                            \
    if (!(expr)) {                                                \
      g_warning("%s: precondition failed: %s", G_STRFUNC, #expr); \
      return ret;                                                 \
    }                                                             \
  } while (0)

void set_state(CnrPlayerGst* self, CnrPlayerState state) {
  if (self->state == state) return;
  self->state = state;
  _cnr_player_emit_state_changed(as_player(self), state);
}

/* ---- X errors ---- */

/* The sinks talk to the X server on connections of their own; a window that
 * vanished under them must not end the process, so their errors are
 * dropped. Errors on the toolkit's own connection go to its handler as
 * before, which keeps its error traps working. */
Display* toolkit_display = nullptr;
XErrorHandler previous_x_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == toolkit_display && previous_x_handler != nullptr)
    return previous_x_handler(display, event);
  return 0;
}

void install_x_error_handler() {
  GdkDisplay* gdk = gdk_display_get_default();
  toolkit_display = gdk != nullptr ? GDK_DISPLAY_XDISPLAY(gdk) : nullptr;
  previous_x_handler = XSetErrorHandler(on_x_error);
}

/* ---- the video sink ---- */

/* xvimagesink scales in the X server, so it is preferred; a server without
 * XVideo adaptors (Xvfb, some virtual machines) refuses it at READY, and
 * ximagesink draws there. Probed once per process. */
const gchar* video_sink_name() {
  static const gchar* name = nullptr;
  if (name != nullptr) return name;
  name = "ximagesink";
  GstElement* xv = gst_element_factory_make("xvimagesink", nullptr);
  if (xv != nullptr) {
    gst_object_ref_sink(xv);
    if (gst_element_set_state(xv, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE)
      name = "xvimagesink";
    gst_element_set_state(xv, GST_STATE_NULL);
    gst_object_unref(xv);
  }
  return name;
}

GstElement* make_video_sink() {
  GstElement* sink = gst_element_factory_make(video_sink_name(), "xsink");
  if (sink == nullptr) return nullptr;
  /* The page scales the window; GDK takes the window's input, so the sink
   * must not select events on it. */
  g_object_set(sink, "force-aspect-ratio", FALSE, "handle-events", FALSE, nullptr);
  return sink;
}

gulong output_xid(CnrPlayerGst* self) { return __atomic_load_n(&self->xid, __ATOMIC_ACQUIRE); }

/* ---- pipeline ---- */

void stop_tick(CnrPlayerGst* self) {
  if (self->tick_id != 0) g_source_remove(self->tick_id);
  self->tick_id = 0;
}

void unwatch_video_pad(CnrPlayerGst* self);

void drop_pipeline(CnrPlayerGst* self) {
  if (self->pipe == nullptr) return;
  gst_element_set_state(self->pipe, GST_STATE_NULL);
  GstBus* bus = gst_element_get_bus(self->pipe);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  if (self->bus_watch != 0) g_source_remove(self->bus_watch);
  self->bus_watch = 0;
  unwatch_video_pad(self);
  gst_object_unref(self->pipe);
  self->pipe = nullptr;
  if (self->xsink != nullptr) gst_object_unref(self->xsink);
  self->xsink = nullptr;
}

gboolean move_to(CnrPlayerGst* self, GstState state) {
  return self->pipe != nullptr &&
         gst_element_set_state(self->pipe, state) != GST_STATE_CHANGE_FAILURE;
}

gint64 query_position(CnrPlayerGst* self) {
  gint64 pos = 0;
  if (self->pipe == nullptr || !gst_element_query_position(self->pipe, GST_FORMAT_TIME, &pos))
    return -1;
  return pos;
}

long query_duration(CnrPlayerGst* self) {
  gint64 ns = 0;
  if (self->pipe == nullptr || !gst_element_query_duration(self->pipe, GST_FORMAT_TIME, &ns) ||
      ns < 0)
    return -1;
  return static_cast<long>(ns / GST_SECOND);
}

void cache_duration(CnrPlayerGst* self, long seconds) {
  if (seconds < 0 || seconds == self->duration) return;
  self->duration = seconds;
  _cnr_player_emit_duration_changed(as_player(self), seconds);
}

/* ---- stream information, tags, errors ---- */

void emit_int(CnrPlayerGst* self, CnrPlayerMetadataField field, gint v) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_INT);
  g_value_set_int(&value, v);
  _cnr_player_emit_metadata_retrieved(as_player(self), field, &value);
  g_value_unset(&value);
}

/* The video size from the negotiated caps of playbin's video pad; emitted
 * when it changes. */
bool read_caps(CnrPlayerGst* self, GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) return false;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gint width = 0, height = 0;
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  gst_caps_unref(caps);
  if (width == self->width && height == self->height) return true;
  self->width = width;
  self->height = height;
  if (width != 0) emit_int(self, CNR_PLAYER_METADATA_VIDEO_WIDTH, width);
  if (height != 0) emit_int(self, CNR_PLAYER_METADATA_VIDEO_HEIGHT, height);
  return true;
}

void unwatch_video_pad(CnrPlayerGst* self) {
  if (self->video_pad == nullptr) return;
  g_signal_handler_disconnect(self->video_pad, self->caps_handler);
  gst_object_unref(self->video_pad);
  self->video_pad = nullptr;
  self->caps_handler = 0;
}

void read_stream_info(CnrPlayerGst* self);

/* Caps and stream changes are announced on streaming threads; the size is
 * read back on the main thread under the GDK lock like every other
 * emission. The job holds a reference so that it never outlives the
 * player. */
void schedule_stream_info(CnrPlayerGst* self) {
  gdk_threads_add_idle_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<CnrPlayerGst*>(data);
        if (p->pipe != nullptr && !p->suspend) read_stream_info(p);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(self), g_object_unref);
}

void read_stream_info(CnrPlayerGst* self) {
  GstPad* pad = nullptr;
  g_signal_emit_by_name(self->pipe, "get-video-pad", 0, &pad);
  if (pad == nullptr) return;
  if (pad != self->video_pad) {
    unwatch_video_pad(self);
    self->video_pad = GST_PAD(gst_object_ref(pad));
    self->caps_handler = g_signal_connect_swapped(pad, "notify::caps",
                                                  G_CALLBACK(schedule_stream_info), self);
  }
  read_caps(self, pad);
  gst_object_unref(pad);
}

struct TagField {
  const char* tag;
  CnrPlayerMetadataField field;
  GType type;
};

constexpr TagField kTagFields[] = {
    {GST_TAG_TITLE, CNR_PLAYER_METADATA_TITLE, G_TYPE_STRING},
    {GST_TAG_ARTIST, CNR_PLAYER_METADATA_ARTIST, G_TYPE_STRING},
    {GST_TAG_ALBUM, CNR_PLAYER_METADATA_ALBUM, G_TYPE_STRING},
    {GST_TAG_COMMENT, CNR_PLAYER_METADATA_COMMENT, G_TYPE_STRING},
    {GST_TAG_BITRATE, CNR_PLAYER_METADATA_BITRATE, G_TYPE_ULONG},
    {GST_TAG_GENRE, CNR_PLAYER_METADATA_GENRE, G_TYPE_STRING},
};

void on_tag(const GstTagList* list, const gchar* tag, gpointer data) {
  auto* self = static_cast<CnrPlayerGst*>(data);
  const GValue* first = gst_tag_list_get_value_index(list, tag, 0);
  if (first == nullptr) return;
  if (g_strcmp0(tag, GST_TAG_DURATION) == 0) {
    if (G_VALUE_HOLDS_UINT64(first) && g_value_get_uint64(first) != GST_CLOCK_TIME_NONE)
      cache_duration(self, static_cast<long>(g_value_get_uint64(first) / GST_SECOND));
    return;
  }
  for (const TagField& f : kTagFields) {
    if (g_strcmp0(tag, f.tag) != 0) continue;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, f.type);
    if (g_value_transform(first, &value))
      _cnr_player_emit_metadata_retrieved(as_player(self), f.field, &value);
    g_value_unset(&value);
    return;
  }
}

bool from_source(CnrPlayerGst* self, GstMessage* message) {
  GstElement* source = nullptr;
  g_object_get(self->pipe, "source", &source, nullptr);
  bool match = source != nullptr && GST_MESSAGE_SRC(message) == GST_OBJECT(source);
  if (source != nullptr) gst_object_unref(source);
  return match;
}

/* What went wrong, by the error's domain and code (codes mean different
 * things in different domains). A source that fails before any data came
 * (a server that refuses, say) could not connect; once data flowed, it
 * could not read. */
const char* error_text(CnrPlayerGst* self, GstMessage* message, const GError* error) {
  if (error->domain == GST_RESOURCE_ERROR) {
    switch (error->code) {
      case GST_RESOURCE_ERROR_NOT_FOUND:
      case GST_RESOURCE_ERROR_OPEN_READ:
      case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
      case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
      case GST_RESOURCE_ERROR_BUSY:
        return kConnectFailed;
      case GST_RESOURCE_ERROR_READ:
      case GST_RESOURCE_ERROR_SEEK:
        return kReadFailed;
      default:
        break;
    }
  } else if (error->domain == GST_STREAM_ERROR) {
    switch (error->code) {
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
      case GST_STREAM_ERROR_WRONG_TYPE:
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
      case GST_STREAM_ERROR_DEMUX:
      case GST_STREAM_ERROR_DECODE:
      case GST_STREAM_ERROR_FORMAT:
        return kInvalidFormat;
      default:
        break;
    }
  }
  if (from_source(self, message)) return self->prerolled ? kReadFailed : kConnectFailed;
  CNR_LOG_ERR("GST ERROR: %d: %s", error->code, error->message);
  return kUnknownError;
}

void close_pipeline(CnrPlayerGst* self);

void on_error(CnrPlayerGst* self, GstMessage* message) {
  /* Elements downstream of a failure report their own consequences of it. */
  if (self->failed) return;
  self->failed = TRUE;
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  CNR_LOG_DEBUG("player: %s (%s)", error->message, debug != nullptr ? debug : "");
  const char* text = error_text(self, message, error);
  g_error_free(error);
  g_free(debug);
  _cnr_player_emit_error(as_player(self), dgettext("cinerra", text));
  /* A failed stream always ends closed: a pipeline that cannot even go back
   * to READY (an element stuck in its error) is stopped the whole way. */
  close_pipeline(self);
  if (self->state != CNR_PLAYER_STATE_CLOSED) {
    gst_element_set_state(self->pipe, GST_STATE_NULL);
    set_state(self, CNR_PLAYER_STATE_CLOSED);
  }
}

void on_state_changed(CnrPlayerGst* self, GstMessage* message) {
  if (GST_MESSAGE_SRC(message) != GST_OBJECT(self->pipe)) return;
  GstState old_state, new_state, pending;
  gst_message_parse_state_changed(message, &old_state, &new_state, &pending);
  if (old_state == GST_STATE_READY && new_state == GST_STATE_PAUSED) {
    self->prerolled = TRUE;
    read_stream_info(self);
    if (self->duration < 0) cache_duration(self, query_duration(self));
  }
  if (new_state == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING)
    _cnr_player_emit_buffering(as_player(self), 100);
}

/* Back where a suspension left off, once the stream can seek again. */
void on_async_done(CnrPlayerGst* self) {
  if (self->resume_at < 0) return;
  gint64 at = self->resume_at;
  self->resume_at = -1;
  gst_element_seek_simple(self->pipe, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          at);
}

void handle_message(CnrPlayerGst* self, GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_BUFFERING: {
      gint percent = 0;
      gst_message_parse_buffering(message, &percent);
      _cnr_player_emit_buffering(as_player(self), percent);
      break;
    }
    case GST_MESSAGE_STATE_CHANGED:
      on_state_changed(self, message);
      break;
    case GST_MESSAGE_DURATION_CHANGED:
      /* GStreamer 1.0 only says that it changed: ask again. */
      cache_duration(self, query_duration(self));
      break;
    case GST_MESSAGE_ASYNC_DONE:
      on_async_done(self);
      break;
    case GST_MESSAGE_TAG: {
      GstTagList* tags = nullptr;
      gst_message_parse_tag(message, &tags);
      gst_tag_list_foreach(tags, on_tag, self);
      gst_tag_list_unref(tags);
      break;
    }
    case GST_MESSAGE_EOS:
      _cnr_player_emit_eos(as_player(self));
      close_pipeline(self);
      break;
    case GST_MESSAGE_ERROR:
      on_error(self, message);
      break;
    default:
      break;
  }
}

gboolean bus_cb(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<CnrPlayerGst*>(data);
  if (self->suspend || self->pipe == nullptr) return TRUE;
  /* Keep the player alive while its receivers run: one may drop the last
   * reference from a handler. */
  g_object_ref(self);
  gdk_threads_enter();
  handle_message(self, message);
  gdk_threads_leave();
  g_object_unref(self);
  return TRUE;
}

GstBusSyncReply sync_cb(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<CnrPlayerGst*>(data);
  if (!gst_is_video_overlay_prepare_window_handle_message(message)) return GST_BUS_PASS;
  gulong xid = output_xid(self);
  if (xid != 0)
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)), xid);
  return GST_BUS_DROP;
}

gboolean tick_cb(gpointer data) {
  auto* self = static_cast<CnrPlayerGst*>(data);
  if (self->state == CNR_PLAYER_STATE_PLAYING && !self->suspend) {
    gint64 pos = query_position(self);
    _cnr_player_emit_tick(as_player(self), pos > 0 ? static_cast<long>(pos / GST_SECOND) : 0);
  }
  return G_SOURCE_CONTINUE;
}

/* Ends the stream: the pipeline stops at READY and stays allocated until
 * the next open. */
void close_pipeline(CnrPlayerGst* self) {
  stop_tick(self);
  self->resume_at = -1;
  if (self->state != CNR_PLAYER_STATE_CLOSED) {
    if (!move_to(self, GST_STATE_READY)) return;
    set_state(self, CNR_PLAYER_STATE_CLOSED);
  }
}

/* ---- slots ---- */

CnrPlayerGst* self_of(CnrPlayer* player) { return CNR_PLAYER_GST(player); }

gboolean gst_open(CnrPlayer* player, const gchar* uri) {
  CnrPlayerGst* self = self_of(player);
  if (self->suspend) return FALSE;
  PRECONDITION(self->state == CNR_PLAYER_STATE_CLOSED, FALSE);
  drop_pipeline(self);
  self->duration = -1;
  self->prerolled = FALSE;
  self->failed = FALSE;
  self->width = self->height = 0;
  self->resume_at = -1;
  /* playbin plays rtsp:// itself (through rtspsrc), so every address takes
   * the same pipeline and the same sink. */
  self->pipe = gst_element_factory_make("playbin", "pipe");
  if (self->pipe == nullptr) return FALSE;
  gst_object_ref_sink(self->pipe);
  g_object_set(self->pipe, "connection-speed", kConnectionSpeedKbps, nullptr);
  g_signal_connect_swapped(self->pipe, "video-changed", G_CALLBACK(schedule_stream_info), self);
  self->xsink = make_video_sink();
  if (self->xsink != nullptr) {
    gst_object_ref_sink(self->xsink);
    gulong xid = output_xid(self);
    if (xid != 0) gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(self->xsink), xid);
    g_object_set(self->pipe, "video-sink", self->xsink, nullptr);
  }
  GstBus* bus = gst_element_get_bus(self->pipe);
  self->bus_watch = gst_bus_add_watch(bus, bus_cb, self);
  gst_bus_set_sync_handler(bus, sync_cb, self, nullptr);
  gst_object_unref(bus);
  g_object_set(self->pipe, "volume", self->volume, "uri", uri, nullptr);
  if (!move_to(self, GST_STATE_PAUSED)) return FALSE;
  set_state(self, CNR_PLAYER_STATE_OPENED);
  return TRUE;
}

gboolean gst_is_open(CnrPlayer* player) {
  return self_of(player)->state != CNR_PLAYER_STATE_CLOSED;
}

gchar* gst_get_uri(CnrPlayer* player) {
  CnrPlayerGst* self = self_of(player);
  gchar* uri = nullptr;
  if (self->pipe != nullptr) g_object_get(self->pipe, "current-uri", &uri, nullptr);
  if (uri == nullptr && self->pipe != nullptr) g_object_get(self->pipe, "uri", &uri, nullptr);
  return uri;
}

gboolean gst_close(CnrPlayer* player) {
  CnrPlayerGst* self = self_of(player);
  if (self->suspend) return FALSE;
  stop_tick(self);
  self->resume_at = -1;
  if (self->state != CNR_PLAYER_STATE_CLOSED) {
    if (!move_to(self, GST_STATE_READY)) return FALSE;
    set_state(self, CNR_PLAYER_STATE_CLOSED);
  }
  return TRUE;
}

gboolean gst_play(CnrPlayer* player) {
  CnrPlayerGst* self = self_of(player);
  PRECONDITION(self->state != CNR_PLAYER_STATE_CLOSED, FALSE);
  if (self->suspend) return FALSE;
  if (self->state == CNR_PLAYER_STATE_PLAYING) return TRUE;
  if (self->tick_id == 0) self->tick_id = gdk_threads_add_timeout(kTickMs, tick_cb, self);
  if (!move_to(self, GST_STATE_PLAYING)) return FALSE;
  _cnr_player_emit_buffering(player, 0);
  set_state(self, CNR_PLAYER_STATE_PLAYING);
  return TRUE;
}

void gst_pause(CnrPlayer* player) {
  CnrPlayerGst* self = self_of(player);
  PRECONDITION(self->state == CNR_PLAYER_STATE_PLAYING, );
  if (self->suspend) return;
  if (move_to(self, GST_STATE_PAUSED)) set_state(self, CNR_PLAYER_STATE_PAUSED);
  stop_tick(self);
}

void gst_suspend(CnrPlayer* player) {
  CnrPlayerGst* self = self_of(player);
  if (self->suspend) return;
  self->suspend = TRUE;
  if (self->state == CNR_PLAYER_STATE_PLAYING) {
    self->need_resume = TRUE;
    /* READY gives up the sinks' devices but forgets the position of a
     * file; remember it so that resume continues there. */
    gint64 pos = query_position(self);
    gboolean seekable = FALSE;
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
    if (gst_element_query(self->pipe, q))
      gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
    gst_query_unref(q);
    self->resume_at = seekable && pos > 0 ? pos : -1;
    move_to(self, GST_STATE_READY);
  } else {
    self->need_resume = FALSE;
  }
}

void gst_resume(CnrPlayer* player) {
  CnrPlayerGst* self = self_of(player);
  if (!self->suspend) return;
  self->suspend = FALSE;
  if (self->need_resume)
    move_to(self, GST_STATE_PLAYING);
  else
    self->resume_at = -1;
  self->need_resume = FALSE;
}

void gst_set_volume(CnrPlayer* player, gdouble volume) {
  CnrPlayerGst* self = self_of(player);
  self->volume = CLAMP(volume, 0.0, 1.0);
  if (self->pipe != nullptr) g_object_set(self->pipe, "volume", self->volume, nullptr);
}

gdouble gst_get_volume(CnrPlayer* player) { return self_of(player)->volume; }

gboolean gst_seekable(CnrPlayer* player) {
  CnrPlayerGst* self = self_of(player);
  if (self->pipe == nullptr || self->state == CNR_PLAYER_STATE_CLOSED) return FALSE;
  gboolean seekable = FALSE;
  GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
  if (gst_element_query(self->pipe, q))
    gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
  gst_query_unref(q);
  return seekable;
}

long gst_get_time(CnrPlayer* player) {
  CnrPlayerGst* self = self_of(player);
  if (self->resume_at >= 0) return static_cast<long>(self->resume_at / GST_SECOND);
  gint64 pos = query_position(self);
  return pos > 0 ? static_cast<long>(pos / GST_SECOND) : 0;
}

long gst_get_duration(CnrPlayer* player) {
  CnrPlayerGst* self = self_of(player);
  if (self->duration >= 0) return self->duration;
  self->duration = query_duration(self);
  return self->duration;
}

CnrPlayerState gst_get_state(CnrPlayer* player) { return self_of(player)->state; }

void gst_set_output_xid(CnrPlayer* player, gulong xid) {
  CnrPlayerGst* self = self_of(player);
  __atomic_store_n(&self->xid, xid, __ATOMIC_RELEASE);
  if (self->xsink != nullptr)
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(self->xsink), xid);
}

gboolean gst_seek(CnrPlayer* player, long seconds) {
  CnrPlayerGst* self = self_of(player);
  if (self->suspend || self->state == CNR_PLAYER_STATE_CLOSED || self->pipe == nullptr)
    return FALSE;
  long duration = gst_get_duration(player);
  if (seconds < 0) seconds = 0;
  if (duration >= 0 && seconds > duration) seconds = duration;
  gint64 at = static_cast<gint64>(seconds) * GST_SECOND;
  /* A seek sent while the pipeline is still on its way to a state can be
   * lost in the flush of that change: it waits for the change to finish,
   * the same way a resume waits to go back to its position. */
  if (gst_element_get_state(self->pipe, nullptr, nullptr, 0) == GST_STATE_CHANGE_ASYNC) {
    self->resume_at = at;
    return TRUE;
  }
  return gst_element_seek_simple(
      self->pipe, GST_FORMAT_TIME,
      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at);
}

void player_iface_init(CnrPlayerIface* iface) {
  iface->do_open = gst_open;
  iface->do_is_open = gst_is_open;
  iface->do_get_uri = gst_get_uri;
  iface->do_close = gst_close;
  iface->do_play = gst_play;
  iface->do_pause = gst_pause;
  iface->do_suspend = gst_suspend;
  iface->do_resume = gst_resume;
  iface->do_set_volume = gst_set_volume;
  iface->do_get_volume = gst_get_volume;
  iface->do_seekable = gst_seekable;
  iface->do_get_time = gst_get_time;
  iface->do_get_duration = gst_get_duration;
  iface->do_get_state = gst_get_state;
  iface->do_set_output_xid = gst_set_output_xid;
  iface->do_seek = gst_seek;
  install_x_error_handler();
}

}  // namespace

static void cnr_player_gst_finalize(GObject* object) {
  CnrPlayerGst* self = CNR_PLAYER_GST(object);
  stop_tick(self);
  drop_pipeline(self);
  G_OBJECT_CLASS(cnr_player_gst_parent_class)->finalize(object);
}

static void cnr_player_gst_class_init(CnrPlayerGstClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = cnr_player_gst_finalize;
}

/* The old platform's media framework read HELIX_LIBS, USE_DECODEBIN2 and two
 * malloc tunables from the environment; GStreamer 1.0 reads none of them
 * (and malloc reads its tunables only at process start), so none is set. */
static void cnr_player_gst_init(CnrPlayerGst* self) {
  gst_init(nullptr, nullptr);
  self->volume = 1.0;
  self->state = CNR_PLAYER_STATE_CLOSED;
  self->duration = -1;
  self->resume_at = -1;
}

const gchar* cnr_player_gst_video_sink_name(void) {
  gst_init(nullptr, nullptr);
  return video_sink_name();
}
