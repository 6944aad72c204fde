// Test videos through gst-launch-1.0, cached per kind for the program.
#include "media.h"

#include <map>
#include <mutex>

#include "harness.h"

namespace cnrtest {

namespace {

std::string make_video(const VideoKind& kind) {
  const bool ogg = std::string(kind.container) == "ogg";
  TempDir d("cnrmedia");
  std::string f = d.file(ogg ? "v.ogv" : "v.webm");
  RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", d.path()}};
  run({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=" + std::to_string(kind.frames), "!",
       "video/x-raw,width=" + std::to_string(kind.width) + ",height=" + std::to_string(kind.height) +
           ",framerate=25/1",
       "!", ogg ? "theoraenc" : "vp8enc", "!", ogg ? "oggmux" : "webmmux", "!", "filesink",
       "location=" + f},
      o);
  auto bytes = read_file(f);
  if (bytes && !bytes->empty()) return *bytes;
  return std::string(static_cast<size_t>(kind.frames) * 800, 'v');
}

}  // namespace

const std::string& test_video(const VideoKind& kind) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::string key = std::string(kind.container) + ":" + std::to_string(kind.width) + "x" +
                    std::to_string(kind.height) + "x" + std::to_string(kind.frames);
  std::lock_guard<std::mutex> hold(lock);
  auto it = made.find(key);
  if (it == made.end()) it = made.emplace(key, make_video(kind)).first;
  return it->second;
}

}  // namespace cnrtest
