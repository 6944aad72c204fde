// Real media for tests: short videos made by GStreamer's test source and
// encoders, once per kind and program; files for players (colour bars and a
// tone, in the containers and codecs players meet) and a live RTSP server.
#pragma once

#include <optional>
#include <string>

#include "harness.h"

namespace cnrtest {

struct VideoKind {
  const char* container = "webm";  // "webm" (VP8) or "ogg" (Theora)
  int width = 160;
  int height = 120;
  int frames = 50;  // at 25 frames a second
};

// The bytes of a video of that kind; filler bytes of about the same size
// where the encoders are missing, so that transfers still have a body.
const std::string& test_video(const VideoKind& kind = {});

// ---- media files to play ----

enum class MediaKind {
  kWebmVp8Vorbis,  // .webm
  kOggTheora,      // .ogv (Theora + Vorbis)
  kTsH264,         // .ts (H.264 + MPEG audio), only where x264enc is installed
};

struct MediaFormat {
  MediaKind kind = MediaKind::kWebmVp8Vorbis;
  int seconds = 3;
  int width = 320;
  int height = 240;
  std::string title;  // one word; written as the stream's title tag when set
};

// True when this machine has the encoders the kind needs.
bool media_encoder_available(MediaKind kind);
// The usual file name suffix (".webm", ".ogv", ".ts").
std::string media_suffix(MediaKind kind);
// Writes the media to path; false when gst-launch-1.0 failed.
bool make_media(const std::string& path, const MediaFormat& media_format);
// One file per format, made once per test program under a folder of its own
// and kept for the program's life; nullopt when it cannot be made.
std::optional<std::string> shared_media(const MediaFormat& media_format);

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
