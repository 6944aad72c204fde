// Downloading a 1 GiB video from minidlna through the remote download manager
// (the UPnP plug-in's download capability, 64 KiB chunks on its workers, the
// partial file finished under the target name) beside curl's command-line
// tool fetching the same resource URL, in the same run, alternately, into
// the same folder. Runs as root: the server and the bench live in a private
// network namespace of their own, so nothing is announced beyond the
// machine. Needs the staged installation (ctest -R stage_install).
//   bench_remote_download [dir] [MiB]   (default: /dev/shm, 1024)
// Prints both throughputs (median of three rounds) and the ratio; goal: the
// manager at 0.9 of curl or better.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ci_manager.h"
#include "media_server_bench.h"
#include "ui_vr_controller.h"
#include "vr_download_manager.h"

namespace {

using cnrbench::median;
using cnrbench::MediaServerBench;
using cnrbench::seconds_since;
using cnrbench::sh;

constexpr int kRounds = 3;
constexpr gint kService = MediaServerBench::kService;

gint64 size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

double curl_run(const std::string& url, const std::string& out) {
  gint64 t0 = g_get_monotonic_time();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-s", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double t = seconds_since(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

int final_status = -1;

void heard(VRDownloadItem*, gint status, gpointer) {
  if (status != VR_DOWNLOAD_STATUS_STARTED && status != VR_DOWNLOAD_STATUS_RUNNING)
    final_status = status;
}

double manager_run(const std::string& name, const std::string& out) {
  final_status = -1;
  gint64 t0 = g_get_monotonic_time();
  VRDownloadItem* item = nullptr;
  if (uic_vr_content_download_add(kService, name.c_str(), out.c_str(), heard, nullptr, nullptr,
                                  &item) != UI_CONTROLLER_OK ||
      uic_vr_content_download_start(item) != UI_CONTROLLER_OK)
    return -1;
  while (final_status < 0) g_main_context_iteration(nullptr, TRUE);
  double t = seconds_since(t0);
  return final_status == VR_DOWNLOAD_STATUS_DONE ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // libsoup's proxy lookup reads GSettings; dconf's own bus connection would
  // end the bench with SIGTERM when its private bus stops.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  std::string dir = argc > 1 ? argv[1] : "/dev/shm";
  int mib = argc > 2 ? atoi(argv[2]) : 1024;
  if (!cnrbench::enter_private_network("bench_remote_download")) return 2;
  MediaServerBench server("cnrbenchdl");
  if (!server.start_bus()) return 1;

  // The media: a video of raw noise frames (640 x 480, I420) of about mib MiB.
  std::string media = server.media();
  int frames = static_cast<int>((static_cast<gint64>(mib) << 20) / (640 * 480 * 3 / 2));
  printf("making a %d MiB video...\n", mib);
  if (!sh("mkdir -p " + media +
          " && gst-launch-1.0 -q videotestsrc pattern=snow num-buffers=" + std::to_string(frames) +
          " ! video/x-raw,format=I420,width=640,height=480,framerate=25/1 ! avimux ! "
          "filesink location=" +
          media + "/big.avi"))
    return 1;
  gint64 size = size_of(media + "/big.avi");
  if (!server.serve()) return 1;

  printf("waiting for minidlna's scan...\n");
  std::string name;
  gint64 end = g_get_monotonic_time() + 300 * G_USEC_PER_SEC;
  while (name.empty() && g_get_monotonic_time() < end) {
    std::string folders = server.find_entry(nullptr, "Browse Folders");
    if (!folders.empty()) name = server.find_entry(folders.c_str(), "big");
    if (name.empty()) g_usleep(500 * 1000);
  }
  gchar* url = nullptr;
  if (name.empty() || uic_vr_stream_get_uri(kService, name.c_str(), &url) != UI_CONTROLLER_OK) {
    fprintf(stderr, "the server did not list the video\n");
    return 1;
  }

  std::string out_curl = dir + "/bench-curl.avi", out_manager = dir + "/bench-manager.avi";
  std::vector<double> curl_times, manager_times;
  for (int r = 0; r < kRounds; ++r) {
    g_unlink(out_curl.c_str());
    g_unlink(out_manager.c_str());
    double c = curl_run(url, out_curl);
    gint64 got_curl = size_of(out_curl);
    g_unlink(out_curl.c_str());
    double m = manager_run(name, out_manager);
    gint64 got_manager = size_of(out_manager);
    g_unlink(out_manager.c_str());
    if (c < 0 || m < 0 || got_curl != size || got_manager != size) {
      fprintf(stderr, "round %d failed: curl %.2f s %lld bytes, manager %.2f s %lld bytes\n", r, c,
              static_cast<long long>(got_curl), m, static_cast<long long>(got_manager));
      return 1;
    }
    curl_times.push_back(c);
    manager_times.push_back(m);
  }
  double mb = static_cast<double>(size) / (1 << 20);
  double c = median(curl_times), m = median(manager_times);
  printf("downloading %.0f MiB from minidlna into %s (median of %d rounds)\n", mb, dir.c_str(),
         kRounds);
  printf("  remote download manager: %8.3f s  %8.1f MiB/s\n", m, mb / m);
  printf("  curl (same URL):         %8.3f s  %8.1f MiB/s\n", c, mb / c);
  printf("  ratio (manager / curl throughput): %.2f (goal >= 0.90)\n", c / m);

  g_free(url);
  server.stop();
  return c / m >= 0.9 ? 0 : 3;
}
