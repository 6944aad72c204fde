// What the media-server benchmarks stand on: a private network namespace of
// their own (root), so that nothing is announced beyond the machine; a
// temporary home with a private session bus; minidlna serving a folder the
// bench fills; and the installed UPnP plug-in with one configured service
// naming that server, reached through the video-remote controller.
#ifndef CNR_BENCH_MEDIA_SERVER_BENCH_H
#define CNR_BENCH_MEDIA_SERVER_BENCH_H

#include <glib.h>
#include <sys/types.h>

#include <string>

#include "harness.h"

namespace cnrbench {

bool sh(const std::string& command);
double seconds_since(gint64 t0);

// Enters a private network namespace with a multicast loopback; false,
// said on stderr, when the process is not root or the kernel refuses.
bool enter_private_network(const char* program);

class MediaServerBench {
 public:
  static constexpr int kPort = 18200;
  static constexpr gint kService = 1000;

  explicit MediaServerBench(const char* work_prefix) : work_(work_prefix) {}
  MediaServerBench(const MediaServerBench&) = delete;
  MediaServerBench& operator=(const MediaServerBench&) = delete;

  // The temporary home (HOME of the process) and its private bus.
  bool start_bus();
  // The folder minidlna serves; the bench fills it before serve().
  std::string media() const { return work_.file("media"); }
  // Starts minidlna over media() and connects the configured service.
  bool serve();
  // The name of the entry with that title in a folder of the service (the
  // root when parent is NULL), or "".
  std::string find_entry(const char* parent, const char* title) const;
  // Shuts the controller and the network down, ends the server and the bus.
  void stop();

 private:
  cnrtest::TempDir home_{"cnrbenchhome"};
  cnrtest::SessionBus bus_;
  cnrtest::TempDir work_;
  pid_t server_ = -1;
};

}  // namespace cnrbench

#endif
