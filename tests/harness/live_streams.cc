// Live stream servers for tests. ffmpeg's and python's output goes to a log
// file in the stream's folder (a pipe nobody reads would stall them).
#include "live_streams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace cnrtest {

namespace {

// The test picture and tone, as ffmpeg inputs, sent at their real rate. A
// set rate comes with grain over a busier picture: the plain one is too
// easy to fill it.
std::string signal(const LivePicture& p) {
  std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
  // start() puts this text inside a single-quoted shell command, so it must hold no single quote.
  // At 25 pictures a second, -g 25 gives a keyframe every second, where the HLS muxer can cut its
  // one-second segments.
  std::string s = "-re -f lavfi -i " + std::string(p.kbps > 0 ? "testsrc2" : "testsrc") +
                  "=size=" + size +
                  ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                  "-c:v libx264 -preset ultrafast -tune zerolatency -g 25 -pix_fmt yuv420p ";
  // Target, ceiling and buffer share one number, so the rate is evened out over about a second:
  // kbps = 3000 gives -b:v 3000k -maxrate 3000k -bufsize 3000k.
  if (p.kbps > 0) {
    std::string rate = std::to_string(p.kbps) + "k";
    s += "-vf noise=alls=8:allf=t -b:v " + rate + " -maxrate " + rate + " -bufsize " + rate + " ";
  }
  return s + "-c:a aac -b:a " + (p.kbps > 0 ? "128k" : "64k");
}

// Takes the port as its argument. The shared factory gives its clients one live pipeline, and
// config-interval=1 repeats the H.264 parameter sets every second, so that a client joining late
// can start decoding.
const char* kRtspServer = R"PY(
import sys
import gi
gi.require_version('Gst', '1.0')
gi.require_version('GstRtspServer', '1.0')
from gi.repository import Gst, GstRtspServer, GLib
Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address('127.0.0.1')
server.set_service(sys.argv[1])
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch('( videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,'
                   'framerate=25/1 ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 '
                   '! rtph264pay name=pay0 pt=96 config-interval=1 )')
factory.set_shared(True)
server.get_mount_points().add_factory('/live', factory)
server.attach(None)
GLib.MainLoop().run()
)PY";

}  // namespace

const char* live_kind_name(LiveKind kind) {
  switch (kind) {
    case LiveKind::kHttpTs:
      return "http_ts";
    case LiveKind::kHls:
      return "hls";
    case LiveKind::kRtsp:
      return "rtsp";
  }
  return "";
}

// Read from /proc rather than by connecting: ffmpeg -listen takes a probe
// for its one client.
bool loopback_listening(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    // 0A is the listening state; without this test an open connection on the same local port would
    // match too. The table's heading line also comes through here and matches nothing.
    if (local == want && state == "0A") return true;
  }
  return false;
}

LiveStream::LiveStream(LiveKind kind, LivePicture picture) : kind_(kind), picture_(picture) {}

LiveStream::~LiveStream() { stop(); }

std::string LiveStream::url() const {
  switch (kind_) {
    case LiveKind::kHttpTs:
      return "http://127.0.0.1:" + std::to_string(port_) + "/live.ts";
    case LiveKind::kHls:
      // The HLS address comes from the HTTP server, so it is empty before start() and after
      // stop(), while the other kinds keep naming their last port.
      return http_ != nullptr ? http_->url("/live.m3u8") : "";
    case LiveKind::kRtsp:
      return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live";
  }
  return "";
}

bool LiveStream::start() {
  stop();
  std::string log = dir_.file("server.log");
  std::string command;
  if (kind_ == LiveKind::kHttpTs) {
    port_ = free_loopback_port();
    // With -listen 1 ffmpeg ends after its one client, so the loop starts it again on the same
    // port; the short sleep keeps a failing ffmpeg from spinning.
    command = "while :; do ffmpeg -nostdin -nostats -loglevel error " + signal(picture_) +
              " -f mpegts -listen 1 http://127.0.0.1:" + std::to_string(port_) +
              "/live.ts; sleep 0.05; done";
  } else if (kind_ == LiveKind::kHls) {
    std::string segments = dir_.file("hls");
    // Written only to create the folder, which ffmpeg needs before it can write segments there.
    if (!write_file(segments + "/.keep", "")) return false;
    http_ = std::make_unique<HttpServer>();
    if (!http_->start(segments,
                      "types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
                      "location / { add_header Cache-Control no-cache; }"))
      return false;
    port_ = http_->port();
    // exec puts ffmpeg in the shell's place, so the parent-death signal set by setpriv stays with
    // ffmpeg itself. omit_endlist keeps the playlist looking live even after ffmpeg ends.
    command = "exec ffmpeg -nostdin -nostats -loglevel error " + signal(picture_) +
              " -f hls -hls_time 1 -hls_list_size 6 -hls_flags delete_segments+omit_endlist " +
              segments + "/live.m3u8";
  } else {
    port_ = free_loopback_port();
    std::string script = dir_.file("rtsp_server.py");
    if (!write_file(script, kRtspServer)) return false;
    command = "exec /usr/bin/python3 " + script + " " + std::to_string(port_);
  }
  RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir_.path()}};
  process_ = std::make_unique<Process>();
  // setpriv: the server goes with the test program however it ends.
  if (!process_->start(
          {"/bin/sh", "-c",
           "exec setpriv --pdeathsig KILL /bin/sh -c '" + command + "' > " + log + " 2>&1"},
          o)) {
    process_.reset();
    return false;
  }
  bool up = eventually(
      [&] {
        if (kind_ == LiveKind::kHls) {
          // Served once the playlist names a few segments.
          auto text = read_file(dir_.file("hls/live.m3u8"));
          if (!text) return false;
          // Each segment has one #EXTINF line, so three of them mean about three seconds of stream
          // are ready.
          size_t n = 0;
          for (size_t p = text->find("#EXTINF"); p != std::string::npos;
               p = text->find("#EXTINF", p + 1))
            ++n;
          return n >= 3;
        }
        return loopback_listening(port_);
      },
      20000);
  if (!up) stop();
  return up;
}

void LiveStream::stop() {
  // Clearing the pointer turns running() false and lets a repeated stop() do nothing.
  if (process_ != nullptr) {
    process_->kill_now(SIGKILL);
    process_->wait(5000);
    process_.reset();
  }
  if (http_ != nullptr) {
    http_->stop();
    http_.reset();
  }
}

}  // namespace cnrtest
