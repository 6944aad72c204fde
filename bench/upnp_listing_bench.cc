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
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ci_manager.h"
#include "cnr_paths.h"
#include "harness.h"
#include "kesto.h"
#include "netvo.h"
#include "network.h"
#include "ui_vr_controller.h"

namespace {

constexpr int kPort = 18200;
constexpr int kPage = 200;
constexpr int kRounds = 5;

bool sh(const std::string& command) { return system(command.c_str()) == 0; }

double seconds_since(gint64 t0) { return (g_get_monotonic_time() - t0) / 1e6; }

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

std::string find_folder(gint id, const char* parent, const char* title) {
  GList* list = nullptr;
  std::string found;
  if (uic_vr_content_browsing_ls(id, parent, &list, TRUE) == UI_CONTROLLER_OK)
    for (GList* l = list; l; l = l->next) {
      auto* d = static_cast<CIFileDetails*>(l->data);
      if (g_strcmp0(d->title, title) == 0) found = d->name;
    }
  ci_file_details_list_free(list);
  return found;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // libsoup's proxy lookup reads GSettings; dconf's own bus connection would
  // end the bench with SIGTERM when its private bus stops.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  int files = argc > 1 ? atoi(argv[1]) : 10000;
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0 ||
      !sh("ip link set lo up && ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo")) {
    fprintf(stderr, "bench_upnp_listing: needs root for a private network namespace\n");
    return 2;
  }
  cnrtest::TempDir home("cnrbenchhome");
  g_setenv("HOME", home.path().c_str(), TRUE);
  cnrtest::SessionBus bus;
  if (!bus.start(home.path())) return 1;
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);

  // The media: one small clip and the folder of its hard links.
  cnrtest::TempDir work("cnrbenchupnp");
  std::string media = work.file("media");
  printf("making %d files...\n", files);
  if (!sh("mkdir -p " + media + "/many && cd " + media +
          " && gst-launch-1.0 -q videotestsrc num-buffers=5 ! video/x-raw,width=64,height=48 ! "
          "x264enc speed-preset=ultrafast ! mp4mux ! filesink location=clip.mp4 && cd many && "
          "i=0 && while [ $i -lt " +
          std::to_string(files) + " ]; do ln ../clip.mp4 f$i.mp4; i=$((i+1)); done"))
    return 1;
  cnrtest::write_file(work.file("minidlna.conf"),
                      "media_dir=V," + media + "\ndb_dir=" + work.path() +
                          "/db\nlog_dir=" + work.path() + "\nport=" + std::to_string(kPort) +
                          "\nnetwork_interface=lo\ninotify=no\nfriendly_name=Bench\n"
                          "log_level=general,artwork,database,inotify,scanner,metadata,http,ssdp,"
                          "tivo=off\n");
  pid_t server = fork();
  if (server == 0) {
    execlp("setpriv", "setpriv", "--pdeathsig", "KILL", "minidlnad", "-S", "-f",
           work.file("minidlna.conf").c_str(), "-P", work.file("pid").c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }

  // The installed plug-in and one configured service naming the server.
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.env = cnrtest::program_env(home.path(), bus);
  cnrtest::run({"gconftool-2", "--load", std::string(CNR_CI_DESCDIR) + "/upnp.gconf.xml"}, o);
  cnrtest::write_file(home.path() + "/cinerra/.videoremote/servicelist.dat",
                      "[1000]\nplugin=UPnP\nname=Bench\nserver_address=127.0.0.1\nserver_port=" +
                          std::to_string(kPort) + "\n");
  kesto_context_t* kesto = kesto_initialize("cinerra", "1.0", FALSE, g_main_context_default());
  netvo_force_state(NETVO_FORCE_ONLINE);
  network_init(kesto);
  network_connect();
  for (int i = 0; i < 500 && !network_connected(); ++i) g_main_context_iteration(nullptr, FALSE);
  if (!uic_vr_init()) return 1;

  // Wait for the scan: the folder lists every file.
  printf("waiting for minidlna's scan...\n");
  std::string many;
  int listed = 0;
  gint64 end = g_get_monotonic_time() + 600 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < end) {
    std::string folders = find_folder(1000, nullptr, "Browse Folders");
    if (!folders.empty()) many = find_folder(1000, folders.c_str(), "many");
    if (!many.empty() && controller(1000, many, &listed) > 0 && listed == files) break;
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
    through.push_back(controller(1000, many, &a));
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
  uic_vr_shutdown();
  network_shutdown();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  bus.stop();
  return t / d <= 1.3 ? 0 : 3;
}
