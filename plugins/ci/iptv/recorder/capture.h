// One recording in progress: a live stream copied into an MPEG-TS file
// without decoding. The stream's elementary streams are parsed and muxed
// again as they come (HTTP MPEG-TS, HLS, RTSP alike), so the file is
// playable however the recording ends.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <string>

namespace recorder {

class Capture {
 public:
  // complete: the span was recorded to its end; otherwise message says why
  // it stopped early. Called once, on the main loop.
  using Done = std::function<void(bool complete, const std::string& message)>;

  Capture(std::string uri, std::string file, Done done);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  bool start(std::string* error);
  // The span is over: the file is closed properly, then done(true, "").
  void finish();
  // Stops at once (the recording was removed): done(false, message).
  void stop(const std::string& message);

 private:
  static void on_source_pad(GstElement*, GstPad* pad, gpointer self);
  static void on_parsed_pad(GstElement*, GstPad* pad, gpointer self);
  static gboolean on_message(GstBus*, GstMessage* message, gpointer self);
  void end(bool complete, const std::string& message);

  std::string uri_, file_;
  Done done_;
  GstElement* pipeline_ = nullptr;
  GstElement* mux_ = nullptr;
  guint bus_watch_ = 0;
  guint eos_timeout_ = 0;
  bool finishing_ = false;
  bool ended_ = false;
  std::atomic<bool> got_data_{false};
};

}  // namespace recorder
