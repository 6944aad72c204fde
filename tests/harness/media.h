// Real media for tests: short videos made by GStreamer's test sources and
// encoders, once per format and program, and a live RTSP server.
#pragma once

#include <optional>
#include <string>

#include "harness.h"

namespace cnrtest {

enum class MediaKind {
  kWebmVp8Vorbis,  // .webm
  kOggTheora,      // .ogv (Theora + Vorbis)
  kTsH264,         // .ts (H.264 + MPEG audio), only where x264enc is installed
};

// Colour bars, with a tone unless sound is off, in a container and codecs
// players meet.
struct MediaFormat {
  MediaKind kind = MediaKind::kWebmVp8Vorbis;
  int seconds = 3;
  int frames = 0;  // pictures at 25 a second in place of whole seconds, when set
  int width = 320;
  int height = 240;
  bool sound = true;
  std::string title;  // one word; written as the stream's title tag when set
};

// True when this machine has the encoders the kind needs.
bool media_encoder_available(MediaKind kind);
// The usual file name suffix (".webm", ".ogv", ".ts").
std::string media_suffix(MediaKind kind);
// The file of that format, made once per test program under a folder of its
// own and kept for the program's life (given to the test user); nullopt
// when it cannot be made.
std::optional<std::string> shared_media(const MediaFormat& media_format);
// The bytes of that file, for servers and memories to hold; filler bytes of
// about the same size where it cannot be made, so that transfers still have
// a body.
const std::string& media_bytes(const MediaFormat& media_format);

// An RTSP server on 127.0.0.1 (gst-rtsp-server through python3-gi) serving
// a live test pattern at rtsp://127.0.0.1:<port>/live.
class RtspServer {
 public:
  RtspServer() = default;
  ~RtspServer();
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;
  // False when python3-gi or the server library is missing, or it did not
  // come up.
  bool start();
  void stop();
  std::string url() const;

 private:
  TempDir dir_{"cnrrtsp"};
  Process process_;
  int port_ = 0;
};

}  // namespace cnrtest
