// IPTV guide refresh speed: a generated 7-day XMLTV guide for 100 channels
// (and its M3U channel list) served by nginx on loopback, fetched and turned
// into the import document by the installed IPTV plug-in, then imported by
// the engine's guide import, beside the guide benchmark's raw limit for the
// same guide measured in the same run: one xmlTextReader pass over the
// provider's file plus prepared-statement inserts of the same rows in one
// transaction. Needs the staged installation (ctest -R stage_install).
//   bench_iptv_guide [channels days]      (default 100 7)
// Prints medians of nine runs (a loaded machine varies a lot from one run
// to the next) and the ratio; goal: 1.3 x the limit.
#include <curl/curl.h>
#include <glib/gstdio.h>
#include <unistd.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ci_module.h"
#include "ci_plugin.h"
#include "cnr_paths.h"
#include "engine_epg.h"
#include "harness.h"
#include "metadata_internal.h"
#include "metadata_schema.h"
#include "plugin.h"

namespace {

using cnrbench::BenchHome;
using cnrbench::Clock;
using cnrbench::guide_prepared_inserts;
using cnrbench::GuideRow;
using cnrbench::median;
using cnrbench::ms_since;
using cnrbench::reader_pass;
using cnrbench::stored_guide_rows;

std::string stamp(time_t t) {
  char b[32];
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", &tm);
  return b;
}

// The guide benchmark's programmes: 48 minutes, 30 a day per channel.
std::string make_guide(int channels, int days, time_t t0) {
  std::string g =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"bench\">\n";
  for (int c = 0; c < channels; ++c)
    g += "<channel id=\"ch" + std::to_string(c) + ".bench\"><display-name>Channel " +
         std::to_string(c) + "</display-name></channel>\n";
  std::string filler(330, 'x');
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < days * 30; ++i) {
      time_t start = t0 + i * 2880;
      g += "<programme start=\"" + stamp(start) + "\" stop=\"" + stamp(start + 2880) +
           "\" channel=\"ch" + std::to_string(c) + ".bench\"><title lang=\"en\">Programme " +
           std::to_string(i % 50) + "</title><sub-title>Part " + std::to_string(i) +
           "</sub-title><desc lang=\"en\">About " + std::to_string(i) + ": " + filler +
           "</desc><category>Bench</category></programme>\n";
    }
  return g + "</tv>\n";
}

std::string make_list(int channels) {
  std::string l = "#EXTM3U\n";
  for (int c = 0; c < channels; ++c)
    l += "#EXTINF:-1 tvg-id=\"ch" + std::to_string(c) + ".bench\" tvg-logo=\"https://tv.bench/" +
         std::to_string(c) + ".png\",Channel " + std::to_string(c) + "\nhttps://tv.bench/" +
         std::to_string(c) + ".ts\n";
  return l;
}

size_t drop(char*, size_t size, size_t n, void*) { return size * n; }

double fetch_pass(const std::string& url) {
  auto t0 = Clock::now();
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, drop);
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  return ms_since(t0);
}

struct Result {
  double total_ms, plugin_ms, import_ms, limit_ms, fetch_ms;
  size_t rows;
};

Result run_once(CIPlugin* plugin, const std::string& guide, const std::string& guide_url,
                const std::string& dir, time_t from, time_t to) {
  // A new empty file each time, deleted once imported, as the engine's
  // refresh of the service does (a file written over again would cost its
  // truncation and the file system's flush at its close).
  std::string out = dir + "/import-XXXXXX";
  int fd = g_mkstemp(out.data());
  if (fd < 0) std::exit(1);
  close(fd);
  if (!init_metadata_manager(nullptr, TRUE)) std::exit(1);
  service_data_t s = {};
  service_details_t d = {};
  s.serviceURI = const_cast<gchar*>("https://tv.bench/list.m3u");
  s.s_type = SERVICE_TYPE_VIDEOREMOTE;
  mm_add_service(&s, &d);
  channel_data_t c = {};
  c.serviceRef = s.serviceID;
  gchar* link = g_strconcat("file://", out.c_str(), nullptr);
  c.link = link;
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  auto t0 = Clock::now();
  if (!cap_epg_browsing_get_all(CI_CAP_EPG_BROWSING(plugin), from, to, out.c_str())) std::exit(1);
  double plugin_ms = ms_since(t0);
  auto t1 = Clock::now();
  mm_return_t rc = epg_update_channels_and_programs(const_cast<gchar*>(out.c_str()), c.link, ids,
                                                    static_cast<gint>(s.serviceID), &c);
  g_unlink(out.c_str());
  double import_ms = ms_since(t1);
  g_array_free(ids, TRUE);
  g_free(link);
  if (rc != METADATA_MANAGER_OK) std::exit(1);
  std::vector<GuideRow> rows = stored_guide_rows();
  de_init_metadata_manager();
  double limit = reader_pass(guide) + guide_prepared_inserts(rows, dir + "/limit.db");
  return {plugin_ms + import_ms, plugin_ms, import_ms, limit, fetch_pass(guide_url), rows.size()};
}

}  // namespace

int main(int argc, char** argv) {
  BenchHome home;
  xmlInitParser();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!init_plugins()) return 1;
  int channels = argc > 2 ? std::atoi(argv[1]) : 100;
  int days = argc > 2 ? std::atoi(argv[2]) : 7;
  // The span the engine's refresh asks for: from yesterday for a week.
  time_t from = time(nullptr) / 86400 * 86400 - 86400;
  time_t to = from + 86400 + 604800;
  std::string dir = home.path();
  std::string guide = dir + "/www/guide.xml";
  std::string text = make_guide(channels, days, from);
  size_t size = text.size();
  cnrtest::write_file(guide, text);
  text.clear();
  text.shrink_to_fit();
  cnrtest::write_file(dir + "/www/list.m3u", make_list(channels));
  cnrtest::HttpServer http;
  if (!http.start(dir + "/www")) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  std::string path = std::string(CNR_CI_PLUGINDIR) + "/libcnriptv.so";
  GTypeModule* module = ci_module_new(path.c_str());
  if (module == nullptr || !g_type_module_use(module)) {
    std::fprintf(stderr, "no IPTV plug-in at %s (ctest -R stage_install)\n", path.c_str());
    return 1;
  }
  auto* plugin = CI_PLUGIN(ci_module_new_object(module, "cnriptv"));
  g_object_set(plugin, "playlist_url", http.url("/list.m3u").c_str(), "guide_url",
               http.url("/guide.xml").c_str(), nullptr);
  ci_plugin_load(plugin);
  std::vector<double> total, plug, import, limit, fetch, ratio;
  size_t rows = 0;
  for (int rep = 0; rep < 9; ++rep) {
    Result r = run_once(plugin, guide, http.url("/guide.xml"), dir, from, to);
    total.push_back(r.total_ms);
    plug.push_back(r.plugin_ms);
    import.push_back(r.import_ms);
    limit.push_back(r.limit_ms);
    fetch.push_back(r.fetch_ms);
    ratio.push_back(r.total_ms / r.limit_ms);
    rows = r.rows;
  }
  std::printf(
      "%d channels x %d days: %zu programmes (%.1f MB): fetch and import %.1f ms, raw limit "
      "%.1f ms (ratio %.2f, from %.2f to %.2f over %zu runs; goal <= 1.30)\n",
      channels, days, rows, size / 1e6, median(total), median(limit), median(ratio),
      *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()),
      ratio.size());
  std::printf(
      "        of which: plug-in (fetch from nginx, match, write) %.1f ms, engine import %.1f ms; "
      "the guide's bare transfer with libcurl %.1f ms\n",
      median(plug), median(import), median(fetch));
  g_object_unref(plugin);
  http.stop();
  return 0;
}
