// Test media made by GStreamer's test sources at test time: SMPTE colour
// bars (so a screenshot shows where the video is) with a sine tone, in the
// containers and codecs that players meet.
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

struct MediaSpec {
  MediaKind kind = MediaKind::kWebmVp8Vorbis;
  int seconds = 3;
  int width = 320;
  int height = 240;
};

// True when this machine has the encoders the kind needs.
bool media_encoder_available(MediaKind kind);
// The usual file name suffix (".webm", ".ogv", ".ts").
std::string media_suffix(MediaKind kind);
// Writes the media to path; false when gst-launch-1.0 failed.
bool make_media(const std::string& path, const MediaSpec& spec);
// One file per spec, made once per test program under a folder of its own
// and kept for the program's life; nullopt when it cannot be made.
std::optional<std::string> shared_media(const MediaSpec& spec);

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
