// Live TV streams made from test signals (a moving test picture with a
// tone), served on loopback for tests of live TV, guides and recordings:
//
//   cnrtest::LiveStream tv(cnrtest::LiveKind::kHttpTs);
//   ASSERT_TRUE(tv.start());          // returns once the stream is served
//   play(tv.url());                   // http://127.0.0.1:PORT/live.ts
//   tv.stop();                        // the stream ends, as a failing one does
//
// kHttpTs: MPEG-TS over HTTP from `ffmpeg -listen`, started again for each
//   client, one client at a time (a second viewer waits for the first).
// kHls: ffmpeg's HLS muxer writing one-second segments into a folder that
//   the harness's nginx serves (any number of clients).
// kRtsp: gst-rtsp-server (python3 gi) with one shared H.264 media at /live.
// Video is H.264 320x240 at 25 frames/s; HTTP-TS and HLS carry AAC sound.
// A LivePicture asks HTTP-TS and HLS for a larger picture at a set rate, as
// broadcasts send (benchmarks: 1280x720 at a few Mbit/s, with grain so that
// the encoder spends the rate).
#pragma once

#include <memory>
#include <string>

#include "harness.h"

namespace cnrtest {

enum class LiveKind { kHttpTs, kHls, kRtsp };

struct LivePicture {
  int width = 320;
  int height = 240;
  int kbps = 0;  // 0: what the encoder makes of the plain test picture
};

const char* live_kind_name(LiveKind kind);  // "http_ts", "hls", "rtsp"

class LiveStream {
 public:
  explicit LiveStream(LiveKind kind, LivePicture picture = {});
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;
  // Starts the server and waits until it serves (up to 20 s).
  bool start();
  // Ends the stream: clients see it stop, new ones are refused.
  void stop();
  bool running() const { return process_ != nullptr; }
  LiveKind kind() const { return kind_; }
  std::string url() const;
  int port() const { return port_; }

 private:
  LiveKind kind_;
  LivePicture picture_;
  TempDir dir_{"cnrlive"};
  int port_ = 0;
  std::unique_ptr<Process> process_;
  std::unique_ptr<HttpServer> http_;  // HLS only
};

// True when something listens on 127.0.0.1:port (free ports:
// free_loopback_port in harness.h).
bool loopback_listening(int port);

}  // namespace cnrtest
