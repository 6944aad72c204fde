// Real media for tests: short videos made by GStreamer's test source and
// encoders, once per kind and program.
#pragma once

#include <string>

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

}  // namespace cnrtest
