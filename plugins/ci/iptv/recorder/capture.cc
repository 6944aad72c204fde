// The source: for http(s) the HTTP source and typefind, an adaptive
// demuxer (HLS, DASH) after them when the address is a playlist; any other
// address gets urisourcebin (which for HTTP would put a buffering queue
// and its thread in the way of every buffer). Then one of two ways to the
// file sink, chosen for the first stream the source shows:
//   MPEG-TS already: written as it comes. Demuxing and muxing it again
//     would cost several times what reading it costs, for the same file.
//   anything else: parsebin ! queue [! h264parse] ! mpegtsmux, each
//     elementary stream to a request pad of the muxer.
// The source and parser pads appear once the stream is known. The end of
// the span sends end-of-stream to what each input feeds (the live source
// itself never ends), so the muxer writes out what it holds before the file
// is closed.
#include "capture.h"

#include <cstring>
#include <string>
#include <vector>

namespace recorder {

namespace {

// How long the muxer may take to write out after the end was asked for.
constexpr guint kEosWaitMs = 5000;
// How long past its time a muxed recording may go on to get its whole
// length: a playlist stream runs some segments behind the clock, and its
// start may be slow.
constexpr guint kLateEndMs = 30000;
// A stream that fails before it sent anything (a server still starting, a
// playlist not there yet) is opened again after this, until the span ends.
constexpr guint kRetryMs = 2000;

// On the streaming thread of one input: its next buffer is not passed on,
// the muxer's input gets its end instead (once), and nothing follows. The
// muxer may wait on its other inputs, so the main loop never sends this.
GstPadProbeReturn end_input(GstPad* pad, GstPadProbeInfo*, gpointer) {
  static GQuark ended = g_quark_from_static_string("cnr-recording-ended");
  if (g_object_get_qdata(G_OBJECT(pad), ended) == nullptr) {
    g_object_set_qdata(G_OBJECT(pad), ended, GINT_TO_POINTER(1));
    if (GstPad* mux = gst_pad_get_peer(pad)) {
      gst_pad_send_event(mux, gst_event_new_eos());
      gst_object_unref(mux);
    }
  }
  return GST_PAD_PROBE_DROP;
}

GstClockTime buffer_time(GstBuffer* b) {
  return GST_BUFFER_DTS_IS_VALID(b) ? GST_BUFFER_DTS(b) : GST_BUFFER_PTS(b);
}

GstPadProbeReturn first_data(GstPad*, GstPadProbeInfo*, gpointer self) {
  *static_cast<std::atomic<bool>*>(self) = true;
  return GST_PAD_PROBE_REMOVE;
}

constexpr gsize kTsPacket = 188;

// Where the first whole transport packet begins: a sync byte that recurs a
// packet and two packets later. A server may start a stream mid-packet.
gsize ts_start(const guint8* d, gsize n) {
  for (gsize o = 0; o < kTsPacket && o + 2 * kTsPacket < n; ++o)
    if (d[o] == 0x47 && d[o + kTsPacket] == 0x47 && d[o + 2 * kTsPacket] == 0x47) return o;
  return 0;
}

// The first buffer of a stream written as it comes: the file begins with a
// whole packet.
GstPadProbeReturn first_ts_data(GstPad*, GstPadProbeInfo* info, gpointer self) {
  *static_cast<std::atomic<bool>*>(self) = true;
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  gsize skip = 0;
  if (gst_buffer_map(b, &map, GST_MAP_READ)) {
    skip = ts_start(map.data, map.size);
    gst_buffer_unmap(b, &map);
  }
  if (skip > 0) {
    b = gst_buffer_make_writable(b);
    gst_buffer_resize(b, static_cast<gssize>(skip), -1);
    GST_PAD_PROBE_INFO_DATA(info) = b;
  }
  return GST_PAD_PROBE_REMOVE;
}

// How much an HTTP source reads at once: whatever has come, up to this.
// Its default (4 KiB) makes one buffer, and a hand-over between threads,
// for every few packets of a broadcast stream.
constexpr guint kHttpReadBytes = 64 * 1024;

bool http_address(const std::string& uri) {
  gchar* scheme = g_uri_parse_scheme(uri.c_str());
  bool http = scheme != nullptr &&
              (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return http;
}

// The demuxer of a playlist kind of stream (HLS, DASH, ...) of the highest
// rank, or null when the caps are no such thing.
GstElement* adaptive_demuxer(GstCaps* caps) {
  GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DEMUXER,
                                                     GST_RANK_MARGINAL);
  GList* fit = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  fit = g_list_sort(fit, gst_plugin_feature_rank_compare_func);
  GstElement* demux = nullptr;
  for (GList* l = fit; l != nullptr && demux == nullptr; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    const gchar* klass = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
    if (klass != nullptr && strstr(klass, "Adaptive") != nullptr)
      demux = gst_element_factory_create(f, nullptr);
  }
  gst_plugin_feature_list_free(fit);
  gst_plugin_feature_list_free(all);
  return demux;
}

}  // namespace

Capture::Capture(std::string uri, std::string file, GstClockTime length, Done done)
    : uri_(std::move(uri)), file_(std::move(file)), length_(length), done_(std::move(done)) {}

Capture::~Capture() {
  for (guint t : {eos_timeout_, late_timeout_, retry_timeout_})
    if (t != 0) g_source_remove(t);
  drop_pipeline();
}

bool Capture::start(std::string* error) {
  pipeline_ = gst_pipeline_new("recording");
  // Playlist demuxers add and drop their streams' pads as they like; the
  // pipeline copes (it links each as it comes).
  GST_OBJECT_FLAG_SET(pipeline_, GST_BIN_FLAG_STREAMS_AWARE);
  sink_ = gst_element_factory_make("filesink", nullptr);
  if (sink_ == nullptr) {
    *error = "GStreamer lacks filesink";
    return false;
  }
  g_object_set(sink_, "location", file_.c_str(), "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline_), sink_);
  // The address is a property, never part of a pipeline description.
  if (http_address(uri_)) {
    GstElement* source = gst_element_make_from_uri(GST_URI_SRC, uri_.c_str(), nullptr, nullptr);
    GstElement* find = gst_element_factory_make("typefind", nullptr);
    if (source == nullptr || find == nullptr) {
      *error = "GStreamer lacks an HTTP source or typefind";
      for (GstElement* e : {source, find})
        if (e != nullptr) gst_object_unref(e);
      return false;
    }
    on_source_setup(nullptr, source, this);
    gst_bin_add_many(GST_BIN(pipeline_), source, find, nullptr);
    gst_element_link(source, find);
    g_signal_connect(find, "have-type", G_CALLBACK(on_type_found), this);
  } else {
    GstElement* source = gst_element_factory_make("urisourcebin", nullptr);
    if (source == nullptr) {
      *error = "GStreamer lacks urisourcebin";
      return false;
    }
    g_object_set(source, "uri", uri_.c_str(), nullptr);
    gst_bin_add(GST_BIN(pipeline_), source);
    g_signal_connect(source, "source-setup", G_CALLBACK(on_source_setup), this);
    g_signal_connect(source, "pad-added", G_CALLBACK(on_source_pad), this);
  }
  GstBus* bus = gst_element_get_bus(pipeline_);
  bus_watch_ = gst_bus_add_watch(bus, on_message, this);
  gst_object_unref(bus);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    *error = "the stream cannot be opened: " + uri_;
    return false;
  }
  return true;
}

// What the HTTP source sends is known: a playlist goes through its
// demuxer, whose streams come as source pads; anything else is a stream.
void Capture::on_type_found(GstElement* find, guint, GstCaps* caps, gpointer p) {
  auto* self = static_cast<Capture*>(p);
  GstPad* src = gst_element_get_static_pad(find, "src");
  if (GstElement* demux = adaptive_demuxer(caps)) {
    g_signal_connect(demux, "pad-added", G_CALLBACK(on_source_pad), self);
    gst_bin_add(GST_BIN(self->pipeline_), demux);
    gst_element_sync_state_with_parent(demux);
    GstPad* in = gst_element_get_static_pad(demux, "sink");
    gst_pad_link(src, in);
    gst_object_unref(in);
  } else {
    self->route(src, caps);
  }
  gst_object_unref(src);
}

void Capture::on_source_setup(GstElement*, GstElement* source, gpointer) {
  GstElementFactory* f = gst_element_get_factory(source);
  if (f != nullptr && g_strcmp0(GST_OBJECT_NAME(f), "souphttpsrc") == 0)
    g_object_set(source, "blocksize", kHttpReadBytes, nullptr);
}

// Links an input to what it feeds; its downstream gets the end.
void Capture::link_input(GstPad* pad, GstPad* sink) {
  if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK) return;
  inputs_.push_back(GST_PAD(gst_object_ref(pad)));
}

// A stream the recording cannot carry goes nowhere, without stopping the
// others.
void Capture::leave_out(GstPad* pad) {
  g_message("recorder: a %s stream of %s is left out", GST_PAD_NAME(pad), uri_.c_str());
  GstElement* drop = gst_element_factory_make("fakesink", nullptr);
  if (drop == nullptr) return;
  g_object_set(drop, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline_), drop);
  gst_element_sync_state_with_parent(drop);
  GstPad* in = gst_element_get_static_pad(drop, "sink");
  link_input(pad, in);
  gst_object_unref(in);
}

void Capture::on_source_pad(GstElement*, GstPad* pad, gpointer p) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  static_cast<Capture*>(p)->route(pad, caps);
  gst_caps_unref(caps);
}

void Capture::route(GstPad* pad, GstCaps* caps) {
  Capture* self = this;
  bool ts = !gst_caps_is_empty(caps) && !gst_caps_is_any(caps) &&
            gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/mpegts");
  std::lock_guard<std::mutex> hold(self->lock_);
  if (ts && !self->sink_taken_) {
    self->sink_taken_ = true;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, first_ts_data, &self->got_data_, nullptr);
    GstPad* sink = gst_element_get_static_pad(self->sink_, "sink");
    self->link_input(pad, sink);
    gst_object_unref(sink);
    return;
  }
  if (self->sink_taken_ && self->mux_ == nullptr) {
    self->leave_out(pad);
    return;
  }
  if (self->mux_ == nullptr) {
    self->mux_ = gst_element_factory_make("mpegtsmux", nullptr);
    if (self->mux_ == nullptr) {
      g_message("recorder: GStreamer lacks mpegtsmux");
      self->leave_out(pad);
      return;
    }
    self->sink_taken_ = true;
    gst_bin_add(GST_BIN(self->pipeline_), self->mux_);
    gst_element_link(self->mux_, self->sink_);
    gst_element_sync_state_with_parent(self->mux_);
  }
  GstElement* parse = gst_element_factory_make("parsebin", nullptr);
  if (parse == nullptr) {
    self->leave_out(pad);
    return;
  }
  g_signal_connect(parse, "pad-added", G_CALLBACK(on_parsed_pad), self);
  gst_bin_add(GST_BIN(self->pipeline_), parse);
  gst_element_sync_state_with_parent(parse);
  GstPad* sink = gst_element_get_static_pad(parse, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
}

// One elementary stream on its way to the muxer: a queue, since the
// demuxer feeds every stream from one thread and the muxer waits for all of
// them; and for H.264 and H.265 a second parser, since parsebin settles its
// parsers' output before the muxer is asked and may give the MP4 form,
// which MPEG-TS does not carry (the parser changes the form, nothing is
// decoded). Returns the pad to link to the muxer.
GstPad* stream_path(GstBin* bin, GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const gchar* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  const char* parser = g_strcmp0(name, "video/x-h264") == 0   ? "h264parse"
                       : g_strcmp0(name, "video/x-h265") == 0 ? "h265parse"
                                                              : nullptr;
  std::string want = std::string(name) + ",stream-format=byte-stream";
  gst_caps_unref(caps);
  std::vector<GstElement*> chain = {gst_element_factory_make("queue", nullptr)};
  g_object_set(chain[0], "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
               static_cast<guint64>(5 * GST_SECOND), nullptr);
  if (parser != nullptr) {
    chain.push_back(gst_element_factory_make(parser, nullptr));
    chain.push_back(gst_element_factory_make("capsfilter", nullptr));
    if (chain[2] != nullptr) {
      GstCaps* form = gst_caps_from_string(want.c_str());
      g_object_set(chain[2], "caps", form, nullptr);
      gst_caps_unref(form);
    }
  }
  for (GstElement* e : chain) {
    if (e != nullptr) continue;
    for (GstElement* made : chain)
      if (made != nullptr) gst_object_unref(made);
    return GST_PAD(gst_object_ref(pad));
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    gst_bin_add(bin, chain[i]);
    if (i > 0) gst_element_link(chain[i - 1], chain[i]);
  }
  for (GstElement* e : chain) gst_element_sync_state_with_parent(e);
  GstPad* in = gst_element_get_static_pad(chain.front(), "sink");
  gst_pad_link(pad, in);
  gst_object_unref(in);
  return gst_element_get_static_pad(chain.back(), "src");
}

void Capture::on_parsed_pad(GstElement*, GstPad* parsed, gpointer p) {
  auto* self = static_cast<Capture*>(p);
  std::lock_guard<std::mutex> hold(self->lock_);
  GstPad* sink = gst_element_request_pad_simple(self->mux_, "sink_%d");
  GstPad* pad = stream_path(GST_BIN(self->pipeline_), parsed);
  if (sink == nullptr || gst_pad_link(pad, sink) != GST_PAD_LINK_OK) {
    // A kind of stream the container cannot carry.
    if (sink != nullptr) gst_element_release_request_pad(self->mux_, sink);
    self->leave_out(pad);
  } else {
    self->inputs_.push_back(GST_PAD(gst_object_ref(pad)));
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, first_data, &self->got_data_, nullptr);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_muxed_buffer, self, nullptr);
  }
  gst_object_unref(pad);
  if (sink != nullptr) gst_object_unref(sink);
}

// A muxed stream ends once it holds the recording's length, counted from
// the earliest buffer of any of them: streams that come in bursts
// (playlists) get their length all the same, and all end at the same point.
// The earliest, not the first to arrive: each stream reaches its probe on a
// thread of its own, and the sound of a playlist segment may get there
// before the picture that begins earlier, which would then run past the
// length by the difference.
GstPadProbeReturn Capture::on_muxed_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer p) {
  auto* self = static_cast<Capture*>(p);
  GstClockTime t = buffer_time(GST_PAD_PROBE_INFO_BUFFER(info));
  if (!GST_CLOCK_TIME_IS_VALID(t) || self->length_ == 0) return GST_PAD_PROBE_OK;
  auto time = static_cast<gint64>(t);
  gint64 first = self->first_time_;
  while ((first < 0 || time < first) && !self->first_time_.compare_exchange_weak(first, time)) {
  }
  first = self->first_time_;
  if (time - first < static_cast<gint64>(self->length_)) return GST_PAD_PROBE_OK;
  self->length_reached_ = true;
  return end_input(pad, info, nullptr);
}

gboolean Capture::on_message(GstBus*, GstMessage* m, gpointer p) {
  auto* self = static_cast<Capture*>(p);
  switch (GST_MESSAGE_TYPE(m)) {
    case GST_MESSAGE_EOS: {
      // Asked for at the end of the span, or the length is there; otherwise
      // the stream ended early.
      bool whole = self->finishing_ || self->length_reached_;
      self->end(whole, whole ? "" : "the stream ended early");
      break;
    }
    case GST_MESSAGE_ERROR: {
      GError* e = nullptr;
      gst_message_parse_error(m, &e, nullptr);
      std::string what = e != nullptr ? e->message : "stream error";
      g_clear_error(&e);
      if (self->finishing_) {
        self->end(true, "");
      } else if (!self->got_data_) {
        self->retry_later(what);
        return G_SOURCE_REMOVE;
      } else {
        self->end(false, what);
      }
      break;
    }
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

// The pipeline goes; a new one is made a little later. Called from the
// pipeline's bus watch, which goes with it.
void Capture::retry_later(const std::string& why) {
  g_message("recorder: %s: %s; opened again", uri_.c_str(), why.c_str());
  last_error_ = why;
  bus_watch_ = 0;
  drop_pipeline();
  retry_timeout_ = g_timeout_add(
      kRetryMs,
      [](gpointer p) {
        auto* self = static_cast<Capture*>(p);
        self->retry_timeout_ = 0;
        std::string error;
        if (!self->start(&error)) self->end(false, error);
        return G_SOURCE_REMOVE;
      },
      this);
}

void Capture::drop_pipeline() {
  if (bus_watch_ != 0) g_source_remove(bus_watch_);
  bus_watch_ = 0;
  if (pipeline_ != nullptr) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
  }
  std::lock_guard<std::mutex> hold(lock_);
  for (GstPad* pad : inputs_) gst_object_unref(pad);
  inputs_.clear();
  sink_ = nullptr;
  mux_ = nullptr;
  sink_taken_ = false;
  first_time_ = -1;
}

void Capture::finish(bool now) {
  if (finishing_ || ended_) return;
  bool muxed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    muxed = mux_ != nullptr;
  }
  if (!now && muxed && !length_reached_) {
    // The muxed streams end themselves at their length; this is the limit.
    if (late_timeout_ == 0)
      late_timeout_ = g_timeout_add(
          kLateEndMs,
          [](gpointer p) {
            auto* self = static_cast<Capture*>(p);
            self->late_timeout_ = 0;
            self->finish(true);
            return G_SOURCE_REMOVE;
          },
          this);
    return;
  }
  finishing_ = true;
  // Each input ends at its next buffer; the muxer then writes out what it
  // holds and the file ends with its end-of-stream.
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (GstPad* pad : inputs_)
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, end_input, nullptr, nullptr);
  }
  if (!got_data_) {
    end(false, last_error_.empty() ? "the stream sent nothing"
                                   : "the stream sent nothing (" + last_error_ + ")");
    return;
  }
  eos_timeout_ = g_timeout_add(
      kEosWaitMs,
      [](gpointer p) {
        auto* self = static_cast<Capture*>(p);
        self->eos_timeout_ = 0;
        self->end(true, "");
        return G_SOURCE_REMOVE;
      },
      this);
}

void Capture::stop(const std::string& message) { end(false, message); }

void Capture::end(bool complete, const std::string& message) {
  if (ended_) return;
  ended_ = true;
  for (guint* t : {&eos_timeout_, &late_timeout_, &retry_timeout_})
    if (*t != 0) {
      g_source_remove(*t);
      *t = 0;
    }
  if (pipeline_ != nullptr) gst_element_set_state(pipeline_, GST_STATE_NULL);
  if (complete && !got_data_) {
    complete = false;
  }
  std::string why = complete ? "" : (!got_data_ && message.empty() ? "no data" : message);
  // done_ may delete this object: it is the last thing done here.
  Done done = std::move(done_);
  done(complete, why);
}

}  // namespace recorder
