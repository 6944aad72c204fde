// One recording in progress: a live stream copied into an MPEG-TS file
// without decoding. A stream that is MPEG-TS already (HTTP MPEG-TS, HLS of
// TS segments) is written as it comes; any other (RTSP) has its elementary
// streams parsed and muxed again. Either way the file is playable however
// the recording ends.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace recorder {

class Capture {
 public:
  // complete: the span was recorded to its end; otherwise message says why
  // it stopped early. Called once, on the main loop.
  using Done = std::function<void(bool complete, const std::string& message)>;

  // length: how much of the stream is wanted (0: until finish()).
  Capture(std::string uri, std::string file, GstClockTime length, Done done);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  bool start(std::string* error);
  // The span is over: the file is closed properly, then done(true, "").
  // A muxed stream that is behind the clock gets up to half a minute more
  // to reach its length, unless `now`.
  void finish(bool now = false);
  // Stops at once (the recording was removed): done(false, message).
  void stop(const std::string& message);

 private:
  static void on_source_setup(GstElement*, GstElement* source, gpointer self);
  static void on_type_found(GstElement* find, guint, GstCaps* caps, gpointer self);
  static void on_source_pad(GstElement*, GstPad* pad, gpointer self);
  static void on_parsed_pad(GstElement*, GstPad* pad, gpointer self);
  static gboolean on_message(GstBus*, GstMessage* message, gpointer self);
  static GstPadProbeReturn on_muxed_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void route(GstPad* pad, GstCaps* caps);
  void link_input(GstPad* pad, GstPad* sink);
  void leave_out(GstPad* pad);
  void end(bool complete, const std::string& message);

  std::string uri_, file_;
  GstClockTime length_;
  Done done_;
  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
  // Made for the first stream that is not MPEG-TS; the streaming threads
  // only, under lock_.
  GstElement* mux_ = nullptr;
  // The pads whose downstream gets the end of the recording, and whether
  // the file sink is taken; guarded by lock_ (pads appear on streaming
  // threads, the end is asked for on the main loop).
  std::mutex lock_;
  std::vector<GstPad*> inputs_;
  bool sink_taken_ = false;
  guint bus_watch_ = 0;
  guint eos_timeout_ = 0;
  guint late_timeout_ = 0;
  bool finishing_ = false;
  bool ended_ = false;
  std::atomic<bool> got_data_{false};
  // The first muxed buffer's time, and whether the length is there.
  std::atomic<gint64> first_time_{-1};
  std::atomic<bool> length_reached_{false};
};

}  // namespace recorder
