// urisourcebin ! parsebin ! mpegtsmux ! filesink. The source and parser
// pads appear once the stream is known; each elementary stream goes to a
// request pad of the muxer. The end of the span sends end-of-stream into the
// muxer's inputs (the live source itself never ends), so the muxer writes
// out what it holds before the file is closed.
#include "capture.h"

#include <string>
#include <vector>

namespace recorder {

namespace {

// How long the muxer may take to write out after the end was asked for.
constexpr guint kEosWaitMs = 5000;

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

GstPadProbeReturn first_data(GstPad*, GstPadProbeInfo*, gpointer self) {
  *static_cast<std::atomic<bool>*>(self) = true;
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

Capture::Capture(std::string uri, std::string file, Done done)
    : uri_(std::move(uri)), file_(std::move(file)), done_(std::move(done)) {}

Capture::~Capture() {
  if (eos_timeout_ != 0) g_source_remove(eos_timeout_);
  if (bus_watch_ != 0) g_source_remove(bus_watch_);
  if (pipeline_ != nullptr) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
}

bool Capture::start(std::string* error) {
  pipeline_ = gst_pipeline_new("recording");
  GstElement* source = gst_element_factory_make("urisourcebin", nullptr);
  mux_ = gst_element_factory_make("mpegtsmux", nullptr);
  GstElement* sink = gst_element_factory_make("filesink", nullptr);
  if (source == nullptr || mux_ == nullptr || sink == nullptr) {
    *error = "GStreamer lacks urisourcebin, mpegtsmux or filesink";
    for (GstElement* e : {source, mux_, sink})
      if (e != nullptr) gst_object_unref(e);
    mux_ = nullptr;
    return false;
  }
  // The address is a property, never part of a pipeline description.
  g_object_set(source, "uri", uri_.c_str(), nullptr);
  g_object_set(sink, "location", file_.c_str(), "async", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline_), source, mux_, sink, nullptr);
  gst_element_link(mux_, sink);
  g_signal_connect(source, "pad-added", G_CALLBACK(on_source_pad), this);
  GstBus* bus = gst_element_get_bus(pipeline_);
  bus_watch_ = gst_bus_add_watch(bus, on_message, this);
  gst_object_unref(bus);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    *error = "the stream cannot be opened: " + uri_;
    return false;
  }
  return true;
}

void Capture::on_source_pad(GstElement*, GstPad* pad, gpointer p) {
  auto* self = static_cast<Capture*>(p);
  GstElement* parse = gst_element_factory_make("parsebin", nullptr);
  if (parse == nullptr) return;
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
  GstPad* sink = gst_element_request_pad_simple(self->mux_, "sink_%d");
  if (sink == nullptr) return;
  GstPad* pad = stream_path(GST_BIN(self->pipeline_), parsed);
  if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK) {
    // A kind of stream the container cannot carry: left out.
    gst_element_release_request_pad(self->mux_, sink);
    g_message("recorder: a %s stream of %s is left out", GST_PAD_NAME(pad), self->uri_.c_str());
  } else {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, first_data, &self->got_data_, nullptr);
  }
  gst_object_unref(pad);
  gst_object_unref(sink);
}

gboolean Capture::on_message(GstBus*, GstMessage* m, gpointer p) {
  auto* self = static_cast<Capture*>(p);
  switch (GST_MESSAGE_TYPE(m)) {
    case GST_MESSAGE_EOS:
      // Asked for at the end of the span; otherwise the stream ended early.
      self->end(self->finishing_, self->finishing_ ? "" : "the stream ended early");
      break;
    case GST_MESSAGE_ERROR: {
      GError* e = nullptr;
      gst_message_parse_error(m, &e, nullptr);
      std::string what = e != nullptr ? e->message : "stream error";
      g_clear_error(&e);
      if (self->finishing_)
        self->end(true, "");
      else
        self->end(false, what);
      break;
    }
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

void Capture::finish() {
  if (finishing_ || ended_) return;
  finishing_ = true;
  // Each input ends at its next buffer; the muxer then writes out what it
  // holds and the file ends with its end-of-stream.
  GstIterator* it = gst_element_iterate_sink_pads(mux_);
  GValue v = G_VALUE_INIT;
  while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
    auto* pad = GST_PAD(g_value_get_object(&v));
    if (GstPad* peer = gst_pad_get_peer(pad)) {
      gst_pad_add_probe(peer, GST_PAD_PROBE_TYPE_BUFFER, end_input, nullptr, nullptr);
      gst_object_unref(peer);
    }
    g_value_reset(&v);
  }
  g_value_unset(&v);
  gst_iterator_free(it);
  if (!got_data_) {
    end(false, "the stream sent nothing");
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
  if (eos_timeout_ != 0) {
    g_source_remove(eos_timeout_);
    eos_timeout_ = 0;
  }
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  if (complete && !got_data_) {
    complete = false;
  }
  std::string why = complete ? "" : (!got_data_ && message.empty() ? "no data" : message);
  // done_ may delete this object: it is the last thing done here.
  Done done = std::move(done_);
  done(complete, why);
}

}  // namespace recorder
