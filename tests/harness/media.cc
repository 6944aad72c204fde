// Test media through gst-launch-1.0, cached per format for the program.
#include "media.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "harness.h"

namespace cnrtest {

namespace {

// The map is the tool's whole environment, so nothing of the test's own HOME or display reaches
// it. The minute bounds both the encoder checks and the making of a file.
RunOptions tool_options() {
  RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"}};
  o.timeout_ms = 60000;
  return o;
}

bool element_exists(const std::string& name) {
  return run({"gst-inspect-1.0", "--exists", name}, tool_options()).status == 0;
}

// Splits at spaces and drops the empty words between repeated ones. Quotes mean nothing here, so a
// path or title with a space would fall apart into several arguments.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// A silent format is not refused for want of an audio encoder; the picture encoder and the muxer
// are needed either way.
bool encoders_available(MediaKind kind, bool sound) {
  switch (kind) {
    case MediaKind::kWebmVp8Vorbis:
      return element_exists("vp8enc") && element_exists("webmmux") &&
             (!sound || element_exists("vorbisenc"));
    case MediaKind::kOggTheora:
      return element_exists("theoraenc") && element_exists("oggmux") &&
             (!sound || element_exists("vorbisenc"));
    case MediaKind::kTsH264:
      return element_exists("x264enc") && element_exists("mpegtsmux") &&
             (!sound || element_exists("lamemp3enc"));
  }
  return false;
}

// A set frame count wins over the seconds; 3 seconds give 75 pictures. The pipeline, the file name
// and the filler size all use this count, so they agree about a format's length.
int frames_of(const MediaFormat& media_format) {
  return media_format.frames > 0 ? media_format.frames : media_format.seconds * 25;
}

}  // namespace

// Asks for the encoders with sound, so it can be false on a machine where shared_media() still
// makes the silent format.
bool media_encoder_available(MediaKind kind) { return encoders_available(kind, true); }

std::string media_suffix(MediaKind kind) {
  switch (kind) {
    case MediaKind::kWebmVp8Vorbis:
      return ".webm";
    case MediaKind::kOggTheora:
      return ".ogv";
    case MediaKind::kTsH264:
      return ".ts";
  }
  return "";
}

namespace {

// Writes the media to path; false when gst-launch-1.0 failed.
bool make_media(const std::string& path, const MediaFormat& media_format) {
  const int fps = 25;
  // With the default 3 seconds this is 75 pictures, and the tone gets 75 * 100 / 25 = 300 buffers
  // of 441 samples: 132300 samples, or 3 seconds at 44.1 kHz.
  const int frames = frames_of(media_format);
  std::string video = "videotestsrc pattern=smpte num-buffers=" + std::to_string(frames) +
                      " ! video/x-raw,format=I420,width=" + std::to_string(media_format.width) +
                      ",height=" + std::to_string(media_format.height) +
                      ",framerate=" + std::to_string(fps) + "/1 ! ";
  if (!media_format.title.empty()) video += "taginject tags=title=" + media_format.title + " ! ";
  // 100 buffers a second of 441 samples at 44.1 kHz: the tone lasts as long
  // as the pictures.
  std::string audio = "audiotestsrc wave=sine samplesperbuffer=441 num-buffers=" +
                      std::to_string(frames * 100 / fps) +
                      " ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! ";
  std::string line, audio_encoder;
  // Each muxer is named m, so that the sound branch added below can link to it as "m." whatever
  // the container.
  switch (media_format.kind) {
    case MediaKind::kWebmVp8Vorbis:
      line = video + "vp8enc deadline=1 keyframe-max-dist=25 ! queue ! webmmux name=m";
      audio_encoder = "vorbisenc";
      break;
    case MediaKind::kOggTheora:
      line = video + "theoraenc keyframe-force=25 ! queue ! oggmux name=m";
      audio_encoder = "vorbisenc";
      break;
    case MediaKind::kTsH264:
      line = video +
             "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! queue ! mpegtsmux name=m";
      audio_encoder = "lamemp3enc ! mpegaudioparse";
      break;
  }
  // Must come before the sound branch: the text so far ends at the muxer, and this links the
  // muxer's output to the file.
  line += " ! filesink location=" + path;
  if (media_format.sound) line += " " + audio + audio_encoder + " ! queue ! m.";
  std::vector<std::string> argv{"gst-launch-1.0", "-q", "-e"};
  for (auto& w : split(line)) argv.push_back(w);
  RunResult r = run(argv, tool_options());
  auto bytes = read_file(path);
  // The exit status alone is not enough: a file that is missing or has 1000 bytes or fewer counts
  // as a failure too.
  return r.status == 0 && bytes && bytes->size() > 1000;
}

// One name per format.
std::string file_name(const MediaFormat& media_format) {
  // Also the key of both caches, so any new field that changes the media must go into it. The
  // default format gives "m0-75-320x240.webm", and 3 seconds or 75 frames share that one file.
  return "m" + std::to_string(static_cast<int>(media_format.kind)) + "-" +
         std::to_string(frames_of(media_format)) + "-" + std::to_string(media_format.width) + "x" +
         std::to_string(media_format.height) + (media_format.sound ? "" : "-mute") +
         (media_format.title.empty() ? "" : "-" + media_format.title) +
         media_suffix(media_format.kind);
}

}  // namespace

std::optional<std::string> shared_media(const MediaFormat& media_format) {
  static std::mutex lock;
  static std::unique_ptr<TempDir> dir;
  static std::map<std::string, std::optional<std::string>> made;
  // Held while the media is made, so a second thread asking for the same format waits and gets the
  // finished file instead of writing over it.
  std::lock_guard<std::mutex> guard(lock);
  if (!dir) {
    dir = std::make_unique<TempDir>("cnrmedia");
    give_to_test_user(dir->path());
  }
  const std::string name = file_name(media_format);
  auto it = made.find(name);
  // Failures are remembered as nullopt as well, so a missing encoder costs the checks once per
  // format and a failed format is not tried again.
  if (it != made.end()) return it->second;
  std::optional<std::string> result;
  if (encoders_available(media_format.kind, media_format.sound) &&
      make_media(dir->file(name), media_format)) {
    result = dir->file(name);
    // The tools run with as_test_user off, so the finished file is handed over separately from its
    // folder.
    give_to_test_user(*result);
  }
  made[name] = result;
  return result;
}

const std::string& media_bytes(const MediaFormat& media_format) {
  static std::mutex lock;
  static std::map<std::string, std::string> read;
  // Called before this function's own lock is taken, so readers of formats already cached here are
  // not held up by that lock while another is encoded.
  std::optional<std::string> file = shared_media(media_format);
  std::lock_guard<std::mutex> guard(lock);
  auto it = read.find(file_name(media_format));
  if (it == read.end()) {
    std::optional<std::string> bytes = file ? read_file(*file) : std::nullopt;
    // Filler stands at 800 bytes a picture: 75 pictures give 60000 bytes. It also replaces an
    // empty read, so the result has a body whenever the format has at least one picture.
    if (!bytes || bytes->empty())
      bytes = std::string(static_cast<size_t>(frames_of(media_format)) * 800, 'v');
    it = read.emplace(file_name(media_format), *bytes).first;
  }
  // The reference stays good as later formats are added, because a std::map does not move its
  // entries and none is erased here.
  return it->second;
}

// Runs before the members are destroyed, so the server is stopped before dir_ removes its script.
RtspServer::~RtspServer() { stop(); }

bool RtspServer::start() {
  port_ = free_loopback_port();
  const std::string script =
      "import sys, gi\n"
      "gi.require_version('Gst', '1.0')\n"
      "gi.require_version('GstRtspServer', '1.0')\n"
      "from gi.repository import Gst, GstRtspServer, GLib\n"
      "Gst.init(None)\n"
      "server = GstRtspServer.RTSPServer()\n"
      "server.set_address('127.0.0.1')\n"
      "server.set_service(sys.argv[1])\n"
      "factory = GstRtspServer.RTSPMediaFactory()\n"
      "factory.set_launch('( videotestsrc is-live=true pattern=smpte ! "
      "video/x-raw,width=320,height=240,framerate=25/1 ! vp8enc deadline=1 keyframe-max-dist=25 ! "
      "rtpvp8pay name=pay0 pt=96 )')\n"
      "factory.set_shared(True)\n"
      "server.get_mount_points().add_factory('/live', factory)\n"
      "if server.attach(None) == 0:\n"
      "    sys.exit(2)\n"
      "print('ready', flush=True)\n"
      "GLib.MainLoop().run()\n";
  if (!write_file(dir_.file("server.py"), script)) return false;
  RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir_.path()}};
  o.timeout_ms = 600000;
  if (!process_.start({"/usr/bin/python3", dir_.file("server.py"), std::to_string(port_)}, o))
    return false;
  // running() is tested too, so that another program answering on the port after the script has
  // ended does not count as success. A script that exits early still takes the full 10 seconds to
  // be reported.
  return eventually([&] { return process_.running() && loopback_accepts(port_); }, 10000);
}

void RtspServer::stop() {
  // The pid test covers a server that was not started. Signal 15 asks for an end, and wait() kills
  // the process if it takes longer than 3 seconds.
  if (process_.pid() > 0 && process_.running()) {
    process_.kill_now(15);
    process_.wait(3000);
  }
}

std::string RtspServer::url() const {
  return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live";
}

}  // namespace cnrtest
