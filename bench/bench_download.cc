// Throughput of the download manager against curl's command-line tool: the
// same 1 GiB file from the same loopback nginx, one transfer and then five
// at once, written to /dev/null (or to files in a folder given as the first
// argument). Prints MiB/s and the ratios; goal: one transfer at 0.95 of
// curl or better, five at once no slower in total than five curls.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "download-manager.h"
#include "harness.h"
#include "network.h"

namespace {

constexpr gint64 kSize = 1LL << 30;

double seconds_since(gint64 t0) { return (g_get_monotonic_time() - t0) / 1e6; }

std::string target(const std::string& dir, int i, const char* who) {
  return dir.empty() ? "/dev/null" : dir + "/" + who + std::to_string(i);
}

double curl_run(const std::string& url, int n, const std::string& dir) {
  gint64 t0 = g_get_monotonic_time();
  std::vector<pid_t> kids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string out = target(dir, i, "curl");
      execlp("curl", "curl", "-s", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fprintf(stderr, "curl failed\n");
  }
  return seconds_since(t0);
}

gint pending = 0;

void finished(CNRDownloadInfo*, GError* error) {
  if (error != nullptr) {
    fprintf(stderr, "download failed: %s\n", error->message);
    g_error_free(error);
  }
  g_atomic_int_add(&pending, -1);
  g_main_context_wakeup(nullptr);
}

double manager_run(const std::string& url, int n, const std::string& dir) {
  std::vector<CNRDownloadInfo*> infos;
  gint64 t0 = g_get_monotonic_time();
  g_atomic_int_set(&pending, n);
  for (int i = 0; i < n; ++i) {
    auto* info = g_new0(CNRDownloadInfo, 1);
    info->source = g_strdup(url.c_str());
    info->destination = g_strdup(target(dir, i, "dm").c_str());
    info->mmc_id = CNR_DOWNLOAD_NO_MMC_CHECK;
    info->finish_func = finished;
    GError* error = nullptr;
    if (!cnr_download_start(info, CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT, &error)) {
      fprintf(stderr, "start failed: %s\n", error->message);
      return -1;
    }
    infos.push_back(info);
  }
  while (g_atomic_int_get(&pending) > 0) g_main_context_iteration(nullptr, TRUE);
  double s = seconds_since(t0);
  for (auto* info : infos) cnr_download_free_info(info);
  return s;
}

double mibps(int n, double s) { return n * (kSize / 1048576.0) / s; }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "";
  cnrtest::TempDir www("cnrbench");
  int fd = open(www.file("big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  // Sparse: both clients read the same bytes from the page cache.
  if (fd < 0 || ftruncate(fd, kSize) != 0) return 1;
  close(fd);
  chmod(www.path().c_str(), 0755);
  cnrtest::HttpServer nginx;
  if (!nginx.start(www.path())) {
    fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  std::string url = nginx.url("/big.bin");

  netvo_force_state(NETVO_FORCE_ONLINE);
  network_init(nullptr);
  network_connect();
  while (!network_connected()) g_main_context_iteration(nullptr, TRUE);
  cnr_download_initialize();

  curl_run(url, 1, dir);  // warms the page cache
  // Best of three rounds, the two clients taking turns.
  double c1 = 1e9, d1 = 1e9, c5 = 1e9, d5 = 1e9;
  for (int round = 0; round < 3; ++round) {
    c1 = std::min(c1, curl_run(url, 1, dir));
    d1 = std::min(d1, manager_run(url, 1, dir));
  }
  for (int round = 0; round < 3; ++round) {
    c5 = std::min(c5, curl_run(url, 5, dir));
    d5 = std::min(d5, manager_run(url, 5, dir));
  }
  printf("one transfer:  curl %.0f MiB/s, download manager %.0f MiB/s, ratio %.3f\n", mibps(1, c1),
         mibps(1, d1), c1 / d1);
  printf("five at once:  curl %.0f MiB/s, download manager %.0f MiB/s, ratio %.3f\n", mibps(5, c5),
         mibps(5, d5), c5 / d5);
  printf("five vs one (download manager, aggregate): %.3f\n", mibps(5, d5) / mibps(1, d1));

  cnr_download_deinitialize();
  network_shutdown();
  return 0;
}
