// Listing a large minidlna folder through the video-remote controller (UPnP
// plug-in: Browse pages of 200 and DIDL-Lite into records) beside the same
// Browse requests made directly with libcurl (the same SOAP bodies, page
// size and kept-alive connection, the answers only read). Runs as root: the
// server and the bench live in a private network namespace of their own, so
// nothing is announced beyond the machine. Needs the staged installation
// (ctest -R stage_install) for the plug-in.
//   bench_upnp_listing [files]      (default 10000)
// Prints both times and the ratio; goal: the controller within 1.3 x.
#include <curl/curl.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ci_manager.h"
#include "media_server_bench.h"
#include "ui_vr_controller.h"

namespace {

using cnrbench::median;
using cnrbench::MediaServerBench;
using cnrbench::seconds_since;
using cnrbench::sh;

constexpr int kPort = MediaServerBench::kPort;
constexpr int kPage = 200;
constexpr int kRounds = 5;

std::string browse_body(const std::string& id, int start) {
  return "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
         "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
         "<ObjectID>" +
         id +
         "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
         "<Filter>*</Filter><StartingIndex>" +
         std::to_string(start) +
         "</StartingIndex>"
         "<RequestedCount>" +
         std::to_string(kPage) +
         "</RequestedCount><SortCriteria></SortCriteria>"
         "</u:Browse></s:Body></s:Envelope>\n";
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

int number_in(const std::string& reply, const char* tag) {
  std::string open = std::string("<") + tag + ">";
  auto at = reply.find(open);
  return at == std::string::npos ? -1 : atoi(reply.c_str() + at + open.size());
}

// The folder's listing, page after page, as the plug-in asks for it.
double direct(CURL* curl, const std::string& id, int* items) {
  gint64 t0 = g_get_monotonic_time();
  int start = 0;
  *items = 0;
  while (true) {
    std::string body = browse_body(id, start), reply;
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    if (curl_easy_perform(curl) != CURLE_OK) return -1;
    int returned = number_in(reply, "NumberReturned"), total = number_in(reply, "TotalMatches");
    if (returned <= 0) break;
    start += returned;
    *items += returned;
    if (start >= total) break;
  }
  return seconds_since(t0);
}

double controller(gint id, const std::string& dir, int* items) {
  gint64 t0 = g_get_monotonic_time();
  GList* list = nullptr;
  if (uic_vr_content_browsing_ls(id, dir.c_str(), &list, TRUE) != UI_CONTROLLER_OK) return -1;
  double t = seconds_since(t0);
  *items = static_cast<int>(g_list_length(list));
  ci_file_details_list_free(list);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // libsoup's proxy lookup reads GSettings; dconf's own bus connection would
  // end the bench with SIGTERM when its private bus stops.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  int files = argc > 1 ? atoi(argv[1]) : 10000;
  if (!cnrbench::enter_private_network("bench_upnp_listing")) return 2;
  MediaServerBench server("cnrbenchupnp");
  if (!server.start_bus()) return 1;

  // The media: one small clip and the folder of its hard links.
  std::string media = server.media();
  printf("making %d files...\n", files);
  if (!sh("mkdir -p " + media + "/many && cd " + media +
          " && gst-launch-1.0 -q videotestsrc num-buffers=5 ! video/x-raw,width=64,height=48 ! "
          "x264enc speed-preset=ultrafast ! mp4mux ! filesink location=clip.mp4 && cd many && "
          "i=0 && while [ $i -lt " +
          std::to_string(files) + " ]; do ln ../clip.mp4 f$i.mp4; i=$((i+1)); done"))
    return 1;
  if (!server.serve()) return 1;

  // Wait for the scan: the folder lists every file.
  printf("waiting for minidlna's scan...\n");
  std::string many;
  int listed = 0;
  gint64 end = g_get_monotonic_time() + 600 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < end) {
    std::string folders = server.find_entry(nullptr, "Browse Folders");
    if (!folders.empty()) many = server.find_entry(folders.c_str(), "many");
    if (!many.empty() && controller(MediaServerBench::kService, many, &listed) > 0 &&
        listed == files)
      break;
    g_usleep(500 * 1000);
  }
  if (listed != files) {
    fprintf(stderr, "the server did not list %d files (%d)\n", files, listed);
    return 1;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  std::string control = "http://127.0.0.1:" + std::to_string(kPort) + "/ctl/ContentDir";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=\"utf-8\"");
  headers = curl_slist_append(
      headers, "SOAPAction: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
  curl_easy_setopt(curl, CURLOPT_URL, control.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);

  std::vector<double> through, raw;
  for (int r = 0; r < kRounds; ++r) {
    int a = 0, b = 0;
    through.push_back(controller(MediaServerBench::kService, many, &a));
    raw.push_back(direct(curl, many, &b));
    if (a != files || b != files) {
      fprintf(stderr, "round %d listed %d and %d files\n", r, a, b);
      return 1;
    }
  }
  double t = median(through), d = median(raw);
  printf("listing %d files in pages of %d (median of %d rounds)\n", files, kPage, kRounds);
  printf("  controller (UPnP plug-in, records): %8.3f s\n", t);
  printf("  direct Browse requests (libcurl):   %8.3f s\n", d);
  printf("  ratio: %.2f (goal <= 1.30)\n", t / d);

  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  server.stop();
  return t / d <= 1.3 ? 0 : 3;
}
